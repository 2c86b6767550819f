// The player's one reporter of recorder failures: it turns a family's result code into the
// user's message and, after link failures, asks the main frame for a new device poll. The
// application object's ReportDeviceError forwards here with what it knows of the recorders.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/win/window_handle.h"
#include "usb/client/device_ctrl.h"

namespace quenbar::player {

// The families' sources of the (source, code) pairs the engines report; the code is a RECUSB_*
// value.
inline constexpr int kErrorSourceNone = 0;
inline constexpr int kErrorSourceDss = 1;
inline constexpr int kErrorSourceWav = 2;
inline constexpr int kErrorSourceDisk = 4096; // with code 1: the disk is too full
inline constexpr int kErrorSourceFile = 4097; // a file could not be written; the code is the errno

// The string and the follow-up a code gets (string 0: nothing is shown).
struct DeviceErrorMessage {
  unsigned stringId;
  bool insertModel;
  bool pollAfterwards;
};
DeviceErrorMessage deviceErrorMessage(int kind, int code);

struct DeviceErrorContext {
  bool wavConnected = false;
  bool dssConnected = false;
  std::string wavModel; // m_strWavModel
  std::string dssModel; // m_strDssModel
  int osGeneration = usbclient::kOsGenerationNt5;
  quenbar::win::WindowHandle mainFrame = quenbar::win::kNoWindow;
  std::function<void()> endDeviceBusy; // the frame hands the recorders back, for systems before NT
  std::string caption;
};

// Shows the message for (kind, code) through the message-box runner (exclamation icon); `text`
// (may be null) takes the model name's place. Returns the text shown, "" when none.
std::string ReportDeviceError(int kind, int code, const char* text, const DeviceErrorContext& context);

// The WAV family's library did not bind (the DSS family stays unbound without a word): the error
// box that says whether the library or its functions failed to load. Returns the text shown, ""
// when the library is bound.
std::string reportWavBinding(quenbar::usbclient::BindStatus status);

} // namespace quenbar::player
