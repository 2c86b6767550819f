// The player itself as the session ends while it starts: SIGTERM or SIGHUP at a spread of moments
// of the start (before the first event is handled, with the splash up, while the splash waits out
// its time, once the window shows) ends it with 0 and never a crash. A start that ends before its
// window shows leaves the stored window state as it was; the next start still comes up. Run
// offscreen and on a virtual X server, against devhost's simulated recorders.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/base/state_root.h"
#include "platform/win/messages.h"
#include "platform/win/post_message.h"
#include "player/core/settings_profile.h"
#include "player/windows/virtual_display_testing.h"
#include "programs/vsl/player_process_testing.h"
#include "sim/devhost_testing/tmx_client.h"

namespace quenbar::player {
namespace {

using namespace testing;

constexpr const char* kAnotherSection = "Download\\AnotherSetting";
constexpr int kUnsaved = INT_MIN + 7;

// Whether the process catches `signal` yet (its handler is set): from its status in /proc.
bool catches(pid_t pid, int signal) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    std::uint64_t mask = 0;
    std::istringstream(line.substr(7)) >> std::hex >> mask;
    return (mask >> (signal - 1)) & 1;
  }
  return false;
}

// Whether the X server shows a window of the process (with no frame yet, the splash).
bool showsAWindow(pid_t pid) {
  return os::runTool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
}

enum class Moment {
  kHandlerSet, // the end waits for the first event the start handles
  kAfter100ms, // timed from the handler: the start's first half second
  kAfter250ms,
  kAfter400ms,
  kSplashShown, // under X: the splash is on the screen
  kWindowShown, // the frame has told the detector it is there
};

struct MomentCase {
  Moment moment;
  const char* name;
  bool windowShown; // the window state is saved only once the window has shown
} const kMoments[] = {
    {Moment::kHandlerSet, "handler set", false},   {Moment::kAfter100ms, "100 ms", false},
    {Moment::kAfter250ms, "250 ms", false},        {Moment::kAfter400ms, "400 ms", false},
    {Moment::kSplashShown, "splash shown", false}, {Moment::kWindowShown, "window shown", true},
};

struct SignalCase {
  int number;
  const char* name;
} const kEndSignals[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};

class PlayerStartEnd : public ::testing::Test {
protected:
  void SetUp() override {
    download = base::lastingDir() / "start-end" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    usePlayerFolders(download);
    // Answers any box the start may show.
    ::setenv("QUENBAR_DIALOG_LOG", (download / "dialogs.log").c_str(), 1);
    host = std::make_unique<devhost::testing::DevhostProcess>(std::vector<std::string>{
        "--simulate-default", "--no-speech", "--log=" + (base::lastingDir() / "start-end-devhost.log").string()});
    ASSERT_TRUE(host->waitUntilServing({"\\\\.\\TMX0", "\\\\.\\PH50"}));
  }
  void TearDown() override {
    if (host) {
      EXPECT_EQ(host->stop(), 0);
    }
    ::unsetenv("QUENBAR_DIALOG_LOG");
    ::unsetenv("XDG_DOCUMENTS_DIR");
  }

  // Starts the player, waits for the moment, ends it by the signal and checks its end.
  void endAt(const MomentCase& m, const SignalCase& s) {
    SCOPED_TRACE(std::string(s.name) + " at " + m.name);
    profile::writeInt(kAnotherSection, "WindowTop", kUnsaved);
    const win::WindowHandle announcedBefore = detector.lastReady();
    Player player;
    auto process = os::startProcess(buildProgram("vsl"), {});
    ASSERT_TRUE(process.has_value());
    player.process = std::move(*process);
    const pid_t pid = player.process.pid();
    ASSERT_TRUE(waitFor([&] { return catches(pid, s.number) || player.process.finished(); }, 20s));
    ASSERT_FALSE(player.process.finished()) << "the player ended before it caught the signal";
    switch (m.moment) {
    case Moment::kHandlerSet: break;
    case Moment::kAfter100ms: std::this_thread::sleep_for(100ms); break;
    case Moment::kAfter250ms: std::this_thread::sleep_for(250ms); break;
    case Moment::kAfter400ms: std::this_thread::sleep_for(400ms); break;
    case Moment::kSplashShown: ASSERT_TRUE(waitFor([&] { return showsAWindow(pid); }, 20s)) << "no splash"; break;
    case Moment::kWindowShown:
      ASSERT_TRUE(waitFor([&] { return detector.frameOf(pid) != win::kNoWindow; }, 20s)) << "no window";
      break;
    }
    ::kill(pid, s.number);
    const std::optional<int> exit = player.process.wait(30s);
    ASSERT_TRUE(exit.has_value()) << "the player did not end";
    EXPECT_EQ(*exit, 0) << (*exit > 128 ? "ended by signal " + std::to_string(*exit - 128) : "");
    // The window state is saved only by a window that showed (and told the detector so). An end
    // timed before the window shows may still be handled after it, on a loaded machine.
    const bool saved = profile::getInt(kAnotherSection, "WindowTop", kUnsaved) != kUnsaved;
    if (m.windowShown) {
      EXPECT_TRUE(saved) << "the shown window's state was not saved";
    } else if (saved) {
      EXPECT_TRUE(waitFor([&] { return detector.lastReady() != announcedBefore; }, 10s))
          << "a window that never showed saved its state";
    }
  }

  // After all the ends, a start comes up and closes as usual: nothing it reads was left broken.
  void startsAgain() {
    Player player;
    auto process = os::startProcess(buildProgram("vsl"), {});
    ASSERT_TRUE(process.has_value());
    player.process = std::move(*process);
    const pid_t pid = player.process.pid();
    ASSERT_TRUE(waitFor([&] { return detector.frameOf(pid) != win::kNoWindow; }, 20s)) << "no window";
    win::postMessage(detector.frameOf(pid), win::WM_CLOSE, 0, 0);
    EXPECT_EQ(player.process.wait(30s), 0);
  }

  fs::path download;
  FakeDetector detector;
  std::unique_ptr<devhost::testing::DevhostProcess> host;
};

TEST_F(PlayerStartEnd, AnEndAtAnyMomentOfTheStartEndsThePlayerCleanlyOffscreen) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  for (const SignalCase& s : kEndSignals)
    for (const MomentCase& m : kMoments)
      if (m.moment != Moment::kSplashShown) endAt(m, s); // no screen to show it on
  startsAgain();
}

TEST_F(PlayerStartEnd, AnEndAtAnyMomentOfTheStartEndsThePlayerCleanlyOnAnXServer) {
  if (!VirtualDisplay::instance().ready()) GTEST_SKIP() << "no virtual X server (Xvfb and xdotool)";
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  for (const SignalCase& s : kEndSignals)
    for (const MomentCase& m : kMoments) endAt(m, s);
  startsAgain();
}

} // namespace
} // namespace quenbar::player
