// For the detector's end-to-end tests and benchmark: the detector's logic behind a real window of
// the platform (class "Detector", title "Lookwell") on the calling thread, so programs of other
// processes find it, post to it and get its answers; and a folder of outside applications, each a
// link to the simulated application program under the file name the rows start.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "lookwell/core/app_fields.h"
#include "lookwell/core/device_manager.h"
#include "lookwell/core/frame_messages.h"
#include "platform/base/wait_for.h"
#include "platform/win/message_loop.h"
#include "platform/win/post_message.h"
#include "platform/win/timers.h"
#include "platform/win/window.h"
#include "platform/win/window_directory.h"
#include "proto/shared_names.h"

namespace quenbar::lookwell::testing {

class DetectorHarness final : public FrameHost {
public:
  explicit DetectorHarness(DetectorServices services = {}) {
    window_ = win::createWindow(
        [this](win::WindowHandle, std::uint32_t m, std::uintptr_t w, std::intptr_t l) -> std::intptr_t {
          std::intptr_t result = 0;
          if (frame) frame->Handle(m, w, l, &result);
          return result;
        },
        {true, proto::kDetectorWindowClass, proto::kDetectorWindowTitle});
    devices = std::make_unique<DeviceManager>(app, flags, std::move(services));
    frame = std::make_unique<FrameMessages>(*this, *devices, flags);
  }
  ~DetectorHarness() override {
    frame.reset();
    win::destroyWindow(window_);
  }

  win::WindowHandle Window() const override { return window_; }
  void SetTimer(std::uintptr_t id, unsigned ms) override { win::setTimer(window_, id, ms); }
  void KillTimer(std::uintptr_t id) override { win::killTimer(window_, id); }
  void PostToSelf(std::uint32_t m, std::uintptr_t w, std::intptr_t l) override { win::postMessage(window_, m, w, l); }
  void SetTitle(std::string_view title) override { win::setWindowTitle(window_, title); }
  void SendClose() override {}

  // Handles messages until `done` holds or the time passes; true when it held.
  bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = base::kWaitLimit) {
    return base::waitFor(done, limit, [] {
      win::Message m;
      if (win::getMessageFor(m, std::chrono::milliseconds(20))) win::dispatchMessage(m);
    });
  }

  AppFields app;
  FrameFlags flags;
  std::unique_ptr<DeviceManager> devices;
  std::unique_ptr<FrameMessages> frame;

private:
  win::WindowHandle window_ = win::kNoWindow;
};

// The simulated application program, built beside the tests (benchmarks look in the tests' folder).
inline std::filesystem::path outsideAppProgram() {
  std::error_code ec;
  std::filesystem::path here = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  if (std::filesystem::exists(here / "sim_outside_app", ec)) return here / "sim_outside_app";
  return here.parent_path() / "tests" / "sim_outside_app";
}

// `folder`/`name` as a link to the simulated application program.
inline std::filesystem::path installOutsideApp(const std::filesystem::path& folder, const std::string& name) {
  std::filesystem::create_directories(folder);
  std::filesystem::path link = folder / name;
  std::error_code ec;
  std::filesystem::remove(link, ec);
  std::filesystem::create_symlink(outsideAppProgram(), link);
  return link;
}

} // namespace quenbar::lookwell::testing
