// The frame's message logic: the hand-over answers, the release re-post at 1200 ms, the device
// change guards, console sessions, the restart and the direct-recording notice.
#include "lookwell/core/frame_messages.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "lookwell/core/command_layer_client.h"
#include "lookwell/core/testing/fake_library.h"
#include "lookwell/core/testing/recording_starter.h"
#include "lookwell/core/testing/registry.h"
#include "platform/win/message_loop.h"
#include "platform/win/messages.h"
#include "platform/win/window.h"
#include "proto/detector_messages.h"
#include "proto/recusb_result.h"
#include "proto/shared_names.h"

namespace quenbar::lookwell {
namespace {

using namespace testing;

// The frame's window as the logic sees it, on a clock the test moves.
class FakeHost final : public FrameHost {
public:
  win::WindowHandle Window() const override { return window; }
  // A timer stores its due time on the fake clock. Arming an id again replaces its due time,
  // matching how the logic re-arms its timers.
  void SetTimer(std::uintptr_t id, unsigned ms) override { timers[id] = now + ms; }
  void KillTimer(std::uintptr_t id) override { timers.erase(id); }
  void PostToSelf(std::uint32_t message, std::uintptr_t w, std::intptr_t l) override {
    posted.push_back({message, w, l});
  }
  void SetTitle(std::string_view t) override { title = std::string(t); }
  void SendClose() override { ++closes; }
  std::uint32_t RefreshCommandLayer() override {
    ++refreshes;
    // The post-decrement answers busy for exactly `busyAnswers` calls and then takes every call,
    // while counting them all.
    return busyAnswers-- > 0 ? kDeviceBusy : 0;
  }
  void ReleaseInstanceMutex() override { ++instanceReleases; }
  void StartSelfUnload() override { ++restarts; }

  win::WindowHandle window = win::kNoWindow;
  unsigned now = 0;
  std::map<std::uintptr_t, unsigned> timers;
  struct Post {
    std::uint32_t message;
    std::uintptr_t w;
    std::intptr_t l;
  };
  std::deque<Post> posted;
  std::string title = "Lookwell";
  int closes = 0, refreshes = 0, instanceReleases = 0, restarts = 0;
  int busyAnswers = 0; // refreshes the command layer refuses as busy before it takes one
};

class FrameMessagesTest : public ::testing::Test {
protected:
  // fakeModules is cleared so each test scripts its own libraries. The tool is started from
  // allUsersStartup, as the direct-recording test expects. The objects are built in dependency
  // order because each takes the ones before it.
  void SetUp() override {
    fakeModules().clear();
    DetectorServices s;
    s.starter = starter_;
    s.watchers.libraries = libs_.factory();
    s.os = OsCode{1281, 1281};
    s.allUsersStartup = "/etc/xdg/autostart-test";
    devices_ = std::make_unique<DeviceManager>(app_, flags_, s);
    client_ = std::make_unique<CommandLayerClient>(nullptr);
    drives_ = std::make_unique<StorageDrives>(*client_, *devices_, flags_);
    frame_ = std::make_unique<FrameMessages>(host_, *devices_, flags_, drives_.get());
  }

  // Runs the frame's clock to `until`, firing due timers and handling what they post.
  void runUntil(unsigned until, std::vector<std::pair<unsigned, std::uint32_t>>& handled) {
    // Draining until empty also delivers whatever handling posts meanwhile. Each message is
    // recorded with the clock time at which it was handled.
    auto deliver = [&] {
      while (!host_.posted.empty()) {
        FakeHost::Post p = host_.posted.front();
        host_.posted.pop_front();
        handled.push_back({host_.now, p.message});
        frame_->Handle(p.message, p.w, p.l, nullptr);
      }
    };
    deliver();
    for (;;) {
      // The earliest timer fires first, and the clock jumps to its due time. A timer due exactly
      // at `until` still fires, which the restart test relies on at 1000.
      auto next = std::min_element(host_.timers.begin(), host_.timers.end(),
                                   [](auto& a, auto& b) { return a.second < b.second; });
      if (next == host_.timers.end() || next->second > until) break;
      host_.now = next->second;
      frame_->OnTimer(next->first);
      deliver();
    }
    // The clock ends at `until` even when no timer fired, so later timers are armed relative to
    // it.
    host_.now = until;
  }

  AppFields app_;
  FrameFlags flags_;
  FakeLibraries libs_;
  std::shared_ptr<RecordingStarter> starter_ = std::make_shared<RecordingStarter>();
  std::unique_ptr<DeviceManager> devices_;
  std::unique_ptr<CommandLayerClient> client_;
  std::unique_ptr<StorageDrives> drives_;
  FakeHost host_;
  std::unique_ptr<FrameMessages> frame_;
};

TEST_F(FrameMessagesTest, ReadyIsAnsweredOnceWithThePendingHandOverAndWithoutOneNotAtAll) {
  std::vector<win::Message> received;
  // The fake player window carries the player's class, so the ready handler finds it and its posts
  // land in `received`.
  win::WindowHandle player = win::createWindow(
      [&](win::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
        received.push_back({w, m, wp, lp});
        return std::intptr_t{0};
      },
      {true, proto::kPlayerWindowClass, "Vossdel"});
  // Dispatches messages until 50 ms pass without one, so the posted hand-over reaches the window
  // procedure.
  auto pump = [] {
    win::Message m;
    while (win::getMessageFor(m, std::chrono::milliseconds(50))) win::dispatchMessage(m);
  };

  // With no hand-over pending, a ready message posts nothing.
  frame_->Handle(UM_DETECTOR_PLAYER_READY, 0, 0, nullptr);
  pump();
  EXPECT_TRUE(received.empty());

  devices_->SetPendingHandOver(0x4001, 7);
  frame_->Handle(UM_DETECTOR_PLAYER_READY, player, 0, nullptr);
  // The second ready message finds the code already cleared by the first, so only one post
  // arrives.
  frame_->Handle(UM_DETECTOR_PLAYER_READY, player, 0, nullptr);
  pump();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].message, UM_DETECTOR_HANDOVER_PLAYER);
  EXPECT_EQ(received[0].wParam, 0x4001u);
  EXPECT_EQ(received[0].lParam, 7);
  EXPECT_EQ(devices_->PendingHandOverCode(), 0u);

  // A ready message of a program whose window is not there drops the hand-over.
  devices_->SetPendingHandOver(0x10, 0);
  // No dictation window exists, yet the hand-over is cleared anyway.
  frame_->Handle(UM_DETECTOR_DICTATION_READY, 0, 0, nullptr);
  EXPECT_EQ(devices_->PendingHandOverCode(), 0u);
  win::destroyWindow(player);
}

TEST_F(FrameMessagesTest, AReleaseIsHandledAtOnceAndAgainAfter1200Ms) {
  std::vector<std::pair<unsigned, std::uint32_t>> handled;
  // This first handling is recorded by hand because it does not go through the posted queue.
  frame_->Handle(UM_DETECTOR_PLAYER_RELEASED, 0, 0, nullptr);
  handled.push_back({0, UM_DETECTOR_PLAYER_RELEASED});
  runUntil(10000, handled);
  // The repost at 1200 clears the pending flag, so no third handling follows and no timer is left.
  EXPECT_EQ(handled, (std::vector<std::pair<unsigned, std::uint32_t>>{{0, UM_DETECTOR_PLAYER_RELEASED},
                                                                      {1200, UM_DETECTOR_PLAYER_RELEASED}}));
  EXPECT_TRUE(host_.timers.empty());
}

TEST_F(FrameMessagesTest, TwoDifferentReleasesWithin1200Ms) {
  std::vector<std::pair<unsigned, std::uint32_t>> handled;
  frame_->Handle(UM_DETECTOR_DICTATION_RELEASED, 0, 0, nullptr);
  handled.push_back({0, UM_DETECTOR_DICTATION_RELEASED});
  runUntil(500, handled);
  frame_->Handle(UM_DETECTOR_ALBUM_RELEASED, 0, 0, nullptr);
  handled.push_back({500, UM_DETECTOR_ALBUM_RELEASED});
  runUntil(10000, handled);
  // The album release at 500 only clears the flag and is never reposted. The dictation repost at
  // 1200 re-arms, since the flag was clear, which gives a second dictation repost at 2400.
  EXPECT_EQ(handled, (std::vector<std::pair<unsigned, std::uint32_t>>{{0, UM_DETECTOR_DICTATION_RELEASED},
                                                                      {500, UM_DETECTOR_ALBUM_RELEASED},
                                                                      {1200, UM_DETECTOR_DICTATION_RELEASED},
                                                                      {2400, UM_DETECTOR_DICTATION_RELEASED}}));
}

TEST_F(FrameMessagesTest, ReleasesClearTheirRunningBitAndTheDictationReleaseTheHandOver) {
  devices_->SetPendingHandOver(0x20, 9);
  drives_->m_bInitialDriveList = 0;
  // A typist release keeps the pending hand-over but sets the drives' m_bInitialDriveList.
  frame_->Handle(UM_DETECTOR_TYPIST_RELEASED, 0, 0, nullptr);
  EXPECT_EQ(devices_->PendingHandOverCode(), 0x20u);
  EXPECT_EQ(drives_->m_bInitialDriveList, 1);
  frame_->Handle(UM_DETECTOR_DICTATION_RELEASED, 0, 0, nullptr);
  EXPECT_EQ(devices_->PendingHandOverCode(), 0u);
  EXPECT_EQ(devices_->PendingDeviceValue(), 0u);
  // Each of the two releases asked for one refresh, and each was taken at once.
  EXPECT_EQ(host_.refreshes, 2);
}

// The release's repost meets the release's own refresh still scanning: the busy answer is asked
// again until the command layer takes it, so each handling of the release gets its drive list.
TEST_F(FrameMessagesTest, ARefreshRefusedAsBusyIsAskedAgainUntilItIsTaken) {
  std::vector<std::pair<unsigned, std::uint32_t>> handled;
  frame_->Handle(UM_DETECTOR_DICTATION_RELEASED, 0, 0, nullptr);
  // The repost is due at 1200, so by 1100 only the release's own refresh has run.
  runUntil(1100, handled);
  EXPECT_EQ(host_.refreshes, 1);
  host_.busyAnswers = 3;
  runUntil(10000, handled);
  // The repost's refresh at 1200 and the retries at 1300 and 1400 are answered busy. The retry at
  // 1500 is taken, which gives 1 + 3 + 1 refreshes in all.
  EXPECT_EQ(host_.refreshes, 1 + 3 + 1) << "the repost's refresh and its three retries after busy";
  EXPECT_TRUE(host_.timers.empty());
}

TEST_F(FrameMessagesTest, DeviceChangesAreIgnoredWhileDisconnectedAndRefusedWhileOneIsHandled) {
  std::intptr_t result = -1;
  flags_.m_bConsoleDisconnected = 1;
  // While disconnected, the notice is still claimed and answered 1.
  ASSERT_TRUE(frame_->Handle(win::WM_DEVICECHANGE, win::DBT_DEVNODES_CHANGED, 0, &result));
  EXPECT_EQ(result, 1);
  flags_.m_bConsoleDisconnected = 0;
  // A notice already being handled makes the rescan answer 0.
  flags_.m_bInDeviceChange = 1;
  frame_->Handle(UM_DETECTOR_RESCAN, 0, 0, &result);
  EXPECT_EQ(result, 0);
  flags_.m_bInDeviceChange = 0;
  frame_->Handle(UM_DETECTOR_RESCAN, 0, 0, &result);
  EXPECT_EQ(result, 1);
  // The handled rescan clears the guard again.
  EXPECT_EQ(flags_.m_bInDeviceChange, 0);
}

TEST_F(FrameMessagesTest, ConsoleDisconnectDisablesTheWatchersUntilTheConsoleReturns) {
  FakeModule& bk = fakeModules()["BKUSB.DLL"];
  // The scripted answers are a not-connected reply, then an OK reply with a BK-30. The KQ70 module
  // is only created, without a script.
  bk.answers = {ScriptedAnswer{RECUSB_NOT_CONNECTED, {}, 0}, ScriptedAnswer{RECUSB_OK, {"BK-30"}}};
  fakeModules()["KQ70USB.DLL"];
  devices_->Init(INSTALLED_PLAYER, win::kNoWindow);
  ASSERT_NE(devices_->WatcherBKPC(), nullptr);
  frame_->OnSessionChange(win::WTS_CONSOLE_DISCONNECT);
  EXPECT_EQ(flags_.m_bConsoleDisconnected, 1);
  EXPECT_FALSE(devices_->WatcherBKPC()->IsEnabled());
  // A disabled watcher's poll reports nothing.
  EXPECT_EQ(devices_->PollBKPC(), WATCH_NONE);
  frame_->OnSessionChange(win::WTS_SESSION_LOCK); // nothing
  EXPECT_EQ(flags_.m_bConsoleDisconnected, 1);
  frame_->OnSessionChange(win::WTS_CONSOLE_CONNECT);
  EXPECT_EQ(flags_.m_bConsoleDisconnected, 0);
  // After the console returns, the poll sees the scripted arrival. The library counts two calls in
  // all.
  EXPECT_EQ(devices_->PollBKPC(), WATCH_ARRIVED);
  EXPECT_EQ(bk.calls, 2);
}

TEST_F(FrameMessagesTest, RestartBlanksTheTitleForASecondAndRestartsOnlyWithAPh250Watcher) {
  std::vector<std::pair<unsigned, std::uint32_t>> handled;
  // With no PH250 watcher yet, the restart only blanks the title for kRestartMs.
  frame_->Handle(UM_DETECTOR_RESTART, 0, 0, nullptr);
  EXPECT_EQ(host_.title, "");
  runUntil(999, handled);
  EXPECT_EQ(host_.title, "");
  runUntil(1000, handled);
  EXPECT_EQ(host_.title, "Lookwell");
  EXPECT_EQ(host_.restarts, 0);
  EXPECT_EQ(host_.closes, 0);

  // These two fake modules, with PendrelC installed, give Init a PH250 watcher, so the second
  // restart does go on to restart.
  fakeModules()["wrenusb.dll"];
  fakeModules()["wrenusb1.dll"];
  devices_->Init(INSTALLED_PENDREL_C, win::kNoWindow);
  ASSERT_NE(devices_->WatcherPH250(), nullptr);
  frame_->Handle(UM_DETECTOR_RESTART, 0, 0, nullptr);
  runUntil(3000, handled);
  EXPECT_EQ(devices_->WatcherPH250(), nullptr);
  EXPECT_EQ(host_.instanceReleases, 1);
  EXPECT_EQ(host_.restarts, 1);
  EXPECT_EQ(frame_->m_bQuitting, 1);
  EXPECT_EQ(host_.closes, 1);
}

TEST_F(FrameMessagesTest, TheFirstDirectRecordingNoticeStartsTheConfigurationToolOncePerUser) {
  frame_->m_nSkelvinMessage = 0xC123;
  // The PH-440 row's path and the single-edition switches give the dictation launch its program.
  setUserString(rowKey("PH-440"), "PATH", "/opt/b/Quillpane.exe");
  app_.m_nAutoRunSingleEdition = app_.m_nAutoRunPH440 = 1;
  const Started tool{"/etc/xdg/autostart-test/SkelvinConfig", {}};

  // This is the first notice before the ready value, so the arrival runs only the tool step: the
  // tool starts and both flags are written.
  frame_->Handle(0xC123, 0x8000, 0, nullptr);
  EXPECT_EQ(starter_->started(), std::vector<Started>{tool}) << "the tool, never the dictation program";
  EXPECT_EQ(userDword(kSkelvinConfigKey, "AlreadyDetected"), 1u);
  EXPECT_EQ(userDword(kSkelvinConfigKey, "ResidentMode"), 1u);

  // The ready value ends the first phase, so the next arrival launches the dictation program. The
  // tool is not started again, because AlreadyDetected is cached as 1.
  frame_->Handle(0xC123, 1, 0, nullptr);
  frame_->Handle(0xC123, 0x8000, 0, nullptr);
  ASSERT_EQ(starter_->started().size(), 2u);
  EXPECT_EQ(starter_->started()[1].program, "/opt/b/Quillpane.exe");
  EXPECT_EQ(app_.m_bSkelvinArrival, 0);

  // A new detector of the same user finds the flag and never starts the tool.
  starter_->clear();
  // A fresh FrameMessages starts with the cache at 0, reads the stored flag and skips the tool; in
  // its first phase an arrival launches nothing else.
  FrameMessages next(host_, *devices_, flags_);
  next.m_nSkelvinMessage = 0xC123;
  next.Handle(0xC123, 0x8000, 0, nullptr);
  EXPECT_TRUE(starter_->started().empty());
}

TEST_F(FrameMessagesTest, AToolThatDoesNotStartLeavesTheFlagsUnsetAndIsTriedAgain) {
  frame_->m_nSkelvinMessage = 0xC123;
  starter_->fail = true;
  // The start is attempted and counted, but it fails, so no key is created.
  frame_->Handle(0xC123, 0x8000, 0, nullptr);
  EXPECT_EQ(starter_->started().size(), 1u);
  EXPECT_FALSE(userKeyExists(kSkelvinConfigKey)) << "no flags for a tool that never ran";

  starter_->fail = false;
  frame_->Handle(0xC123, 0x8000, 0, nullptr);
  EXPECT_EQ(starter_->started().size(), 2u);
  EXPECT_EQ(userDword(kSkelvinConfigKey, "AlreadyDetected"), 1u);
  // This is still the first phase, with the flag cached, so a third arrival starts nothing.
  frame_->Handle(0xC123, 0x8000, 0, nullptr);
  EXPECT_EQ(starter_->started().size(), 2u);
}

TEST_F(FrameMessagesTest, CloseFromOutsideQuitsAndOtherMessagesAreNotOurs) {
  frame_->Handle(UM_DETECTOR_CLOSE, 0, 0, nullptr);
  EXPECT_EQ(frame_->m_bQuitting, 1);
  EXPECT_EQ(host_.closes, 1);
  // A message outside the detector's interface is not claimed.
  EXPECT_FALSE(frame_->Handle(win::WM_USER + 77, 0, 0, nullptr));
}

TEST_F(FrameMessagesTest, TheSuspendQueryClosesThePortsOfThreeFamiliesAndIsAlwaysGranted) {
  for (const char* module : {"wrenusb.dll", "wrenusb1.dll", "ZUVUVU.dll", "TMXUSB.dll", "KQ70USB.DLL"})
    fakeModules()[module];
  // Installing PendrelD, Corvalle and the player creates watchers for all five faked modules.
  devices_->Init(INSTALLED_PENDREL_D | INSTALLED_CORVALLE | INSTALLED_PLAYER, win::kNoWindow);
  ASSERT_NE(devices_->WatcherPHX(), nullptr);
  ASSERT_NE(devices_->WatcherTMX(), nullptr);

  std::intptr_t result = 0;
  // Power codes other than the suspend query close nothing, yet each is still answered 1.
  for (std::uintptr_t other : {win::PBT_APMRESUMESUSPEND, std::uintptr_t(4), std::uintptr_t(18)}) {
    EXPECT_TRUE(frame_->Handle(win::WM_POWERBROADCAST, other, 0, &result));
    EXPECT_EQ(result, 1);
  }
  for (const auto& [name, module] : fakeModules()) EXPECT_EQ(module.closePortCalls, 0) << name;

  EXPECT_TRUE(frame_->Handle(win::WM_POWERBROADCAST, win::PBT_APMQUERYSUSPEND, 0, &result));
  EXPECT_EQ(result, 1);
  // Port 0 is closed once on each of the three families' modules; the other two modules see no
  // close at all.
  EXPECT_EQ(fakeModules()["wrenusb1.dll"].closedPorts, std::vector<int>{0}) << "PH5";
  EXPECT_EQ(fakeModules()["ZUVUVU.dll"].closedPorts, std::vector<int>{0}) << "PHX";
  EXPECT_EQ(fakeModules()["TMXUSB.dll"].closedPorts, std::vector<int>{0}) << "TMX";
  EXPECT_EQ(fakeModules()["wrenusb.dll"].closePortCalls + fakeModules()["KQ70USB.DLL"].closePortCalls, 0);
}

} // namespace
} // namespace quenbar::lookwell
