// The player's reporter of recorder failures: see device_error_report.h.
#include "player/core/device_error_report.h"

#include <cerrno>
#include <cstring>

#include "platform/text/format.h"
#include "platform/text/message_box.h"
#include "platform/win/post_message.h"
#include "player/res/player_strings.h"

namespace {

constexpr unsigned kStringWavLibraryLoadFailed = 61642;
constexpr unsigned kStringWavFunctionsLoadFailed = 61643;

} // namespace

DeviceErrorMessage deviceErrorMessage(int kind, int code) {
  if ((kind == 0 && code == 0) || code == 6 || code == 8 || code == 13 || code == 14) return {0, false, false};
  const bool dss = kind == 1;
  auto pick = [dss](unsigned d, unsigned w) { return dss ? d : w; };
  switch (code) {
  case 3: return {pick(11013, 11014), true, true};
  case 4: return {pick(11017, 11038), true, true};
  case 5: return {pick(11039, 11040), true, false};
  case 7: return {pick(11008, 11041), true, false};
  case 132: return {pick(11046, 11047), true, true};
  case 255: return {pick(11048, 11049), true, true};
  case 256: return {11012, true, false};
  case 257: return {11011, true, false};
  case 258: return {11016, true, false};
  case 259: return {61634, false, false};
  case 260: return {11015, true, false};
  case 261: return {11042, false, false};
  case 0x10FF: return {pick(11050, 11051), true, true};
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
    if (context.osGeneration < 768) {
      if (context.endDeviceBusy) context.endDeviceBusy();
      quenbar::win::sendMessage(context.mainFrame, WM_DEVICECHANGE, 7, 0);
    } else {
      quenbar::win::postMessage(context.mainFrame, WM_DEVICECHANGE, 7, 0);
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
