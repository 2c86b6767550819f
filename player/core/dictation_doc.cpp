// The file list's document: the folder listing with one pass over each WAV file, the recorder
// folder summary, the record lookups and the index chunk write.
#include "player/core/dictation_doc.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <cstdio>
#include <ctime>
#include <system_error>
#include <thread>

#include "platform/audio/riff.h"
#include "platform/base/little_endian.h"
#include "player/core/adpcm_wave_reader.h"
#include "player/core/recorder_calls.h"
#include "player/res/player_string_ids.h"
#include "player/res/player_strings.h"

namespace quenbar::player {
namespace {

namespace fs = std::filesystem;
using audio::fourCc;

std::string loadText(unsigned id) {
  return std::string(playerStrings().load(id));
}

bool validDate(const SortTime& t) {
  return t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 && t.wDay <= 31 && t.wHour < 24 && t.wMinute < 60 &&
         t.wSecond < 60;
}

constexpr int kFilesPerYield = 64;

bool endsWithNoCase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(s[s.size() - suffix.size() + i]) != lower(suffix[i])) return false;
  }
  return true;
}

} // namespace

CSortData& CSortDataTable::GetFileEntry(int n) {
  if (n < kFixedCount) return m_Fixed[static_cast<std::size_t>(n < 0 ? 0 : n)];
  const auto overflowIndex = static_cast<std::size_t>(n - kFixedCount);
  while (m_Overflow.size() <= overflowIndex) m_Overflow.emplace_back();
  return m_Overflow[overflowIndex];
}

namespace {

// Two digits of 0-99 (the fields are checked by the callers).
char* putTwo(char* out, int v) {
  out[0] = static_cast<char>('0' + v / 10);
  out[1] = static_cast<char>('0' + v % 10);
  return out + 2;
}

} // namespace

// Formatted by hand: the listing formats three texts a file, and printf was a good part of its time.
std::string formatDateText(const SortTime& t) {
  if (t == SortTime{}) return {};
  const bool twoDigits = t.wMonth >= 0 && t.wMonth < 100 && t.wDay >= 0 && t.wDay < 100 && t.wHour >= 0 &&
                         t.wHour < 100 && t.wMinute >= 0 && t.wMinute < 100;
  if (t.wYear < 0 || t.wYear > 9999 || !twoDigits) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute);
    return buf;
  }
  char buf[16];
  char* p = putTwo(putTwo(buf, t.wYear / 100), t.wYear % 100);
  *p++ = '/';
  p = putTwo(p, t.wMonth);
  *p++ = '/';
  p = putTwo(p, t.wDay);
  *p++ = ' ';
  p = putTwo(p, t.wHour);
  *p++ = ':';
  p = putTwo(p, t.wMinute);
  return std::string(buf, p);
}

void FormatDurationHms(std::uint32_t seconds, std::string& text) {
  char buf[24];
  char* p = std::to_chars(buf, buf + 10, seconds / 3600).ptr;
  *p++ = 'H';
  p = putTwo(p, static_cast<int>((seconds / 60) % 60));
  *p++ = 'M';
  p = putTwo(p, static_cast<int>(seconds % 60));
  *p++ = 'S';
  text.assign(buf, p);
}

std::string formatQualityText(int kHz, int channels, int quality) {
  unsigned word;
  switch (quality) {
  case 0: word = IDS_QUALITY_STANDARD; break;
  case 2: word = IDS_QUALITY_HIGH; break;
  case 1:
  case 3: word = IDS_QUALITY_LONG_PLAY; break;
  default: word = channels > 1 ? IDS_QUALITY_STEREO : IDS_QUALITY_MONO; break;
  }
  return std::to_string(kHz) + "kHz, " + loadText(word);
}

namespace {

// The file's bytes through one window: the first read covers the usual layout's chunks; a chunk
// header beyond the window moves it there.
class WindowReader {
public:
  WindowReader(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  // Exactly n (at most the window) bytes at pos, within the file.
  bool get(std::uint64_t pos, void* out, std::size_t n) {
    if (n > sizeof buf_ || pos > size_ || n > size_ - pos) return false;
    if (pos < start_ || pos + n > start_ + len_) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf_, size_ - pos));
      std::size_t got = 0;
      while (got < want) {
        const ssize_t r = ::pread(fd_, buf_ + got, want - got, static_cast<off_t>(pos + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
      }
      start_ = pos;
      len_ = got;
      if (n > len_) return false;
    }
    std::memcpy(out, buf_ + (pos - start_), n);
    return true;
  }

private:
  int fd_;
  std::uint64_t size_;
  std::uint64_t start_ = 0;
  std::size_t len_ = 0;
  std::uint8_t buf_[512];
};

bool localTime(std::int64_t secs, SortTime& time) {
  const auto t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return false;
  time = SortTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
  return true;
}

// The chunks of a RIFF WAVE file, found as the chunk search finds them: each bounded by the form
// and the file, only the first of each id counting.
void readChunks(WindowReader& in, std::uint64_t fileSize, WaveFileSummary& out) {
  std::uint8_t h[12];
  if (!in.get(0, h, sizeof h) || base::readLe32(h) != audio::kRiffId) return;
  const std::uint64_t formEnd = 8 + std::min<std::uint64_t>(base::readLe32(h + 4), fileSize - 8);
  if (formEnd < 12 || base::readLe32(h + 8) != fourCc("WAVE")) return;
  out.opened = true;
  bool seenFmt = false, seenData = false, seenDate = false;
  std::uint64_t avgBytes = 0, dataSize = 0;
  for (std::uint64_t pos = 12; pos + 8 <= formEnd;) {
    std::uint8_t ck[8];
    if (!in.get(pos, ck, sizeof ck)) break;
    const std::uint32_t id = base::readLe32(ck);
    const std::uint32_t declared = base::readLe32(ck + 4);
    const std::uint64_t data = pos + 8;
    const std::uint64_t size = std::min<std::uint64_t>(declared, formEnd - data);
    if (id == fourCc("fmt ") && !seenFmt) {
      seenFmt = true;
      std::uint8_t f[16];
      if (declared >= 16 && size >= 16 && in.get(data, f, sizeof f)) {
        out.hasFormat = true;
        out.channels = base::readLe16(f + 2);
        out.kHz = static_cast<int>(base::readLe32(f + 4) / 1000);
        avgBytes = base::readLe32(f + 8);
      }
    } else if (id == fourCc("data") && !seenData) {
      seenData = true;
      dataSize = size;
    } else if (id == fourCc("cd  ") && !seenDate) {
      seenDate = true;
      std::uint8_t d[12];
      if (size >= 12 && in.get(data, d, sizeof d)) {
        SortTime t{2000 + d[0], d[1], d[2], d[3], d[4], d[5]};
        if (validDate(t)) {
          out.hasDate = true;
          out.recDate = t;
          out.quality = d[6];
        }
      }
    } else if (id == fourCc("indx")) {
      out.hasIndex = true;
    }
    pos = data + size + (declared & 1);
  }
  if (seenFmt && seenData && avgBytes != 0)
    out.lengthMs = static_cast<std::uint32_t>(std::min<std::uint64_t>(dataSize * 1000 / avgBytes, UINT32_MAX));
}

} // namespace

namespace {

// The summary of an opened file; closes it.
WaveFileSummary summarizeOpenFile(int fd) {
  WaveFileSummary out;
  if (fd < 0) return out;
  struct statx sx {};
  if (statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_SIZE | STATX_BTIME | STATX_MTIME, &sx) == 0 &&
      S_ISREG(sx.stx_mode)) {
    out.fileOpened = true;
    const std::int64_t secs = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
    out.hasFileTime = localTime(secs, out.fileTime);
    WindowReader in(fd, sx.stx_size);
    readChunks(in, sx.stx_size, out);
  }
  ::close(fd);
  return out;
}

// O_NONBLOCK keeps a FIFO of that name from blocking the open; a regular file reads as usual.
constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;

} // namespace

WaveFileSummary readWaveFileSummary(const fs::path& path) {
  return summarizeOpenFile(::open(path.c_str(), kOpenFlags));
}

WaveFileSummary readWaveFileSummary(int dirFd, const char* name) {
  return summarizeOpenFile(::openat(dirFd, name, kOpenFlags));
}

CDictationDoc::CDictationDoc(IDocHost& host) : m_host(host) {}

void CDictationDoc::fillRecord(CSortData& record, const WaveFileSummary& s, const fs::path& dir,
                               std::string_view name) {
  m_nLastLength = s.lengthMs;
  FormatDurationHms(s.lengthMs / 1000, record.m_strLength);
  // The file's times stand for any file that opens, a RIFF file or not.
  record.m_FileTime = s.hasFileTime ? s.fileTime : SortTime{};
  record.m_strTransDate = s.fileOpened ? formatDateText(record.m_FileTime) : std::string();
  int quality = 255;
  record.m_strRecDate = ReadRecordingDate(s, dir, name, record.m_RecDate, quality);
  if (record.m_strRecDate.empty()) {
    record.m_RecDate = record.m_FileTime;
    record.m_strRecDate = record.m_strTransDate;
  }
  record.m_strQuality = s.hasFormat ? formatQualityText(s.kHz, s.channels, quality) : "";
}

int CDictationDoc::LoadFolderFiles(const std::string& pattern) {
  const std::string folder = m_host.curFolder();
  if (pattern.empty() || folder.empty()) return 0;
  if (m_host.activeTree() == 2) return loadRecorderSummary();

  // The pattern is "<folder>/*<extension>"; only absolute folders are listed, so that a recorder
  // path left in the current folder never reaches the file system.
  const auto slash = pattern.rfind('/');
  if (slash == std::string::npos || pattern.compare(slash + 1, 1, "*") != 0) return 0;
  const fs::path dir = pattern.substr(0, slash);
  const std::string extension = pattern.substr(slash + 2);
  if (!dir.is_absolute()) return 0;
  // Each file is opened by its name in the folder, which spares the walk along the whole path.
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  const int dirFd = ::dirfd(d);
  int count = 0;
  while (const dirent* entry = ::readdir(d)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !endsWithNoCase(name, extension)) continue;
    // A folder, or a link to one, is no file of the list.
    if (entry->d_type == DT_DIR) continue;
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
      struct stat st {};
      if (::fstatat(dirFd, entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode)) continue;
    }
    CSortData& record = m_SortDataTable.GetFileEntry(count);
    record.m_strName = name;
    record.m_nNumber = count + 1;
    fillRecord(record, readWaveFileSummary(dirFd, entry->d_name), dir, name);
    ++count;
    // The processor is given up now and then for the other programs and threads, not after every
    // file: a yield costs as much as reading a file's header.
    if (count % kFilesPerYield == 0) std::this_thread::yield();
  }
  ::closedir(d);
  m_nLastIndex = count - 1;
  return count;
}

int CDictationDoc::loadRecorderSummary() {
  const int kind = m_host.deviceKind();
  if (kind != RECORDER_KIND_WAV && kind != RECORDER_KIND_DSS) return -1;
  CDssDeviceCtrl* device = m_host.device();
  DEVICESTATE* state = stateOf(device, kind);
  if (!state || !state->connected) return -1;
  if (!state->portOpen) {
    if (int r = openRecorderPort(*device, kind, m_host.mainWindow()); r != RECUSB_OK) {
      m_host.ReportDeviceError(errorSourceOf(kind), r);
      return -1;
    }
  }
  const bool dss = kind == RECORDER_KIND_DSS;
  int folder = 0;
  unsigned nameId = 0;
  switch (m_host.selFolder()) {
  case 10: folder = 1, nameId = IDS_FOLDER_A; break;
  case 11: folder = 2, nameId = IDS_FOLDER_B; break;
  case 12: folder = 3, nameId = dss ? IDS_FOLDER_S : IDS_FOLDER_C; break;
  case 13: folder = dss ? 3 : 4, nameId = IDS_FOLDER_S; break;
  default: return 0;
  }
  std::uint32_t count = 0;
  if (int r = recorderFileCount(*device, kind, folder, &count); r != RECUSB_OK) {
    m_host.ReportDeviceError(errorSourceOf(kind), r);
    return 0;
  }
  CSortData& record = m_SortDataTable.GetFileEntry(0);
  record = CSortData{};
  record.m_strName = loadText(nameId);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%3u", count);
  record.m_strRecDate = buf + loadText(IDS_RECORDER_LIST_ITEMS);
  record.m_nNumber = 1;
  m_nRecorderFileCount = static_cast<int>(count);
  m_nLastIndex = 0;
  return 1;
}

int CDictationDoc::FindFileEntry(std::string_view name) {
  for (int i = 0; i < m_nRecordCount; ++i)
    if (m_SortDataTable.GetFileEntry(i).m_strName == name) return i + 1;
  return 0;
}

int CDictationDoc::SetFileEntry(const fs::path& path) {
  if (path.parent_path() != fs::path(m_host.curFolder())) return -1;
  const std::string name = path.filename().string();
  // The file's own record; a file new to the folder is added after the last.
  int index = FindFileEntry(name) - 1;
  if (index < 0) {
    index = m_nRecordCount < 0 ? 0 : m_nRecordCount;
    m_nRecordCount = index + 1;
    m_nLastIndex = index;
  }
  CSortData& record = m_SortDataTable.GetFileEntry(index);
  record.m_strName = name;
  record.m_nNumber = index + 1;
  fillRecord(record, readWaveFileSummary(path), path.parent_path(), name);
  return index;
}

std::string CDictationDoc::ReadRecordingDate(const WaveFileSummary& file, const fs::path& dir, std::string_view name,
                                             SortTime& recordingDate, int& quality) {
  if (!file.hasDate) return {};
  recordingDate = file.recDate;
  quality = file.quality;
  if (!file.hasIndex) {
    m_host.closeCurrentFile();
    RepairIndexChunk(dir / name);
  }
  return formatDateText(file.recDate);
}

bool CDictationDoc::WriteIndexChunk(const fs::path& path, const IndexMarks& marks) {
  m_host.closeCurrentFile();
  auto w = WaveChunkFile::Open(path, true);
  auto ck = w.findChunk(fourCc("indx"));
  if (!ck || ck->size < 40) return false;
  std::uint8_t bytes[40];
  for (std::size_t i = 0; i < kIndexMarkCount; ++i)
    base::writeLe32(bytes + 4 * i, static_cast<std::uint32_t>(marks[i]));
  if (!w.writeChunk(*ck, 0, bytes) || !w.file().flush() || !w.file().close()) return false;
  if (!m_host.closing()) SetFileEntry(path);
  return true;
}

} // namespace quenbar::player
