// For tests that run the player program itself: its path, its process (killed when a test
// fails with it running), a stand-in detector window that hears the player's frame announce
// itself, and the reading of the dialog log and files the player writes.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/wait_for.h"
#include "platform/os/process.h"
#include "platform/win/message_loop.h"
#include "platform/win/messages.h"
#include "platform/win/post_message.h"
#include "platform/win/window.h"
#include "player/core/settings_profile.h"
#include "proto/detector_messages.h"

namespace quenbar::player::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The test's own folder, emptied, as the player's install, documents and download folder: nothing
// of the user's.
inline void usePlayerFolders(const fs::path& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  ::setenv("XDG_DOCUMENTS_DIR", (folder / "Documents").c_str(), 1);
  profile::writeString("Download\\InstallSetting", "ProgramPath", (folder / "program").string());
  profile::writeString("Download\\InstallSetting", "DownloadPath", folder.string());
}

inline fs::path buildProgram(const char* name) {
  return fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin" / name;
}

inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return base::waitFor(done, limit, 20ms);
}

inline std::vector<std::string> readLines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline bool hasLine(const fs::path& file, const std::string& wanted) {
  for (const auto& line : readLines(file))
    if (line == wanted) return true;
  return false;
}

// Posts `command` to the player's frame again each second until the dialog log holds `line`: the
// player takes a command on its recorder only once it has found the recorder.
inline bool commandUntilLogged(win::WindowHandle frame, unsigned command, const fs::path& log,
                               const std::string& line) {
  using namespace std::chrono_literals;
  return waitFor(
      [&] {
        if (hasLine(log, line)) return true;
        win::postMessage(frame, win::WM_COMMAND, command, 0);
        return waitFor([&] { return hasLine(log, line); }, 1s);
      },
      30s);
}

inline std::vector<std::uint8_t> readBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::uint32_t le32At(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// The player, killed when a failing test leaves it running.
struct Player {
  os::Process process;
  ~Player() {
    if (process.valid() && !process.finished()) {
      process.kill();
      process.wait();
    }
  }
};

// A window titled as the detector: the player announces its frame to it once its start is done.
class FakeDetector {
public:
  FakeDetector() {
    thread_ = std::jthread([this] {
      win::WindowHandle self = win::createWindow(
          [this](win::WindowHandle, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t) -> std::intptr_t {
            if (msg == UM_DETECTOR_PLAYER_READY) ready_ = wParam;
            if (msg == win::WM_CLOSE) win::postQuitMessage(0);
            return 0;
          },
          win::WindowOptions{true, "Detector", "LOOKWELL"});
      window_ = self;
      win::runMessageLoop();
      win::destroyWindow(self);
    });
    waitFor([this] { return window_.load() != win::kNoWindow; }, 10s);
  }
  ~FakeDetector() { win::postMessage(window_, win::WM_CLOSE, 0, 0); }
  // The frame that announced itself last (kNoWindow: none yet).
  win::WindowHandle lastReady() const { return ready_.load(); }
  // The frame of the player with pid, once it has announced itself.
  win::WindowHandle frameOf(pid_t pid) const {
    const win::WindowHandle frame = ready_.load();
    return frame != win::kNoWindow && win::windowProcess(frame) == pid ? frame : win::kNoWindow;
  }

private:
  std::atomic<win::WindowHandle> window_{win::kNoWindow};
  std::atomic<win::WindowHandle> ready_{win::kNoWindow};
  std::jthread thread_;
};

} // namespace quenbar::player::testing
