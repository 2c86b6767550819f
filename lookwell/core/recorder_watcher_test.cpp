// The watchers: the poll rules over the library's answers, the session mutex protocol that keeps
// the detector away from a family another program holds, the binding messages and the family
// differences (PH250's retry, PHX on Windows NT 4.0).
#include "lookwell/core/recorder_watcher.h"

#include <gtest/gtest.h>

#include "lookwell/core/testing/fake_library.h"
#include "platform/text/message_box.h"
#include "proto/recusb_result.h"
#include "proto/shared_names.h"

namespace quenbar::lookwell {
namespace {

using testing::FakeLibraries;
using testing::fakeModules;
using testing::ScriptedAnswer;

// Copies at most 8 characters and leaves the rest zero, so an 8-character id has no terminating
// NUL inside `id`.
DeviceInfo info(const char* id) {
  DeviceInfo d{};
  for (std::size_t i = 0; i < 8 && id[i]; ++i) d.id[i] = id[i];
  return d;
}

// One state record runs through the whole table, so each step's expectation depends on the steps
// before it. In step 5, two are stored with "BK-30" first; the answer lists one with "BK-31"
// first, which is no removal because the count is above 0, so the result is WATCH_CHANGED with
// count 1.
TEST(WatcherPoll, AnswersTurnIntoArrivalsRemovalsAndChanges) {
  DeviceInfo a = info("BK-30"), b = info("BK-31");
  DeviceInfo two[2] = {a, b};
  DeviceInfo full = info("ABCDEFGH"); // eight bytes, no NUL
  WatcherState s;
  struct Step {
    DeviceInfoAnswer answer;
    int result;
    std::uint32_t count;
  } steps[] = {
      {{RECUSB_OK, 0, nullptr}, WATCH_NONE, 0},             // nothing listed: no arrival
      {{RECUSB_OK, 1, &a}, WATCH_ARRIVED, 1},               // first recorder
      {{RECUSB_OK, 1, &a}, WATCH_NONE, 1},                  // same again
      {{RECUSB_OK, 2, two}, WATCH_NONE, 2},                 // a second one: no arrival
      {{RECUSB_OK, 1, &b}, WATCH_CHANGED, 1},               // the first left: another model listed first
      {{RECUSB_NO_RESPONSE, 0, nullptr}, WATCH_REMOVED, 0}, // error with one stored: removed
      {{RECUSB_NOT_CONNECTED, 0, nullptr}, WATCH_NONE, 0},
      {{RECUSB_OK, 2, two}, WATCH_ARRIVED, 2},
      {{RECUSB_COMM_ERROR, 0, nullptr}, WATCH_NONE, 2}, // two stored: never removed by an error
      {{RECUSB_OK, 0, nullptr}, WATCH_REMOVED, 0},      // count 0 while connected
      {{RECUSB_OK, 1, &full}, WATCH_ARRIVED, 1},
      {{RECUSB_OK, 1, &full}, WATCH_NONE, 1}, // an 8-byte code compares within its 8 bytes
      {{RECUSB_NO_FILE, 0, nullptr}, WATCH_NONE, 1},
      {{0, 0, nullptr}, WATCH_NONE, 1}, // a skipped call
  };
  int n = 0;
  for (const Step& step : steps) {
    EXPECT_EQ(ApplyDeviceInfo(s, step.answer), step.result) << "step " << n;
    EXPECT_EQ(s.deviceCount, step.count) << "step " << n;
    ++n;
  }
  // The last OK answer stored "ABCDEFGH". The NO_FILE answer and the skipped call after it leave
  // the code alone, and storeModel's zeroing keeps byte 8 at NUL.
  EXPECT_EQ(std::string(s.modelCode, 8), "ABCDEFGH");
  EXPECT_EQ(s.modelCode[8], '\0');
}

// Each test starts with no fake modules and scripted message boxes; TearDown unhooks the box
// runner again.
class WatcherTest : public ::testing::Test {
protected:
  void SetUp() override {
    fakeModules().clear();
    text::setMessageBoxRunner(&boxes_);
  }
  void TearDown() override { text::setMessageBoxRunner(nullptr); }

  testing::FakeModule& module(const char* name, const char* mutex) {
    testing::FakeModule& m = fakeModules()[name];
    m.mutexName = mutex;
    return m;
  }
  WatcherEnvironment env() {
    WatcherEnvironment e;
    e.libraries = libs_.factory();
    // Records each requested pause instead of sleeping, so the PH250 retry costs no time and its
    // length can be checked.
    e.sleep = [this](std::chrono::milliseconds d) { slept_.push_back(d); };
    return e;
  }

  FakeLibraries libs_;
  text::ScriptedMessageBoxes boxes_;
  std::vector<std::chrono::milliseconds> slept_;
};

TEST_F(WatcherTest, PollRunsUnderTheSessionMutexAndSkipsWhileAnotherHolderHasIt) {
  testing::FakeModule& m = module("BKUSB.DLL", proto::kSessionMutexBkpc);
  m.answers = {ScriptedAnswer{RECUSB_OK, {"BK-30"}}};
  BKPCWatcher watcher(env());
  ASSERT_TRUE(watcher.IsBound());
  WatcherState state;

  {
    // The player holds the family (with the prefix it uses on XP).
    sync::NamedMutex player = sync::NamedMutex::create("Global\\QUENBAR-TREMMICK-BKPC", false);
    EXPECT_EQ(watcher.Poll(state), WATCH_NONE);
    EXPECT_EQ(m.calls, 0);
    EXPECT_EQ(state.connected, 0u);
  }
  EXPECT_EQ(watcher.Poll(state), WATCH_ARRIVED);
  EXPECT_EQ(m.calls, 1);
  EXPECT_EQ(m.callsWithoutMutex, 0);
  // The name is gone after the poll, which shows the hold ended together with the call.
  EXPECT_FALSE(sync::NamedMutex::exists(proto::kSessionMutexBkpc)); // released at once
}

TEST_F(WatcherTest, TheDssFamilyIsStillPolledWhileThePlayerHoldsItsOwnGuard) {
  testing::FakeModule& m = module("KQ70USB.DLL", proto::kSessionMutexVsl);
  m.answers = {ScriptedAnswer{RECUSB_OK, {"KQ-70"}}};
  KQ70Watcher watcher(env());
  // The KQ70 watcher probes the Vsl name, so holding this other name does not stop it from
  // polling.
  sync::NamedMutex player = sync::NamedMutex::create(proto::kSessionMutexKq70, false);
  WatcherState state;
  EXPECT_EQ(watcher.Poll(state), WATCH_ARRIVED);
  EXPECT_EQ(m.calls, 1);
}

TEST_F(WatcherTest, DisabledWatchersTouchNoLibraryAndDropTheirMutex) {
  testing::FakeModule& m = module("wrenusb1.dll", proto::kSessionMutexPh5);
  m.answers = {ScriptedAnswer{RECUSB_OK, {"PH-5"}}};
  PH5Watcher watcher(env());
  // After Disable, the hold is dropped, the probe reports the name as present, create refuses, and
  // both polls and port calls stay away from the library until Enable.
  ASSERT_TRUE(watcher.CreateSessionMutex());
  watcher.Disable();
  EXPECT_FALSE(watcher.HoldsSessionMutex());
  EXPECT_TRUE(watcher.ProbeSessionMutex());
  EXPECT_FALSE(watcher.CreateSessionMutex());
  WatcherState state;
  EXPECT_EQ(watcher.Poll(state), WATCH_NONE);
  EXPECT_EQ(watcher.CloseUSBPort(0), RECUSB_OK);
  EXPECT_EQ(m.calls + m.closePortCalls, 0);
  watcher.Enable();
  EXPECT_EQ(watcher.Poll(state), WATCH_ARRIVED);
}

// `boxes` follows each family's message setting. BKPC (kAll) reports both failures, PHX reports a
// missing library, TMX (kLibraryOnly) stays silent on a missing entry, and PH5 and KQ70 (kNone)
// stay silent.
TEST_F(WatcherTest, BindingMessagesFollowTheFamily) {
  struct Case {
    const char* module;
    bool missingLibrary;
    std::size_t boxes;
    int which; // 0 BKPC, 1 PHX, 2 TMX, 3 PH5, 4 KQ70
  } cases[] = {
      {"BKUSB.DLL", true, 1, 0},    {"BKUSB.DLL", false, 1, 0},  {"ZUVUVU.dll", true, 1, 1},
      {"TMXUSB.dll", true, 1, 2},   {"TMXUSB.dll", false, 0, 2}, {"wrenusb1.dll", true, 0, 3},
      {"KQ70USB.DLL", false, 0, 4},
  };
  for (const Case& c : cases) {
    fakeModules().clear();
    boxes_.clear();
    testing::FakeModule& m = fakeModules()[c.module];
    m.missing = c.missingLibrary;
    // "TMXConectConfirm" breaks the BKPC and TMX binds, and "GetDeviceInfo" breaks the KQ70 bind;
    // the other families never ask for either name.
    m.missingEntries = {"TMXConectConfirm", "GetDeviceInfo"};
    std::unique_ptr<RecorderWatcher> w;
    switch (c.which) {
    case 0: w = std::make_unique<BKPCWatcher>(env()); break;
    case 1: w = std::make_unique<PHXWatcher>(env()); break;
    case 2: w = std::make_unique<TMXWatcher>(env()); break;
    case 3: w = std::make_unique<PH5Watcher>(env()); break;
    default: w = std::make_unique<KQ70Watcher>(env()); break;
    }
    EXPECT_FALSE(w->IsBound()) << c.module;
    EXPECT_EQ(boxes_.count(), c.boxes) << c.module << (c.missingLibrary ? " missing" : " entry missing");
    WatcherState state;
    EXPECT_EQ(w->Poll(state), WATCH_NONE);
    EXPECT_EQ(m.calls, 0);
  }
}

TEST_F(WatcherTest, Ph250AsksAgainOnceAfterAPauseWhenTheLibraryFailsWithNothingKnown) {
  testing::FakeModule& m = module("wrenusb.dll", proto::kSessionMutexPh250);
  // The answers are used in order. The first (an error, nothing listed) makes the watcher pause
  // and ask again; the second lists one and is taken as OK; the third, on the next poll, is the
  // 133 status.
  m.answers = {ScriptedAnswer{RECUSB_WIN32_ERROR, {}, 0}, ScriptedAnswer{RECUSB_WIN32_ERROR, {"PH-250"}, 1},
               ScriptedAnswer{133, {}, 0}};
  PH250Watcher watcher(env());
  WatcherState state;
  EXPECT_EQ(watcher.Poll(state), WATCH_ARRIVED); // the second answer lists one: taken as OK
  ASSERT_EQ(slept_.size(), 1u);
  EXPECT_EQ(slept_[0], std::chrono::milliseconds(3000));
  EXPECT_EQ(m.calls, 2);
  EXPECT_EQ(m.callsWithoutMutex, 0);             // the retry ran under the same hold
  EXPECT_EQ(watcher.Poll(state), WATCH_REMOVED); // 133 removes like 7
  EXPECT_EQ(slept_.size(), 1u);
}

// With one recorder stored, an error listing nothing becomes not-connected at once, so the removal
// comes without a pause.
TEST_F(WatcherTest, Ph250FailureWithOneRecorderKnownIsARemovalWithoutPause) {
  testing::FakeModule& m = module("wrenusb.dll", proto::kSessionMutexPh250);
  m.answers = {ScriptedAnswer{RECUSB_OK, {"PH-250"}}, ScriptedAnswer{RECUSB_WIN32_ERROR, {}, 0}};
  PH250Watcher watcher(env());
  WatcherState state;
  ASSERT_EQ(watcher.Poll(state), WATCH_ARRIVED);
  EXPECT_EQ(watcher.Poll(state), WATCH_REMOVED);
  EXPECT_TRUE(slept_.empty());
}

TEST_F(WatcherTest, PhxOnNt4TakesAListedRecorderAsPresentWhateverTheStatus) {
  // The same COMM_ERROR answer listing a model becomes an arrival only when the environment says
  // NT 4.0.
  for (bool nt4 : {false, true}) {
    fakeModules().clear();
    testing::FakeModule& m = module("ZUVUVU.dll", proto::kSessionMutexPhx);
    m.answers = {ScriptedAnswer{RECUSB_COMM_ERROR, {"PH-7"}, 1}};
    WatcherEnvironment e = env();
    e.nt4 = nt4;
    PHXWatcher watcher(e);
    WatcherState state;
    EXPECT_EQ(watcher.Poll(state), nt4 ? WATCH_ARRIVED : WATCH_NONE) << nt4;
  }
  fakeModules().clear();
  // A model text of only spaces keeps the error status even on NT 4.0.
  module("ZUVUVU.dll", proto::kSessionMutexPhx).answers = {ScriptedAnswer{RECUSB_COMM_ERROR, {"   "}, 1}};
  WatcherEnvironment e = env();
  e.nt4 = true;
  PHXWatcher blank(e);
  WatcherState state;
  EXPECT_EQ(blank.Poll(state), WATCH_NONE);
}

// A disabled TMX watcher still reaches the library's port close, unlike the PH5 port calls that
// return early.
TEST_F(WatcherTest, TmxPortCloseRunsWhileDisabled) {
  testing::FakeModule& m = module("TMXUSB.dll", proto::kSessionMutexTmx);
  TMXWatcher watcher(env());
  watcher.Disable();
  watcher.TMXCloseUSBPort(0);
  EXPECT_EQ(m.closePortCalls, 1);
}

} // namespace
} // namespace quenbar::lookwell
