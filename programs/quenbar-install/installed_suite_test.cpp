// The suite as a user gets it: installed into a temporary DESTDIR and run from there, with the
// build tree's programs off the PATH. The installed detector and devhost (started as its user
// service starts it, on the simulated recorders), a recorder plugged in, the installed player
// started by the detector, the transfer writing WAV files, and F1 opening the installed help page.
// The player runs on a virtual X server, so its help goes to the desktop's handler (xdg-open,
// here a stand-in that notes what it was asked to open).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/base/state_root.h"
#include "platform/base/wait_for.h"
#include "platform/keys/key.h"
#include "platform/os/process.h"
#include "platform/win/messages.h"
#include "platform/win/post_message.h"
#include "platform/win/window_directory.h"
#include "proto/detector_messages.h"
#include "proto/shared_names.h"

namespace quenbar::install {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return base::waitFor(done, limit, 50ms);
}

std::string contents(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool hasLine(const fs::path& file, const std::string& wanted) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (line == wanted) return true;
  return false;
}

bool onPath(const char* tool) {
  return os::runTool({"sh", "-c", std::string("command -v ") + tool});
}

// A started program that a failing test does not leave running.
struct Running {
  os::Process process;
  ~Running() { stop(); }
  void stop() {
    if (process.valid() && !process.finished()) {
      ::kill(process.pid(), SIGTERM);
      if (!process.wait(10s)) {
        process.kill();
        process.wait();
      }
    }
  }
};

std::vector<win::WindowInfo> windowsOf(const char* windowClass) {
  return win::findWindowsByClass(windowClass);
}

// Files below `folder` named *.wav (any case) with more than a header.
std::vector<fs::path> wavFiles(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string ext = it->path().extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".wav" && it->is_regular_file(ec) && it->file_size(ec) > 44) found.push_back(it->path());
  }
  return found;
}

// The words of the unit's ExecStart line.
std::vector<std::string> execStart(const fs::path& unit) {
  std::ifstream in(unit);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("ExecStart=", 0) != 0) continue;
    std::istringstream words(line.substr(10));
    std::vector<std::string> result;
    for (std::string w; words >> w;) result.push_back(w);
    return result;
  }
  return {};
}

class InstalledSuite : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool", "readelf"})
      if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed";
    root = std::getenv("QUENBAR_ROOT");
    dest = root / "dest";
    prefix = dest / "usr";
    ::setenv("DESTDIR", dest.c_str(), 1);
    const bool installed = os::runTool({QUENBAR_CMAKE, "--install", QUENBAR_BUILD_DIR, "--prefix", "/usr"}, true);
    ::unsetenv("DESTDIR");
    ASSERT_TRUE(installed) << "cmake --install failed";
    // Only the installed programs and the system's own: the build tree's folders are gone from the
    // PATH, and the stand-in for the desktop's handler of documents comes first.
    tools = root / "tools";
    fs::create_directories(tools);
    opened = root / "opened.log";
    std::ofstream(tools / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
    fs::permissions(tools / "xdg-open", fs::perms::owner_all);
    ::setenv("PATH", (tools.string() + ":" + (prefix / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  }

  fs::path root, dest, prefix, tools, opened;
};

TEST_F(InstalledSuite, TheTreeStandsAloneWithValidEntries) {
  for (const char* program : {"vsl", "vossdel", "lookwell", "devhost", "fendrix", "fendrix-install", "quenbar-install"})
    EXPECT_TRUE(os::isLaunchableProgram(prefix / "bin" / program)) << program;
  const fs::path lib = prefix / "lib/quenbar";
  for (const char* file : {"libTMXUSB.so", "libBKUSB.so", "libKQ70USB.so", "libZelAPI.so", "libwav_recorder_sim.so",
                           "VSL.exe", "VSL.manifest"})
    EXPECT_TRUE(fs::exists(lib / file)) << file;
  EXPECT_EQ(fs::canonical(lib / "VSL.exe"), fs::canonical(prefix / "bin/vsl"));
  for (const char* file : {"help/VSL.html", "help/Lookwell2.html", "recorders.usbids"})
    EXPECT_TRUE(fs::is_regular_file(prefix / "share/quenbar" / file)) << file;

  // Every program and library finds the suite's libraries relative to itself only.
  const fs::path runpaths = root / "runpaths.txt";
  for (const auto& e : fs::recursive_directory_iterator(dest)) {
    if (!e.is_regular_file() || e.is_symlink()) continue;
    const std::string name = e.path().filename().string();
    const bool elf = e.path().parent_path() == prefix / "bin" || name.ends_with(".so");
    if (!elf) continue;
    fs::remove(runpaths);
    ASSERT_TRUE(os::runTool({"sh", "-c", "readelf -d \"$0\" | grep -E 'RUNPATH|RPATH' > \"$1\" || true",
                             e.path().string(), runpaths.string()}));
    const std::string text = contents(runpaths);
    EXPECT_EQ(text.find(QUENBAR_BUILD_DIR), std::string::npos) << e.path() << ": " << text;
    EXPECT_EQ(text.find(QUENBAR_SOURCE_DIR), std::string::npos) << e.path() << ": " << text;
    if (!text.empty()) {
      EXPECT_NE(text.find("$ORIGIN"), std::string::npos) << e.path() << ": " << text;
    }
  }
  // The entries name the installed programs, nothing of the trees they were built from.
  const fs::path entries[] = {prefix / "share/applications/vossdel.desktop",
                              dest / "etc/xdg/autostart/lookwell.desktop",
                              prefix / "lib/systemd/user/quenbar-devhost.service"};
  for (const fs::path& entry : entries) {
    const std::string text = contents(entry);
    EXPECT_NE(text.find("/usr/bin/"), std::string::npos) << entry;
    EXPECT_EQ(text.find(QUENBAR_BUILD_DIR), std::string::npos) << entry;
  }
  if (onPath("desktop-file-validate")) {
    for (const fs::path& entry : {entries[0], entries[1]})
      EXPECT_TRUE(os::runTool({"desktop-file-validate", entry.string()}, true)) << entry;
  }
  EXPECT_TRUE(fs::is_symlink(prefix / "lib/systemd/user/default.target.wants/quenbar-devhost.service"));
  EXPECT_TRUE(fs::exists(prefix / "share/icons/hicolor/scalable/apps/vossdel.svg"));
}

TEST_F(InstalledSuite, APluggedRecorderBecomesWavFilesAndF1OpensTheInstalledHelp) {
  // A virtual X server of the test's own.
  Running xserver;
  std::string display;
  for (int n = 70 + ::getpid() % 400;; ++n) {
    if (fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
    display = ":" + std::to_string(n);
    break;
  }
  auto x = os::startProcess("/usr/bin/Xvfb", {display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
  ASSERT_TRUE(x);
  xserver.process = std::move(*x);
  ::setenv("DISPLAY", display.c_str(), 1);
  ASSERT_TRUE(waitFor([] { return os::runTool({"xdotool", "getmouselocation"}); }, 30s)) << "no X server";
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);

  // The user's side: documents in the test's folder, the automatic transfer switched on, the
  // player's prompt for it accepted.
  const fs::path documents = root / "Documents";
  fs::create_directories(documents);
  ::setenv("XDG_DOCUMENTS_DIR", documents.c_str(), 1);
  {
    keys::Key key;
    ASSERT_EQ(
        keys::createKey(keys::Hive::CurrentUser, "Software\\Quenbar\\Vossdel\\Download", keys::Access::Write, key),
        keys::kErrorSuccess);
    ASSERT_EQ(key.setDword("Auto", 1), keys::kErrorSuccess);
  }
  const fs::path dialogs = root / "dialogs.log";
  ::setenv("QUENBAR_DIALOG_LOG", dialogs.c_str(), 1);
  ::setenv("QUENBAR_DIALOG_ACCEPT", "1049", 1);

  // The detector, as the session starts it; its first start writes the installation keys.
  Running detector;
  auto d = os::startProcess(prefix / "bin/lookwell", {});
  ASSERT_TRUE(d);
  detector.process = std::move(*d);
  ASSERT_TRUE(waitFor([] { return !windowsOf(proto::kDetectorWindowClass).empty(); }, 30s)) << "no detector";

  // devhost as the user service starts it, on the simulated recorders in place of real ones.
  std::vector<std::string> command = execStart(prefix / "lib/systemd/user/quenbar-devhost.service");
  ASSERT_EQ(command.size(), 2u);
  ASSERT_EQ(command[0], "/usr/bin/devhost");
  ASSERT_EQ(command[1], "--usb");
  const fs::path hostLog = root / "devhost.log";
  Running host;
  auto h = os::startProcess(prefix / "bin/devhost", {"--simulate-default", "--no-speech", "--log=" + hostLog.string()});
  ASSERT_TRUE(h);
  host.process = std::move(*h);
  ASSERT_TRUE(waitFor([&] { return contents(hostLog).find("ready") != std::string::npos; }, 30s));

  // Plugged in (again, should the detector have taken the first arrival for a recorder already
  // there) until the detector starts the player.
  bool started = false;
  for (int round = 0; round < 3 && !started; ++round) {
    if (round > 0) {
      ::kill(host.process.pid(), SIGUSR2);
      std::this_thread::sleep_for(500ms);
      ::kill(host.process.pid(), SIGUSR1);
    }
    started = waitFor([] { return !windowsOf(proto::kPlayerWindowClass).empty(); }, 20s);
  }
  ASSERT_TRUE(started) << "the detector started no player; devhost: " << contents(hostLog);
  const win::WindowInfo player = windowsOf(proto::kPlayerWindowClass).back();
  std::error_code ec;
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(player.pid) + "/exe", ec), fs::canonical(prefix / "bin/vsl"));

  // The prompt is accepted and the transfer writes the recordings as WAV files.
  ASSERT_TRUE(waitFor([&] { return hasLine(dialogs, "1049"); }, 60s)) << "no prompt; dialogs: " << contents(dialogs);
  const fs::path message = documents / "Vossdel" / "Message";
  ASSERT_TRUE(waitFor([&] { return !wavFiles(message).empty(); }, 120s)) << "dialogs: " << contents(dialogs);
  const fs::path first = wavFiles(message).front();
  EXPECT_EQ(contents(first).substr(0, 4), "RIFF") << first;

  // F1 in the player's window opens its help page in the installed tree. (The opener appends its
  // line: the file is there before the line is.)
  ASSERT_TRUE(waitFor(
      [&] {
        return os::runTool({"sh", "-c",
                            "w=$(xdotool search --onlyvisible --name '^Vossdel' | head -n 1) && [ -n \"$w\" ] && "
                            "xdotool windowfocus --sync \"$w\" key F1"}) &&
               waitFor([&] { return contents(opened).find('\n') != std::string::npos; }, 3s);
      },
      60s))
      << "F1 opened nothing; dialogs: " << contents(dialogs);
  const std::string url = contents(opened);
  const std::string page = (prefix / "share/quenbar/help/VSL.html").string();
  EXPECT_NE(url.find(page), std::string::npos) << url;
  EXPECT_TRUE(fs::is_regular_file(page));

  win::postMessage(player.handle, win::WM_CLOSE, 0, 0);
  EXPECT_TRUE(waitFor([] { return windowsOf(proto::kPlayerWindowClass).empty(); }, 30s));
  win::postMessage(windowsOf(proto::kDetectorWindowClass).back().handle, UM_DETECTOR_CLOSE, 0, 0);
  EXPECT_EQ(detector.process.wait(20s), 0);
  host.stop();
  ::unsetenv("QUENBAR_DIALOG_LOG");
  ::unsetenv("QUENBAR_DIALOG_ACCEPT");
}

} // namespace
} // namespace quenbar::install
