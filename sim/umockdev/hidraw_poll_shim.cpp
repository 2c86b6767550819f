// A preload library for tests under umockdev, loaded before umockdev's own: umockdev emulates the
// hidraw nodes' ioctls, reads and writes but not poll, so a reader that polls before it reads
// would never wake. This library notes the descriptors opened on /dev/hidraw* and answers poll
// for them by asking the node's handler (FIONREAD, through umockdev) whether a report waits; a
// node whose device is gone answers with an error, which poll reports as a hang-up. Other
// descriptors in the same call are polled for real.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace {

constexpr int kMaxFd = 4096;
std::atomic<bool> hidraw[kMaxFd];

template <typename F> F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool isHidrawPath(const char* path) {
  return path != nullptr && std::strncmp(path, "/dev/hidraw", 11) == 0;
}

void note(int fd, const char* path) {
  if (fd >= 0 && fd < kMaxFd) hidraw[fd] = isHidrawPath(path);
}

bool tracked(int fd) {
  return fd >= 0 && fd < kMaxFd && hidraw[fd].load();
}

mode_t modeOf(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// What poll says of an emulated hidraw node now.
short hidrawEvents(int fd, short wanted) {
  int waiting = 0;
  if (::ioctl(fd, FIONREAD, &waiting) != 0) return POLLERR | POLLHUP;
  short events = 0;
  if (waiting > 0) events |= static_cast<short>(wanted & (POLLIN | POLLRDNORM));
  events |= static_cast<short>(wanted & (POLLOUT | POLLWRNORM));
  return events;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeOf(flags, args);
  va_end(args);
  static auto real = next<int (*)(const char*, int, ...)>("open");
  const int fd = real(path, flags, mode);
  note(fd, path);
  return fd;
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeOf(flags, args);
  va_end(args);
  static auto real = next<int (*)(const char*, int, ...)>("open64");
  const int fd = real(path, flags, mode);
  note(fd, path);
  return fd;
}

__attribute__((visibility("default"))) int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeOf(flags, args);
  va_end(args);
  static auto real = next<int (*)(int, const char*, int, ...)>("openat");
  const int fd = real(dir, path, flags, mode);
  note(fd, path);
  return fd;
}

__attribute__((visibility("default"))) int close(int fd) {
  static auto real = next<int (*)(int)>("close");
  if (fd >= 0 && fd < kMaxFd) hidraw[fd] = false;
  return real(fd);
}

__attribute__((visibility("default"))) int poll(struct pollfd* fds, nfds_t count, int timeout) {
  static auto real = next<int (*)(struct pollfd*, nfds_t, int)>("poll");
  bool any = false;
  for (nfds_t i = 0; i < count; ++i) any = any || tracked(fds[i].fd);
  if (!any) return real(fds, count, timeout);
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    int ready = 0;
    for (nfds_t i = 0; i < count; ++i) {
      fds[i].revents = 0;
      if (tracked(fds[i].fd)) {
        fds[i].revents = hidrawEvents(fds[i].fd, fds[i].events);
      } else if (fds[i].fd >= 0) {
        pollfd one{fds[i].fd, fds[i].events, 0};
        if (real(&one, 1, 0) > 0) fds[i].revents = one.revents;
      }
      if (fds[i].revents != 0) ++ready;
    }
    if (ready > 0) return ready;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long elapsed = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (timeout >= 0 && elapsed >= timeout) return 0;
    // The handler is asked again each millisecond: a report waits at most that long.
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
}

} // extern "C"
