// The cross-process token: a lock on the first byte of one file, which this process opens once and
// keeps; a flag beside it keeps the process's own threads apart, as the lock (held by the open
// file, not by a thread) cannot.
#include "storage/kestrom/api_token.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "platform/base/state_root.h"

namespace quenbar::kestrom {
namespace {

enum class Attempt { Taken, Busy, Failed };

// The file of this process. Opened on first use; opened again in a child the process forked
// (which would share the parent's open file, and so its lock) and when the file has been removed
// (the next process to come makes a new one, which this process must use too).
class TokenFile {
public:
  Attempt tryTake() {
    std::lock_guard lock(mutex_);
    forgetParent();
    if (held_) return Attempt::Busy;
    for (int reopened = 0; reopened < 2; ++reopened) {
      if (fd_ >= 0 && removed()) closeFile();
      if (fd_ < 0 && !open()) return Attempt::Failed;
      if (!setLock(F_WRLCK))
        return errno == EAGAIN || errno == EACCES || errno == EINTR ? Attempt::Busy : Attempt::Failed;
      // Removed while it was being locked: the lock guards nothing that others see.
      if (!removed()) {
        held_ = true;
        return Attempt::Taken;
      }
      setLock(F_UNLCK);
      closeFile();
    }
    return Attempt::Failed;
  }

  void giveBack() {
    std::lock_guard lock(mutex_);
    forgetParent();
    if (!held_) return;
    held_ = false;
    setLock(F_UNLCK);
  }

  bool taken() {
    std::lock_guard lock(mutex_);
    forgetParent();
    if (held_) return true;
    if (fd_ >= 0 && removed()) closeFile();
    if (fd_ < 0 && !open()) return false;
    struct flock fl = lockOn(F_WRLCK);
    return ::fcntl(fd_, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  }

private:
  static struct flock lockOn(short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    return fl;
  }

  bool removed() const {
    struct stat st {};
    return ::fstat(fd_, &st) != 0 || st.st_nlink == 0;
  }

  bool setLock(short type) {
    struct flock fl = lockOn(type);
    return ::fcntl(fd_, F_OFD_SETLK, &fl) == 0;
  }

  bool open() {
    closeFile();
    const std::filesystem::path folder = base::runtimeDir();
    if (folder.empty() || base::ensurePrivateDir(folder / "kestrom").empty()) return false;
    const std::filesystem::path path = folder / "kestrom" / kApiTokenName;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      ::close(fd);
      return false;
    }
    fd_ = fd;
    pid_ = ::getpid();
    return true;
  }

  // In a child the process forked, the file and the flag are the parent's: the child starts
  // afresh with a file of its own.
  void forgetParent() {
    if (fd_ < 0 || pid_ == ::getpid()) return;
    held_ = false;
    closeFile();
  }

  void closeFile() {
    // In a forked child the descriptor still names the parent's open file: closing this copy
    // leaves the parent's lock alone.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::mutex mutex_;
  int fd_ = -1;
  pid_t pid_ = 0;
  bool held_ = false; // a thread of this process holds the token
};

TokenFile& tokenFile() {
  static auto* file = new TokenFile; // outlives every token, also those of static objects
  return *file;
}

} // namespace

TokenResult ApiToken::take(const TokenOptions& options) {
  giveBack();
  for (int attempt = 0; attempt < options.maxAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(options.retryInterval);
    switch (tokenFile().tryTake()) {
    case Attempt::Taken: held_ = true; return TokenResult::Taken;
    case Attempt::Busy: continue;
    // A file that cannot be opened or locked at all will not start working 100 ms later.
    case Attempt::Failed: return TokenResult::SystemError;
    }
  }
  return TokenResult::TimedOut;
}

void ApiToken::giveBack() {
  if (!held_) return;
  held_ = false;
  tokenFile().giveBack();
}

bool ApiToken::taken() {
  return tokenFile().taken();
}

} // namespace quenbar::kestrom
