// Shared-table helpers: file locks, line files and field escaping.
#include "platform/win/file_table.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "platform/base/state_root.h"

namespace quenbar::win::detail {
namespace fs = std::filesystem;

// Opens or creates the lock file with owner-only mode, refusing a symbolic link at that path. It
// then blocks on flock for a shared or exclusive lock, and retries when a signal interrupts the
// wait.
FileLock::FileLock(const fs::path& path, bool exclusive) {
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return;
  int rc;
  do {
    rc = ::flock(fd_, exclusive ? LOCK_EX : LOCK_SH);
  } while (rc != 0 && errno == EINTR);
  // On failure fd_ is -1, so the object holds no lock and its destructor closes nothing.
  if (rc != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

FileLock::~FileLock() {
  // Closing the descriptor releases the flock.
  if (fd_ >= 0) ::close(fd_);
}

fs::path windowStateDir() {
  fs::path run = base::runtimeDir();
  // With no runtime directory the result is an empty path rather than a relative "win".
  if (run.empty()) return {};
  return base::ensurePrivateDir(run / "win");
}

std::optional<std::vector<std::string>> readLines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  // A file that does not exist is an empty table. One that exists but cannot be opened gives
  // nullopt, so a caller can tell it from an empty table.
  if (!in) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return lines;
    return std::nullopt;
  }
  std::string line;
  while (std::getline(in, line)) {
    // Blank lines are dropped, so an empty string written as a line is lost when read back.
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

bool writeLines(const fs::path& path, const std::vector<std::string>& lines) {
  fs::path tmp = path;
  // The copy sits next to the table, in the same directory, so rename() can replace the table in
  // one step.
  tmp += ".tmp";
  bool written;
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    for (const auto& line : lines) out << line << '\n';
    // A write error may first show when the file is closed: the table is only replaced by a
    // copy that is known to be whole.
    out.close();
    written = !out.fail();
  }
  // rename() replaces an existing table, so a reader sees either the old file or the new one
  // whole.
  if (written && std::rename(tmp.c_str(), path.c_str()) == 0) return true;
  std::error_code ec;
  fs::remove(tmp, ec); // a failed rewrite leaves the old table and no half-written copy
  return false;
}

std::string escapeField(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Only four bytes are escaped: '%' so that unescaping is exact, tab because it separates
    // fields, and the line breaks because they end a line; a tab becomes "%09".
    if (c == '%' || c == '\t' || c == '\n' || c == '\r') {
      static const char kHex[] = "0123456789ABCDEF";
      auto u = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

namespace {
// Accepts both cases, though escapeField writes upper case. It returns -1 for anything else, which
// leaves the '%' literal.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
} // namespace

std::string unescapeField(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Needs two characters after the '%'. "%09" has size 3, so i + 2 = 2 is inside it. A '%'
    // without two hex digits after it is copied as it is.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // For example, "%0A" gives 0 * 16 + 10, a line feed, and the two digits are skipped.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Splits at every tab and keeps empty fields: "" gives one empty field, and "a\t" gives "a" and
// "".
std::vector<std::string> splitFields(std::string_view line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    std::size_t tab = line.find('\t', start);
    fields.emplace_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return fields;
}

} // namespace quenbar::win::detail
