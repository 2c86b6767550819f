// Small helpers for the per-user tables that processes share in the runtime folder: a file lock,
// line-based reads and atomic rewrites, and an escape for fields that hold any text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#pragma GCC visibility push(default)
namespace quenbar::win::detail {

// flock() on a lock file, shared or exclusive, released when destroyed.
class FileLock {
public:
  FileLock(const std::filesystem::path& path, bool exclusive);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool locked() const { return fd_ >= 0; }

private:
  int fd_ = -1;
};

// The suite's folder for window state under runtimeDir(), created 0700; empty on failure.
std::filesystem::path windowStateDir();

// The lines of a file (none when it does not exist); nullopt when it exists but cannot be read.
std::optional<std::vector<std::string>> readLines(const std::filesystem::path& path);

// Replaces the file's content by the lines (write to a temporary file, then rename).
bool writeLines(const std::filesystem::path& path, const std::vector<std::string>& lines);

// Fields are separated by tabs: escape '%', tab, CR and LF as %XX.
std::string escapeField(std::string_view text);
std::string unescapeField(std::string_view text);
std::vector<std::string> splitFields(std::string_view line);

} // namespace quenbar::win::detail
#pragma GCC visibility pop
