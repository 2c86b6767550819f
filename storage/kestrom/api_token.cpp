// The cross-process token: a robust process-shared mutex in a small file of the runtime folder,
// which this process opens and maps once and keeps. Only tried for, never waited on, so taking and
// giving it back make no system call beyond the check that the file is still the current one.
#include "storage/kestrom/api_token.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/base/state_root.h"

namespace quenbar::kestrom {
namespace {

// The file's bytes. `mutex` may be used once `ready` holds kReady, which the process that sets
// the mutex up writes last, under an flock of the file.
struct SharedToken {
  std::uint32_t ready;
  pthread_mutex_t mutex;
};
constexpr std::uint32_t kReady = 0x4B544B31; // "1KTK", with the layout's version

enum class Attempt { Taken, Busy, Failed };

// The mapping of this process. The mapping of a file that has been removed (the next process to
// come makes a new one, which this process must then use too) stays mapped: a token taken in it
// is still given back there.
class TokenFile {
public:
  Attempt tryTake(pthread_mutex_t** taken) {
    std::lock_guard lock(mutex_);
    for (int reopened = 0; reopened < 2; ++reopened) {
      if (shared_ == nullptr && !open()) return Attempt::Failed;
      pthread_mutex_t* m = &shared_->mutex;
      int rc = ::pthread_mutex_trylock(m);
      // A holder that died: the token is free, and now ours.
      if (rc == EOWNERDEAD) rc = ::pthread_mutex_consistent(m);
      if (rc == EBUSY) return Attempt::Busy;
      if (rc != 0) return Attempt::Failed;
      if (!removed()) {
        *taken = m;
        return Attempt::Taken;
      }
      ::pthread_mutex_unlock(m);
      forget();
    }
    return Attempt::Failed;
  }

  bool taken() {
    pthread_mutex_t* m = nullptr;
    switch (tryTake(&m)) {
    case Attempt::Taken: ::pthread_mutex_unlock(m); return false;
    case Attempt::Busy: return true;
    case Attempt::Failed: break;
    }
    return false;
  }

private:
  bool removed() const {
    struct stat st {};
    return ::fstat(fd_, &st) != 0 || st.st_nlink == 0;
  }

  void forget() {
    ::close(fd_);
    fd_ = -1;
    shared_ = nullptr;
  }

  bool open() {
    const std::filesystem::path folder = base::runtimeDir();
    if (folder.empty() || base::ensurePrivateDir(folder / "kestrom").empty()) return false;
    const std::filesystem::path path = folder / "kestrom" / kApiTokenName;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    void* map = MAP_FAILED;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && ::flock(fd, LOCK_EX) == 0) {
      if ((st.st_size >= off_t(sizeof(SharedToken)) || ::ftruncate(fd, sizeof(SharedToken)) == 0))
        map = ::mmap(nullptr, sizeof(SharedToken), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (map != MAP_FAILED && !setUp(static_cast<SharedToken*>(map))) {
        ::munmap(map, sizeof(SharedToken));
        map = MAP_FAILED;
      }
      ::flock(fd, LOCK_UN);
    }
    if (map == MAP_FAILED) {
      ::close(fd);
      return false;
    }
    fd_ = fd;
    shared_ = static_cast<SharedToken*>(map);
    return true;
  }

  // With the file's flock held: the first process to map the file sets the mutex up.
  static bool setUp(SharedToken* shared) {
    if (shared->ready == kReady) return true;
    pthread_mutexattr_t attributes;
    if (::pthread_mutexattr_init(&attributes) != 0) return false;
    const bool made = ::pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
                      ::pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
                      ::pthread_mutex_init(&shared->mutex, &attributes) == 0;
    ::pthread_mutexattr_destroy(&attributes);
    if (made) shared->ready = kReady;
    return made;
  }

  std::mutex mutex_;
  int fd_ = -1;
  SharedToken* shared_ = nullptr;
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
    switch (tokenFile().tryTake(&mutex_)) {
    case Attempt::Taken: return TokenResult::Taken;
    case Attempt::Busy: continue;
    // A file that cannot be opened or mapped at all will not start working 100 ms later.
    case Attempt::Failed: return TokenResult::SystemError;
    }
  }
  return TokenResult::TimedOut;
}

void ApiToken::giveBack() {
  if (mutex_ == nullptr) return;
  ::pthread_mutex_unlock(mutex_);
  mutex_ = nullptr;
}

bool ApiToken::taken() {
  return tokenFile().taken();
}

} // namespace quenbar::kestrom
