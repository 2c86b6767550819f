// The detector program itself, offscreen, against devhost with the simulated player and with the
// suite's player vsl: one resident instance, a recorder plugged in starts the player's row and
// hands the recorder over (the player then offers the automatic transfer), a ready notice with
// nothing pending gets no answer, the unload switch while resident, the restart that hands the
// single instance to a new detector, the close message that ends it, and the login manager's
// session switch and sleep as both programs follow them on a private bus.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "lookwell/core/app_rows.h"
#include "lookwell/core/recorder_watcher.h"
#include "lookwell/core/testing/detector_harness.h"
#include "lookwell/core/testing/registry.h"
#include "platform/base/state_root.h"
#include "platform/base/wait_for.h"
#include "platform/os/process.h"
#include "platform/win/messages.h"
#include "platform/win/post_message.h"
#include "platform/win/window_directory.h"
#include "platform/win/wire_message.h"
#include "proto/detector_messages.h"
#include "proto/shared_names.h"
#include "sim/devhost_testing/tmx_client.h"

#if QUENBAR_TEST_LOGIND
#include "platform/os/testing/fake_login.h"
#endif

namespace quenbar::lookwell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace lookwell::testing;
using devhost::testing::DevhostProcess;

fs::path buildProgram(const char* name) {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "bin" / name;
}

fs::path detectorProgram() {
  return buildProgram("lookwell");
}

std::vector<win::WindowInfo> playerWindows() {
  return win::findWindowsByClass(proto::kPlayerWindowClass);
}

using base::waitFor;

// The processes whose parent is `parent`.
std::set<pid_t> childrenOf(pid_t parent) {
  std::set<pid_t> children;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses, so read after the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t ppid = 0;
    if (rest >> state >> ppid && ppid == parent) children.insert(static_cast<pid_t>(std::stoi(name)));
  }
  return children;
}

// How long the detector may take to handle one device-change notice (a poll of its recorder
// families and, for an arrival, the start of a program) before a plug counts as unseen. The
// started program's own start-up is not part of it: that is waited for with the common limit.
constexpr auto kNoticeHandled = base::kWaitLimit / 3;

// Plugs a recorder in until the detector starts a program for it, up to three times, withdrawing
// it first on later rounds (and on the first with `withdrawFirst`); then waits for `started`, the
// program's own sign. The detector's window exists before its first poll, and a recorder plugged
// in before that poll is one that was already there, not an arrival; on a loaded machine the
// detector may also see a quick withdraw and plug as no change at all. Neither shows from outside,
// so a plug is tried again when the detector started nothing. What shows that it did is a new
// child process of its own, there as soon as the notice is handled however slowly the program
// comes up, so a slow start is never taken for an unseen plug and plugged again.
bool plugUntil(DevhostProcess& host, pid_t detector, const std::function<bool()>& started, bool withdrawFirst = false) {
  for (int round = 0; round < 3; ++round) {
    if (round > 0 || withdrawFirst) {
      host.signal(SIGUSR2);
      if (!host.waitForLine("withdrawn")) return false;
      std::this_thread::sleep_for(500ms);
    }
    const std::set<pid_t> before = childrenOf(detector);
    host.signal(SIGUSR1);
    if (!host.waitForLine("serving")) return false;
    const bool launched = waitFor(
        [&] {
          if (started()) return true;
          for (pid_t child : childrenOf(detector))
            if (!before.contains(child)) return true;
          return false;
        },
        kNoticeHandled);
    if (launched) return waitFor(started);
  }
  return false;
}

std::vector<std::string> readLines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool hasLine(const fs::path& file, const std::string& wanted) {
  for (const std::string& line : readLines(file))
    if (line == wanted) return true;
  return false;
}

win::WindowHandle detectorWindow() {
  auto found = win::findWindowsByClass(proto::kDetectorWindowClass);
  return found.empty() ? win::kNoWindow : found.back().handle;
}

// A started detector that a failing test does not leave running.
struct RunningDetector {
  os::Process process;
  ~RunningDetector() {
    if (process.valid() && !process.finished()) {
      process.kill();
      process.wait();
    }
  }
};

class DetectorProgram : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ASSERT_TRUE(fs::exists(detectorProgram())) << detectorProgram();
  }

  // The tests of one run share a state root: what one leaves (the rows the detector wrote with the
  // player's folder of that test, a player's log, the environment its players read) would steer the
  // next one.
  void TearDown() override {
    for (const char* name : {"QUENBAR_SIM_APP_LOG", "QUENBAR_SIM_APP_SECONDS", "QUENBAR_DIALOG_LOG"}) unsetenv(name);
    keys::Key software;
    if (keys::openKey(keys::Hive::CurrentUser, "SOFTWARE\\Quenbar", keys::Access::Write, software) ==
        keys::kErrorSuccess)
      software.deleteTree("Lookwell");
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(base::lastingDir(), ec))
      if (entry.path().extension() == ".log") fs::remove(entry.path(), ec);
  }

  std::unique_ptr<RunningDetector> startDetector(std::vector<std::string> args = {}) {
    auto running = std::make_unique<RunningDetector>();
    auto process = os::startProcess(detectorProgram(), args);
    EXPECT_TRUE(process.has_value());
    if (process) running->process = std::move(*process);
    return running;
  }

  // Asks a resident detector to end and waits for it.
  static std::optional<int> closeDetector(RunningDetector& detector) {
    win::postMessage(detectorWindow(), UM_DETECTOR_CLOSE, 0, 0);
    return detector.process.wait(base::kWaitLimit);
  }
};

TEST_F(DetectorProgram, APluggedRecorderStartsThePlayerWhichGetsTheHandOver) {
  fs::path programs = base::lastingDir() / "Program Files" / "Vossdel";
  installOutsideApp(programs, "VSL.exe");
  setMachineString(kKeyPlayer, "Path", programs.string());
  setMachineDword(kKeyPlayerLanguages, "Language", 0);
  setUserDword("Software\\Quenbar\\Vossdel\\Download", "Auto", 1);
  const fs::path log = base::lastingDir() / "player.log";
  setenv("QUENBAR_SIM_APP_LOG", log.c_str(), 1);
  setenv("QUENBAR_SIM_APP_SECONDS", "3", 1);

  DevhostProcess host({"--no-speech", "--log=" + (base::lastingDir() / "devhost.log").string()});
  ASSERT_TRUE(host.waitForLine("ready"));
  auto detector = startDetector();
  ASSERT_TRUE(waitFor([] { return detectorWindow() != win::kNoWindow; }));

  ASSERT_TRUE(plugUntil(host, detector->process.pid(), [&] { return !readLines(log).empty(); }))
      << "the detector started no player";
  ASSERT_TRUE(waitFor([&] { return hasLine(log, "auto-transfer"); }))
      << "player log: " << readLines(log).size() << " lines";
  std::vector<std::string> lines = readLines(log);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "start VSL.exe");
  EXPECT_EQ(lines[1], "handover " + std::to_string(WATCH_ARRIVED | FAMILY_BKPC) + " 0");
  EXPECT_TRUE(waitFor([&] { return hasLine(log, "released"); }));

  EXPECT_EQ(closeDetector(*detector), 0);
  EXPECT_EQ(host.stop(), 0);
}

// Players the detector started, ended when a test leaves them running.
struct StartedPlayers {
  ~StartedPlayers() {
    for (const win::WindowInfo& player : playerWindows()) {
      win::postMessage(player.handle, win::WM_CLOSE, 0, 0);
      if (!waitFor([&] { return !win::findWindowInfo(player.handle); })) ::kill(player.pid, SIGKILL);
    }
  }
};

std::size_t linesEqual(const fs::path& file, const std::string& wanted) {
  std::size_t n = 0;
  for (const std::string& line : readLines(file)) n += line == wanted;
  return n;
}

TEST_F(DetectorProgram, TheSuitesPlayerStartedForAnArrivalGetsTheHandOverAndOffersTheTransfer) {
  ASSERT_TRUE(os::runTool({buildProgram("quenbar-install").string()}, true));
  fs::path programs = base::lastingDir() / "Program Files" / "Vossdel suite";
  fs::create_directories(programs);
  fs::create_symlink(buildProgram("vsl"), programs / "VSL.exe");
  setMachineString(kKeyPlayer, "Path", programs.string());
  setMachineDword(kKeyPlayerLanguages, "Language", 0);
  setUserDword("Software\\Quenbar\\Vossdel\\Download", "Auto", 1);
  // The player's dialogs are logged by name and answered at once (the prompt is "1049").
  const fs::path dialogs = base::lastingDir() / "player-dialogs.log";
  setenv("QUENBAR_DIALOG_LOG", dialogs.c_str(), 1);

  DevhostProcess host({"--no-speech", "--log=" + (base::lastingDir() / "devhost.log").string()});
  ASSERT_TRUE(host.waitForLine("ready"));
  auto detector = startDetector();
  StartedPlayers players;
  ASSERT_TRUE(waitFor([] { return detectorWindow() != win::kNoWindow; }));

  ASSERT_TRUE(plugUntil(host, detector->process.pid(), [] { return !playerWindows().empty(); }))
      << "the detector started no player";
  const win::WindowInfo player = playerWindows().back();
  std::error_code ec;
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(player.pid) + "/exe", ec), fs::canonical(buildProgram("vsl")))
      << "the player's window belongs to the suite's player";

  // The player announces itself once its splash is gone; the answer brings up its prompt.
  ASSERT_TRUE(waitFor([&] { return linesEqual(dialogs, "1049") == 1; }))
      << "no automatic-transfer prompt; dialogs: " << readLines(dialogs).size();

  // Announced again with nothing pending: no second hand-over, so no second prompt.
  win::postMessage(detectorWindow(), UM_DETECTOR_PLAYER_READY, player.handle, 0);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(linesEqual(dialogs, "1049"), 1u);

  // The player closes and tells the detector; a second arrival starts it again.
  win::postMessage(player.handle, win::WM_CLOSE, 0, 0);
  ASSERT_TRUE(waitFor([] { return playerWindows().empty(); }));
  const fs::path socket = win::detail::socketPath(player.pid);
  EXPECT_TRUE(waitFor([&] { return !fs::exists(socket); })) << "the player left its socket behind";
  EXPECT_TRUE(plugUntil(
      host, detector->process.pid(), [] { return !playerWindows().empty(); }, true))
      << "the released player was not started again";
  EXPECT_TRUE(waitFor([&] { return linesEqual(dialogs, "1049") == 2; }));

  unsetenv("QUENBAR_DIALOG_LOG");
  EXPECT_EQ(closeDetector(*detector), 0);
  EXPECT_EQ(host.stop(), 0);
}

// devhost killed (it announces nothing) while the detector watches its recorder: the detector
// learns that the recorder left, so the same recorder served again by a new devhost is an arrival
// that starts the player again.
TEST_F(DetectorProgram, ADevhostKilledIsARemovalSoItsRecorderArrivesAgainWithTheNextHost) {
  fs::path programs = base::lastingDir() / "Program Files" / "Vossdel host death";
  installOutsideApp(programs, "VSL.exe");
  setMachineString(kKeyPlayer, "Path", programs.string());
  setMachineDword(kKeyPlayerLanguages, "Language", 0);
  const fs::path log = base::lastingDir() / "host-death-player.log";
  setenv("QUENBAR_SIM_APP_LOG", log.c_str(), 1);
  setenv("QUENBAR_SIM_APP_SECONDS", "1", 1);
  auto hostArgs = [] {
    return std::vector<std::string>{"--no-speech", "--log=" + (base::lastingDir() / "host-death.log").string()};
  };

  auto host = std::make_unique<DevhostProcess>(hostArgs());
  ASSERT_TRUE(host->waitForLine("ready"));
  auto detector = startDetector();
  ASSERT_TRUE(waitFor([] { return detectorWindow() != win::kNoWindow; }));
  ASSERT_TRUE(plugUntil(*host, detector->process.pid(), [&] { return linesEqual(log, "start VSL.exe") == 1; }))
      << "the detector started no player";
  // The player has let go again and its window is gone, so the detector watches the recorder
  // itself: while a player's window exists, the detector leaves the player's recorders to it and a
  // removal then is not the detector's to see. (The player announces its release before its
  // window goes.)
  ASSERT_TRUE(waitFor([&] { return linesEqual(log, "released") == 1; }));
  ASSERT_TRUE(waitFor([] { return playerWindows().empty(); }));

  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    host->signal(SIGKILL);
    host->stop();
    host = std::make_unique<DevhostProcess>(hostArgs());
    ASSERT_TRUE(host->waitForLine("ready"));
    host->signal(SIGUSR1);
    ASSERT_TRUE(host->waitForLine("serving"));
    EXPECT_TRUE(waitFor([&] { return linesEqual(log, "start VSL.exe") == static_cast<std::size_t>(round) + 1; }))
        << "the recorder of the new host was no arrival";
    ASSERT_TRUE(waitFor([&] { return linesEqual(log, "released") == static_cast<std::size_t>(round) + 1; }));
    ASSERT_TRUE(waitFor([] { return playerWindows().empty(); }));
  }
  unsetenv("QUENBAR_SIM_APP_LOG");
  unsetenv("QUENBAR_SIM_APP_SECONDS");
  EXPECT_EQ(closeDetector(*detector), 0);
  EXPECT_EQ(host->stop(), 0);
}

TEST_F(DetectorProgram, OneStaysResidentAndTheUnloadSwitchStillDeletesTheDictationRows) {
  auto resident = startDetector();
  ASSERT_TRUE(waitFor([] { return detectorWindow() != win::kNoWindow; }));

  setUserDword(rowKey("PH-5"), "AUTORUN", 1);
  setUserDword(rowKey("B-30"), "AUTORUN", 1);
  auto second = startDetector();
  EXPECT_EQ(second->process.wait(base::kWaitLimit), 0) << "a second detector ends at once";
  auto unload = startDetector({"-Unload"});
  EXPECT_EQ(unload->process.wait(base::kWaitLimit), 0);
  EXPECT_FALSE(userKeyExists(rowKey("PH-5")));
  EXPECT_TRUE(userKeyExists(rowKey("B-30")));
  EXPECT_EQ(win::findWindowsByClass(proto::kDetectorWindowClass).size(), 1u);

  EXPECT_EQ(closeDetector(*resident), 0);
  EXPECT_EQ(detectorWindow(), win::kNoWindow);
}

TEST_F(DetectorProgram, ARestartHandsTheSingleInstanceToANewDetectorWithoutTheDictationRows) {
  // An installed dictation program gives the detector its PH250 watcher, which makes the restart
  // real (without it only the title blinks).
  setMachineString("SOFTWARE\\QUENBAR\\PendrelC\\Dictation Module\\Directories", "Path", "/opt/pendrel-c");
  auto first = startDetector();
  ASSERT_TRUE(waitFor([] { return detectorWindow() != win::kNoWindow; }));
  const win::WindowHandle firstWindow = detectorWindow();
  ASSERT_TRUE(userKeyExists(rowKey("PH-5")));

  ASSERT_TRUE(win::postMessage(firstWindow, UM_DETECTOR_RESTART, 0, 0));
  EXPECT_EQ(first->process.wait(base::kWaitLimit), 0) << "the first detector ends after its restart";
  // The new instance was started with "-Unload": it holds the single instance, and its start
  // removed the dictation rows before it built them again.
  ASSERT_TRUE(waitFor([&] {
    auto found = win::findWindowsByClass(proto::kDetectorWindowClass);
    return found.size() == 1 && found.back().handle != firstWindow;
  })) << "no new detector took over";
  const win::WindowInfo second = win::findWindowsByClass(proto::kDetectorWindowClass).back();
  EXPECT_NE(second.pid, first->process.pid());
  EXPECT_FALSE(userKeyExists(rowKey("PH-5")));
  std::ifstream cmdline("/proc/" + std::to_string(second.pid) + "/cmdline");
  std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  EXPECT_NE(args.find(std::string("-Unload")), std::string::npos) << "restarted without the unload switch";

  // The new one is the resident detector: a further start ends at once.
  auto third = startDetector();
  EXPECT_EQ(third->process.wait(base::kWaitLimit), 0);
  win::postMessage(second.handle, UM_DETECTOR_CLOSE, 0, 0);
  EXPECT_TRUE(waitFor([] { return detectorWindow() == win::kNoWindow; }));
  deleteMachineTree("SOFTWARE\\QUENBAR", "PendrelC");
}

TEST_F(DetectorProgram, WithoutATrayItSaysSoOnceAndSigtermEndsItCleanly) {
  const fs::path errors = base::lastingDir() / "detector.err";
  RunningDetector detector;
  auto started =
      os::startProcess("/bin/sh", {"-c", "exec \"$0\" 2>\"$1\"", detectorProgram().string(), errors.string()});
  ASSERT_TRUE(started.has_value());
  detector.process = std::move(*started);
  ASSERT_TRUE(waitFor([] { return detectorWindow() != win::kNoWindow; }));
  ::kill(detector.process.pid(), SIGTERM);
  EXPECT_EQ(detector.process.wait(base::kWaitLimit), 0) << "the detector did not end by its quit";
  EXPECT_EQ(detectorWindow(), win::kNoWindow);
  std::size_t told = 0;
  for (const std::string& line : readLines(errors)) told += line.find("no system tray") != std::string::npos;
  EXPECT_EQ(told, 1u);
}

// Two sandboxes with PID namespaces of their own share the runtime folder, so their first
// processes both have pid 1: a detector started as the first of its namespace beside a windowed
// one comes up with its window, and ends by its close message.
TEST_F(DetectorProgram, AsTheFirstProcessOfItsPidNamespaceBesideAnotherItComesUp) {
  if (!os::runTool({"unshare", "-p", "-f", "-m", "--mount-proc", "true"}))
    GTEST_SKIP() << "a new PID namespace is not permitted here";
  const fs::path peer = fs::read_symlink("/proc/self/exe").parent_path() / "win_test_peer"; // the tests' own folder
  ASSERT_TRUE(fs::exists(peer)) << peer;
  const std::string unshare = "exec unshare -p -f -m --mount-proc --kill-child \"$0\" \"$@\"";
  RunningDetector other;
  auto started = os::startProcess("/bin/sh", {"-c", unshare, peer.string(), "window", "NsPidOne", "NsPidOne"});
  ASSERT_TRUE(started.has_value());
  other.process = std::move(*started);
  ASSERT_TRUE(waitFor([] { return !win::findWindowsByClass("NsPidOne").empty(); }));
  ASSERT_EQ(win::findWindowsByClass("NsPidOne")[0].pid, 1);

  RunningDetector detector;
  started = os::startProcess("/bin/sh", {"-c", unshare, detectorProgram().string()});
  ASSERT_TRUE(started.has_value());
  detector.process = std::move(*started);
  ASSERT_TRUE(waitFor([&] { return detectorWindow() != win::kNoWindow || detector.process.finished(); }));
  ASSERT_NE(detectorWindow(), win::kNoWindow) << "the detector ended without a window";
  EXPECT_EQ(win::findWindowsByClass(proto::kDetectorWindowClass).back().pid, 1);
  EXPECT_EQ(closeDetector(detector), 0);
}

// Where no window of the detector can be made (here: the state folder's path too long for the
// name of its message socket), nothing could reach it: it says so and exits with a failure.
TEST_F(DetectorProgram, WithoutAWindowItSaysSoAndFails) {
  const fs::path deep = base::lastingDir() / std::string(100, 'd');
  fs::create_directories(deep);
  const fs::path errors = base::lastingDir() / "detector.err";
  RunningDetector detector;
  auto started = os::startProcess("/bin/sh", {"-c", "QUENBAR_ROOT=\"$1\" exec \"$0\" 2>\"$2\"",
                                              detectorProgram().string(), deep.string(), errors.string()});
  ASSERT_TRUE(started.has_value());
  detector.process = std::move(*started);
  EXPECT_EQ(detector.process.wait(base::kWaitLimit), 1);
  std::size_t told = 0;
  for (const std::string& line : readLines(errors)) told += line.find("window cannot be made") != std::string::npos;
  EXPECT_EQ(told, 1u);
}

// A maker's dictation program installed without its recorder library: the detector's start-up
// says the library is missing in a box, and a SIGTERM or the close message meanwhile still ends it.
TEST_F(DetectorProgram, ALibraryMissingBoxAtStartUpHoldsNoQuitBack) {
  setMachineString(kKeyPendrelB, "Path", "/opt/pendrel-b");
  for (bool bySignal : {true, false}) {
    SCOPED_TRACE(bySignal ? "SIGTERM" : "close message");
    RunningDetector detector;
    auto started = os::startProcess(detectorProgram(), {});
    ASSERT_TRUE(started.has_value());
    detector.process = std::move(*started);
    // The frame exists before the watchers are made: the quit comes before, during or after the box.
    ASSERT_TRUE(waitFor([] { return detectorWindow() != win::kNoWindow; }));
    if (bySignal)
      ::kill(detector.process.pid(), SIGTERM);
    else
      win::postMessage(detectorWindow(), UM_DETECTOR_CLOSE, 0, 0);
    EXPECT_EQ(detector.process.wait(base::kWaitLimit), 0) << "the detector did not end by its quit";
    EXPECT_EQ(detectorWindow(), win::kNoWindow);
  }
  deleteMachineTree("SOFTWARE\\QUENBAR", "PendrelB");
}

#if QUENBAR_TEST_LOGIND

namespace fakes = os::testing;

// The programs find the login manager on the system bus: here a private bus with a stand-in.
class LoginManagerBus : public DetectorProgram {
protected:
  void SetUp() override {
    DetectorProgram::SetUp();
    if (!fakes::PrivateMessageBus::installed()) GTEST_SKIP() << "dbus-daemon is not installed";
    bus_.emplace();
    ASSERT_FALSE(bus_->address().empty());
    login_.emplace(bus_->address());
    ASSERT_TRUE(login_->ok());
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_->address().c_str(), 1);
  }
  void TearDown() override {
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    DetectorProgram::TearDown();
  }

  std::optional<fakes::PrivateMessageBus> bus_;
  std::optional<fakes::FakeLogin> login_;
};

TEST_F(LoginManagerBus, WhileAnotherUserHasTheConsoleAPluggedRecorderStartsNothing) {
  fs::path programs = base::lastingDir() / "Program Files" / "Vossdel";
  installOutsideApp(programs, "VSL.exe");
  setMachineString(kKeyPlayer, "Path", programs.string());
  setMachineDword(kKeyPlayerLanguages, "Language", 0);
  const fs::path log = base::lastingDir() / "player.log";
  setenv("QUENBAR_SIM_APP_LOG", log.c_str(), 1);
  setenv("QUENBAR_SIM_APP_SECONDS", "1", 1);

  DevhostProcess host({"--no-speech", "--log=" + (base::lastingDir() / "devhost.log").string()});
  ASSERT_TRUE(host.waitForLine("ready"));
  auto detector = startDetector();
  ASSERT_TRUE(waitFor([] { return detectorWindow() != win::kNoWindow; }));
  // Its power monitor starts after its session monitor: once it holds an inhibitor, both follow.
  ASSERT_TRUE(waitFor([&] { return login_->inhibitorsHeld() == 1; })) << "the detector follows no login manager";

  login_->setConsole(false);
  std::this_thread::sleep_for(2s); // the change reaches the detector's frame as a posted message
  host.signal(SIGUSR1);
  ASSERT_TRUE(host.waitForLine("serving"));
  std::this_thread::sleep_for(4s);
  EXPECT_TRUE(readLines(log).empty()) << "a player was started for a recorder of the other session";

  // Back on the console, the recorder is the detector's again.
  login_->setConsole(true);
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(plugUntil(
      host, detector->process.pid(), [&] { return !readLines(log).empty(); }, true))
      << "the detector started no player after the user came back";

  EXPECT_EQ(closeDetector(*detector), 0);
  EXPECT_EQ(host.stop(), 0);
}

TEST_F(LoginManagerBus, SleepWaitsForTheDetectorAndThePlayerAndWakingUpRearmsBoth) {
  ASSERT_TRUE(os::runTool({buildProgram("quenbar-install").string()}, true));
  auto detector = startDetector();
  ASSERT_TRUE(waitFor([] { return detectorWindow() != win::kNoWindow; }));
  StartedPlayers players;
  auto player = os::startProcess(buildProgram("vsl"), {});
  ASSERT_TRUE(player.has_value());
  RunningDetector playerProcess{std::move(*player)}; // ended, if need be, as a detector is
  ASSERT_TRUE(waitFor([&] { return login_->inhibitorsHeld() == 2; }))
      << "held: " << login_->inhibitorsHeld() << " of " << login_->inhibitorsTaken();
  EXPECT_EQ(login_->lastInhibitor(), "sleep delay");
  // The player's splash ends before its window takes a close.
  std::this_thread::sleep_for(3s);

  // Each gives its inhibitor up once its frame has answered the suspend query; each takes a new
  // one after the wake-up.
  login_->prepareForSleep(true);
  EXPECT_TRUE(waitFor([&] { return login_->inhibitorsHeld() == 0; }));
  login_->prepareForSleep(false);
  EXPECT_TRUE(waitFor([&] { return login_->inhibitorsHeld() == 2; }));
  EXPECT_EQ(login_->inhibitorsTaken(), 4);

  // Both still answer afterwards.
  ASSERT_FALSE(playerWindows().empty());
  win::postMessage(playerWindows().back().handle, win::WM_CLOSE, 0, 0);
  EXPECT_EQ(playerProcess.process.wait(base::kWaitLimit), 0);
  EXPECT_EQ(closeDetector(*detector), 0);
  EXPECT_TRUE(waitFor([&] { return login_->inhibitorsHeld() == 0; }));
}

#endif

} // namespace
} // namespace quenbar::lookwell
