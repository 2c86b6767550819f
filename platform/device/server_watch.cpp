// One thread a process polls the watched sockets for the peer's hang-up (never for data, which
// the socket's own reader takes) and a wake pipe that makes it look again at the set.
#include "platform/device/server_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/win/messages.h"
#include "platform/win/post_message.h"

namespace quenbar::device {
namespace {

class ServerWatch {
public:
  static ServerWatch& instance() {
    static ServerWatch* watch = new ServerWatch(); // lives to the process's end, as its thread
    return *watch;
  }

  void watch(int fd) {
    std::lock_guard lock(mutex_);
    if (wake_[0] < 0 && ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    fds_.insert(fd);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    wake();
  }

  void forget(int fd) {
    std::unique_lock lock(mutex_);
    if (!fds_.erase(fd)) return;
    if (std::this_thread::get_id() == thread_.get_id()) return;
    const std::uint64_t target = round_ + 1;
    wake();
    looked_.wait(lock, [&] { return round_ >= target; });
  }

private:
  void wake() {
    char c = 0;
    [[maybe_unused]] auto n = ::write(wake_[1], &c, 1);
  }

  void run() {
    for (;;) {
      std::vector<pollfd> polled;
      {
        std::lock_guard lock(mutex_);
        polled.push_back({wake_[0], POLLIN, 0});
        for (int fd : fds_) polled.push_back({fd, POLLRDHUP, 0});
        ++round_;
        looked_.notify_all();
      }
      if (::poll(polled.data(), polled.size(), -1) < 0) continue;
      char drain[64];
      while (::read(wake_[0], drain, sizeof drain) > 0) {}
      bool lost = false;
      {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 1; i < polled.size(); ++i)
          if ((polled[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) && fds_.erase(polled[i].fd)) lost = true;
      }
      if (lost) win::broadcastMessage(win::WM_DEVICECHANGE, win::DBT_DEVNODES_CHANGED, 0);
    }
  }

  std::mutex mutex_;
  std::condition_variable looked_;
  std::set<int> fds_;
  std::uint64_t round_ = 0;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

} // namespace

void watchServer(int fd) {
  ServerWatch::instance().watch(fd);
}

void forgetServer(int fd) {
  ServerWatch::instance().forget(fd);
}

} // namespace quenbar::device
