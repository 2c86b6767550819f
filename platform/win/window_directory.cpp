// The user's window directory: one line a window in a file of the runtime folder, in creation
// order, rewritten under an exclusive file lock and read under a shared one. Each line holds the
// handle, the owner's pid and process start time (so a reused pid does not revive an entry), the
// class, the title and the owner's PID namespace. A pid is looked up only by a process of the
// same namespace; for the others the owner lives as long as its socket answers.
#include "platform/win/window_directory.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <sstream>

#include "platform/base/ascii.h"
#include "platform/win/file_table.h"
#include "platform/win/remote_channel.h"
#include "platform/win/window_table.h"

namespace quenbar::win {
namespace fs = std::filesystem;
using namespace detail;

namespace {

struct Entry {
  WindowInfo info;
  std::uint64_t startTime = 0;
  std::uint64_t pidNamespace = 0; // 0 in a line written without one: taken as ours
};

// Field 22 of /proc/<pid>/stat (start time in clock ticks); 0 when the process is gone or a zombie.
std::uint64_t processStartTime(const std::string& pid) {
  // Read with the system call: a process that ends between the open and the read fails the read
  // (ESRCH), which a stream buffer throws through the iterator that reads it.
  const int fd = ::open(("/proc/" + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buffer[4096];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (got <= 0) return 0;
  const std::string text(buffer, static_cast<std::size_t>(got));
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 1));
  std::string field;
  rest >> field; // field 3: state
  if (field == "Z" || field == "X" || field == "x") return 0;
  for (int i = 4; i <= 22; ++i) {
    if (!(rest >> field)) return 0;
  }
  return std::strtoull(field.c_str(), nullptr, 10);
}

struct Self {
  pid_t pid = 0;
  std::uint64_t startTime = 0;
  std::uint64_t pidNamespace = 0; // 0 when it cannot be read
  bool procIsOurs = false;        // /proc numbers processes as our namespace does
};

// Kept per pid, so a forked child does not carry its parent's.
Self ownProcess() {
  static std::mutex mutex;
  static Self self;
  std::lock_guard lock(mutex);
  if (self.pid != ::getpid()) {
    self = Self{};
    self.pid = ::getpid();
    self.startTime = processStartTime("self");
    self.pidNamespace = ownPidNamespace();
    char number[32] = {};
    self.procIsOurs = ::readlink("/proc/self", number, sizeof number - 1) > 0 && std::to_string(self.pid) == number;
  }
  return self;
}

bool alive(const Entry& e) {
  const Self self = ownProcess();
  const bool ourNamespace = e.pidNamespace == 0 || e.pidNamespace == self.pidNamespace;
  // An entry with our pid is ours only with our start time: otherwise a process that ended left
  // it, and its pid has come round to us. Ours, it lives as long as the window is in our table.
  if (ourNamespace && e.info.pid == self.pid)
    return e.startTime == self.startTime && findTarget(e.info.handle) != nullptr;
  if (ourNamespace && self.procIsOurs) {
    if (::kill(e.info.pid, 0) != 0 && errno != EPERM) return false;
    std::uint64_t start = processStartTime(std::to_string(e.info.pid));
    return start != 0 && start == e.startTime;
  }
  // Written in another PID namespace, where the pid may be unknown to us or name another process:
  // the process lives as long as the socket of its pid in its namespace answers.
  return otherProcessListens(e.info.pid, ourNamespace ? self.pidNamespace : e.pidNamespace);
}

std::string format(const Entry& e) {
  return std::to_string(e.info.handle) + '\t' + std::to_string(e.info.pid) + '\t' + std::to_string(e.startTime) + '\t' +
         escapeField(e.info.className) + '\t' + escapeField(e.info.title) + '\t' + std::to_string(e.pidNamespace);
}

bool parse(const std::string& line, Entry& e) {
  auto f = splitFields(line);
  if (f.size() != 5 && f.size() != 6) return false;
  char* end = nullptr;
  e.info.handle = std::strtoull(f[0].c_str(), &end, 10);
  if (*end) return false;
  e.info.pid = static_cast<pid_t>(std::strtol(f[1].c_str(), &end, 10));
  if (*end) return false;
  e.startTime = std::strtoull(f[2].c_str(), &end, 10);
  if (*end) return false;
  e.info.className = unescapeField(f[3]);
  e.info.title = unescapeField(f[4]);
  if (f.size() == 6) {
    e.pidNamespace = std::strtoull(f[5].c_str(), &end, 10);
    if (*end) return false;
  }
  return e.info.handle != kNoWindow && e.info.pid > 0;
}

struct Paths {
  fs::path data, lock;
};

std::optional<Paths> paths() {
  fs::path dir = windowStateDir();
  if (dir.empty()) return std::nullopt;
  return Paths{dir / "windows", dir / "windows.lock"};
}

std::vector<Entry> readEntries(const fs::path& data) {
  std::vector<Entry> entries;
  auto lines = readLines(data);
  if (!lines) return entries;
  for (const auto& line : *lines) {
    Entry e;
    if (parse(line, e)) entries.push_back(std::move(e));
  }
  return entries;
}

// Reads, changes and rewrites the table under the lock; dead entries go on the way.
template <class Change> bool update(Change change) {
  auto p = paths();
  if (!p) return false;
  FileLock lock(p->lock, true);
  if (!lock.locked()) return false;
  auto entries = readEntries(p->data);
  std::erase_if(entries, [](const Entry& e) { return !alive(e); });
  if (!change(entries)) return false;
  std::vector<std::string> lines;
  for (const auto& e : entries) lines.push_back(format(e));
  return writeLines(p->data, lines);
}

std::vector<WindowInfo> liveWindows() {
  std::vector<WindowInfo> out;
  auto p = paths();
  if (!p) return out;
  std::vector<Entry> entries;
  {
    FileLock lock(p->lock, false);
    if (!lock.locked()) return out;
    entries = readEntries(p->data);
  }
  for (auto& e : entries) {
    if (alive(e)) out.push_back(std::move(e.info));
  }
  return out;
}

std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

} // namespace

bool registerWindow(WindowHandle window, std::string_view className, std::string_view title) {
  if (window == kNoWindow || !isOwnHandle(window)) return false;
  const Self self = ownProcess();
  Entry entry{WindowInfo{window, ::getpid(), std::string(className), std::string(title)}, self.startTime,
              self.pidNamespace};
  return update([&](std::vector<Entry>& entries) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.info.handle == window; });
    if (it != entries.end()) {
      *it = entry;
    } else {
      entries.push_back(entry);
    }
    return true;
  });
}

bool setWindowTitle(WindowHandle window, std::string_view title) {
  if (!isOwnHandle(window)) return false;
  return update([&](std::vector<Entry>& entries) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.info.handle == window; });
    if (it == entries.end()) return false;
    it->info.title = std::string(title);
    return true;
  });
}

bool unregisterWindow(WindowHandle window) {
  if (!isOwnHandle(window)) return false;
  return update([&](std::vector<Entry>& entries) {
    return std::erase_if(entries, [&](const Entry& e) { return e.info.handle == window; }) > 0;
  });
}

std::vector<WindowInfo> enumerateWindows() {
  return liveWindows();
}

std::optional<WindowInfo> findWindowInfo(WindowHandle window) {
  for (auto& info : liveWindows()) {
    if (info.handle == window) return info;
  }
  return std::nullopt;
}

std::vector<WindowInfo> findWindowsByClass(std::string_view className) {
  auto all = liveWindows();
  std::erase_if(all, [&](const WindowInfo& w) { return !base::equalNoCase(w.className, className); });
  return all;
}

std::vector<WindowInfo> findWindowsByTitlePrefix(std::string_view prefix) {
  auto all = liveWindows();
  std::erase_if(all, [&](const WindowInfo& w) { return !base::startsWithNoCase(trim(w.title), prefix); });
  return all;
}

} // namespace quenbar::win
