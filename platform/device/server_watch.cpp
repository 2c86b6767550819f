// One thread a process polls its watch connections for the host's hang-up (they carry no data)
// and a wake pipe that makes it look again at the set (a new watch, or one to close).
#include "platform/device/server_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>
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
      if (watched.id == 0 && watched.name == name && !hungUp(fd)) return;
    add(name, 0, {});
  }

  // 0 when the device cannot be watched.
  std::uint64_t watchDevice(const std::string& name, std::function<void()> gone) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = ++lastId_;
    return add(name, id, std::move(gone)) ? id : 0;
  }

  // After this returns the watch's callback is not running and will not run (so a callback must
  // not release its own watch).
  void unwatch(std::uint64_t id) {
    std::lock_guard calling(callbackMutex_);
    std::lock_guard lock(mutex_);
    pending_.erase(id);
    for (auto& [fd, watched] : watches_) {
      if (watched.id != id) continue;
      watched.gone = nullptr;
      watched.cancelled = true;
    }
    wake();
  }

private:
  struct Watched {
    std::string name;
    std::uint64_t id = 0;       // 0: a host watch, which broadcasts the device-tree change
    std::function<void()> gone; // a device watch's callback
    bool cancelled = false;     // to be closed by the thread
  };

  static bool hungUp(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
  }

  // With mutex_ held.
  bool add(const std::string& name, std::uint64_t id, std::function<void()> gone) {
    if (wake_[0] < 0 && ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    std::uint32_t error = 0;
    // Non-blocking: a host too busy to take the connection now is not waited for.
    int fd = link::connectToServer(name, SOCK_NONBLOCK, &error);
    if (fd < 0) return false;
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (...) {
        ::close(fd);
        return false;
      }
    }
    watches_.emplace(fd, Watched{name, id, std::move(gone), false});
    wake();
    return true;
  }

  void wake() {
    char c = 0;
    if (wake_[1] >= 0) {
      [[maybe_unused]] auto n = ::write(wake_[1], &c, 1);
    }
  }

  void run() {
    for (;;) {
      std::vector<pollfd> polled;
      {
        std::lock_guard lock(mutex_);
        // Only this thread closes a watch: the descriptor is still the one it polled.
        for (auto it = watches_.begin(); it != watches_.end();) {
          if (!it->second.cancelled) {
            ++it;
            continue;
          }
          ::close(it->first);
          it = watches_.erase(it);
        }
        polled.push_back({wake_[0], POLLIN, 0});
        for (const auto& entry : watches_) polled.push_back({entry.first, POLLRDHUP, 0});
      }
      if (::poll(polled.data(), polled.size(), -1) < 0) continue;
      char drain[64];
      while (::read(wake_[0], drain, sizeof drain) > 0) {}
      bool lost = false;
      std::vector<std::pair<std::uint64_t, std::function<void()>>> calls;
      {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 1; i < polled.size(); ++i) {
          if (!(polled[i].revents & (POLLRDHUP | POLLHUP | POLLERR))) continue;
          auto it = watches_.find(polled[i].fd);
          if (it == watches_.end()) continue;
          Watched& watched = it->second;
          if (watched.id == 0) {
            lost = true;
          } else if (!watched.cancelled && watched.gone) {
            calls.emplace_back(watched.id, std::move(watched.gone));
            pending_.insert(watched.id);
          }
          ::close(it->first);
          watches_.erase(it);
        }
      }
      for (auto& [id, gone] : calls) {
        std::lock_guard calling(callbackMutex_);
        bool still;
        {
          std::lock_guard lock(mutex_);
          still = pending_.erase(id) > 0; // not unwatched meanwhile
        }
        if (still) gone();
      }
      if (lost) win::broadcastMessage(win::WM_DEVICECHANGE, win::DBT_DEVNODES_CHANGED, 0);
    }
  }

  std::mutex mutex_;
  std::mutex callbackMutex_;        // held while a device watch's callback runs
  std::map<int, Watched> watches_;  // connection -> what it watches
  std::set<std::uint64_t> pending_; // device watches whose host hung up, their callback not yet run
  std::uint64_t lastId_ = 0;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};
} // namespace

void watchHost(const std::string& canonicalName) {
  ServerWatch::instance().watch(canonicalName);
}

std::shared_ptr<void> watchDevice(const std::string& canonicalName, std::function<void()> gone) {
  const std::uint64_t id = ServerWatch::instance().watchDevice(canonicalName, std::move(gone));
  if (id == 0) return nullptr;
  struct Token {
    std::uint64_t id;
    ~Token() { ServerWatch::instance().unwatch(id); }
  };
  return std::shared_ptr<Token>(new Token{id}); // no temporary: its end would unwatch
}

} // namespace quenbar::device
