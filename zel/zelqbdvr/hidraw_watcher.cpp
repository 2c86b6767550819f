// inotify on the device folder: a new "hidrawN" entry is announced once its permissions are set
// (udev changes them right after it creates the node), or at its creation when nothing follows;
// an announced entry that is deleted (the device was unplugged) is announced as a removal.
#include "zel/zelqbdvr/hidraw_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/os/device_events.h"
#include "zel/zelqbdvr/driver_context.h"

namespace quenbar::zel {
namespace {

constexpr std::chrono::milliseconds kSettle{200};

bool isHidrawName(const char* name) {
  return std::strncmp(name, "hidraw", 6) == 0 && name[6] != '\0';
}

} // namespace

HidrawWatcher::HidrawWatcher(std::filesystem::path folder) : folder_(std::move(folder)) {
  inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (inotify_ < 0 || wake_ < 0 ||
      ::inotify_add_watch(inotify_, folder_.c_str(), IN_CREATE | IN_ATTRIB | IN_DELETE) < 0)
    return;
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

HidrawWatcher::~HidrawWatcher() {
  if (thread_.joinable()) {
    thread_.request_stop();
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
    thread_.join();
  }
  if (inotify_ >= 0) ::close(inotify_);
  if (wake_ >= 0) ::close(wake_);
}

void HidrawWatcher::run(std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  std::map<std::string, Clock::time_point> settling; // created nodes not yet announced, and when they will be
  while (!stop.stop_requested()) {
    pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, settling.empty() ? -1 : 20);
    if (ready < 0 && errno != EINTR) break;
    if (fds[1].revents || stop.stop_requested()) break;
    std::vector<os::DeviceEvent> due; // in the order they happened
    const auto arrival = [&](const std::string& name) {
      due.push_back(os::interfaceArrival(kHidInterfaceClass, (folder_ / name).string()));
    };
    if (ready > 0 && (fds[0].revents & POLLIN)) {
      alignas(inotify_event) char buffer[4096];
      ssize_t n;
      while ((n = ::read(inotify_, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
          if (event->len == 0 || !isHidrawName(event->name)) continue;
          if (event->mask & IN_CREATE)
            settling[event->name] = Clock::now() + kSettle;
          else if ((event->mask & IN_ATTRIB) && settling.erase(event->name))
            arrival(event->name);
          else if ((event->mask & IN_DELETE) && !settling.erase(event->name))
            due.push_back(os::interfaceRemoval(kHidInterfaceClass, (folder_ / event->name).string()));
        }
      }
    }
    for (auto it = settling.begin(); it != settling.end();) {
      if (it->second <= Clock::now()) {
        arrival(it->first);
        it = settling.erase(it);
      } else {
        ++it;
      }
    }
    for (const auto& event : due) os::deviceEvents().raise(event);
  }
}

} // namespace quenbar::zel
