// The device manager: which watchers exist, the poll sequence of a device change, the launch rules
// and their command lines, the updater block, the module choice for "BOTH", the program check of
// real starts and the music utility.
#include "lookwell/core/device_manager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <thread>

#include "lookwell/core/app_rows.h"
#include "lookwell/core/testing/fake_library.h"
#include "lookwell/core/testing/recording_starter.h"
#include "lookwell/core/testing/registry.h"
#include "platform/base/state_root.h"
#include "platform/base/wait_for.h"
#include "platform/text/message_box.h"
#include "platform/win/messages.h"
#include "platform/win/window.h"
#include "proto/recusb_result.h"
#include "proto/shared_names.h"

namespace quenbar::lookwell {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Fixture for the manager tests. Each test wires the manager to a recording starter, scripted fake
// libraries and the chooseModule callback, then checks what was started or polled. SetUp empties
// fakeModules() so one test's scripted answers and call counts never reach the next.
class DeviceManagerTest : public ::testing::Test {
protected:
  void SetUp() override { fakeModules().clear(); }

  // Watcher sleeps are replaced by a no-op so a poll sequence runs without delay. Unless a test
  // sets choose_, the module question answers kNone, which starts nothing.
  DetectorServices services(OsCode os = {1281, 1281}) {
    DetectorServices s;
    s.starter = starter_;
    s.watchers.libraries = libs_.factory();
    s.watchers.sleep = [](std::chrono::milliseconds) {};
    s.os = os;
    s.chooseModule = [this] { return choose_ ? choose_() : ModuleChoice::kNone; };
    return s;
  }
  // Every manager made here shares app_, frame_ and starter_, so started() keeps growing across
  // managers until starter_->clear() is called.
  std::unique_ptr<DeviceManager> make(OsCode os = {1281, 1281}) {
    return std::make_unique<DeviceManager>(app_, frame_, services(os));
  }
  // Writes a launch row in the user settings: its PATH and its AUTORUN value, which defaults to 1.
  void row(const char* name, const std::string& path, int autoRun = 1) {
    setUserString(rowKey(name), "PATH", path);
    setUserDword(rowKey(name), "AUTORUN", static_cast<std::uint32_t>(autoRun));
  }
  // Replaces the library's scripted answers, which are consumed one per poll in order. The
  // returned reference lets a test read the calls counter later, and it stays valid while other
  // modules are added because std::map never moves its elements.
  FakeModule& module(const char* name, std::vector<ScriptedAnswer> answers) {
    FakeModule& m = fakeModules()[name];
    m.answers.assign(answers.begin(), answers.end());
    return m;
  }
  std::vector<Started> started() { return starter_->started(); }

  AppFields app_;
  FrameFlags frame_;
  FakeLibraries libs_;
  std::shared_ptr<RecordingStarter> starter_ = std::make_shared<RecordingStarter>();
  std::function<ModuleChoice()> choose_;
};

// A poll answer reporting that no recorder is connected.
const ScriptedAnswer kNothing{RECUSB_NOT_CONNECTED, {}, 0};

// Each row gives the installed bits, the Duo new-models value and the OS code, and which watchers
// must exist; PH250 is expected exactly where PH5 is. The two Duo rows differ only in new-models,
// which alone adds the PHX watcher, and the last row, on the older OS code, expects no watcher at
// all.
TEST_F(DeviceManagerTest, WatchersExistByInstalledApplicationsAndSystem) {
  // The two player-family libraries are registered with no answers so that their watchers can be
  // created.
  module("BKUSB.DLL", {});
  module("KQ70USB.DLL", {});
  struct Case {
    std::uint32_t bits;
    int newModels;
    OsCode os;
    bool phx, ph5, tmx, bkpc, kq70, rt5;
  } cases[] = {
      {INSTALLED_PLAYER, 0, {1281, 1281}, false, false, false, true, true, true},
      {INSTALLED_PENDREL_C, 0, {1281, 1281}, false, true, false, false, false, true},
      {INSTALLED_PENDREL_D, 0, {1281, 1281}, true, true, false, false, false, true},
      {INSTALLED_PENDREL_DUO, 0, {1281, 1281}, false, true, false, false, false, true},
      {INSTALLED_PENDREL_DUO, 1, {1281, 1281}, true, true, false, false, false, true},
      {INSTALLED_CORVALLE | INSTALLED_TRELBY, 0, {1281, 1281}, false, false, true, true, true, true},
      {0x3FFF, 1, {256, 256}, false, false, false, false, false, false}, // Windows 95: none at all
  };
  // A fresh manager is made for each case, and the new-models value is set before it is made and
  // initialised.
  for (const Case& c : cases) {
    app_.m_bDuoNewModels = c.newModels;
    auto dm = make(c.os);
    dm->Init(c.bits, win::kNoWindow);
    EXPECT_EQ(dm->WatcherPHX() != nullptr, c.phx) << c.bits;
    EXPECT_EQ(dm->WatcherPH5() != nullptr, c.ph5) << c.bits;
    EXPECT_EQ(dm->WatcherPH250() != nullptr, c.ph5) << c.bits;
    EXPECT_EQ(dm->WatcherTMX() != nullptr, c.tmx) << c.bits;
    EXPECT_EQ(dm->WatcherBKPC() != nullptr, c.bkpc) << c.bits;
    EXPECT_EQ(dm->WatcherKQ70() != nullptr, c.kq70) << c.bits;
    EXPECT_EQ(dm->BindingRT5() != nullptr, c.rt5) << c.bits;
  }
  // Without the WAV family's library there is no BKPC watcher, and no message about it.
  fakeModules()["BKUSB.DLL"].missing = true;
  // Message boxes are captured rather than shown, so the test can prove that none was raised.
  text::ScriptedMessageBoxes boxes;
  text::ScopedMessageBoxRunner runner(&boxes);
  auto dm = make();
  dm->Init(INSTALLED_PLAYER, win::kNoWindow);
  EXPECT_EQ(dm->WatcherBKPC(), nullptr);
  EXPECT_EQ(boxes.count(), 0u);
  // The KQ70 watcher still exists, so a missing library removes only its own family's watcher.
  EXPECT_NE(dm->WatcherKQ70(), nullptr);
}

// The BKUSB script is consumed in order. Init's start poll takes kNothing, so the recorder counts
// as absent at start, and the first tree change takes the connected answer, which makes it an
// arrival.
TEST_F(DeviceManagerTest, WavArrivalStartsThePlayerRowOnceWithItsHandOverCode) {
  row(kRowB30, "/opt/v/VSL.exe");
  app_.m_nAutoRunPlayer = 1;
  module("BKUSB.DLL", {kNothing, ScriptedAnswer{RECUSB_OK, {"BK-30"}}});
  module("KQ70USB.DLL", {kNothing});
  auto dm = make();
  dm->Init(INSTALLED_PLAYER_LANG0, win::kNoWindow);
  EXPECT_TRUE(started().empty());

  dm->OnDevNodesChanged(win::DBT_DEVICEARRIVAL, 0); // not the tree change: nothing polled
  // Still one call, because only Init has polled so far.
  EXPECT_EQ(fakeModules()["BKUSB.DLL"].calls, 1);
  dm->OnDevNodesChanged(win::DBT_DEVNODES_CHANGED, 0);
  // The player row starts with no arguments; the family and the arrival go into the pending
  // hand-over code instead.
  EXPECT_EQ(started(), (std::vector<Started>{{"/opt/v/VSL.exe", {}}}));
  EXPECT_EQ(dm->PendingHandOverCode(), static_cast<std::uint32_t>(WATCH_ARRIVED | FAMILY_BKPC));
  // The script has no answer left for this poll, and the player must not start a second time.
  dm->OnDevNodesChanged(win::DBT_DEVNODES_CHANGED, 0);
  EXPECT_EQ(started().size(), 1u);
}

// BKUSB already answers connected at Init, so that recorder was present at start and is no
// arrival. Only KQ70 moves from absent to connected.
TEST_F(DeviceManagerTest, ARecorderPresentAtStartIsNoLaterArrivalAndTheFirstFamilyWins) {
  row(kRowB610, "/opt/v/VSL.exe");
  row(kRowKQ70, "/opt/other/VSL.exe");
  app_.m_nAutoRunPlayer = 1;
  module("BKUSB.DLL", {ScriptedAnswer{RECUSB_OK, {"BK-30"}}});
  FakeModule& kq70 = module("KQ70USB.DLL", {kNothing, ScriptedAnswer{RECUSB_OK, {"KQ-70"}}});
  auto dm = make();
  dm->Init(INSTALLED_PLAYER, win::kNoWindow);
  dm->OnDevNodesChanged(win::DBT_DEVNODES_CHANGED, 0);
  // The DSS recorder arrived; B-610/930 is the first player row that exists.
  EXPECT_EQ(started(), (std::vector<Started>{{"/opt/v/VSL.exe", {}}}));
  // The hand-over code names the family that arrived, KQ70, even though the program started is the
  // B-610/930 row's and not the /opt/other path of the KQ70 row.
  EXPECT_EQ(dm->PendingHandOverCode(), static_cast<std::uint32_t>(WATCH_ARRIVED | FAMILY_KQ70));
  // Two polls: one at Init and one at the tree change.
  EXPECT_EQ(kq70.calls, 2);
}

TEST_F(DeviceManagerTest, RunningApplicationsKeepTheirFamiliesUnpolled) {
  row(kRowB30, "/opt/v/VSL.exe");
  app_.m_nAutoRunPlayer = 1;
  FakeModule& bk = module("BKUSB.DLL", {kNothing, ScriptedAnswer{RECUSB_OK, {"BK-30"}}});
  module("KQ70USB.DLL", {kNothing});
  auto dm = make();
  // The detector's own window is made first and handed to Init so that it is excluded when the
  // manager looks for running applications.
  win::WindowHandle own =
      win::createWindow([](auto...) { return std::intptr_t{0}; }, {true, proto::kDetectorWindowClass, "Lookwell"});
  dm->Init(INSTALLED_PLAYER_LANG0, own);
  // A window of the player's class makes the player count as running.
  win::WindowHandle player = win::createWindow([](auto...) { return std::intptr_t{0}; }, {true, "VOSSDEL", "Vossdel"});
  dm->OnDevNodesChanged(win::DBT_DEVNODES_CHANGED, 0);
  EXPECT_EQ(dm->RunningApps(), RUNNING_PLAYER);
  // Only Init's poll has happened. While the player runs its family is skipped, so the connected
  // answer stays unread.
  EXPECT_EQ(bk.calls, 1);
  EXPECT_TRUE(started().empty());

  win::destroyWindow(player);
  // With the player gone the family is polled again, the waiting connected answer counts as an
  // arrival, and the row starts.
  dm->OnDevNodesChanged(win::DBT_DEVNODES_CHANGED, 0);
  EXPECT_EQ(started().size(), 1u);
  // The detector's own window is never taken for an application.
  EXPECT_EQ(FindAppWindow(proto::kDetectorWindowClass, own), 0);
  // A lookup for "detector" with no window excluded counts one match and reports own through the
  // out-parameter.
  win::WindowHandle found = win::kNoWindow;
  EXPECT_EQ(FindAppWindow("detector", win::kNoWindow, &found), 1);
  EXPECT_EQ(found, own);
  win::destroyWindow(own);
}

// Windows of dictation programs must stop polling only the dictation families; the other modules
// keep one poll per tree change.
TEST_F(DeviceManagerTest, ARunningDictationProgramKeepsOnlyTheDictationFamiliesUnpolled) {
  const char* dictationModules[] = {"ZUVUVU.dll", "wrenusb1.dll", "wrenusb.dll"}; // PHX, PH5, PH250
  const char* otherModules[] = {"TMXUSB.dll", "BKUSB.DLL", "KQ70USB.DLL"};
  for (const char* m : dictationModules) module(m, {});
  for (const char* m : otherModules) module(m, {});
  auto dm = make();
  dm->Init(INSTALLED_PENDREL_D | INSTALLED_CORVALLE | INSTALLED_PLAYER, win::kNoWindow);
  // Snapshot of every fake module's call count, taken before each tree change so that the change
  // is measured alone.
  auto calls = [&] {
    std::map<std::string, int> n;
    for (const auto& [name, m] : fakeModules()) n[name] = m.calls;
    return n;
  };
  // Init polls each dictation module once, before any program window exists.
  for (const char* m : dictationModules) ASSERT_EQ(fakeModules()[m].calls, 1) << m << ": the start's poll";

  // Each window class in turn counts as a running dictation program, and its window is destroyed
  // before the next class is tried.
  for (const char* className : {"Dictation", "TYPIST"}) {
    win::WindowHandle program = win::createWindow([](auto...) { return std::intptr_t{0}; }, {true, className, ""});
    const std::map<std::string, int> before = calls();
    dm->OnDevNodesChanged(win::DBT_DEVNODES_CHANGED, 0);
    for (const char* m : dictationModules)
      EXPECT_EQ(fakeModules()[m].calls, before.at(m)) << m << " with " << className;
    for (const char* m : otherModules)
      EXPECT_EQ(fakeModules()[m].calls, before.at(m) + 1) << m << " with " << className;
    win::destroyWindow(program);
  }
  // With no program window left, the dictation families are polled again.
  const std::map<std::string, int> before = calls();
  dm->OnDevNodesChanged(win::DBT_DEVNODES_CHANGED, 0);
  for (const char* m : dictationModules) EXPECT_EQ(fakeModules()[m].calls, before.at(m) + 1) << m;
}

// Each case sets the autorun values and names the one program that LaunchDictation must start, or
// none. With PH6100 on, only a Duo module can start and nothing falls through to the single rows.
// With PH6100 off, the first enabled row among PH440, PH35, PH5100 and PH5 starts, and only while
// the single-edition value is on.
TEST_F(DeviceManagerTest, DictationRulesPickOneProgram) {
  setMachineString(kKeyDuoDictation, "Path", "/opt/duo-d");
  setMachineString(kKeyDuoTranscription, "Path", "/opt/duo-t");
  row(kRowPH440, "/opt/b/Quillpane.exe");
  row(kRowPH35, "/opt/d/Quillpane.exe");
  row(kRowPH5100, "/opt/a/Quillpane.exe");
  row(kRowPH5, "/opt/c/Quillpane.exe");
  struct Case {
    int ph6100, duoDictation, duoTranscription, single, ph440, ph35, ph5100, ph5, skelvin;
    const char* program; // nullptr: nothing
  } cases[] = {
      {1, 1, 0, 1, 1, 1, 1, 1, 0, "/opt/duo-d/Quillpane.exe"},
      {1, 0, 1, 1, 1, 1, 1, 1, 0, "/opt/duo-t/Scribpane.exe"},
      {1, 0, 1, 1, 1, 1, 1, 1, 1, nullptr}, // transcription never for a direct-recording notice
      {1, 0, 0, 1, 1, 1, 1, 1, 0, nullptr},
      {0, 1, 1, 1, 1, 1, 1, 1, 0, "/opt/b/Quillpane.exe"},
      {0, 0, 0, 1, 0, 1, 1, 1, 0, "/opt/d/Quillpane.exe"},
      {0, 0, 0, 1, 0, 0, 1, 1, 0, "/opt/a/Quillpane.exe"},
      {0, 0, 0, 1, 0, 0, 0, 1, 0, "/opt/c/Quillpane.exe"},
      {0, 0, 0, 1, 0, 1, 1, 1, 1, nullptr}, // a notice starts only PendrelB
      {0, 0, 0, 0, 1, 1, 1, 1, 0, nullptr},
  };
  // One manager serves every case. The values are changed on app_ between calls and the starter is
  // cleared, so each case's result stands alone.
  auto dm = make();
  for (const Case& c : cases) {
    starter_->clear();
    app_.m_nAutoRunPH6100 = c.ph6100;
    app_.m_nDuoDictation = c.duoDictation;
    app_.m_nDuoTranscription = c.duoTranscription;
    app_.m_nAutoRunSingleEdition = c.single;
    app_.m_nAutoRunPH440 = c.ph440;
    app_.m_nAutoRunPH35 = c.ph35;
    app_.m_nAutoRunPH5100 = c.ph5100;
    app_.m_nAutoRunPH5 = c.ph5;
    app_.m_bSkelvinArrival = c.skelvin;
    dm->LaunchDictation();
    std::vector<Started> s = started();
    if (!c.program) {
      EXPECT_TRUE(s.empty()) << c.ph6100 << c.duoDictation << c.duoTranscription << c.skelvin;
    } else {
      ASSERT_EQ(s.size(), 1u) << c.program;
      EXPECT_EQ(s[0].program, c.program);
    }
  }
}

// Successive launches show how the Duo dictation arguments follow the user settings; each call
// adds one entry to started().
TEST_F(DeviceManagerTest, DualDictationCommandLineIsAnArgumentVector) {
  // The folder name holds a blank, and the program path must still arrive whole.
  setMachineString(kKeyDuoDictation, "Path", "/opt/duo dictation");
  const std::string download = "SOFTWARE\\QUENBAR\\PendrelDuo\\Dictation Module\\Download\\Download";
  const std::string remote = "SOFTWARE\\QUENBAR\\PendrelDuo\\Dictation Module\\Download\\RemoteSkelvin";
  auto dm = make();
  // Both hand-over values appear in decimal, the second as signed: 0x40 gives "64" and 0xFFFFFFFE
  // gives "-2".
  dm->SetPendingHandOver(0x40, 0xFFFFFFFEu);

  // No download settings yet, so the program starts with no arguments.
  dm->LaunchDualDictation();
  setUserDword(download, "HideMainWindow", 1);
  dm->LaunchDualDictation(); // Auto missing: not 1
  setUserDword(download, "Auto", 1);
  dm->LaunchDualDictation();
  app_.m_bSkelvinArrival = 1;
  dm->LaunchDualDictation(); // remote key missing counts as 1
  setUserDword(remote, "AutoStartRemoteWindow", 0);
  // With the remote window switched off, the notice goes back to the /DL form.
  dm->LaunchDualDictation();
  const std::string program = "/opt/duo dictation/Quillpane.exe";
  EXPECT_EQ(started(), (std::vector<Started>{{program, {}},
                                             {program, {}},
                                             {program, {"/DL", "64", "-2"}},
                                             {program, {"/DRN"}},
                                             {program, {"/DL", "64", "-2"}}}));
}

// While any one of the updater mutexes is held, the PH5 row and the utility must be refused, and
// the player, GL44 and album rows must still start; exactly those three reach the starter.
TEST_F(DeviceManagerTest, UpdatersBlockDictationAndUtilityButNotThePlayerRows) {
  row(kRowPH5, "/opt/c/Quillpane.exe");
  row(kRowB30, "/opt/v/VSL.exe");
  row(kRowGL44, "/opt/t/VSL.exe");
  row(kRowTMX, "/opt/cvl/CVL.exe");
  auto dm = make();
  for (const char* updater : kUpdaterMutexes) {
    starter_->clear();
    // The mutex lives only for this iteration, so each updater is tested alone.
    sync::NamedMutex held = sync::NamedMutex::create(updater, false);
    EXPECT_FALSE(dm->LaunchPH5Row());
    dm->m_strDriveText = "E:\\";
    EXPECT_FALSE(dm->LaunchUtility());
    EXPECT_TRUE(dm->LaunchPlayerRow());
    EXPECT_TRUE(dm->LaunchGL44Row());
    EXPECT_TRUE(dm->LaunchAlbumRow());
    EXPECT_EQ(started().size(), 3u) << updater;
  }
  // With no updater mutex held, the PH5 row starts again.
  starter_->clear();
  EXPECT_TRUE(dm->LaunchPH5Row());
  EXPECT_EQ(started().size(), 1u);
}

// The PH6100 row's path "BOTH" makes the manager ask for a module through chooseModule. The answer
// callback re-enters LaunchDualModuleRow the way a second arrival would. Three outer calls give
// three questions and only two starts, which shows that the nested call neither asks nor starts
// anything.
TEST_F(DeviceManagerTest, BothAsksOnceAndStartsTheChosenModule) {
  setMachineString(kKeyDuoDictation, "Path", "/opt/duo-d");
  setMachineString(kKeyDuoTranscription, "Path", "/opt/duo-t");
  row(kRowPH6100, "BOTH");
  auto dm = make();
  int dialogs = 0;
  ModuleChoice answer = ModuleChoice::kDictation;
  choose_ = [&] {
    ++dialogs;
    dm->LaunchDualModuleRow(); // a second arrival while the dialog is open
    return answer;
  };
  EXPECT_TRUE(dm->LaunchDualModuleRow());
  answer = ModuleChoice::kTranscription;
  dm->LaunchDualModuleRow();
  answer = ModuleChoice::kNone;
  // kNone starts nothing.
  dm->LaunchDualModuleRow();
  EXPECT_EQ(dialogs, 3);
  EXPECT_EQ(started(), (std::vector<Started>{{"/opt/duo-d/Quillpane.exe", {}}, {"/opt/duo-t/Scribpane.exe", {}}}));
}

// A program that writes its arguments, one a line, to the file named by its first argument.
fs::path argumentRecorder(const fs::path& folder, const std::string& name) {
  // The folder may not exist yet.
  fs::create_directories(folder);
  fs::path program = folder / name;
  // The script writes a .tmp file and then renames it, so the output file appears only when
  // complete and waitForLines never reads it half written.
  std::ofstream(program) << "#!/bin/sh\nout=\"$1\"; shift\nfor a in \"$@\"; do echo \"$a\"; done > \"$out.tmp\"\nmv "
                            "\"$out.tmp\" \"$out\"\n";
  // owner_all makes the script executable.
  fs::permissions(program, fs::perms::owner_all);
  return program;
}

// Waits for the file to exist, then returns its lines. This relies on writers creating the file in
// one step.
std::vector<std::string> waitForLines(const fs::path& file) {
  base::waitFor(file.string() + " written", [&] { return fs::exists(file); });
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The real starter must hand each argument over unchanged, with no shell splitting, and must start
// a program whose folder name holds a blank. The first argument is the recorder's output file, so
// only the remaining arguments are compared.
TEST(ProgramStarter, StartsOnlyAbsoluteExecutableFilesAndPassesArgumentsAsTheyAre) {
  fs::path folder = base::lastingDir() / "with blank";
  fs::path program = argumentRecorder(folder, "Quillpane.exe");
  fs::path out = base::lastingDir() / "args.txt";
  auto starter = DefaultProgramStarter();
  int error = 0;
  os::Process child;
  ASSERT_TRUE(starter->start(program, {out.string(), "/DL", "-1", "a \"b\" ; c"}, &child, &error));
  // The test waits for the child first; waitForLines then covers the rename.
  child.wait();
  EXPECT_EQ(waitForLines(out), (std::vector<std::string>{"/DL", "-1", "a \"b\" ; c"}));

  fs::path plain = folder / "plain.exe";
  std::ofstream(plain) << "#!/bin/sh\n";
  // Read and write only, so the file exists but is not executable.
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  // A relative name, a directory, a non-executable file, a missing file and an empty path are each
  // refused with ENOENT.
  for (const fs::path& refused : {fs::path("Quillpane.exe"), folder, plain, folder / "missing.exe", fs::path("")}) {
    error = 0;
    EXPECT_FALSE(starter->start(refused, {}, nullptr, &error)) << refused;
    EXPECT_EQ(error, ENOENT) << refused;
  }
}

// The utility must run from the detector's own folder with only the drive letter. With RT5UtyRet
// set, a dictation launch, here the PH440 row, must follow it.
TEST(MusicUtility, StartsBesideTheDetectorWithTheDriveLetterAndFollowsUpWithDictation) {
  fs::path own = base::lastingDir() / "own";
  argumentRecorder(own, kUtilityProgram);
  fs::path out = base::lastingDir() / "utility.txt";
  setUserString(rowKey(kRowPH440), "PATH", "/opt/b/Quillpane.exe");
  setUserDword("SOFTWARE\\QUENBAR\\Lookwell", "RT5UtyRet", 1);
  AppFields app;
  app.m_nAutoRunPH440 = 1;
  FrameFlags frame;
  auto followUps = std::make_shared<RecordingStarter>();
  // The real starter for the utility, the recording one for what follows.
  struct Split final : ProgramStarter {
    std::shared_ptr<ProgramStarter> real = DefaultProgramStarter();
    std::shared_ptr<RecordingStarter> rec;
    fs::path out;
    bool start(const fs::path& p, const std::vector<std::string>& a, os::Process* proc, int* e) override {
      // The utility is recognised by its file name only.
      if (p.filename() == kUtilityProgram) {
        std::vector<std::string> args = {out.string()};
        args.insert(args.end(), a.begin(), a.end());
        return real->start(p, args, proc, e);
      }
      return rec->start(p, a, proc, e);
    }
  };
  auto split = std::make_shared<Split>();
  split->rec = followUps;
  split->out = out;
  DetectorServices s;
  s.starter = split;
  s.ownFolder = own;
  s.os = OsCode{1281, 1281};
  DeviceManager dm(app, frame, s);
  // From "E:\\" only the letter "E" must reach the utility.
  dm.m_strDriveText = "E:\\";
  ASSERT_TRUE(dm.LaunchUtility());
  EXPECT_EQ(waitForLines(out), (std::vector<std::string>{"E"}));
  // The test waits for the follow-up instead of checking right after LaunchUtility returns.
  base::waitFor("the follow-up started", [&] { return !followUps->started().empty(); });
  EXPECT_EQ(followUps->started(), (std::vector<Started>{{"/opt/b/Quillpane.exe", {}}}));
}

// With no utility in the own folder, LaunchUtility fails and shows exactly one message, whose text
// names the utility.
TEST(MusicUtility, AMissingUtilityGivesItsMessage) {
  text::ScriptedMessageBoxes boxes;
  text::ScopedMessageBoxRunner runner(&boxes);
  AppFields app;
  FrameFlags frame;
  DetectorServices s;
  s.ownFolder = base::lastingDir() / "empty";
  s.os = OsCode{1281, 1281};
  DeviceManager dm(app, frame, s);
  dm.m_strDriveText = "F:\\";
  EXPECT_FALSE(dm.LaunchUtility());
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_NE(boxes.boxes()[0].text.find("RT5音楽ユーティリティ"), std::string::npos);
}

// Launching the utility again while one runs must end the first. Each copy appends its process id,
// and exec keeps that id for the sleep, so the listed id belongs to the process that must end.
TEST(MusicUtility, ASecondRecorderEndsTheFirstUtility) {
  fs::path own = base::lastingDir() / "own";
  fs::create_directories(own);
  const fs::path pids = own / "pids";
  // Each utility notes its process id and stays until it is ended.
  std::ofstream(own / kUtilityProgram) << "#!/bin/sh\necho $$ >> '" << pids.string()
                                       << "'\nexec sleep 30 >/dev/null 2>&1 </dev/null\n";
  fs::permissions(own / kUtilityProgram, fs::perms::owner_all);
  AppFields app;
  FrameFlags frame;
  DetectorServices s;
  s.ownFolder = own;
  s.os = OsCode{1281, 1281};
  // A process counts as alive while its /proc entry exists.
  auto alive = [](const std::string& pid) { return fs::exists("/proc/" + pid); };
  std::vector<std::string> started;
  // Rereads the id file until it holds at least n lines, and keeps those lines in started.
  auto waitForStarts = [&](std::size_t n) {
    base::waitFor(std::to_string(n) + " utilities started", [&] { return (started = waitForLines(pids)).size() >= n; });
    return started.size();
  };
  {
    // The manager lives in its own block, so it is destroyed before the second utility is killed.
    DeviceManager dm(app, frame, s);
    dm.m_strDriveText = "E:\\";
    ASSERT_TRUE(dm.LaunchUtility());
    ASSERT_EQ(waitForStarts(1), 1u);
    ASSERT_TRUE(dm.LaunchUtility());
    ASSERT_EQ(waitForStarts(2), 2u);
    EXPECT_FALSE(alive(started[0])) << "the first utility still runs";
    EXPECT_TRUE(alive(started[1]));
  }
  ::kill(std::stoi(started[1]), SIGKILL);
}

} // namespace
} // namespace quenbar::lookwell
