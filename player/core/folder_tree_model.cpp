// The PC folder tree's contents and its operations on disk.
#include "player/core/folder_tree_model.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/text/format.h"
#include "player/core/list_rules.h"
#include "player/res/player_string_ids.h"
#include "player/res/player_strings.h"

namespace quenbar::player {

namespace fs = std::filesystem;

namespace {

// Compares byte by byte, folding case with the C library's tolower; the unsigned char cast keeps
// bytes above 127 from reaching tolower as negative values.
bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool endsWithNoCase(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && equalsNoCase(text.substr(text.size() - tail.size()), tail);
}

bool isDisplayName(const std::string& name, const FolderDisplayNames& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The directories of `dir` (no symbolic links), in the order the file system lists them.
std::vector<fs::directory_entry> subdirectories(const fs::path& dir) {
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  // A missing or unreadable directory gives an empty list, not an error.
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    // is_symlink looks at the entry itself, so a link to a directory is left out and the tree
    // never follows links.
    if (it->is_symlink(sec) || !it->is_directory(sec)) continue;
    out.push_back(*it);
  }
  return out;
}

// User folders are listed in the order the file list gives names; names it holds equal (case
// twins) follow their bytes, so the order never depends on the file system's.
void sortByName(std::vector<FolderNode>::iterator first, std::vector<FolderNode>::iterator last) {
  // Each comparison wraps the two names in CSortData and asks CompareFileEntries for the file
  // list's name order; when it calls two names equal, byte order decides, so the result never
  // depends on the listing order.
  std::sort(first, last, [](const FolderNode& a, const FolderNode& b) {
    CSortData x, y;
    x.m_strName = a.name;
    y.m_strName = b.name;
    const int r = CompareFileEntries(x, y, kKindName, false, 0);
    return r != 0 ? r < 0 : a.name < b.name;
  });
}

std::vector<std::string> wavNamesIn(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    std::string name = it->path().filename().string();
    // A directory named like "x.wav" is left out; any other entry whose name ends in ".wav" in any
    // case is kept.
    if (endsWithNoCase(name, ".wav") && !it->is_directory(sec)) names.push_back(name);
  }
  return names;
}

// lstat does not follow links, so a dangling link still counts as existing.
bool existsNoFollow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

std::string stem(std::string_view fileName) {
  std::string_view base = fileName;
  // Only a trailing ".wav" in any case is cut: "Rec.WAV" gives "Rec", while "notes.txt" stays
  // whole.
  if (endsWithNoCase(base, ".wav")) base.remove_suffix(4);
  return std::string(base);
}

// The number of at most 3 digits at `text` (all of it must be digits); -1 when none.
int smallNumber(std::string_view text) {
  // "12" gives 12; "0007", "1a" and "" give -1.
  if (text.empty() || text.size() > 3) return -1;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// The position of the last "_" within the last 6 characters of `base`; npos when none.
std::size_t suffixSeparator(std::string_view base) {
  std::size_t pos = base.rfind('_');
  if (pos == std::string_view::npos) return pos;
  // At most five characters may follow the underscore: in "rec_12345" it qualifies (9 - 3 = 6), in
  // "rec_123456" it does not (10 - 3 = 7).
  return base.size() - pos <= 6 ? pos : std::string_view::npos;
}

// Whether `dir`, a directory of the download root, is one of the fixed folders' directories.
bool isFixedDirectory(const fs::path& downloadRoot, const fs::path& dir) {
  const std::string name = dir.filename().string();
  for (const char* fixed : {kFolderADir, kFolderBDir, kFolderCDir, kScheduleDir, kRecordingDir}) {
    if (name == fixed) return true;
    // The same directory reached by another spelling (a case-insensitive volume).
    std::error_code ec;
    // fs::equivalent fails when either path is missing; ec then holds the error and the result is
    // false.
    if (equalsNoCase(name, fixed) && fs::equivalent(dir, downloadRoot / fixed, ec)) return true;
  }
  return false;
}

} // namespace

bool sameFolderPath(const fs::path& a, const fs::path& b) {
  auto key = [](const fs::path& p) {
    // lexically_normal folds "a/./b" and "a/c/../b" to "a/b"; trailing slashes are then dropped so
    // "a/b/" matches "a/b", while "/" stays. No link is resolved.
    std::string s = p.lexically_normal().native();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  };
  return key(a) == key(b);
}

bool isDateFolderName(std::string_view name) {
  // Exactly eight ASCII digits; dateOfFolderName checks whether they form a usable date.
  return name.size() == 8 && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<FolderNode> scanUserFolders(const fs::path& dir, const FolderDisplayNames& names) {
  std::vector<FolderNode> out;
  for (const auto& entry : subdirectories(dir)) {
    std::string name = entry.path().filename().string();
    // A directory whose name equals a display name is left out at every depth, as are "." and
    // "..".
    if (isDisplayName(name, names) || name == "." || name == "..") continue;
    FolderNode node;
    node.kind = FolderNodeKind::User;
    node.name = name;
    node.dir = entry.path();
    // The recursion has no depth limit, but it never enters a link, because subdirectories leaves
    // links out.
    node.children = scanUserFolders(entry.path(), names);
    out.push_back(std::move(node));
  }
  sortByName(out.begin(), out.end());
  return out;
}

FolderNode scanFolderTree(const fs::path& downloadRoot, const FolderDisplayNames& names) {
  // Root and tray both stand for the download root itself; only their children differ.
  FolderNode root{FolderNodeKind::Root, "", downloadRoot, {}};
  FolderNode tray{FolderNodeKind::Tray, "", downloadRoot, {}};
  // The recording folder is a child of the root, beside the tray, not inside it.
  FolderNode recording{FolderNodeKind::Recording, kRecordingDir, downloadRoot / kRecordingDir, {}};
  recording.children = scanUserFolders(recording.dir, names);

  const std::pair<FolderNodeKind, const char*> fixed[] = {{FolderNodeKind::FolderA, kFolderADir},
                                                          {FolderNodeKind::FolderB, kFolderBDir},
                                                          {FolderNodeKind::FolderC, kFolderCDir},
                                                          {FolderNodeKind::Schedule, kScheduleDir}};
  for (const auto& [kind, dirName] : fixed) {
    FolderNode node{kind, dirName, downloadRoot / dirName, {}};
    // The schedule folder holds only eight-digit date folders, one level deep; any other directory
    // there is not shown.
    if (kind == FolderNodeKind::Schedule) {
      for (const auto& entry : subdirectories(node.dir)) {
        std::string name = entry.path().filename().string();
        if (!isDateFolderName(name) || isDisplayName(name, names)) continue;
        node.children.push_back(FolderNode{FolderNodeKind::Date, name, entry.path(), {}});
      }
      // For eight-digit names, byte order is date order: "20240105" sorts before "20241231".
      std::sort(node.children.begin(), node.children.end(),
                [](const FolderNode& a, const FolderNode& b) { return a.name < b.name; });
    } else {
      node.children = scanUserFolders(node.dir, names);
    }
    tray.children.push_back(std::move(node));
  }
  // The download root's other directories are user folders of the tray. A fixed directory is
  // known by its name, or as the same directory under another case where the file system ignores
  // case; "folderA" beside "FolderA" on a file system that keeps both is a folder of its own.
  for (const auto& entry : subdirectories(downloadRoot)) {
    std::string name = entry.path().filename().string();
    if (isDisplayName(name, names) || name == "." || name == "..") continue;
    // Fixed directories were already added above with their own kinds.
    if (isFixedDirectory(downloadRoot, entry.path())) continue;
    FolderNode node{FolderNodeKind::User, name, entry.path(), scanUserFolders(entry.path(), names)};
    tray.children.push_back(std::move(node));
  }
  // The fixed folders first, in their order; the user folders after them.
  sortByName(std::find_if(tray.children.begin(), tray.children.end(),
                          [](const FolderNode& n) { return n.kind == FolderNodeKind::User; }),
             tray.children.end());
  root.children.push_back(std::move(tray));
  root.children.push_back(std::move(recording));
  return root;
}

int folderNodeIcon(FolderNodeKind kind) {
  switch (kind) {
  case FolderNodeKind::Root: return 164;
  case FolderNodeKind::Tray: return 167;
  case FolderNodeKind::FolderA: return 163;
  case FolderNodeKind::FolderB: return 168;
  case FolderNodeKind::FolderC: return 170;
  case FolderNodeKind::Schedule: return 1192;
  case FolderNodeKind::Recording: return 166;
  case FolderNodeKind::Date: return 1193;
  case FolderNodeKind::User: return 1187;
  }
  // Reached only by a value outside the enumeration.
  return 1187;
}

int folderCode(FolderNodeKind kind, const fs::path& dir) {
  switch (kind) {
  case FolderNodeKind::Root:
  case FolderNodeKind::Tray: return 0;
  case FolderNodeKind::FolderA: return 1;
  case FolderNodeKind::FolderB: return 2;
  case FolderNodeKind::FolderC: return 3;
  case FolderNodeKind::Schedule: return 4;
  // User, Date and Recording fall here: 255 for a node without a directory, 10 otherwise.
  default: return dir.empty() ? 255 : 10;
  }
}

bool CanCreateFolder(FolderNodeKind kind) {
  return kind != FolderNodeKind::Root && kind != FolderNodeKind::Schedule && kind != FolderNodeKind::Date;
}

bool CanRenameItem(FolderNodeKind kind) {
  return kind != FolderNodeKind::Root && kind != FolderNodeKind::Tray;
}

// Only date and user folders can be deleted; the root, the tray and the fixed folders cannot.
bool CanDeleteItem(FolderNodeKind kind) {
  return kind == FolderNodeKind::Date || kind == FolderNodeKind::User;
}

// Date folders may be renamed through CanRenameItem, but they are not edited in place.
bool canEditLabel(FolderNodeKind kind) {
  return kind != FolderNodeKind::Root && kind != FolderNodeKind::Tray && kind != FolderNodeKind::Date;
}

bool isCalendarDate(const FolderDate& d) {
  if (d.month < 1 || d.month > 12 || d.day < 1) return false;
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian leap rule: 2000 and 2024 give February 29 days, while 1900 and 2023 give 28.
  bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
  int last = kDays[d.month - 1] + (d.month == 2 && leap ? 1 : 0);
  return d.day <= last;
}

bool isDateInClockRange(const FolderDate& d) {
  if (!isCalendarDate(d)) return false;
  long key = d.year * 10000L + d.month * 100L + d.day;
  // A yyyymmdd key keeps the date between 2 January 1970 and 18 January 2038, both included.
  return key >= 19700102L && key <= 20380118L;
}

FolderDate rawDateOfName(std::string_view name) {
  auto num = [&](std::size_t pos, std::size_t len) {
    int n = 0;
    // No digit check is made: a short name gives zeros, e.g. "2024" gives year 2024, month 0 and
    // day 0; dateOfFolderName checks the digits first.
    for (std::size_t i = pos; i < pos + len && i < name.size(); ++i) n = n * 10 + (name[i] - '0');
    return n;
  };
  return FolderDate{num(0, 4), num(4, 2), num(6, 2)};
}

std::optional<FolderDate> dateOfFolderName(std::string_view name) {
  if (!isDateFolderName(name)) return std::nullopt;
  FolderDate d = rawDateOfName(name);
  if (!isDateInClockRange(d)) return std::nullopt;
  return d;
}

std::string dateFolderName(const FolderDate& d) {
  char buf[32];
  // Zero-padded yyyymmdd: {2024, 3, 5} gives "20240305".
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", d.year, d.month, d.day);
  return buf;
}

FolderDate nextCalendarDate(FolderDate d) {
  // At most a few years of steps: month and day are brought into range first.
  if (d.month < 1) d.month = 1;
  if (d.day < 1) d.day = 1;
  // A year outside 1970..2038 restarts at 1970. Stepping {2023, 2, 29} tries days 30 and 31, then
  // wraps to {2023, 3, 1}.
  if (d.year < 1970 || d.year > 2038) d.year = 1970;
  while (!isCalendarDate(d)) {
    if (++d.day > 31) {
      d.day = 1;
      if (++d.month > 12) {
        d.month = 1;
        if (++d.year > 2038) d.year = 1970;
      }
    }
  }
  return d;
}

std::string folderCaption(const std::vector<std::string>& texts, bool underTray, const std::string& rootLabel,
                          const std::string& trayLabel) {
  std::string caption;
  // The texts run from the innermost node outward: {"b", "a"} builds "a\b", and the label goes in
  // front to give "Tray\a\b". An empty list leaves a trailing backslash.
  for (const auto& t : texts) caption = caption.empty() ? t : t + "\\" + caption;
  return (underTray ? trayLabel : rootLabel) + "\\" + caption;
}

bool isStrictlyInside(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(root, ec);
  // An empty or unresolvable root contains nothing.
  if (ec || r.empty()) return false;
  // The last component stays as it is: a link is judged by where it stands, not where it points.
  fs::path parent = fs::weakly_canonical(path.lexically_normal().parent_path(), ec);
  if (ec) return false;
  fs::path name = path.lexically_normal().filename();
  // A path ending in a slash has an empty filename after lexically_normal, so the directory itself
  // is resolved and split instead.
  if (name.empty() || name == "." || name == "..") {
    // "dir/" style: judge the directory itself.
    fs::path p = fs::weakly_canonical(path, ec);
    if (ec) return false;
    parent = p.parent_path();
    name = p.filename();
    if (name.empty()) return false;
  }
  fs::path full = parent / name;
  // Each non-empty component of the root must match in order, and full must have at least one
  // more, so the root itself is never inside.
  auto ri = r.begin(), fi = full.begin();
  for (; ri != r.end(); ++ri, ++fi) {
    if (ri->empty()) continue;
    if (fi == full.end() || *ri != *fi) return false;
  }
  return fi != full.end();
}

namespace {

bool removeTree(const fs::path& dir, std::vector<fs::path>* removedDirs) {
  bool ok = true;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return false;
  std::vector<fs::directory_entry> entries;
  // Entries are collected before anything is deleted. A listing error marks the failure, but the
  // entries already listed are still removed below.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      ok = false;
      break;
    }
    entries.push_back(*it);
  }
  for (const auto& entry : entries) {
    std::error_code sec;
    // A link to a directory is unlinked as a link and never descended into.
    if (!entry.is_symlink(sec) && entry.is_directory(sec)) {
      if (removeTree(entry.path(), removedDirs)) {
        // Each subdirectory is recorded after its own contents, deepest first; dir itself is never
        // added.
        if (removedDirs) removedDirs->push_back(entry.path());
      } else {
        ok = false;
      }
    } else if (::unlink(entry.path().c_str()) != 0) {
      ok = false;
    }
  }
  // After any failure dir stays, although what could be removed is already gone.
  if (!ok) return false;
  return ::rmdir(dir.c_str()) == 0;
}

} // namespace

bool DeleteFolderTree(const fs::path& downloadRoot, const fs::path& dir, std::vector<fs::path>* removedDirs) {
  // Nothing outside the download root, or the root itself, is ever removed.
  if (!isStrictlyInside(downloadRoot, dir)) return false;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  // A link where a folder was expected goes as a link; what it points to stays.
  if (S_ISLNK(st.st_mode)) return ::unlink(dir.c_str()) == 0;
  // A plain file at that path is refused.
  if (!S_ISDIR(st.st_mode)) return false;
  return removeTree(dir, removedDirs);
}

std::error_code renameNoReplace(const fs::path& from, const fs::path& to) {
#ifdef RENAME_NOREPLACE
  // With RENAME_NOREPLACE the kernel refuses an existing target with EEXIST, in one step.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // EINVAL or ENOSYS means the flag is not supported there, so the code falls back below; any
  // other errno, EEXIST included, is returned.
  if (errno != EINVAL && errno != ENOSYS) return std::error_code(errno, std::generic_category());
#endif
  // Without the kernel's no-replace rename: check, then rename (a race window remains).
  if (existsNoFollow(to)) return std::make_error_code(std::errc::file_exists);
  if (::rename(from.c_str(), to.c_str()) != 0) return std::error_code(errno, std::generic_category());
  return {};
}

// Gives one past the highest number in use, or 0 when the name is free. With "rec.wav" and
// "rec_3.wav" present, "rec.wav" gives 4. With "rec_2.wav" and "rec_5.wav" present, "rec_2.wav"
// gives 6, because a name of the same length that shares "rec_" counts.
int NextSuffixNumber(std::string_view fileName, const std::vector<std::string>& folderWavNames) {
  const std::string base = stem(fileName);
  const std::size_t sep = suffixSeparator(base);
  int best = 0;
  for (const auto& other : folderWavNames) {
    const std::string t = stem(other);
    int n = 0;
    if (t == base) {
      // An exact match counts its own suffix: "rec_2" present gives 3, and a name without a suffix
      // gives 1.
      int own = sep == std::string::npos ? -1 : smallNumber(std::string_view(base).substr(sep + 1));
      n = own >= 0 ? own + 1 : 1;
    } else if (t.size() > base.size() + 1 && t.compare(0, base.size(), base) == 0 && t[base.size()] == '_') {
      int m = smallNumber(std::string_view(t).substr(base.size() + 1));
      if (m >= 0) n = m + 1;
    } else if (sep != std::string::npos && t.size() == base.size() && t.compare(0, sep + 1, base, 0, sep + 1) == 0) {
      int m = smallNumber(std::string_view(t).substr(sep + 1));
      if (m >= 0) n = m + 1;
    }
    best = std::max(best, n);
  }
  return best;
}

// A number of 0 or below keeps the name. A number of 1 appends to the whole stem, so "rec_2.wav"
// becomes "rec_2_1.wav". A number of 2 or more first drops a short suffix, so "rec_2.wav" with 6
// becomes "rec_6.wav".
std::string suffixedWavName(std::string_view fileName, int number) {
  if (number <= 0) return std::string(fileName);
  std::string base = stem(fileName);
  if (number >= 2) {
    std::size_t sep = suffixSeparator(base);
    if (sep != std::string::npos) base.resize(sep);
  }
  return base + "_" + std::to_string(number) + ".wav";
}

namespace {

void reportMissingFolder(const DateChangeHooks& hooks, const fs::path& dir) {
  // Without the hook, a missing folder is reported through the result alone.
  if (hooks.showSystemError)
    hooks.showSystemError(text::substitute(playerStrings().load(IDS_PASTE_FOLDER_GONE), dir.string()));
}

bool isDirectory(const fs::path& p) {
  struct stat st {};
  // lstat does not follow links, so a link to a directory does not count as one.
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

DateChangeResult RenameDateFolder(const fs::path& scheduleDir, const std::string& oldName, const std::string& newName,
                                  const DateChangeHooks& hooks) {
  // Both names must be eight digits; whether they are real dates is not checked here.
  if (!isDateFolderName(oldName) || !isDateFolderName(newName)) return DateChangeResult::Failed;
  fs::path from = scheduleDir / oldName, to = scheduleDir / newName;
  if (!isDirectory(from)) {
    reportMissingFolder(hooks, from);
    return DateChangeResult::OldMissing;
  }
  // An empty error_code means success. The first failure calls releasePlayback and retries once; a
  // second failure is final.
  if (!renameNoReplace(from, to)) return DateChangeResult::Done;
  if (hooks.releasePlayback) hooks.releasePlayback();
  if (!renameNoReplace(from, to)) return DateChangeResult::Done;
  return DateChangeResult::Failed;
}

DateChangeResult MergeDateFolder(const fs::path& scheduleDir, const std::string& oldName, const std::string& newName,
                                 const DateChangeHooks& hooks, std::vector<std::string>* failedMoves) {
  // Merging a folder into itself is refused.
  if (!isDateFolderName(oldName) || !isDateFolderName(newName) || oldName == newName) return DateChangeResult::Failed;
  fs::path from = scheduleDir / oldName, to = scheduleDir / newName;
  if (!isDirectory(from)) {
    reportMissingFolder(hooks, from);
    return DateChangeResult::OldMissing;
  }
  if (!isDirectory(to)) {
    reportMissingFolder(hooks, to);
    return DateChangeResult::NewMissing;
  }
  bool failed = false;
  for (const auto& name : wavNamesIn(from)) {
    // The destination is listed again for each file, so names taken by earlier moves count.
    std::vector<std::string> present = wavNamesIn(to);
    // An empty destination keeps the name. Otherwise the numbering decides: with "rec.wav" already
    // there, "rec.wav" moves as "rec_1.wav", and a name without a clash gives 0 and stays as it
    // is.
    std::string target = present.empty() ? name : suffixedWavName(name, NextSuffixNumber(name, present));
    // The numbering can land on a name that exists (or on a file that is no WAV file): count on.
    for (int n = std::max(2, NextSuffixNumber(name, present) + 1); existsNoFollow(to / target) && n < 100000; ++n) {
      target = suffixedWavName(name, n);
    }
    // A failed move calls releasePlayback and retries once; a file still not moved is recorded,
    // and the loop goes on with the rest.
    if (!renameNoReplace(from / name, to / target)) continue;
    if (hooks.releasePlayback) hooks.releasePlayback();
    if (!renameNoReplace(from / name, to / target)) continue;
    failed = true;
    if (failedMoves) failedMoves->push_back(name);
  }
  // After any failure the old folder stays with whatever it still holds.
  if (failed) return DateChangeResult::Failed;
  // Only an empty folder goes: files other than recordings stay where they were.
  if (::rmdir(from.c_str()) != 0) return DateChangeResult::Failed;
  return DateChangeResult::Done;
}

bool isRecorderFolderPath(std::string_view path, const std::string& wavModel, const std::string& dssModel) {
  std::size_t sep = path.find('\\');
  // The text before the first backslash must match a non-empty model name, ignoring case; a path
  // that starts with a backslash or has none is no recorder folder.
  if (sep == std::string_view::npos || sep == 0) return false;
  std::string_view label = path.substr(0, sep);
  return (!wavModel.empty() && equalsNoCase(label, wavModel)) || (!dssModel.empty() && equalsNoCase(label, dssModel));
}

std::string recorderFolderToken(std::string_view path) {
  std::size_t sep = path.find('\\');
  if (sep == std::string_view::npos) return {};
  // Takes nine characters from the backslash on, the length of tokens such as "\DSS_FLDA"; a
  // shorter tail gives what is left.
  return std::string(path.substr(sep, 9));
}

std::string recorderTokenOfTarget(FolderNodeKind target) {
  switch (target) {
  case FolderNodeKind::FolderA: return "\\DSS_FLDA";
  case FolderNodeKind::FolderB: return "\\DSS_FLDB";
  case FolderNodeKind::FolderC: return "\\DSS_FLDC";
  case FolderNodeKind::Schedule: return "\\DSS_FLDS";
  default: return {};
  }
}

DropEffect dragOverEffect(FolderNodeKind target, const std::vector<std::string>& paths, const std::string& wavModel,
                          const std::string& dssModel, bool ctrl) {
  // Nothing can be dropped on the root or the tray.
  if (target == FolderNodeKind::Root || target == FolderNodeKind::Tray) return DropEffect::None;
  const std::string token = recorderTokenOfTarget(target);
  bool recorder = false, files = false, possible = false;
  for (const auto& p : paths) {
    if (recorder || isRecorderFolderPath(p, wavModel, dssModel)) {
      // Once one path is a recorder folder the rest are read as recorder folders too.
      recorder = true;
      if (!token.empty() && recorderFolderToken(p) == token) possible = true;
    } else if (endsWithNoCase(p, "wav")) {
      files = true;
      possible = true;
    }
  }
  // Nothing fits: no WAV path, and no recorder folder matching the target's token.
  if (!possible) return DropEffect::None;
  // Recorder folders alone copy by default and move with Ctrl; files, or a mix of both, move by
  // default and copy with Ctrl.
  if (recorder && !files) return ctrl ? DropEffect::Move : DropEffect::Copy;
  return ctrl ? DropEffect::Copy : DropEffect::Move;
}

DropSource classifyDrop(const std::string& firstPath, const fs::path& downloadRoot, const fs::path& recordingPath,
                        const std::string& wavModel, const std::string& dssModel) {
  // Only the first path decides the source of the whole drop.
  if (firstPath.empty()) return DropSource::None;
  if (isRecorderFolderPath(firstPath, wavModel, dssModel)) return DropSource::RecorderFolder;
  auto inside = [&](const fs::path& root) {
    if (root.empty()) return false;
    // The test is textual and no link is resolved; unlike isStrictlyInside, the root itself counts
    // as inside.
    fs::path p = fs::path(firstPath).lexically_normal(), r = root.lexically_normal();
    auto ri = r.begin(), pi = p.begin();
    for (; ri != r.end(); ++ri, ++pi) {
      if (ri->empty()) continue;
      if (pi == p.end() || *ri != *pi) return false;
    }
    return true;
  };
  if (inside(downloadRoot) || inside(recordingPath)) return DropSource::InsideFolders;
  return DropSource::OutsideFiles;
}

} // namespace quenbar::player
