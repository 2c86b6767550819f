// The player's reporter of recorder failures: see device_error_report.h.
#include "player/core/device_error_report.h"

#include "platform/text/format.h"
#include "platform/text/message_box.h"
#include "platform/win/messages.h"
#include "platform/win/post_message.h"
#include "player/res/player_string_ids.h"
#include "player/res/player_strings.h"
#include "proto/recusb_result.h"

namespace quenbar::player {

namespace {

constexpr unsigned kStringWavLibraryLoadFailed = IDS_WAV_LIBRARY_MISSING;
constexpr unsigned kStringWavFunctionsLoadFailed = IDS_WAV_LIBRARY_ENTRY_MISSING;

} // namespace

// Codes that mean nothing found or data ready give string 0 and no poll for every family, as does
// kind 0 with code 0.
DeviceErrorMessage deviceErrorMessage(int kind, int code) {
  if ((kind == 0 && code == 0) || code == RECUSB_NO_FILE || code == RECUSB_END_OF_LIST || code == RECUSB_NO_DATA ||
      code == RECUSB_DATA_READY)
    return {0, false, false};
  // Only kErrorSourceDss picks the DSS text; the WAV source, kind 0 and any other source get the
  // WAV text.
  const bool dss = kind == kErrorSourceDss;
  auto pick = [dss](unsigned d, unsigned w) { return dss ? d : w; };
  // Each result holds the string id, whether the model name is inserted, and whether a device poll
  // follows.
  switch (code) {
  case RECUSB_NO_RESPONSE: return {pick(IDS_DSS_NO_ANSWER, IDS_WAV_NO_ANSWER), true, true};
  case RECUSB_COMM_ERROR: return {pick(IDS_DSS_COMMUNICATION_ERROR, IDS_WAV_COMMUNICATION_ERROR), true, true};
  case RECUSB_BATTERY_EMPTY: return {pick(IDS_DSS_BATTERY_EMPTY, IDS_WAV_BATTERY_EMPTY), true, false};
  case RECUSB_NOT_CONNECTED: return {pick(IDS_DSS_NOT_CONNECTED, IDS_WAV_NOT_CONNECTED), true, false};
  case RECUSB_CLOSE_FAILED: return {pick(IDS_DSS_CLOSE_FAILED, IDS_WAV_CLOSE_FAILED), true, true};
  case RECUSB_GENERAL_ERROR: return {pick(IDS_DSS_EXCEPTION, IDS_WAV_EXCEPTION), true, true};
  // Card and recorder-device codes use one string for both families, and the two device-error
  // codes take no model name.
  case RECUSB_NO_CARD: return {IDS_NO_CARD, true, false};
  case RECUSB_CARD_INVALID: return {IDS_CARD_INVALID, true, false};
  case RECUSB_WRITE_PROTECTED: return {IDS_CARD_WRITE_PROTECTED, true, false};
  case RECUSB_DEVICE_ERROR_259: return {IDS_RECORDER_CARD_ACCESS_ERROR, false, false};
  case RECUSB_CARD_FULL: return {IDS_CARD_FULL, true, false};
  case RECUSB_DEVICE_ERROR_261: return {IDS_RECORDER_DEVICE_ERROR, false, false};
  case RECUSB_WIN32_ERROR: return {pick(IDS_DSS_UNEXPECTED_ERROR, IDS_WAV_UNEXPECTED_ERROR), true, true};
  // Any unlisted code reads as cannot-connect for the family, with a model name and no poll.
  default: return {pick(IDS_DSS_CANNOT_CONNECT, IDS_WAV_CANNOT_CONNECT), true, false};
  }
}

std::string ReportDeviceError(int kind, int code, const char* text, const DeviceErrorContext& context) {
  DeviceErrorMessage m = deviceErrorMessage(kind, code);
  // A silent code returns here, so it neither shows a box nor asks for a poll.
  if (m.stringId == 0) return "";
  std::string pattern = playerStrings().load(m.stringId);
  std::string shown;
  if (text) {
    // A given text replaces the model name even for strings without insertModel, and it is
    // inserted literally; an empty loaded pattern shows nothing, but the poll below still happens.
    shown = pattern.empty() ? "" : quenbar::text::substitute(pattern, text);
  } else if (m.insertModel) {
    // The recorder of the family that failed, whichever else is connected: after one recorder
    // was unplugged the other one did not fail.
    std::string model = "Tremmick";
    // With no recorder connected the default name stays; otherwise the failing family's own model
    // is named, with a fixed fallback when its string is empty, even when only the other family is
    // connected.
    if (!context.wavConnected && !context.dssConnected)
      ;
    else if (kind == kErrorSourceDss)
      model = context.dssModel.empty() ? "KQ-70" : context.dssModel;
    else
      model = context.wavModel.empty() ? "BK" : context.wavModel;
    shown = quenbar::text::substitute(pattern, model);
  } else {
    shown = pattern;
  }
  // An empty text opens no box.
  if (!shown.empty()) quenbar::text::showMessageBox(shown, context.caption, quenbar::text::kMbIconWarning);
  if (m.pollAfterwards && context.mainFrame) {
    // Before the NT3 generation the frame first ends its busy state and then the message is sent,
    // so it is handled before this returns; newer systems post it and return at once.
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

std::string reportWavBinding(quenbar::usbclient::BindStatus status) {
  using quenbar::usbclient::BindStatus;
  if (status == BindStatus::kBound) return "";
  // Any unbound status other than a missing library gets the functions string.
  std::string shown = playerStrings().load(status == BindStatus::kLibraryMissing ? kStringWavLibraryLoadFailed
                                                                                 : kStringWavFunctionsLoadFailed);
  // Uses the error icon and an empty caption, unlike the warnings above, which use the context's
  // caption.
  quenbar::text::showMessageBox(shown, "", quenbar::text::kMbIconError);
  return shown;
}

} // namespace quenbar::player
