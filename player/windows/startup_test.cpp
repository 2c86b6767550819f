// The player's start: the prerequisites' messages and ends, the command-line options, and two
// real vsl processes with a fake detector window in this process receiving the start and exit
// announcements while the second start only brings the first forward.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/base/wait_for.h"
#include "platform/keys/key.h"
#include "platform/keys/sync_recording_vfs.h"
#include "platform/os/automation_server.h"
#include "platform/os/process.h"
#include "platform/win/message_loop.h"
#include "platform/win/messages.h"
#include "platform/win/post_message.h"
#include "platform/win/window.h"
#include "platform/win/window_directory.h"
#include "player/core/adpcm_wave.h"
#include "player/core/recent_file_list.h"
#include "player/core/settings.h"
#include "player/core/settings_profile.h"
#include "player/res/player_strings.h"
#include "player/windows/automation_run.h"
#include "player/windows/player_messages.h"
#include "player/windows/system_startup_probe.h"
#include "player/windows/windows_test_support.h"

namespace quenbar::player {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Answers every check with yes, except the one named.
class Probe : public IStartupProbe {
public:
  explicit Probe(std::string failing = "") : failing_(std::move(failing)) {}
  bool readOsVersion() override { return failing_ != "os"; }
  bool needsLargeDiskCall() override { return true; }
  bool loadSystemLibrary() override { return failing_ != "kernel32"; }
  bool hasLargeDiskCall() override { return failing_ != "freespace"; }
  bool loadConverter() override { return failing_ != "ratefold"; }
  bool hasWaveOutput() override { return failing_ != "wave"; }
  bool hasAdpcmCodec() override { return failing_ != "codec"; }
  bool ReadInstallInfo() override { return failing_ != "install"; }
  bool initAutomation() override { return failing_ != "automation"; }

private:
  std::string failing_;
};

class StartupTest : public testing::FrameTest {
protected:
  void recoversAKilledRecording(const fs::path& folder);
};

fs::path buildProgram(const char* name) {
  return fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin" / name;
}

TEST_F(StartupTest, AFailedPrerequisiteShowsItsMessageAndEndsBeforeAnyWindow) {
  struct Case {
    const char* failing;
    std::vector<unsigned> texts;
    bool starts;
  } cases[] = {
      {"kernel32", {10501}, false}, {"freespace", {10504}, false}, {"ratefold", {}, false}, {"wave", {61599}, false},
      {"codec", {11083}, false},    {"automation", {}, false},     {"os", {11030}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    boxes.clear();
    app.reset();
    app = std::make_unique<CDictationApp>();
    app->m_nSplashMinimumMs = 0;
    Probe probe(c.failing);
    EXPECT_EQ(app->InitInstance({"vsl"}, &probe), c.starts);
    ASSERT_EQ(boxes.count(), c.texts.size());
    for (std::size_t i = 0; i < c.texts.size(); ++i) {
      EXPECT_EQ(boxes.boxes()[i].text, playerStrings().load(c.texts[i]));
      EXPECT_EQ(boxes.boxes()[i].style & text::kMbIconMask, text::kMbIconError);
    }
    if (c.texts == std::vector<unsigned>{61599}) {
      EXPECT_EQ(boxes.boxes()[0].caption, "Vossdel");
    }
    EXPECT_EQ(app->mainFrame() != nullptr, c.starts);
    if (!c.starts) {
      EXPECT_EQ(app->exitCode(), 1);
    }
    app->ExitInstance();
  }
}

// A recording whose process was killed mid-file is a whole file once the player has started:
// its temporary file is completed and named before anything lists the recording folder. On a
// first start too (a fresh profile, the documents kept), where the start itself works out and
// writes the download folder.
TEST_F(StartupTest, TheStartRecoversARecordingCutOffByAKill) {
  for (const bool firstStart : {false, true}) {
    SCOPED_TRACE(firstStart ? "first start" : "settings kept");
    fs::path root = download;
    if (firstStart) {
      // The documents folder the first start falls back on, kept from before.
      ::setenv("XDG_DOCUMENTS_DIR", (download / "Documents").c_str(), 1);
      PlayerSettings probe;
      profile::writeString("Download\\InstallSetting", "DownloadPath", "");
      probe.LoadInstallSettings("Download\\InstallSetting");
      root = probe.m_strDownloadPath;
      ASSERT_FALSE(root.empty());
      profile::writeString("Download\\InstallSetting", "DownloadPath", "");
    }
    recoversAKilledRecording(root / "Recording");
    ::unsetenv("XDG_DOCUMENTS_DIR");
    if (HasFatalFailure()) return;
  }
}

void StartupTest::recoversAKilledRecording(const fs::path& folder) {
  fs::create_directories(folder);
  fs::remove(folder / "KQ_R0005.wav");
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::vector<std::int16_t> pcm(505 * 6, 1000);
    AdpcmWaveWriter w;
    w.setTempKind(WaveTempKind::Recording);
    if (!w.SetPcmSourceFormat(nullptr, kQualityStandard, RecordFamily::Dss) ||
        !w.CreateAdpcmWaveFile(folder / "KQ_R0005.wav", nullptr, kQualityStandard, RecordFamily::Dss) ||
        !w.OpenAdpcmStream() || !w.PrepareAdpcmBuffers() || !w.ConvertAndWriteAdpcm(pcm.size() * 2, pcm.data(), false))
      ::_exit(1);
    ::raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_FALSE(fs::exists(folder / "KQ_R0005.wav"));

  app = std::make_unique<CDictationApp>();
  app->m_nSplashMinimumMs = 0;
  Probe probe;
  ASSERT_TRUE(app->InitInstance({"vsl"}, &probe));
  ASSERT_TRUE(fs::exists(folder / "KQ_R0005.wav"));
  EXPECT_EQ(fs::file_size(folder / "KQ_R0005.wav"), 128u + 6 * 256);
  app->ExitInstance();
  app.reset();
}

TEST_F(StartupTest, CommandLineOptionsSetTheCurrentFolderAndFile) {
  // -O and -P name a recording: the PC folder tree starts on its folder, the list on the file, and
  // both flags end once the folder is selected. A bare file argument starts on folder A as usual.
  const fs::path folderB = download / "FolderB";
  fs::create_directories(folderB);
  std::ofstream(folderB / "Memo.wav") << "RIFF";
  const std::string memo = (folderB / "Memo.wav").string();
  struct Case {
    std::vector<std::string> args;
    fs::path folder;
    const char* file;
  } cases[] = {
      {{"vsl", "-O", memo}, folderB, "Memo.wav"},
      {{"vsl", "-p", memo}, folderB, "Memo.wav"},
      {{"vsl", memo}, download / "FolderA", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    app.reset();
    app = std::make_unique<CDictationApp>();
    app->m_nSplashMinimumMs = 0;
    Probe probe;
    ASSERT_TRUE(app->InitInstance(c.args, &probe));
    EXPECT_EQ(fs::path(app->m_strCurFolder), c.folder);
    EXPECT_EQ(app->m_strCurFile, c.file);
    EXPECT_EQ(app->m_bOptionO, 0);
    EXPECT_EQ(app->m_bOptionP, 0);
    app->ExitInstance();
  }
  // An automated start shows no window and serves the player's class until it ends.
  app.reset();
  app = std::make_unique<CDictationApp>();
  Probe probe;
  EXPECT_TRUE(app->InitInstance({"vsl", "-Embedding"}, &probe));
  EXPECT_EQ(app->mainFrame(), nullptr);
  EXPECT_NE(os::AutomationClient::connect(kPlayerClassId), nullptr);
  EXPECT_EQ(app->ExitInstance(), 0);
  EXPECT_EQ(os::AutomationClient::connect(kPlayerClassId), nullptr);
}

// The settings the player writes as it ends are written cheaply, as all its settings are; the end
// is when they are done, so it puts them on the disk before the process goes.
TEST_F(StartupTest, TheEndPutsTheSettingsItWroteOnTheDisk) {
  app.reset();
  keys::closeHives();
  {
    keys::SyncRecordingVfs files;
    app = std::make_unique<CDictationApp>();
    app->m_nSplashMinimumMs = 0;
    Probe probe;
    ASSERT_TRUE(app->InitInstance({"vsl"}, &probe));
    ASSERT_NE(app->mainFrame(), nullptr);
    files.clear();
    EXPECT_EQ(app->ExitInstance(), 0);
    EXPECT_GT(files.syncsOf("user.hive-wal"), 0) << "the end left the settings' log unsynced";
    app.reset();
    keys::closeHives();
  }
}

// The system's own answers, each asked for real: an audio layer that opens no output, a codec that
// does not give its block back, automation support that cannot be had. Each shows its message (the
// automation's end is silent) and ends the start before any window; the system as it is starts.
TEST_F(StartupTest, TheSystemsAnswersAreAskedAndAFailedOneEndsTheStart) {
  ASSERT_TRUE(os::runTool({buildProgram("quenbar-install").string()}, true));
  const AdpcmCodec good = systemAdpcmCodec();
  AdpcmCodec silent = good;
  silent.decode = [](std::span<const std::uint8_t>, std::span<std::int16_t> pcm) {
    std::fill(pcm.begin(), pcm.end(), std::int16_t{0});
    return pcm.size();
  };
  auto noOutput = [](std::uint32_t, std::uint16_t) -> std::unique_ptr<audio::WaveOutput> { return nullptr; };
  int opened = 0;
  auto counted = [&opened](std::uint32_t rate, std::uint16_t channels) {
    ++opened;
    return audio::openWaveOutput(rate, channels);
  };
  const fs::path automation = testing::stateRoot() / "run" / "automation";
  struct Case {
    const char* name;
    WaveOutputFactory output;
    AdpcmCodec codec;
    bool automationBlocked;
    std::vector<unsigned> texts;
  } cases[] = {
      {"no output", noOutput, good, false, {61599}},
      {"broken codec", counted, silent, false, {11083}},
      {"no automation", counted, good, true, {}},
      {"the system", counted, good, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    app.reset();
    fs::remove_all(automation);
    if (c.automationBlocked) std::ofstream(automation) << "not a folder";
    app = std::make_unique<CDictationApp>();
    app->m_nSplashMinimumMs = 0;
    SystemStartupProbe probe(*app, c.output, c.codec);
    const bool starts = c.texts.empty() && !c.automationBlocked;
    EXPECT_EQ(app->InitInstance({"vsl"}, &probe), starts);
    ASSERT_EQ(boxes.count(), c.texts.size());
    for (std::size_t i = 0; i < c.texts.size(); ++i) {
      EXPECT_EQ(boxes.boxes()[i].text, playerStrings().load(c.texts[i]));
      EXPECT_EQ(boxes.boxes()[i].caption, c.texts[i] == 61599 ? "Vossdel" : playerStrings().load(10002));
    }
    EXPECT_EQ(app->mainFrame() != nullptr, starts);
    EXPECT_EQ(app->exitCode(), starts ? 0 : 1);
    app->ExitInstance();
    fs::remove_all(automation);
  }
  EXPECT_EQ(opened, 3); // every start that got that far asked the audio layer for an output
}

TEST_F(StartupTest, AFileOnTheCommandLineIsOpenedAsTheDocumentOrEndsTheStart) {
  const fs::path memo = download / "FolderB" / "Memo.wav";
  fs::create_directories(memo.parent_path());
  std::ofstream(memo) << "RIFF";
  profile::writeString(kRecentFileSection, "File1", "/rec/older.wav");
  struct Case {
    std::vector<std::string> args;
    bool starts;
  } cases[] = {
      {{"vsl", (download / "missing.wav").string()}, false},
      {{"vsl", "-O", (download / "FolderB" / "Gone.wav").string()}, false},
      {{"vsl", download.string()}, false}, // a folder is no document
      {{"vsl", memo.string()}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    boxes.clear();
    app.reset();
    app = std::make_unique<CDictationApp>();
    app->m_nSplashMinimumMs = 0;
    Probe probe;
    EXPECT_EQ(app->InitInstance(c.args, &probe), c.starts);
    EXPECT_EQ(app->mainFrame() != nullptr, c.starts);
    EXPECT_EQ(app->exitCode(), c.starts ? 0 : 1);
    app->ExitInstance();
  }
  // The opened file heads the recent files the player keeps.
  RecentFileList recent;
  recent.Load();
  EXPECT_EQ(recent.entries(), (std::vector<std::string>{memo.string(), "/rec/older.wav"}));
  EXPECT_EQ(app->m_strDocTitle, "Memo.wav");
}

// The detector's window: a top-level window titled like the detector, on a thread of its own,
// keeping what it receives.
class FakeDetector {
public:
  struct Received {
    std::uint32_t message;
    std::uintptr_t wParam;
    std::chrono::steady_clock::time_point at;
  };
  FakeDetector() {
    thread_ = std::jthread([this] {
      win::WindowHandle self = win::createWindow(
          [this](win::WindowHandle, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t) -> std::intptr_t {
            if (msg == UM_DETECTOR_PLAYER_READY || msg == UM_DETECTOR_PLAYER_RELEASED) {
              std::lock_guard lock(mutex_);
              received_.push_back({msg, wParam, std::chrono::steady_clock::now()});
            }
            if (msg == win::WM_CLOSE) win::postQuitMessage(0);
            return 0;
          },
          win::WindowOptions{true, "Detector", "LOOKWELL"});
      window_ = self;
      win::runMessageLoop();
      win::destroyWindow(self);
    });
    base::waitFor("the detector's window", [this] { return window_.load() != win::kNoWindow; });
  }
  ~FakeDetector() { win::postMessage(window_, win::WM_CLOSE, 0, 0); }
  std::vector<Received> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  bool waitFor(std::size_t count) {
    return base::waitFor(
        std::to_string(count) + " announcements to the detector", [&] { return received().size() >= count; },
        [&] { return std::to_string(received().size()) + " of them"; });
  }

private:
  std::mutex mutex_;
  std::vector<Received> received_;
  std::atomic<win::WindowHandle> window_{win::kNoWindow};
  std::jthread thread_;
};

std::size_t playerWindows() {
  return win::findWindowsByClass("Vossdel").size();
}

TEST_F(StartupTest, ASecondPlayerBringsTheFirstForwardAndTheDetectorHearsStartAndExit) {
  ASSERT_TRUE(os::runTool({buildProgram("quenbar-install").string()}, true));
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  FakeDetector detector;

  auto started = std::chrono::steady_clock::now();
  auto first = os::startProcess(buildProgram("vsl"), {});
  ASSERT_TRUE(first && first->valid());
  ASSERT_TRUE(detector.waitFor(1)) << "no start announcement";
  auto ready = detector.received()[0];
  EXPECT_EQ(ready.message, UM_DETECTOR_PLAYER_READY);
  EXPECT_EQ(win::windowProcess(ready.wParam), first->pid()); // wParam: the player's frame
  // Announced only after the splash had its 2 s.
  EXPECT_GE(ready.at - started, 2000ms);
  EXPECT_EQ(playerWindows(), 1u);

  auto second = os::startProcess(buildProgram("vsl"), {});
  ASSERT_TRUE(second && second->valid());
  EXPECT_EQ(second->wait(20s), 0);
  EXPECT_FALSE(first->finished());
  EXPECT_EQ(playerWindows(), 1u);
  EXPECT_EQ(detector.received().size(), 1u);

  win::postMessage(ready.wParam, win::WM_CLOSE, 0, 0);
  EXPECT_EQ(first->wait(20s), 0);
  ASSERT_TRUE(detector.waitFor(2));
  EXPECT_EQ(detector.received()[1].message, UM_DETECTOR_PLAYER_RELEASED);
  EXPECT_EQ(playerWindows(), 0u);
}

// The player's arguments reach it as the bytes they were: a file named with a Latin-1 byte or in
// Shift-JIS opens, and -O shows the folder and file named, not a look-alike beside it. The recent
// files keep each path as it came.
TEST_F(StartupTest, APathOnTheCommandLineKeepsItsBytes) {
  ASSERT_TRUE(os::runTool({buildProgram("quenbar-install").string()}, true));
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  for (const char* d : {"FolderA", "FolderB", "FolderC", "Schedule", "Recording"}) fs::create_directories(download / d);
  const std::string latin1 = "caf\xe9", shiftJis = "\x83\x81\x83\x82";
  const auto touch = [](const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "RIFF";
  };
  touch(download / "Work" / "Memo.wav");
  touch(download / "Work" / "MEMO.wav");
  touch(download / "work" / "Memo.wav");
  struct Case {
    std::vector<std::string> args;
    fs::path file;
    std::string titleEnd; // "": the title is not looked at
  } cases[] = {
      {{"-O"}, download / "Work" / "Memo.wav", "\\Work\\Memo.wav"},
      {{"-O"}, download / latin1 / (latin1 + ".wav"), "\\caf\uFFFD\\caf\uFFFD.wav"},
      {{}, download / "FolderA" / (shiftJis + ".wav"), ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    touch(c.file);
    FakeDetector detector;
    c.args.push_back(c.file.string());
    auto player = os::startProcess(buildProgram("vsl"), c.args);
    ASSERT_TRUE(player && player->valid());
    // A start that fails ends the process: no need to wait out the limit then.
    base::waitFor([&] { return !detector.received().empty() || player->finished(); }, 30s);
    const bool started = !detector.received().empty();
    EXPECT_TRUE(started) << "the player did not start";
    if (!started) {
      if (!player->finished()) player->kill();
      player->wait();
      continue;
    }
    const win::WindowHandle frame = detector.received()[0].wParam;
    if (!c.titleEnd.empty()) {
      std::string title;
      EXPECT_TRUE(base::waitFor(
          [&] {
            auto info = win::findWindowInfo(frame);
            title = info ? info->title : "";
            return title.ends_with(c.titleEnd);
          },
          20s))
          << title;
    }
    win::postMessage(frame, win::WM_CLOSE, 0, 0);
    EXPECT_EQ(player->wait(20s), 0);
    RecentFileList recent;
    recent.Load();
    ASSERT_FALSE(recent.entries().empty());
    EXPECT_EQ(recent.entries()[0], c.file.string());
  }
}

std::vector<std::string> readLines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The player installed in a folder of its own: its program, and beside it the suite's libraries
// less those a case leaves out or replaces.
fs::path installPlayer(const fs::path& at, const std::vector<std::string>& leaveOut,
                       const std::vector<std::pair<std::string, std::string>>& replace) {
  const fs::path built = buildProgram("vsl").parent_path().parent_path();
  fs::create_directories(at / "bin");
  fs::create_directories(at / "lib");
  fs::copy_file(built / "bin" / "vsl", at / "bin" / "vsl");
  for (const auto& e : fs::directory_iterator(built / "lib")) {
    const std::string name = e.path().filename().string();
    if (std::find(leaveOut.begin(), leaveOut.end(), name) == leaveOut.end())
      fs::create_symlink(e.path(), at / "lib" / name);
  }
  for (const auto& [name, from] : replace) fs::create_symlink(built / "lib" / from, at / "lib" / name);
  return at / "bin" / "vsl";
}

TEST_F(StartupTest, AMissingOrIncompleteWavFamilyLibraryIsSaidOnceAndThePlayerStillStarts) {
  ASSERT_TRUE(os::runTool({buildProgram("quenbar-install").string()}, true));
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  struct Case {
    const char* name;
    std::vector<std::string> leaveOut;
    std::vector<std::pair<std::string, std::string>> replace;
    unsigned text;
  } cases[] = {
      // Both recorder libraries missing: only the WAV family's is mentioned.
      {"missing", {"libBKUSB.so", "libKQ70USB.so"}, {}, 61642},
      // A library of that name without the family's functions.
      {"incomplete", {"libBKUSB.so"}, {{"libBKUSB.so", "libKQ70USB.so"}}, 61643},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path at = testing::stateRoot() / "installed" / c.name;
    fs::remove_all(at);
    const fs::path vsl = installPlayer(at, c.leaveOut, c.replace);
    const fs::path log = at / "dialogs.log";
    FakeDetector detector;
    ::setenv("QUENBAR_DIALOG_LOG", log.c_str(), 1);
    auto player = os::startProcess(vsl, {});
    ::unsetenv("QUENBAR_DIALOG_LOG");
    ASSERT_TRUE(player && player->valid());
    const bool started = detector.waitFor(1);
    EXPECT_TRUE(started) << "the player did not start";
    EXPECT_EQ(readLines(log), std::vector<std::string>{"MessageBox: " + playerStrings().load(c.text)});
    if (started) win::postMessage(detector.received()[0].wParam, win::WM_CLOSE, 0, 0);
    const auto exit = player->wait(20s);
    if (!exit) player->kill();
    EXPECT_EQ(exit, 0);
  }
}

// Started for automation the player runs without a window, its class served, until its client lets
// go; or, with no client or one that holds on, until the session's end (SIGTERM, SIGHUP, SIGINT).
TEST_F(StartupTest, StartedForAutomationThePlayerRunsHeadlessUntilItsClientLetsGoOrTheSessionEnds) {
  ASSERT_TRUE(os::runTool({buildProgram("quenbar-install").string()}, true));
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  struct Case {
    const char* name;
    int signal; // 0: the client lets go
  } cases[] = {{"client", 0}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGINT", SIGINT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDetector detector;
    auto player = os::startProcess(buildProgram("vsl"), {"-Embedding"});
    ASSERT_TRUE(player && player->valid());
    std::unique_ptr<os::AutomationClient> client;
    ASSERT_TRUE(base::waitFor([&] { return (client = os::AutomationClient::connect(kPlayerClassId)) != nullptr; }, 30s))
        << "the player's class was never served";
    EXPECT_EQ(playerWindows(), 0u);
    // Does NOT end while its client holds on (a short explicit bound).
    EXPECT_EQ(player->wait(300ms), std::nullopt);
    if (c.signal) {
      ::kill(player->pid(), c.signal);
    } else {
      client.reset();
    }
    const auto exit = player->wait(20s);
    if (!exit) player->kill();
    EXPECT_EQ(exit, 0);
    EXPECT_EQ(os::AutomationClient::connect(kPlayerClassId), nullptr);
    EXPECT_TRUE(detector.received().empty()) << "an automated start announces no player";
  }
}

} // namespace
} // namespace quenbar::player
