// The console session monitor: the login manager's signals as session events, and the backend
// against a stand-in login manager on a private bus.
#include "platform/os/session_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#if QUENBAR_TEST_LOGIND
#include "platform/base/wait_for.h"
#include "platform/os/testing/fake_login.h"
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

namespace fakes = quenbar::os::testing;
using fakes::FakeLogin;

// A private message bus in a temporary folder, ended with the fixture.
class PrivateBus : public ::testing::Test {
protected:
  void SetUp() override {
    if (!fakes::PrivateMessageBus::installed()) GTEST_SKIP() << "dbus-daemon is not installed";
    bus_.emplace();
    ASSERT_FALSE(bus_->address().empty());
    address_ = bus_->address();
    dir_ = bus_->dir();
  }

  // Collects what the monitor raises.
  struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SessionEvent> events;
    bool waitFor(std::size_t n) {
      std::unique_lock lock(mutex);
      return changed.wait_for(lock, quenbar::base::kWaitLimit, [&] { return events.size() >= n; });
    }
  };

  std::optional<fakes::PrivateMessageBus> bus_;
  std::filesystem::path dir_;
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
