// The power monitor on logind: a delay inhibitor for sleep and the manager's PrepareForSleep
// signal, followed on the system bus from a thread of its own.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/os/power_monitor.h"
#include "platform/os/sd_bus_loop.h"

namespace quenbar::os {

namespace {

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

// A login manager that does not answer must not hold up the program's start for long.
constexpr std::uint64_t kCallTimeoutUs = 2000000;

// What the bus thread works on; shared with the monitor object, and kept alive by the thread
// alone when the monitor is destroyed while an observer still holds a delivery (below).
struct State {
  State(sd_bus* b, EventSource<PowerEvent>& t) : bus(b), target(t) {}
  ~State() {
    if (inhibitor >= 0) close(inhibitor);
    if (slot) sd_bus_slot_unref(slot);
    sd_bus_flush_close_unref(bus);
    if (wake >= 0) close(wake);
  }

  sd_bus* bus;
  EventSource<PowerEvent>& target;
  sd_bus_slot* slot = nullptr;
  int inhibitor = -1;
  int wake = -1;
  std::mutex mutex; // over stopping and delivering
  bool stopping = false;
  bool delivering = false;

  // A delay inhibitor: the manager waits for its release before the system sleeps.
  bool inhibit() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int fd = -1;
    const int r = sd_bus_call_method(bus, kLogin, kManagerPath, kManager, "Inhibit", &error, &reply, "ssss", "sleep",
                                     "quenbar", "closing the recorders' ports", "delay");
    if (r >= 0 && sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0) inhibitor = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return inhibitor >= 0;
  }

  void release() {
    if (inhibitor >= 0) close(std::exchange(inhibitor, -1));
  }

  // Raises the events unless the monitor is going away; false when it is.
  bool raise(std::initializer_list<PowerEvent> events) {
    {
      std::lock_guard lock(mutex);
      if (stopping) return false;
      delivering = true;
    }
    for (PowerEvent e : events) target.raise(e);
    std::lock_guard lock(mutex);
    delivering = false;
    return true;
  }

  static int onPrepareForSleep(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* state = static_cast<State*>(self);
    int start = 0;
    if (sd_bus_message_read(m, "b", &start) < 0) return 0;
    if (start) {
      if (state->raise({PowerEvent::QuerySuspend, PowerEvent::Suspend})) state->release();
    } else if (state->raise({PowerEvent::ResumeAutomatic, PowerEvent::ResumeSuspend})) {
      if (state->inhibitor < 0) state->inhibit();
    }
    return 0;
  }

  bool stopRequested() {
    std::lock_guard lock(mutex);
    return stopping;
  }

  void run() {
    detail::runBusLoop(bus, wake, [this] { return stopRequested(); });
  }
};

class LogindPowerMonitor final : public PowerMonitor {
public:
  explicit LogindPowerMonitor(std::shared_ptr<State> state) : state_(std::move(state)) {
    thread_ = std::thread([state = state_] { state->run(); });
  }

  ~LogindPowerMonitor() override {
    bool delivering = false;
    {
      std::lock_guard lock(state_->mutex);
      state_->stopping = true;
      delivering = state_->delivering;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(state_->wake, &one, sizeof one);
    // An observer that waits for the thread destroying this monitor (a window's answer while that
    // window's thread is here) would never return: the thread then ends on its own.
    if (delivering)
      thread_.detach();
    else
      thread_.join();
  }

private:
  std::shared_ptr<State> state_;
  std::thread thread_;
};

std::unique_ptr<PowerMonitor> startOn(sd_bus* bus, EventSource<PowerEvent>& target) {
  sd_bus_set_method_call_timeout(bus, kCallTimeoutUs);
  auto state = std::make_shared<State>(bus, target);
  state->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // The signal is matched before the inhibitor is taken, so no sleep falls between the two.
  if (state->wake < 0 ||
      sd_bus_match_signal(bus, &state->slot, kLogin, kManagerPath, kManager, "PrepareForSleep",
                          &State::onPrepareForSleep, state.get()) < 0 ||
      !state->inhibit())
    return nullptr;
  return std::make_unique<LogindPowerMonitor>(std::move(state));
}

} // namespace

std::unique_ptr<PowerMonitor> startPowerMonitor(EventSource<PowerEvent>& target) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return nullptr;
  return startOn(bus, target);
}

std::unique_ptr<PowerMonitor> startPowerMonitorAt(const std::string& address, EventSource<PowerEvent>& target) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return nullptr;
  if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
    sd_bus_close_unref(bus);
    return nullptr;
  }
  return startOn(bus, target);
}

} // namespace quenbar::os
