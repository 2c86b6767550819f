// The player's reporter of recorder failures: see device_error_report.h.
#include "player/core/device_error_report.h"

#include <cerrno>
#include <cstring>

#include "platform/text/format.h"
#include "platform/text/message_box.h"
#include "platform/win/messages.h"
#include "platform/win/post_message.h"
#include "player/res/player_strings.h"
#include "proto/recusb_result.h"

namespace quenbar::player {

namespace {

constexpr unsigned kStringWavLibraryLoadFailed = 61642;
constexpr unsigned kStringWavFunctionsLoadFailed = 61643;

} // namespace

DeviceErrorMessage deviceErrorMessage(int kind, int code) {
  if ((kind == 0 && code == 0) || code == RECUSB_NO_FILE || code == RECUSB_END_OF_LIST || code == RECUSB_NO_DATA ||
      code == RECUSB_DATA_READY)
    return {0, false, false};
  const bool dss = kind == kErrorSourceDss;
  auto pick = [dss](unsigned d, unsigned w) { return dss ? d : w; };
  switch (code) {
  case RECUSB_NO_RESPONSE: return {pick(11013, 11014), true, true};
  case RECUSB_COMM_ERROR: return {pick(11017, 11038), true, true};
  case RECUSB_BATTERY_EMPTY: return {pick(11039, 11040), true, false};
  case RECUSB_NOT_CONNECTED: return {pick(11008, 11041), true, false};
  case RECUSB_CLOSE_FAILED: return {pick(11046, 11047), true, true};
  case RECUSB_GENERAL_ERROR: return {pick(11048, 11049), true, true};
  case RECUSB_NO_CARD: return {11012, true, false};
  case RECUSB_CARD_INVALID: return {11011, true, false};
  case RECUSB_WRITE_PROTECTED: return {11016, true, false};
  case RECUSB_DEVICE_ERROR_259: return {61634, false, false};
  case RECUSB_CARD_FULL: return {11015, true, false};
  case RECUSB_DEVICE_ERROR_261: return {11042, false, false};
  case RECUSB_WIN32_ERROR: return {pick(11050, 11051), true, true};
  default: return {pick(11009, 11010), true, false};
  }
}

std::string ReportDeviceError(int kind, int code, const char* text, const DeviceErrorContext& context) {
  DeviceErrorMessage m = deviceErrorMessage(kind, code);
  if (m.stringId == 0) return "";
  std::string pattern = playerStrings().load(m.stringId);
  std::string shown;
  if (text) {
    shown = pattern.empty() ? "" : quenbar::text::substitute(pattern, text);
  } else if (m.insertModel) {
    std::string model = "Tremmick";
    if (context.wavConnected)
      model = context.wavModel.empty() ? "BK" : context.wavModel;
    else if (context.dssConnected)
      model = context.dssModel.empty() ? "KQ-70" : context.dssModel;
    shown = quenbar::text::substitute(pattern, model);
  } else {
    shown = pattern;
  }
  if (!shown.empty()) quenbar::text::showMessageBox(shown, context.caption, quenbar::text::kMbIconWarning);
  if (m.pollAfterwards && context.mainFrame) {
    if (context.osGeneration < usbclient::kOsGenerationNt3) {
      if (context.endDeviceBusy) context.endDeviceBusy();
      quenbar::win::sendMessage(context.mainFrame, quenbar::win::WM_DEVICECHANGE, quenbar::win::DBT_DEVNODES_CHANGED,
                                0);
    } else {
      quenbar::win::postMessage(context.mainFrame, quenbar::win::WM_DEVICECHANGE, quenbar::win::DBT_DEVNODES_CHANGED,
                                0);
    }
  }
  return shown;
}

std::string ReportWavBinding(quenbar::usbclient::BindStatus status) {
  using quenbar::usbclient::BindStatus;
  if (status == BindStatus::kBound) return "";
  std::string shown = playerStrings().load(status == BindStatus::kLibraryMissing ? kStringWavLibraryLoadFailed
                                                                                 : kStringWavFunctionsLoadFailed);
  quenbar::text::showMessageBox(shown, "", quenbar::text::kMbIconError);
  return shown;
}

void ShowLastError() {
  quenbar::text::showMessageBox(std::strerror(errno), "", quenbar::text::kMbIconInformation);
}

} // namespace quenbar::player
