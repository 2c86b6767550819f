// Named mutexes on lock files under the runtime folder, held with open-file-description locks.
//
// Each name is one file. Byte kGuardByte is a short-held exclusive lock that makes "does the name
// exist, then join it" one step. Every process that holds a handle keeps a shared lock on
// kHandleByte, so the name exists exactly while some shared lock is held there; the kernel drops
// the locks of a process that dies. The owner holds an exclusive lock on kOwnerByte and writes
// kOwnedState at kStateByte while it owns; a clean release writes kFreeState first, so the next
// owner that still finds kOwnedState knows the previous owner ended without releasing.
// The state byte is read and written through a shared mapping of the file, so taking and giving
// back an uncontended mutex costs one system call each (the lock), not three; stores to the
// mapping outlive a process that dies, as the file's contents would.
//
// Within one process all handles of a name share one open file description (one Shared object),
// because Win32 ownership belongs to a thread, not to a handle.
#include "platform/sync/named_mutex.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/ascii.h"
#include "platform/base/state_root.h"

namespace quenbar::sync {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr off_t kGuardByte = 0;
constexpr off_t kHandleByte = 1;
constexpr off_t kOwnerByte = 2;
constexpr off_t kStateByte = 3;
constexpr char kFreeState = 0;
constexpr char kOwnedState = 1;
constexpr std::size_t kMaxFileName = 240;
constexpr off_t kFileBytes = kStateByte + 1;

bool setLock(int fd, short type, off_t byte, bool block) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  for (;;) {
    if (::fcntl(fd, block ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Whether any other open file description holds a lock on `byte`.
bool lockedByOthers(int fd, off_t byte) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

char readState(int fd, char* map) {
  if (map) return std::atomic_ref<char>(map[kStateByte]).load(std::memory_order_acquire);
  char c = kFreeState;
  if (::pread(fd, &c, 1, kStateByte) != 1) return kFreeState;
  return c;
}

void writeState(int fd, char* map, char state) {
  if (map) {
    std::atomic_ref<char>(map[kStateByte]).store(state, std::memory_order_release);
    return;
  }
  // A failed write only loses the abandonment notice, never the lock itself.
  [[maybe_unused]] ssize_t n = ::pwrite(fd, &state, 1, kStateByte);
}

// Maps the state byte, first growing a short file (new, or left by an earlier layout) so the
// mapping never reaches past its end. Called with the guard held. Null when that fails: the state
// then goes through pread and pwrite.
char* mapState(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return nullptr;
  if (st.st_size < kFileBytes && ::ftruncate(fd, kFileBytes) != 0) return nullptr;
  void* p = ::mmap(nullptr, kFileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<char*>(p);
}

std::string_view stripPrefix(std::string_view name) {
  if (base::startsWithNoCase(name, "global\\")) return name.substr(7);
  if (base::startsWithNoCase(name, "local\\")) return name.substr(6);
  return name;
}

fs::path mutexFolder() {
  fs::path run = base::runtimeDir();
  if (run.empty()) return {};
  return base::ensurePrivateDir(run / "mutex");
}

// Opens the lock file of `fileName` with the guard taken, checked to be the file the path names
// now (a last closer may have unlinked it meanwhile). -1 with *error on failure.
int openGuarded(const fs::path& path, bool create, std::uint32_t* error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
    if (fd < 0) {
      *error = (errno == ENOENT) ? kErrorFileNotFound : kErrorAccessDenied;
      return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      ::close(fd);
      *error = kErrorAccessDenied;
      return -1;
    }
    if (!setLock(fd, F_WRLCK, kGuardByte, true)) {
      ::close(fd);
      *error = kErrorAccessDenied;
      return -1;
    }
    struct stat now {};
    if (::stat(path.c_str(), &now) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev) return fd;
    ::close(fd); // unlinked under us: start again on the current file
    if (!create) {
      *error = kErrorFileNotFound;
      return -1;
    }
  }
  *error = kErrorAccessDenied;
  return -1;
}

void unlockGuard(int fd) {
  setLock(fd, F_UNLCK, kGuardByte, false);
}

} // namespace

// One name as this process holds it: the file, its handle count and the thread ownership.
struct Shared {
  std::string key; // the file name
  fs::path path;
  int fd = -1;
  char* map = nullptr; // the file's bytes, shared with every process that holds the name

  std::mutex m;
  std::condition_variable cv;
  std::thread::id owner;
  unsigned recursion = 0;
  bool acquiring = false; // a thread of ours is taking the file lock

  ~Shared();
  // Gives up ownership without the clean-release mark: the next owner is told it was abandoned.
  void abandonLocked() {
    setLock(fd, F_UNLCK, kOwnerByte, false);
    owner = {};
    recursion = 0;
    cv.notify_all();
  }
};

namespace {

std::mutex registryMutex;
std::map<std::string, std::weak_ptr<Shared>>& registry() {
  static auto* r = new std::map<std::string, std::weak_ptr<Shared>>; // outlives every handle
  return *r;
}

// Mutexes the current thread owns, abandoned when the thread ends as Win32 does.
struct ThreadOwnership {
  std::vector<std::weak_ptr<Shared>> owned;
  ~ThreadOwnership() {
    for (auto& weak : owned) {
      if (auto s = weak.lock()) {
        std::lock_guard lock(s->m);
        if (s->owner == std::this_thread::get_id()) s->abandonLocked();
      }
    }
  }
  void add(const std::shared_ptr<Shared>& s) {
    std::erase_if(owned, [](const std::weak_ptr<Shared>& w) { return w.expired(); });
    owned.push_back(s);
  }
  void remove(const Shared* s) {
    std::erase_if(owned, [s](const std::weak_ptr<Shared>& w) {
      auto p = w.lock();
      return !p || p.get() == s;
    });
  }
};
thread_local ThreadOwnership threadOwnership;

} // namespace

Shared::~Shared() {
  if (fd < 0) return;
  {
    std::lock_guard lock(m);
    if (recursion > 0) abandonLocked();
  }
  // Leave the name, and remove the file when nobody else holds it (under the guard, so an opener
  // either joins before the unlink or notices it and starts again).
  if (setLock(fd, F_WRLCK, kGuardByte, true)) {
    setLock(fd, F_UNLCK, kHandleByte, false);
    if (!lockedByOthers(fd, kHandleByte)) ::unlink(path.c_str());
  }
  if (map) ::munmap(map, kFileBytes);
  ::close(fd); // drops the guard too
}

struct NamedMutex::Impl {
  std::string name;
  std::shared_ptr<Shared> shared;
};

std::string mutexFileName(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : stripPrefix(name)) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

namespace {

bool validKey(const std::string& key) {
  return !key.empty() && key.size() <= kMaxFileName;
}

std::shared_ptr<Shared> liveShared(const std::string& key) {
  auto it = registry().find(key);
  if (it == registry().end()) return nullptr;
  return it->second.lock();
}

// Joins the file (taking a shared handle lock). Called with the guard held.
std::shared_ptr<Shared> makeShared(const std::string& key, const fs::path& path, int fd) {
  setLock(fd, F_RDLCK, kHandleByte, false);
  std::erase_if(registry(), [](const auto& entry) { return entry.second.expired(); });
  auto s = std::make_shared<Shared>();
  s->key = key;
  s->path = path;
  s->fd = fd;
  s->map = mapState(fd);
  registry()[key] = s;
  return s;
}

void setError(std::uint32_t* error, std::uint32_t value) {
  if (error) *error = value;
}

// The lock file's name and folder for a mutex name; false with `error` set when the name is
// refused or there is no folder (`noFolder` then).
bool locate(std::string_view name, std::uint32_t noFolder, std::uint32_t* error, std::string& key, fs::path& folder) {
  key = mutexFileName(name);
  if (!validKey(key)) {
    setError(error, kErrorInvalidName);
    return false;
  }
  folder = mutexFolder();
  if (folder.empty()) {
    setError(error, noFolder);
    return false;
  }
  return true;
}

} // namespace

NamedMutex::NamedMutex() = default;
NamedMutex::NamedMutex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NamedMutex::~NamedMutex() {
  close();
}
NamedMutex::NamedMutex(NamedMutex&& other) noexcept = default;
NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  if (this != &other) {
    close();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

const std::string& NamedMutex::name() const {
  static const std::string kEmpty;
  return impl_ ? impl_->name : kEmpty;
}

NamedMutex NamedMutex::create(std::string_view name, bool initialOwner, std::uint32_t* error) {
  std::string key;
  fs::path folder;
  if (!locate(name, kErrorAccessDenied, error, key, folder)) return {};
  std::shared_ptr<Shared> shared;
  bool existed = false;
  {
    std::lock_guard lock(registryMutex);
    shared = liveShared(key);
    if (shared) {
      existed = true;
    } else {
      fs::path path = folder / key;
      std::uint32_t err = 0;
      int fd = openGuarded(path, true, &err);
      if (fd < 0) {
        setError(error, err);
        return {};
      }
      existed = lockedByOthers(fd, kHandleByte);
      shared = makeShared(key, path, fd);
      if (!existed) {
        // A new object: no history of an earlier owner. The initial owner takes it before the
        // guard opens, so no other process can slip in between creation and ownership.
        writeState(fd, shared->map, kFreeState);
        if (initialOwner && setLock(fd, F_WRLCK, kOwnerByte, false)) {
          writeState(fd, shared->map, kOwnedState);
          std::lock_guard own(shared->m);
          shared->owner = std::this_thread::get_id();
          shared->recursion = 1;
          threadOwnership.add(shared);
        }
      }
      unlockGuard(fd);
    }
  }
  setError(error, existed ? kErrorAlreadyExists : kErrorSuccess);
  return NamedMutex(std::make_unique<Impl>(Impl{std::string(name), shared}));
}

NamedMutex NamedMutex::open(std::string_view name, std::uint32_t* error) {
  std::string key;
  fs::path folder;
  if (!locate(name, kErrorFileNotFound, error, key, folder)) return {};
  std::lock_guard lock(registryMutex);
  std::shared_ptr<Shared> shared = liveShared(key);
  if (!shared) {
    std::uint32_t err = 0;
    int fd = openGuarded(folder / key, false, &err);
    if (fd < 0) {
      setError(error, err);
      return {};
    }
    if (!lockedByOthers(fd, kHandleByte)) { // a stale file: nobody holds the name
      ::close(fd);
      setError(error, kErrorFileNotFound);
      return {};
    }
    shared = makeShared(key, folder / key, fd);
    unlockGuard(fd);
  }
  setError(error, kErrorSuccess);
  return NamedMutex(std::make_unique<Impl>(Impl{std::string(name), shared}));
}

bool NamedMutex::exists(std::string_view name) {
  std::string key;
  fs::path folder;
  if (!locate(name, 0, nullptr, key, folder)) return false;
  {
    std::lock_guard lock(registryMutex);
    if (liveShared(key)) return true;
  }
  std::uint32_t err = 0;
  int fd = openGuarded(folder / key, false, &err);
  if (fd < 0) return false;
  bool held = lockedByOthers(fd, kHandleByte);
  ::close(fd);
  return held;
}

WaitResult NamedMutex::wait(std::chrono::milliseconds timeout) {
  if (!impl_) return WaitResult::Failed;
  std::shared_ptr<Shared> keep = impl_->shared;
  Shared& s = *keep;
  const bool infinite = timeout.count() < 0;
  const auto deadline = Clock::now() + (infinite ? Clock::duration::zero() : Clock::duration(timeout));
  std::unique_lock lock(s.m);
  if (s.recursion > 0 && s.owner == std::this_thread::get_id()) {
    ++s.recursion;
    return WaitResult::Signaled;
  }
  auto localFree = [&] { return s.recursion == 0 && !s.acquiring; };
  if (infinite) {
    s.cv.wait(lock, localFree);
  } else if (!s.cv.wait_until(lock, deadline, localFree)) {
    return WaitResult::Timeout;
  }
  s.acquiring = true;
  lock.unlock();

  bool got = false;
  if (infinite) {
    got = setLock(s.fd, F_WRLCK, kOwnerByte, true);
  } else {
    // Another process owns it: try again at growing intervals until the deadline.
    auto pause = std::chrono::microseconds(200);
    for (;;) {
      if (setLock(s.fd, F_WRLCK, kOwnerByte, false)) {
        got = true;
        break;
      }
      if (errno != EAGAIN && errno != EACCES) break;
      auto now = Clock::now();
      if (now >= deadline) break;
      std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
      pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
    }
  }

  lock.lock();
  s.acquiring = false;
  if (!got) {
    s.cv.notify_all();
    return infinite ? WaitResult::Failed : WaitResult::Timeout;
  }
  bool abandoned = readState(s.fd, s.map) == kOwnedState;
  if (!abandoned) writeState(s.fd, s.map, kOwnedState);
  s.owner = std::this_thread::get_id();
  s.recursion = 1;
  threadOwnership.add(keep);
  return abandoned ? WaitResult::Abandoned : WaitResult::Signaled;
}

bool NamedMutex::release(std::uint32_t* error) {
  if (!impl_) {
    setError(error, kErrorInvalidHandle);
    return false;
  }
  Shared& s = *impl_->shared;
  std::lock_guard lock(s.m);
  if (s.recursion == 0 || s.owner != std::this_thread::get_id()) {
    setError(error, kErrorNotOwner);
    return false;
  }
  if (--s.recursion == 0) {
    writeState(s.fd, s.map, kFreeState);
    setLock(s.fd, F_UNLCK, kOwnerByte, false);
    s.owner = {};
    threadOwnership.remove(&s);
    s.cv.notify_all();
  }
  setError(error, kErrorSuccess);
  return true;
}

void NamedMutex::close() {
  if (!impl_) return;
  std::shared_ptr<Shared> shared = std::move(impl_->shared);
  impl_.reset();
  // The last handle of this process leaves the name; the registry lock keeps a concurrent
  // create of the same name from seeing a half-closed object.
  std::lock_guard lock(registryMutex);
  shared.reset();
}

} // namespace quenbar::sync
