// Starting programs with posix_spawn, waiting for them through a pidfd, and reaping the children
// whose handles were dropped while they still ran.
#include "platform/os/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace quenbar::os {
namespace {

// pidfd_open via syscall(): a descriptor that turns readable once the child ends, or a negative
// value when the kernel or the pid gives none.
int pidfdOpen(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Folds a waitpid status into one int: the exit code for a normal exit, 128 + the signal for a
// kill (SIGKILL, 9, gives 137), and -1 for any other status.
int decodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Waits for the orphaned children on a thread of its own, so they never stay zombies.
class Reaper {
public:
  // A function-local static: built on the first adoption and destroyed at program exit, where its
  // destructor stops the thread.
  static Reaper& instance() {
    static Reaper reaper;
    return reaper;
  }

  // Takes over a child whose handle is being dropped while the child still runs; the child stays
  // running and is reaped later on the reaper's thread.
  void adopt(pid_t pid) {
    int fd = pidfdOpen(pid);
    if (fd < 0) {
      // No pidfd (or the child is already gone): a blocking-free attempt is all we can do here.
      ::waitpid(pid, nullptr, WNOHANG);
      return;
    }
    {
      std::lock_guard lock(mutex_);
      children_.push_back({pid, fd});
      // The thread starts lazily on the first adoption; later adoptions reuse it. The jthread
      // hands its stop token to run.
      if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token st) { run(st); });
    }
    std::uint64_t one = 1;
    // The eventfd write wakes a poll blocked in run, so the next round rebuilds its list with the
    // new pidfd; only a nonzero counter matters, so the result is ignored.
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
  }

  // Stop is requested before the wake so run's loop test sees it once poll returns; join comes
  // before closing any descriptor so the thread never polls a closed one. Children still running
  // are not waited for.
  ~Reaper() {
    if (thread_.joinable()) {
      thread_.request_stop();
      std::uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
      thread_.join();
    }
    for (auto& c : children_) ::close(c.fd);
    ::close(wake_);
  }

private:
  struct Child {
    pid_t pid;
    int fd;
  };

  // Non-blocking so draining the counter in run never blocks; CLOEXEC keeps the descriptor out of
  // spawned programs.
  Reaper() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  // Each round rebuilds the poll list under the lock (index 0 is always wake_), blocks without
  // time-out, drains the wake counter, then reaps every ended child. A poll error other than EINTR
  // ends the thread.
  void run(std::stop_token st) {
    while (!st.stop_requested()) {
      std::vector<pollfd> fds{{wake_, POLLIN, 0}};
      {
        std::lock_guard lock(mutex_);
        for (auto& c : children_) fds.push_back({c.fd, POLLIN, 0});
      }
      // The lock is not held across poll, so adopt can add children meanwhile.
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
      if (fds[0].revents) {
        std::uint64_t v;
        [[maybe_unused]] ssize_t n = ::read(wake_, &v, sizeof v);
      }
      std::lock_guard lock(mutex_);
      // Only a waitpid result of 0 (still running) keeps an entry; an ended child or an error
      // drops it and closes its pidfd, so no entry stays forever.
      std::erase_if(children_, [](const Child& c) {
        if (::waitpid(c.pid, nullptr, WNOHANG) == 0) return false;
        ::close(c.fd);
        return true;
      });
    }
  }

  std::mutex mutex_;
  std::vector<Child> children_;
  int wake_;
  std::jthread thread_;
};

} // namespace

// Goes through reset, so a running child is handed to the reaper.
Process::~Process() {
  reset();
}

// The moved-from handle is left with pid -1 and no status, so its destructor adopts nothing.
Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, std::nullopt)) {}

// The self-check keeps reset from giving away this handle's own child.
Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    reset();
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

// finished() reaps a child that has ended, so only a still-running one goes to the reaper.
void Process::reset() {
  if (pid_ > 0 && !finished()) Reaper::instance().adopt(pid_);
  pid_ = -1;
  status_.reset();
}

// The decoded status is cached so a reaped pid, which the system may reuse, is never waited on
// again.
bool Process::finished() {
  if (status_) return true;
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    status_ = decodeStatus(status);
    return true;
  }
  return false;
}

// Opens a fresh pidfd for each call and polls it until readable or the deadline; the poll result
// itself is not used, finished() decides after the descriptor is closed.
std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  if (finished()) return status_;
  int fd = pidfdOpen(pid_);
  if (fd >= 0) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // The time left is recomputed each round so EINTR retries do not stretch the total; a
      // negative remainder becomes 0 and poll returns at once.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() < 0) left = std::chrono::milliseconds(0);
      pollfd p{fd, POLLIN, 0};
      // Clamped to 2^30 ms (about 12 days) so a long time-out still fits poll's int.
      int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
      if (r < 0 && errno == EINTR) continue;
      break;
    }
    ::close(fd);
    if (finished()) return status_;
    return std::nullopt;
  }
  // No pidfd: look again at short intervals until the deadline.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Checks every 5 ms: a 50 ms time-out gives about ten checks.
  while (!finished()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

// Retries on EINTR; any other error returns -1 without storing a status, so a later call tries
// again.
int Process::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return -1;
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_) break;
    if (r < 0 && errno != EINTR) return -1;
  }
  status_ = decodeStatus(status);
  return *status_;
}

// finished() is asked first so a reaped, possibly reused pid is never signalled. The kill does not
// reap; wait or finished does.
void Process::kill() {
  if (pid_ > 0 && !finished()) ::kill(pid_, SIGKILL);
}

// posix_spawn wants char*, so the arguments are copied into `copies` for writable buffers; two
// extra slots hold the path as argv[0] and the closing nullptr. All buffers live until the call
// returns.
std::optional<Process> startProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                                    int* error) {
  std::string path = program.string();
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(path.data());
  std::vector<std::string> copies(args);
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn, not posix_spawnp: the program is never looked up on PATH.
  int rc = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
  // posix_spawn returns the error number rather than setting errno; for "/no/such/program" it is
  // ENOENT.
  if (rc != 0) {
    if (error) *error = rc;
    return std::nullopt;
  }
  if (error) *error = 0;
  // The private constructor is reachable because startProcess is a friend.
  return Process(pid);
}

// args is taken by value so data() gives writable char*. False on a spawn failure, a failed
// waitpid, a signal or a nonzero exit code.
bool runTool(std::vector<std::string> args, bool keepErrors) {
  if (args.empty()) return false;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The file actions run in the child before exec: descriptor 1 is reopened on /dev/null, and
  // descriptor 2 too unless keepErrors.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (!keepErrors) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Checks run cheapest first: a relative path, then any control byte, DEL or quote, then stat
// (which follows symlinks, so "/bin" fails S_ISREG), then execute permission.
bool isLaunchableProgram(const std::filesystem::path& program) {
  const std::string& s = program.native();
  if (s.empty() || s.front() != '/') return false;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F || c == '"' || c == '\'') return false;
  }
  struct stat st {};
  if (::stat(s.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(s.c_str(), X_OK) == 0;
}

bool raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  // Equal limits, including both infinite, need no call; raising soft up to hard needs no
  // privilege.
  if (limit.rlim_cur == limit.rlim_max) return true;
  limit.rlim_cur = limit.rlim_max;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

} // namespace quenbar::os
