// The player itself at its descriptor limit, lowered on the running process (soft and hard alike):
// a transfer from the simulated WAV-family recorder that devhost serves fails with a message that
// says why, and the player goes on: offscreen, and on an X server, where every window's paint
// buffer costs a descriptor.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "platform/base/state_root.h"
#include "player/core/settings_profile.h"
#include "player/res/command_ids.h"
#include "player/windows/virtual_display_testing.h"
#include "programs/vsl/player_process_testing.h"
#include "sim/devhost_testing/tmx_client.h"

namespace quenbar::player {
namespace {

using namespace testing;

// The lowest descriptor number the process has free: a limit there leaves it none.
int lowestFreeDescriptor(pid_t pid) {
  std::vector<bool> used;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const int fd = std::stoi(e.path().filename().string());
    if (fd >= static_cast<int>(used.size())) used.resize(fd + 1);
    used[fd] = true;
  }
  int fd = 0;
  while (fd < static_cast<int>(used.size()) && used[fd]) ++fd;
  return fd;
}

bool setDescriptorLimit(pid_t pid, rlim_t limit) {
  const rlimit l{limit, limit};
  return ::prlimit(pid, RLIMIT_NOFILE, &l, nullptr) == 0;
}

std::vector<fs::path> wavFiles(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->path().extension() == ".wav") found.push_back(it->path());
  return found;
}

std::size_t linesStartingWith(const fs::path& file, const std::string& prefix) {
  std::size_t n = 0;
  for (const auto& line : readLines(file)) n += line.rfind(prefix, 0) == 0;
  return n;
}

// Holds the player at its limit: not one descriptor free, or `spare` above its lowest free one. A
// descriptor it held for a moment when its table was read would leave one more free once closed,
// so the limit is set again until a read after it finds the lowest free descriptor where it was.
bool holdAtTheLimit(pid_t pid, int spare = 0) {
  return waitFor(
      [&] {
        const int lowest = lowestFreeDescriptor(pid);
        if (!setDescriptorLimit(pid, static_cast<rlim_t>(lowest + spare))) return false;
        std::this_thread::sleep_for(50ms);
        return lowestFreeDescriptor(pid) >= lowest;
      },
      20s);
}

// A WAV file written to its end: its RIFF size is the file's, and its chunks, a data chunk among
// them, end where the file does.
bool wholeWave(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return std::uint64_t{v};
  };
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return false;
  if (u32(4) + 8 != bytes.size()) return false;
  bool data = false;
  std::uint64_t at = 12;
  while (at + 8 <= bytes.size()) {
    data |= bytes.compare(at, 4, "data") == 0;
    at += 8 + u32(at + 4) + (u32(at + 4) & 1);
  }
  return data && at == bytes.size();
}

// A transfer of all folders at the limit and what follows it: the player, devhost and the dialog
// log, set up alike for the offscreen and the X server's runs.
class AtTheLimit {
public:
  explicit AtTheLimit(const char* shown) {
    download_ = base::lastingDir() / "descriptor-limit";
    fs::remove_all(download_);
    fs::create_directories(download_);
    ::setenv("XDG_DOCUMENTS_DIR", (download_ / "Documents").c_str(), 1);
    profile::writeString("Download\\InstallSetting", "ProgramPath", (download_ / "program").string());
    profile::writeString("Download\\InstallSetting", "DownloadPath", (download_ / "Message").string());
    log_ = download_ / "dialogs.log";
    ::setenv("QUENBAR_DIALOG_LOG", log_.c_str(), 1);
    if (shown) ::setenv("QUENBAR_DIALOG_SHOW", shown, 1);
  }
  ~AtTheLimit() {
    ::unsetenv("QUENBAR_DIALOG_LOG");
    ::unsetenv("QUENBAR_DIALOG_SHOW");
    ::unsetenv("XDG_DOCUMENTS_DIR");
  }

  // devhost, the player, and the recorder in the player's hands.
  void start() {
    host_.emplace(std::vector<std::string>{"--simulate-wav", "--no-speech",
                                           "--log=" + (base::lastingDir() / "devhost.log").string()});
    ASSERT_TRUE(host_->waitUntilServing({"\\\\.\\TMX0"}));
    auto process = os::startProcess(buildProgram("vsl"), {});
    ASSERT_TRUE(process.has_value());
    player_.process = std::move(*process);
    ASSERT_TRUE(waitFor([&] { return detector_.frameOf(pid()) != win::kNoWindow; }, 20s));
    frame_ = detector_.frameOf(pid());
    // The player has the recorder once its recording command opens the dialog (answered at once).
    ASSERT_TRUE(commandUntilLogged(frame_, cmd::kDirectRecording, log_, "1182")) << "the player never had the recorder";
  }

  pid_t pid() const { return player_.process.pid(); }
  win::WindowHandle frame() const { return frame_; }
  const fs::path& log() const { return log_; }
  const fs::path& download() const { return download_; }
  os::Process& process() { return player_.process; }
  int stopHost() { return host_->stop(); }

  // What the dialog log holds, and how the player ended if it did: for failure messages.
  std::string state() {
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(download_ / "Message", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file())
        files.push_back(it->path().filename().string() + " " + std::to_string(it->file_size()));
    return ::testing::PrintToString(readLines(log_)) + ", files " + ::testing::PrintToString(files) +
           (player_.process.finished() ? " (the player ended: " + std::to_string(player_.process.wait()) + ")" : "");
  }

  // The transfer's failure and why (on the box's second line), and no recording on the PC.
  void expectTheTransferSaidWhy() {
    std::string box;
    for (const std::string& line : readLines(log_))
      if (line.rfind("MessageBox: ", 0) == 0) box = line;
    EXPECT_TRUE(hasLine(log_, "1020")) << "no transfer started";
    const std::string failed = "MessageBox: 転送中にエラーが発生しました。\\n";
    EXPECT_EQ(box.substr(0, failed.size()), failed) << box;
    EXPECT_GT(box.size(), failed.size()) << box;
    EXPECT_EQ(box.find("録音"), std::string::npos) << "a transfer's box speaks of a recording: " << box;
    EXPECT_TRUE(wavFiles(download_ / "Message").empty());
  }

private:
  fs::path download_, log_;
  std::optional<devhost::testing::DevhostProcess> host_;
  FakeDetector detector_;
  Player player_;
  win::WindowHandle frame_ = win::kNoWindow;
};

TEST(PlayerDescriptorLimit, ATransferAtTheLimitFailsWithAMessageAndThePlayerGoesOn) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  AtTheLimit limit(nullptr);
  ASSERT_NO_FATAL_FAILURE(limit.start());

  ASSERT_TRUE(holdAtTheLimit(limit.pid()));
  win::postMessage(limit.frame(), win::WM_COMMAND, cmd::kTransferAll, 0);
  ASSERT_TRUE(waitFor([&] { return linesStartingWith(limit.log(), "MessageBox: ") > 0; }, 30s))
      << "the transfer ended without a word; dialogs: " << limit.state();
  limit.expectTheTransferSaidWhy();

  // The player goes on: it still answers, and ends as it should.
  win::postMessage(limit.frame(), win::WM_COMMAND, cmd::kAppAbout, 0);
  EXPECT_TRUE(waitFor([&] { return hasLine(limit.log(), "100"); }, 20s)) << "the About box never came";
  win::postMessage(limit.frame(), win::WM_CLOSE, 0, 0);
  EXPECT_EQ(limit.process().wait(30s), 0);
  EXPECT_EQ(limit.stopHost(), 0);
}

// The visible windows of the process with pid on the X server, by their X ids.
std::vector<std::string> visibleWindows(pid_t pid) {
  std::vector<std::string> ids;
  const fs::path out = base::lastingDir() / "xdotool.out";
  if (!os::runTool({"sh", "-c", "xdotool search --onlyvisible --pid " + std::to_string(pid) + " >" + out.string()}))
    return ids;
  return readLines(out);
}

// A visible window of the player's that is neither in `known` (the windows shown before) nor in
// `seen`: what just opened. Empty when none shows within `limit` or the player ends.
std::string newWindowOf(AtTheLimit& player, const std::vector<std::string>& known, const std::vector<std::string>& seen,
                        std::chrono::milliseconds limit) {
  std::string found;
  waitFor(
      [&] {
        for (const std::string& w : visibleWindows(player.pid()))
          if (std::find(known.begin(), known.end(), w) == known.end() &&
              std::find(seen.begin(), seen.end(), w) == seen.end())
            found = w;
        return !found.empty() || player.process().finished();
      },
      limit);
  return found;
}

// With QUENBAR_SCREENSHOT_DIR set, the screen as it is, for a look at what painted.
void screenshot(const std::string& name) {
  if (const char* dir = std::getenv("QUENBAR_SCREENSHOT_DIR"); dir && *dir)
    os::runTool({"import", "-window", "root", (fs::path(dir) / name).string()});
}

// Answers `window` with its default button through the X server's keyboard until the dialog log
// holds `ended` (a press before the window takes the focus is lost).
bool answerWithReturn(const std::string& window, const fs::path& log, const std::string& ended) {
  return waitFor(
      [&] {
        if (hasLine(log, ended)) return true;
        os::runTool({"xdotool", "windowfocus", "--sync", window, "key", "--clearmodifiers", "Return"});
        return waitFor([&] { return hasLine(log, ended); }, 2s);
      },
      30s);
}

// On an X server, a window made at the limit needs a descriptor for its paint buffer, and a missing
// one ends the display connection and the player with it: the box that says why the transfer
// failed, the Help menu and the About dialog opened from it at the limit all show, the box and the
// dialog take their answer, and the player ends with exit 0 at a session end.
TEST(PlayerDescriptorLimit, OnAnXServerTheBoxAndADialogAtTheLimitShowAndTheSessionEndsCleanly) {
  if (!VirtualDisplay::instance().ready()) GTEST_SKIP() << "no virtual X server (Xvfb and xdotool)";
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  AtTheLimit limit("MessageBox,100");
  ASSERT_NO_FATAL_FAILURE(limit.start());
  std::vector<std::string> before;
  ASSERT_TRUE(waitFor([&] { return !(before = visibleWindows(limit.pid())).empty(); }, 20s)) << "no frame shows";

  auto newWindow = [&](const std::vector<std::string>& seen, std::chrono::milliseconds limitTime) {
    return newWindowOf(limit, before, seen, limitTime);
  };

  ASSERT_TRUE(holdAtTheLimit(limit.pid()));
  win::postMessage(limit.frame(), win::WM_COMMAND, cmd::kTransferAll, 0);
  ASSERT_TRUE(
      waitFor([&] { return linesStartingWith(limit.log(), "MessageBox: ") > 0 || limit.process().finished(); }, 30s))
      << "the transfer ended without a word; dialogs: " << limit.state();
  ASSERT_FALSE(limit.process().finished()) << "the player ended; dialogs: " << limit.state();
  limit.expectTheTransferSaidWhy();
  const std::string box = newWindow({}, 20s);
  ASSERT_FALSE(box.empty()) << "the box never showed; dialogs: " << limit.state();
  screenshot("descriptor-limit-box.png");
  ASSERT_TRUE(answerWithReturn(box, limit.log(), "MessageBox ended"))
      << "the box took no answer; dialogs: " << limit.state();

  // Still at the limit: Help > About through the X server's keyboard. The menu shows, then the
  // dialog, which takes its answer.
  ASSERT_TRUE(holdAtTheLimit(limit.pid()));
  std::string menu;
  ASSERT_TRUE(waitFor(
      [&] {
        os::runTool({"xdotool", "windowfocus", "--sync", before.front(), "key", "--clearmodifiers", "alt+h"});
        return !(menu = newWindow({}, 2s)).empty() || limit.process().finished();
      },
      30s));
  ASSERT_FALSE(menu.empty()) << "the Help menu never showed; dialogs: " << limit.state();
  screenshot("descriptor-limit-menu.png");
  ASSERT_TRUE(waitFor(
      [&] {
        os::runTool({"xdotool", "key", "a"});
        return waitFor([&] { return hasLine(limit.log(), "100") || limit.process().finished(); }, 2s);
      },
      30s))
      << "the About dialog never opened; dialogs: " << limit.state();
  const std::string about = newWindow({menu}, 20s);
  ASSERT_FALSE(about.empty()) << "the About dialog never showed; dialogs: " << limit.state();
  screenshot("descriptor-limit-about.png");
  ASSERT_TRUE(answerWithReturn(about, limit.log(), "100 ended"))
      << "the About dialog took no answer; dialogs: " << limit.state();
  ::kill(limit.pid(), SIGTERM);
  EXPECT_EQ(limit.process().wait(30s), 0) << limit.state();
  EXPECT_EQ(limit.stopHost(), 0);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

// A few descriptors spare rather than none: on an X server the display takes a descriptor of its
// own whenever a window's paint buffer is made, while the transfer opens its files beside it. At
// each number of descriptors spare, in several runs, the transfer either ends with every recording
// on the PC or with the box that says why (answered through the display); no file on the PC is cut
// short, the About dialog opens and takes its answer, and a session end ends the player with exit 0.
TEST(PlayerDescriptorLimit, OnAnXServerWithFewDescriptorsSpareATransferEndsOrSaysWhyAndTheSessionEndsCleanly) {
  if (!VirtualDisplay::instance().ready()) GTEST_SKIP() << "no virtual X server (Xvfb and xdotool)";
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  constexpr std::size_t kRecordings = 4; // what the simulated recorder holds in its folders
  for (const int spare : {0, 1, 2, 3}) {
    for (int run = 1; run <= 3; ++run) {
      SCOPED_TRACE(std::to_string(spare) + " spare, run " + std::to_string(run));
      AtTheLimit limit("MessageBox,100");
      ASSERT_NO_FATAL_FAILURE(limit.start());
      std::vector<std::string> windows;
      ASSERT_TRUE(waitFor([&] { return !(windows = visibleWindows(limit.pid())).empty(); }, 20s)) << "no frame shows";
      auto waves = [&] { return wavFiles(limit.download() / "Message"); };
      auto newWindow = [&](const std::vector<std::string>& seen) { return newWindowOf(limit, windows, seen, 20s); };

      ASSERT_TRUE(holdAtTheLimit(limit.pid(), spare));
      win::postMessage(limit.frame(), win::WM_COMMAND, cmd::kTransferAll, 0);
      ASSERT_TRUE(waitFor([&] { return hasLine(limit.log(), "1020 ended") || limit.process().finished(); }, 60s))
          << "the transfer never ended; dialogs: " << limit.state();
      // After the transfer: the box that says why, or every recording on the PC.
      ASSERT_TRUE(waitFor(
          [&] {
            return linesStartingWith(limit.log(), "MessageBox: ") > 0 || waves().size() == kRecordings ||
                   limit.process().finished();
          },
          30s))
          << "the transfer ended without a word; dialogs: " << limit.state();
      ASSERT_FALSE(limit.process().finished()) << "the player ended; dialogs: " << limit.state();
      std::string box;
      if (linesStartingWith(limit.log(), "MessageBox: ") > 0) {
        box = newWindow({});
        ASSERT_FALSE(box.empty()) << "the box never showed; dialogs: " << limit.state();
        ASSERT_TRUE(answerWithReturn(box, limit.log(), "MessageBox ended"))
            << "the box took no answer; dialogs: " << limit.state();
      }
      for (const fs::path& file : waves()) EXPECT_TRUE(wholeWave(file)) << file << " is cut short";

      win::postMessage(limit.frame(), win::WM_COMMAND, cmd::kAppAbout, 0);
      ASSERT_TRUE(waitFor([&] { return hasLine(limit.log(), "100") || limit.process().finished(); }, 20s))
          << "the About dialog never opened; dialogs: " << limit.state();
      const std::string about = newWindow({box});
      ASSERT_FALSE(about.empty()) << "the About dialog never showed; dialogs: " << limit.state();
      ASSERT_TRUE(answerWithReturn(about, limit.log(), "100 ended"))
          << "the About dialog took no answer; dialogs: " << limit.state();
      ::kill(limit.pid(), SIGTERM);
      EXPECT_EQ(limit.process().wait(30s), 0) << limit.state();
      EXPECT_EQ(limit.stopHost(), 0);
    }
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

} // namespace
} // namespace quenbar::player
