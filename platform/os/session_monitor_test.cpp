// The console session monitor: the login manager's signals as session events, and the backend
// against a stand-in login manager on a private bus.
#include "platform/os/session_monitor.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#if QUENBAR_TEST_LOGIND
#include <stdlib.h>
#include <systemd/sd-bus.h>

#include "platform/os/process.h"
#endif

namespace {

using namespace quenbar::os;
using Kind = LoginSignal::Kind;
constexpr const char* kOwn = "/org/freedesktop/login1/session/c1";
constexpr const char* kOther = "/org/freedesktop/login1/session/c2";

TEST(SessionSignalMap, SignalsBecomeEventsOnlyWhenTheConsoleChangesHands) {
  struct Step {
    LoginSignal signal;
    std::optional<SessionEvent> event;
  };
  // Starting on the console: a switch to another user is seen from the seat and from the
  // session, and told once each way; locks pass through whatever the console does.
  const Step steps[] = {
      {{Kind::SessionActive, true, {}}, std::nullopt},
      {{Kind::SeatActiveSession, false, kOwn}, std::nullopt},
      {{Kind::Lock, false, {}}, SessionEvent::SessionLock},
      {{Kind::SeatActiveSession, false, kOther}, SessionEvent::ConsoleDisconnect},
      {{Kind::SessionActive, false, {}}, std::nullopt},
      {{Kind::SeatActiveSession, false, ""}, std::nullopt}, // nobody on the console: still away
      {{Kind::Unlock, false, {}}, SessionEvent::SessionUnlock},
      {{Kind::SessionActive, true, {}}, SessionEvent::ConsoleConnect},
      {{Kind::SeatActiveSession, false, kOwn}, std::nullopt},
      {{Kind::SessionActive, false, {}}, SessionEvent::ConsoleDisconnect},
      {{Kind::SeatActiveSession, false, kOwn}, SessionEvent::ConsoleConnect},
  };
  SessionSignalMap map(kOwn, true);
  int i = 0;
  for (const auto& s : steps) {
    EXPECT_EQ(map.onSignal(s.signal), s.event) << "step " << i;
    ++i;
  }
  EXPECT_TRUE(map.active());
  SessionSignalMap away(kOwn, false);
  EXPECT_EQ(away.onSignal({Kind::SessionActive, false, {}}), std::nullopt);
  EXPECT_EQ(away.onSignal({Kind::SeatActiveSession, false, kOwn}), SessionEvent::ConsoleConnect);
}

#if QUENBAR_TEST_LOGIND

// A stand-in login manager: the manager's GetSessionByPID, the session c1 on seat0 with its
// Active property, the seat's ActiveSession (announced as invalidated only, so the monitor
// must ask). Its bus is served on a thread of its own; changes run there too.
class FakeLogin {
public:
  explicit FakeLogin(const std::string& address) {
    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
        sd_bus_start(bus_) < 0)
      return;
    ok_ = sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", kManager,
                                   this) >= 0 &&
          sd_bus_add_object_vtable(bus_, nullptr, kOwn, "org.freedesktop.login1.Session", kSession, this) >= 0 &&
          sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1/seat/seat0", "org.freedesktop.login1.Seat",
                                   kSeat, this) >= 0 &&
          sd_bus_request_name(bus_, "org.freedesktop.login1", 0) >= 0;
    thread_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        std::vector<std::function<void()>> work;
        {
          std::lock_guard lock(mutex_);
          work.swap(work_);
        }
        for (auto& w : work) w();
        while (sd_bus_process(bus_, nullptr) > 0) {}
        sd_bus_wait(bus_, 5000);
      }
    });
  }
  ~FakeLogin() {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
    sd_bus_flush_close_unref(bus_);
  }
  bool ok() const { return ok_; }

  // Another user takes the console, or this one comes back.
  void setConsole(bool own) {
    run([this, own] {
      active_ = own;
      activeSession_ = own ? kOwn : kOther;
      sd_bus_emit_properties_changed(bus_, "/org/freedesktop/login1/seat/seat0", "org.freedesktop.login1.Seat",
                                     "ActiveSession", nullptr);
      sd_bus_emit_properties_changed(bus_, kOwn, "org.freedesktop.login1.Session", "Active", nullptr);
    });
  }
  void signal(const char* path, const char* member) {
    run([this, path, member] { sd_bus_emit_signal(bus_, path, "org.freedesktop.login1.Session", member, ""); });
  }

private:
  void run(std::function<void()> f) {
    std::lock_guard lock(mutex_);
    work_.push_back(std::move(f));
  }
  static FakeLogin* self(void* p) { return static_cast<FakeLogin*>(p); }
  static int sessionByPid(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "o", kOwn); }
  static int active(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* p, sd_bus_error*) {
    return sd_bus_message_append(reply, "b", self(p)->active_ ? 1 : 0);
  }
  static int seat(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "(so)", "seat0", "/org/freedesktop/login1/seat/seat0");
  }
  static int activeSession(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* p,
                           sd_bus_error*) {
    const bool own = self(p)->activeSession_ == kOwn;
    return sd_bus_message_append(reply, "(so)", own ? "c1" : "c2", self(p)->activeSession_.c_str());
  }

  static constexpr sd_bus_vtable kManager[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("GetSessionByPID", "u", "o", sessionByPid, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };
  static constexpr sd_bus_vtable kSession[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("Active", "b", active, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
      SD_BUS_PROPERTY("Seat", "(so)", seat, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_SIGNAL("Lock", "", 0),
      SD_BUS_SIGNAL("Unlock", "", 0),
      SD_BUS_VTABLE_END,
  };
  static constexpr sd_bus_vtable kSeat[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("ActiveSession", "(so)", activeSession, 0, SD_BUS_VTABLE_PROPERTY_EMITS_INVALIDATION),
      SD_BUS_VTABLE_END,
  };

  sd_bus* bus_ = nullptr;
  bool ok_ = false;
  bool active_ = true; // the bus thread's only
  std::string activeSession_ = kOwn;
  std::mutex mutex_;
  std::vector<std::function<void()>> work_;
  std::jthread thread_;
};

// A private message bus in a temporary folder, ended with the fixture.
class PrivateBus : public ::testing::Test {
protected:
  void SetUp() override {
    const std::filesystem::path daemon = "/usr/bin/dbus-daemon";
    if (!std::filesystem::exists(daemon)) GTEST_SKIP() << "dbus-daemon is not installed";
    std::string tmpl = (std::filesystem::temp_directory_path() / "quenbar-bus-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    const auto config = dir_ / "bus.conf";
    std::FILE* f = std::fopen(config.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f,
                 "<busconfig><type>session</type><listen>unix:path=%s</listen><auth>EXTERNAL</auth>"
                 "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                 "</busconfig>\n",
                 (dir_ / "bus").c_str());
    std::fclose(f);
    daemon_ = startProcess(daemon, {"--config-file=" + config.string(), "--nofork", "--nopidfile"});
    ASSERT_TRUE(daemon_);
    // The socket file appears at bind, before the daemon listens: wait until a connect succeeds.
    bool listening = false;
    for (int i = 0; i < 500 && !(listening = accepts(dir_ / "bus")); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(listening);
    address_ = "unix:path=" + (dir_ / "bus").string();
  }
  void TearDown() override {
    if (daemon_) {
      daemon_->kill();
      daemon_->wait();
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  static bool accepts(const std::filesystem::path& socketPath) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
  }

  // Collects what the monitor raises.
  struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SessionEvent> events;
    bool waitFor(std::size_t n) {
      std::unique_lock lock(mutex);
      return changed.wait_for(lock, std::chrono::seconds(10), [&] { return events.size() >= n; });
    }
  };

  std::filesystem::path dir_;
  std::optional<Process> daemon_;
  std::string address_;
};

TEST_F(PrivateBus, TheMonitorFollowsItsOwnSessionOnly) {
  FakeLogin login(address_);
  ASSERT_TRUE(login.ok());
  EventSource<SessionEvent> source;
  Seen seen;
  auto subscription = source.subscribe([&](const SessionEvent& e) {
    std::lock_guard lock(seen.mutex);
    seen.events.push_back(e);
    seen.changed.notify_all();
  });
  auto monitor = startSessionMonitorAt(address_, source);
  ASSERT_NE(monitor, nullptr);

  // Another session's lock says nothing; each event is awaited before the next change, so the
  // order seen is the order made.
  login.signal(kOther, "Lock");
  login.signal(kOwn, "Lock");
  ASSERT_TRUE(seen.waitFor(1));
  login.setConsole(false);
  ASSERT_TRUE(seen.waitFor(2));
  login.signal(kOwn, "Unlock");
  ASSERT_TRUE(seen.waitFor(3));
  login.setConsole(true);
  ASSERT_TRUE(seen.waitFor(4));
  monitor.reset(); // nothing is raised after the monitor is gone
  login.signal(kOwn, "Lock");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::lock_guard lock(seen.mutex);
  EXPECT_EQ(seen.events, (std::vector<SessionEvent>{SessionEvent::SessionLock, SessionEvent::ConsoleDisconnect,
                                                    SessionEvent::SessionUnlock, SessionEvent::ConsoleConnect}));
}

TEST_F(PrivateBus, WithoutALoginManagerNothingStarts) {
  EventSource<SessionEvent> source;
  EXPECT_EQ(startSessionMonitorAt(address_, source), nullptr);
  EXPECT_EQ(startSessionMonitorAt("unix:path=" + (dir_ / "nobody").string(), source), nullptr);
}

#else

TEST(SessionMonitor, ABuildWithoutTheBusLibraryStartsNothing) {
  EventSource<SessionEvent> source;
  EXPECT_FALSE(sessionMonitorBuilt());
  EXPECT_EQ(startSessionMonitor(source), nullptr);
}

#endif

} // namespace
