// One thread a process polls its watch connections for the host's hang-up (they carry no data)
// and a wake pipe that makes it look again at the set.
#include "platform/device/server_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/device/socket_link.h"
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

  void watch(const std::string& name) {
    std::lock_guard lock(mutex_);
    // A watch whose host has hung up but that the thread has not taken yet watches nothing.
    for (const auto& [fd, watched] : watches_)
      if (watched == name && !hungUp(fd)) return;
    if (wake_[0] < 0 && ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    std::uint32_t error = 0;
    // Non-blocking: a host too busy to take the connection now is not waited for.
    int fd = link::connectToServer(name, SOCK_NONBLOCK, &error);
    if (fd < 0) return;
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (...) {
        ::close(fd);
        return;
      }
    }
    watches_.emplace(fd, name);
    char c = 0;
    [[maybe_unused]] auto n = ::write(wake_[1], &c, 1);
  }

private:
  static bool hungUp(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
  }

  void run() {
    for (;;) {
      std::vector<pollfd> polled;
      {
        std::lock_guard lock(mutex_);
        polled.push_back({wake_[0], POLLIN, 0});
        for (const auto& entry : watches_) polled.push_back({entry.first, POLLRDHUP, 0});
      }
      if (::poll(polled.data(), polled.size(), -1) < 0) continue;
      char drain[64];
      while (::read(wake_[0], drain, sizeof drain) > 0) {}
      bool lost = false;
      {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 1; i < polled.size(); ++i) {
          if (!(polled[i].revents & (POLLRDHUP | POLLHUP | POLLERR))) continue;
          // Only this thread closes a watch: the descriptor is still the one it polled.
          watches_.erase(polled[i].fd);
          ::close(polled[i].fd);
          lost = true;
        }
      }
      if (lost) win::broadcastMessage(win::WM_DEVICECHANGE, win::DBT_DEVNODES_CHANGED, 0);
    }
  }

  std::mutex mutex_;
  std::map<int, std::string> watches_; // connection -> device name
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

} // namespace

void watchHost(const std::string& canonicalName) {
  ServerWatch::instance().watch(canonicalName);
}

} // namespace quenbar::device
