// The folder-name file: path building, the parameter checks, the record, and the replace-by-rename
// write that keeps the old names when anything fails on the way. Only a regular file of that name
// is read or replaced: never a link's target, never a FIFO or device.
#include "zel/zelqbdvr/folder_name.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/drives.h"
#include "zel/zelapi/zel_mci.h"

namespace quenbar::zel {
namespace {

// The routines' own results before the map: a parameter error and the system's error numbers.
constexpr std::uint32_t kParameterError = 0x10000001;
constexpr std::uint32_t kFileNotFound = 2;
constexpr std::uint32_t kPathNotFound = 3;
constexpr std::uint32_t kGeneralFailure = 31;

constexpr const char* kFolderDir = "DSS_FLDA";
constexpr const char* kFolderFile = "FLD_NAME.DAT";
// A copy being written is named ".quenbar-tmp.FLD_NAME.DAT." and six letters or digits: a name of
// our own, so the clean-up of copies a killed writer left never takes a user's file.
constexpr const char* kCopyPrefix = ".quenbar-tmp.FLD_NAME.DAT.";

class Fd {
public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

private:
  int fd_;
};

bool validArguments(DeviceHandle handle, const void* buffer, std::uintptr_t folder) {
  // The whole folder number counts, not its low byte: the offset is computed from all of it.
  return handle != 0 && buffer != nullptr && folder >= kFolderNameFirst && folder <= kFolderNameLast;
}

std::optional<std::filesystem::path> driveFolder(DeviceHandle handle) {
  const unsigned drive = handle & 0xFF;
  if (drive < 1 || drive > 26) return std::nullopt;
  auto root = os::driveRoot(static_cast<char>('A' + drive - 1));
  if (!root) return std::nullopt;
  return *root / kFolderDir;
}

// ENOENT covers both a missing file and a missing folder; the folder tells them apart.
std::uint32_t openError(int error, const std::filesystem::path& folder) {
  if (error == ENOTDIR) return kPathNotFound;
  if (error != ENOENT) return kGeneralFailure;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return kFileNotFound;
  return kPathNotFound;
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

bool copyContents(int from, int to) {
  std::array<std::uint8_t, 4096> chunk{};
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(from, chunk.data(), chunk.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!writeAll(to, chunk.data(), static_cast<std::size_t>(n), offset)) return false;
    offset += n;
  }
}

// The folder itself, not a link in its place.
int openFolder(const std::filesystem::path& dir) {
  return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The file for reading, only when it is a regular file: a link is not followed, and a FIFO or
// device in its place is neither waited on (the open does not block) nor read.
int openRegular(int dirFd) {
  Fd fd(::openat(dirFd, kFolderFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return -1;
  struct stat st {};
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
      ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    errno = EINVAL;
    return -1;
  }
  return fd.release();
}

// The temporary copies of the file (regular files of the copies' name form) that nothing renamed.
void removeLeftOverCopies(int dirFd) {
  const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return;
  DIR* listing = ::fdopendir(listFd);
  if (!listing) {
    ::close(listFd);
    return;
  }
  const std::string_view prefix = kCopyPrefix;
  std::vector<std::string> leftOver;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    const std::string_view suffix = name.substr(prefix.size());
    if (!std::all_of(suffix.begin(), suffix.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
      continue;
    struct stat st {};
    if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      leftOver.emplace_back(name);
  }
  ::closedir(listing);
  for (const std::string& name : leftOver) ::unlinkat(dirFd, name.c_str(), 0);
}

off_t recordOffset(std::uintptr_t folder) {
  return static_cast<off_t>(folder - 1) * kFolderNameRecordSize;
}

std::uint32_t readRecord(DeviceHandle handle, char* buffer, std::uintptr_t folder) {
  if (!validArguments(handle, buffer, folder)) return kParameterError;
  const auto dir = driveFolder(handle);
  if (!dir) return kPathNotFound;
  Fd dirFd(openFolder(*dir));
  if (!dirFd.valid()) return openError(errno, *dir);
  Fd fd(openRegular(dirFd.get()));
  if (!fd.valid()) return openError(errno, *dir);
  char bytes[kFolderNameLength] = {};
  std::size_t got = 0;
  while (got < kFolderNameLength) {
    const ssize_t n =
        ::pread(fd.get(), bytes + got, kFolderNameLength - got, recordOffset(folder) + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kGeneralFailure;
    if (n == 0) break; // a short file: the rest reads as 0, never as the caller's old bytes
    got += static_cast<std::size_t>(n);
  }
  std::memcpy(buffer, bytes, kFolderNameLength);
  return 0;
}

std::uint32_t writeRecord(DeviceHandle handle, const char* text, std::uintptr_t folder) {
  if (!validArguments(handle, text, folder)) return kParameterError;
  const auto dir = driveFolder(handle);
  if (!dir) return kPathNotFound;
  const auto path = *dir / kFolderFile;

  // Writers of this file take the folder's lock, so two updates never start from the same old copy,
  // and a temporary copy found under it is one a writer left behind when it died.
  Fd dirFd(openFolder(*dir));
  if (!dirFd.valid()) return openError(errno, *dir);
  if (::flock(dirFd.get(), LOCK_EX) != 0) return kGeneralFailure;
  removeLeftOverCopies(dirFd.get());

  Fd old(openRegular(dirFd.get()));
  if (!old.valid()) return openError(errno, *dir);
  struct stat st {};
  if (::fstat(old.get(), &st) != 0) return kGeneralFailure;

  std::uint8_t record[kFolderNameRecordSize] = {};
  std::memcpy(record, text, ::strnlen(text, kFolderNameLength)); // the NUL, when it fits, is a zero that follows

  std::string temp = (*dir / (std::string(kCopyPrefix) + "XXXXXX")).string();
  Fd fresh(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fresh.valid()) return kGeneralFailure;
  const bool written = copyContents(old.get(), fresh.get()) &&
                       writeAll(fresh.get(), record, sizeof record, recordOffset(folder)) &&
                       ::fchmod(fresh.get(), st.st_mode & 07777) == 0 && ::fsync(fresh.get()) == 0;
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return kGeneralFailure;
  }
  ::fsync(dirFd.get());
  return 0;
}

} // namespace

std::uint32_t folderNameResult(std::uint32_t systemError) {
  switch (systemError) {
  case 0: return MCIERR_NO_ERROR;
  case kParameterError: return MCIERR_FOLDER_INVALID_PARAM;
  case kFileNotFound: return MCIERR_FOLDER_FILE_NOT_FOUND;
  case kPathNotFound: return MCIERR_FOLDER_PATH_NOT_FOUND;
  default: return MCIERR_FOLDER_OTHER_ERROR;
  }
}

std::uint32_t readFolderName(DriverContext&, DeviceHandle handle, char* buffer12, std::uintptr_t folder) {
  return folderNameResult(readRecord(handle, buffer12, folder));
}

std::uint32_t writeFolderName(DriverContext&, DeviceHandle handle, const char* text, std::uintptr_t folder) {
  return folderNameResult(writeRecord(handle, text, folder));
}

} // namespace quenbar::zel
