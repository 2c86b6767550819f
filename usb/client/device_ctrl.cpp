// The recorder device controller and its two family wrappers: see device_ctrl.h.
#include "usb/client/device_ctrl.h"

#include <algorithm>
#include <cstring>

#include "platform/base/ascii.h"
#include "platform/os/version.h"
#include "platform/win/messages.h"
#include "platform/win/post_message.h"
#include "platform/win/window_directory.h"
#include "proto/shared_names.h"

namespace quenbar::usbclient {
namespace {

// Window titles are cut to this many characters before trimming and comparing, so only their first
// 1024 can ever match.
constexpr std::size_t kTitleLimit = 1024;

// Resolves the export `name` into `entry` and reports whether it was found; a miss leaves `entry`
// null, which is how GetFileNum later tells that TMXGetFileNum is absent.
template <typename Fn> bool bindEntry(const quenbar::dll::Library& library, const char* name, Fn& entry) {
  entry = library.function<Fn>(name);
  return entry != nullptr;
}

// Compares at most the 8 bytes of a device identifier and stops early at a zero byte, so
// identifiers equal up to their first zero count as equal.
bool idsEqual(const char* a, const char* b) {
  return strncmp(a, b, 8) == 0;
}

} // namespace

// Resets a family's record for a new notify window; arrivals is left alone, so its count keeps
// growing across resets.
void DEVICESTATE::clear(quenbar::win::WindowHandle window) {
  connected = 0;
  portOpen = 0;
  session = 0;
  notifyWindow = window;
  lastCount = 0;
  std::memset(deviceId, 0, sizeof deviceId);
  reserved = 0;
}

// ---- shared wrapper --------------------------------------------------------------------------

CRecorderFamily::CRecorderFamily(std::string_view familyMutexName, bool globalPrefix, int unboundAnswer)
    : mutexName_((globalPrefix ? "Global\\" : "") + std::string(familyMutexName)), unboundAnswer_(unboundAnswer) {}

// Any value of zero or more refuses the call, which every caller tests with r >= 0. The family's
// unbound answer (0 for the DSS family, RECUSB_OK for the WAV family) is checked before the
// disabled answer.
int CRecorderFamily::Refuse() const {
  if (!IsBound()) return unboundAnswer_;
  if (!IsEnabled()) return RECUSB_NOT_CONNECTED;
  return -1;
}

CRecorderFamily::~CRecorderFamily() {
  CloseSessionMutex();
}

// A second call keeps the handle already held, so creating twice is harmless.
void CRecorderFamily::CreateSessionMutex() {
  if (sessionMutex_.valid()) return;
  // Never waited on: the name's existence is the signal to the detector.
  sessionMutex_ = quenbar::sync::NamedMutex::create(mutexName_, false);
}

void CRecorderFamily::CloseSessionMutex() {
  sessionMutex_.close();
}

// Clears the session flag, which unblocks the poll, and posts UM_DEVICE_SESSION_END only when
// asked and a notify window is set; the window is read once so the check and the post use the same
// value.
void CRecorderFamily::EndSession(bool post) {
  if (!state_) return;
  state_->session = 0;
  quenbar::win::WindowHandle window = state_->notifyWindow;
  if (post && window) quenbar::win::postMessage(window, UM_DEVICE_SESSION_END, 0, 0);
}

// Remembers how the port was opened so PollWith can reopen it the same way after a scan; a failed
// open clears portOpen as well.
void CRecorderFamily::NotePort(int result, quenbar::win::WindowHandle window, int index) {
  portWindow_ = window;
  portIndex_ = index;
  if (state_) state_->portOpen = result == RECUSB_OK;
}

// Without a library, an enabled wrapper, the session mutex, a state or a scan export, the poll
// reports no change and leaves the state untouched. The call lock is held across the scan and the
// reopen, so no command runs between them.
int CRecorderFamily::PollWith(ScanEntry scan, PortEntry openPort, DEVICESTATE* state) {
  if (!IsBound() || !IsEnabled() || !HasSessionMutex() || !state || !scan) return 0;
  auto calls = LockCalls();
  state_ = state;
  // Read before the scan, because ApplyScan may clear portOpen.
  const bool wasOpen = state->portOpen != 0;
  std::uint32_t count = 0;
  DeviceInfo* array = nullptr;
  int result = scan(&count, &array);
  // A scan closes every handle of the library, the open port's among them; the port of a recorder
  // that stayed opens again, so that the next command finds it open.
  const int change = ApplyScan(result, count, array);
  // The port reopens only when the scan succeeded with no change and a recorder still present; a
  // change, a failed scan or a failed reopen leaves portOpen at 0. Example: port open, scan OK
  // with count 1 and the same identifier gives change 0, so openPort(portWindow_, portIndex_) runs
  // and its result decides portOpen.
  const bool stayed = result == RECUSB_OK && change == 0 && state->connected && count > 0;
  state->portOpen = wasOpen && stayed && openPort && openPort(portWindow_, portIndex_) == RECUSB_OK;
  return change;
}

// Turns one scan result into a change code while updating the state. Only the first DeviceInfo is
// looked at, and of it only the 8-byte identifier.
int CRecorderFamily::ApplyScan(int result, std::uint32_t count, const DeviceInfo* array) {
  DEVICESTATE& s = *state_;
  bool idChanged = false;
  // The identifier is taken from any scan that returned an array, even a failing one.
  if (array && !idsEqual(array[0].id, s.deviceId)) {
    std::memcpy(s.deviceId, array[0].id, sizeof s.deviceId);
    idChanged = true;
  }
  auto detach = [&] {
    // Everything the recorder held goes with it, so a re-plug starts afresh.
    s.connected = 0;
    s.portOpen = 0;
    s.session = 0;
    s.lastCount = 0;
    std::memset(s.deviceId, 0, sizeof s.deviceId);
    return kDeviceDetached;
  };
  // Taken before lastCount is updated below, so the detach test sees the count of the previous
  // scan.
  const unsigned previousCount = s.lastCount;
  int change = 0;
  if (result == RECUSB_OK) {
    // Example: connected with lastCount 1, the scan succeeds with count 0 and no array. lastCount
    // becomes 0 and the identifier is cleared; then previousCount 1 with count 0 takes the detach
    // branch and returns kDeviceDetached.
    if (count != s.lastCount || idChanged) {
      s.lastCount = count;
      if (array)
        std::memcpy(s.deviceId, array[0].id, sizeof s.deviceId);
      else
        std::memset(s.deviceId, 0, sizeof s.deviceId);
    }
    // An arrival wins over an identifier change. A count change that keeps a recorder and its
    // identifier, such as 2 to 1, reports nothing.
    if (!s.connected) {
      s.connected = 1;
      ++s.arrivals;
      change = kDeviceAttached;
    } else if (previousCount > 0 && count == 0) {
      change = detach();
    } else if (idChanged) {
      change = kDeviceChanged;
    }
  } else if (result == RECUSB_NO_RESPONSE || result == RECUSB_COMM_ERROR || result == RECUSB_NOT_CONNECTED) {
    if (s.connected && previousCount == 1) change = detach();
  }
  return change;
}

// ---- DSS family ------------------------------------------------------------------------------

CKQ70USB::CKQ70USB(bool globalPrefix) : CRecorderFamily(quenbar::proto::kSessionMutexKq70, globalPrefix, 0) {
  // The session mutex is created even when binding failed; the port calls and Stop still return 0
  // then, because they test IsBound first.
  Bind();
  CreateSessionMutex();
}

CKQ70USB::~CKQ70USB() = default;

void CKQ70USB::Bind() {
  quenbar::dll::Library library = quenbar::dll::Library::load("KQ70USB.DLL");
  if (!library.valid()) {
    bindStatus_ = BindStatus::kLibraryMissing;
    return;
  }
  Entries e{};
  // The && chain stops at the first missing export, so the later entries stay null.
  bool all =
      bindEntry(library, "GetDeviceInfo", e.GetDeviceInfo) && bindEntry(library, "InitUSBPortEx", e.InitUSBPortEx) &&
      bindEntry(library, "CloseUSBPort", e.CloseUSBPort) &&
      bindEntry(library, "GetDSSFileInfoFirst", e.GetDSSFileInfoFirst) &&
      bindEntry(library, "GetDSSFileInfoNext", e.GetDSSFileInfoNext) &&
      bindEntry(library, "GetDSSFileNum", e.GetDSSFileNum) && bindEntry(library, "StopPH5", e.StopPH5) &&
      bindEntry(library, "OpenPH5File", e.OpenPH5File) && bindEntry(library, "ReadPH5File", e.ReadPH5File) &&
      bindEntry(library, "SetPCTimeToPH5", e.SetPCTimeToPH5) && bindEntry(library, "DeletePH5File", e.DeletePH5File) &&
      bindEntry(library, "StartDSSRecording", e.StartDSSRecording) &&
      bindEntry(library, "GetEncodeData", e.GetEncodeData);
  if (!all) {
    bindStatus_ = BindStatus::kEntriesMissing;
    return;
  }
  // The table and the library are kept only when every required export was found; otherwise
  // library_ stays invalid and IsBound stays false.
  fn_ = e;
  library_ = std::move(library);
  bindStatus_ = BindStatus::kBound;
}

int CKQ70USB::PollDevice(DEVICESTATE* state) {
  return PollWith(fn_.GetDeviceInfo, fn_.InitUSBPortEx, state);
}

int CKQ70USB::InitUSBPort(quenbar::win::WindowHandle window, int index) {
  // Unbound or without the session mutex gives 0; only after that is the disabled case checked,
  // which gives RECUSB_NOT_CONNECTED.
  if (!IsBound() || !HasSessionMutex()) return 0;
  if (!IsEnabled()) return RECUSB_NOT_CONNECTED;
  auto calls = LockCalls();
  int r = fn_.InitUSBPortEx(window, index);
  NotePort(r, window, index);
  return r;
}

// A disabled wrapper still closes, and portOpen is cleared whatever the export returns.
int CKQ70USB::CloseUSBPort(int index) {
  if (!IsBound() || !HasSessionMutex()) return 0;
  auto calls = LockCalls();
  int r = fn_.CloseUSBPort(index);
  if (state_) state_->portOpen = 0;
  return r;
}

int CKQ70USB::GetFileNum(int folder, std::uint32_t* count) {
  return Call(fn_.GetDSSFileNum, SessionEffect::kNone, folder, count);
}

// A successful first listing call holds the recorder; the listing ends when GetFileInfoNext fails,
// which ends the session and posts the end message.
int CKQ70USB::GetFileInfoFirst(int folder, DssFileInfo* record) {
  return Call(fn_.GetDSSFileInfoFirst, SessionEffect::kBeginsOnSuccess, folder, record);
}

int CKQ70USB::GetFileInfoNext(int folder, DssFileInfo* record) {
  return Call(fn_.GetDSSFileInfoNext, SessionEffect::kEndsOnFailure, folder, record);
}

int CKQ70USB::OpenFile(int folder, int number, std::uint32_t chunk, TransferInfo* info) {
  return Call(fn_.OpenPH5File, SessionEffect::kBeginsOnSuccess, folder, number, chunk, info);
}

int CKQ70USB::ReadFile(std::uint8_t* buffer, TransferInfo* info, std::uint32_t* bytesRead) {
  return Call(fn_.ReadPH5File, SessionEffect::kNone, buffer, info, bytesRead);
}

int CKQ70USB::DeleteFile(int folder, int number) {
  return Call(fn_.DeletePH5File, SessionEffect::kNone, folder, number);
}

int CKQ70USB::StartRecording(int mode, int flag) {
  return Call(fn_.StartDSSRecording, SessionEffect::kBeginsOnSuccess, mode, flag);
}

int CKQ70USB::GetRecordingData(std::uint8_t* buffer) {
  return Call(fn_.GetEncodeData, SessionEffect::kNone, buffer);
}

// Without a session nothing is sent and RECUSB_OK is returned. Otherwise the session ends and the
// message is posted whatever StopPH5 returned, both under the call lock so no scan falls between
// them.
int CKQ70USB::Stop() {
  if (!IsBound() || !HasSessionMutex()) return 0;
  auto calls = LockCalls();
  if (!state_ || !state_->session) return RECUSB_OK;
  int r = fn_.StopPH5();
  EndSession(true);
  return r;
}

int CKQ70USB::SetPCTime(const RecorderSystemTime* time) {
  return Call(fn_.SetPCTimeToPH5, SessionEffect::kNone, time);
}

// ---- WAV family ------------------------------------------------------------------------------

CBKPCUSB::CBKPCUSB(bool globalPrefix) : CRecorderFamily(quenbar::proto::kSessionMutexBkpc, globalPrefix, RECUSB_OK) {
  Bind();
  CreateSessionMutex();
}

CBKPCUSB::~CBKPCUSB() = default;

void CBKPCUSB::Bind() {
  quenbar::dll::Library library = quenbar::dll::Library::load("BKUSB.DLL");
  if (!library.valid()) {
    bindStatus_ = BindStatus::kLibraryMissing;
    return;
  }
  Entries e{};
  bool all = bindEntry(library, "TMXConectConfirm", e.TMXConectConfirm) &&
             bindEntry(library, "TMXGetDeviceInfo", e.TMXGetDeviceInfo) &&
             bindEntry(library, "TMXInitUSBPort", e.TMXInitUSBPort) &&
             bindEntry(library, "TMXCloseUSBPort", e.TMXCloseUSBPort) &&
             bindEntry(library, "TMXGetVoiceFileInfoFirst", e.TMXGetVoiceFileInfoFirst) &&
             bindEntry(library, "TMXGetVoiceFileInfoNext", e.TMXGetVoiceFileInfoNext) &&
             bindEntry(library, "TMXOpenFile", e.TMXOpenFile) && bindEntry(library, "TMXReadFile", e.TMXReadFile) &&
             bindEntry(library, "TMXDeleteFile", e.TMXDeleteFile) &&
             bindEntry(library, "TMXStartRecording", e.TMXStartRecording) &&
             bindEntry(library, "TMXGetRecordingData", e.TMXGetRecordingData) &&
             bindEntry(library, "TMXStop", e.TMXStop) && bindEntry(library, "TMXSetPCTime", e.TMXSetPCTime);
  // Bound after the required chain and outside it, so its absence neither fails binding nor
  // changes bindStatus_.
  bindEntry(library, "TMXGetFileNum", e.TMXGetFileNum); // optional
  if (!all) {
    bindStatus_ = BindStatus::kEntriesMissing;
    return;
  }
  fn_ = e;
  library_ = std::move(library);
  bindStatus_ = BindStatus::kBound;
}

int CBKPCUSB::PollDevice(DEVICESTATE* state) {
  return PollWith(fn_.TMXGetDeviceInfo, fn_.TMXInitUSBPort, state);
}

int CBKPCUSB::ConectConfirm() {
  // Unbound, disabled or without the session mutex counts as confirmed, so PollDevices then keeps
  // the port as open without a scan.
  if (!IsBound() || !IsEnabled() || !HasSessionMutex()) return RECUSB_OK;
  auto calls = LockCalls();
  return fn_.TMXConectConfirm();
}

int CBKPCUSB::InitUSBPort(quenbar::win::WindowHandle window, int index) {
  if (!IsBound() || !HasSessionMutex()) return RECUSB_OK;
  if (!IsEnabled()) return RECUSB_NOT_CONNECTED;
  auto calls = LockCalls();
  int r = fn_.TMXInitUSBPort(window, index);
  NotePort(r, window, index);
  return r;
}

// Unlike the DSS family, closing needs only the library, not the session mutex.
int CBKPCUSB::CloseUSBPort(int index) {
  if (!IsBound()) return RECUSB_OK;
  auto calls = LockCalls();
  int r = fn_.TMXCloseUSBPort(index);
  if (state_) state_->portOpen = 0;
  return r;
}

int CBKPCUSB::GetFileNum(int folder, std::uint32_t* count) {
  // Refused like any data call before the optional export is even looked at.
  if (int r = Refuse(); r >= 0) return r;
  if (!fn_.TMXGetFileNum) {
    // A library without the count: the listing counts for the caller.
    if (count) *count = 0;
    return RECUSB_OK;
  }
  auto calls = LockCalls();
  return fn_.TMXGetFileNum(folder, count);
}

int CBKPCUSB::GetFileInfoFirst(int folder, VoiceFileInfo* record) {
  return Call(fn_.TMXGetVoiceFileInfoFirst, SessionEffect::kBeginsOnSuccess, folder, record);
}

int CBKPCUSB::GetFileInfoNext(int folder, VoiceFileInfo* record) {
  return Call(fn_.TMXGetVoiceFileInfoNext, SessionEffect::kEndsOnFailure, folder, record);
}

int CBKPCUSB::OpenFile(int folder, int number, std::uint32_t chunk, TransferInfo* info) {
  return Call(fn_.TMXOpenFile, SessionEffect::kBeginsOnSuccess, folder, number, chunk, info);
}

int CBKPCUSB::ReadFile(std::uint8_t* buffer, TransferInfo* info, std::uint32_t* bytesRead) {
  return Call(fn_.TMXReadFile, SessionEffect::kNone, buffer, info, bytesRead);
}

int CBKPCUSB::DeleteFile(int folder, int number) {
  return Call(fn_.TMXDeleteFile, SessionEffect::kNone, folder, number);
}

int CBKPCUSB::StartRecording(int mode, int flag) {
  // The export takes the flag first and the mode second, with mode 3 sent as 1 and a third
  // argument of 0. Example: StartRecording(3, 5) calls TMXStartRecording(5, 1, 0).
  return Call(fn_.TMXStartRecording, SessionEffect::kBeginsOnSuccess, flag, mode == 3 ? 1 : mode, 0);
}

int CBKPCUSB::GetRecordingData(std::uint8_t* buffer) {
  return Call(fn_.TMXGetRecordingData, SessionEffect::kNone, buffer);
}

int CBKPCUSB::Stop() {
  // Needs only the library; the session rules are the same as in the DSS family's Stop.
  if (!IsBound()) return RECUSB_OK;
  auto calls = LockCalls();
  if (!state_ || !state_->session) return RECUSB_OK;
  int r = fn_.TMXStop();
  EndSession(true);
  return r;
}

int CBKPCUSB::SetPCTime(const RecorderSystemTime* time) {
  return Call(fn_.TMXSetPCTime, SessionEffect::kNone, time);
}

// ---- controller ------------------------------------------------------------------------------

OsCodes ComputeOsCodes() {
  using quenbar::os::PlatformId;
  // Maps the version profile to a generation code and a detailed code. Example: NT 4 with
  // servicePack "Service Pack 3" gives {1024, 1027}.
  const auto& v = quenbar::os::versionProfile();
  const int minor = static_cast<int>(v.minor);
  // Only the low 16 bits of the build number are compared below.
  const unsigned build = v.build & 0xFFFF;
  switch (v.platformId) {
  case PlatformId::Win32s: return {0, 0};
  case PlatformId::Windows:
    // Version 4.0 gives the 95 generation, with its detailed code chosen by the exact build. Every
    // other version of this platform counts as the 98 generation, split by build thresholds.
    if (v.major == 4 && v.minor == 0) return {kOsGeneration95, build == 1111 ? 257 : build == 1212 ? 258 : 256};
    if (build >= 3000) return {kOsGeneration98, 592};
    if (build >= 1999) return {kOsGeneration98, 513};
    return {kOsGeneration98, 512};
  case PlatformId::WindowsNT:
    // The minor version is ORed into the low byte: 3.51 gives 0x300 | 51 = 819, and 5.1 below
    // gives 0x501 = 1281.
    if (v.major == 3) return {kOsGenerationNt3, 0x300 | minor};
    if (v.major == 4) {
      // Only the exact strings "Service Pack 1" to "Service Pack 6" raise the code; any other text
      // leaves it at 1024.
      for (int sp = 1; sp <= 6; ++sp)
        if (v.servicePack == "Service Pack " + std::to_string(sp)) return {kOsGenerationNt4, 1024 + sp};
      return {kOsGenerationNt4, 1024};
    }
    if (v.major == 5) return {kOsGenerationNt5, 0x500 | minor};
    // NT versions above 5 get {0, 0}, like Win32s; only a platform outside the switch gets {-1,
    // -1}.
    return {0, 0};
  }
  return {-1, -1};
}

namespace {

bool globalMutexNames() {
  const auto& v = quenbar::os::versionProfile();
  return v.platformId == quenbar::os::PlatformId::WindowsNT && v.major == 5;
}

} // namespace

// Both wrappers bind their libraries and create their session mutexes here, with the same prefix
// choice.
CDssDeviceCtrl::CDssDeviceCtrl()
    : m_nOsGeneration(ComputeOsCodes().generation), m_nOsDetailed(ComputeOsCodes().detailed), m_dss(globalMutexNames()),
      m_wav(globalMutexNames()) {}

CDssDeviceCtrl::~CDssDeviceCtrl() = default;

// The states are attached before they are cleared, so the wrappers already point at them; only the
// DSS family is polled here.
void CDssDeviceCtrl::ResetDeviceStates(quenbar::win::WindowHandle window) {
  m_dss.AttachState(&m_dssState);
  m_wav.AttachState(&m_wavState);
  m_dssState.clear(window);
  m_wavState.clear(window);
  PollDssDevice();
}

// Only the DSS family's notify window changes; the WAV family keeps the one set by
// ResetDeviceStates.
void CDssDeviceCtrl::SetNotifyWindow(quenbar::win::WindowHandle window) {
  m_dssState.notifyWindow = window;
}

// A busy flag or an open session of either family blocks polling.
bool CDssDeviceCtrl::Blocked() const {
  return m_bDeviceBusy || m_dssState.session || m_wavState.session;
}

// A blocked change is remembered in m_bPollDeferred, readable through IsPollDeferred. An unblocked
// one clears that flag and polls only for DBT_DEVNODES_CHANGED; other events return 0.
int CDssDeviceCtrl::OnDeviceChange(std::uintptr_t wParam) {
  if (Blocked()) {
    m_bPollDeferred = true;
    return 0;
  }
  m_bPollDeferred = false;
  return wParam == quenbar::win::DBT_DEVNODES_CHANGED ? PollDevices() : 0;
}

int CDssDeviceCtrl::PollDevices() {
  if (Blocked()) return 0;
  // A poll runs off the window thread and may wait long on a recorder that stopped answering. It
  // holds each family's calls while it decides and scans, so a command that took the recorders
  // meanwhile either runs after the scan or is seen here before it: a scan never closes the port
  // under a command.
  auto takenMeanwhile = [this] {
    // Checked under each lock and again after ConectConfirm, because the busy flag is set without
    // any lock and the confirm may wait long.
    if (!Blocked()) return false;
    m_bPollDeferred = true;
    return true;
  };
  int change = 0;
  {
    auto calls = m_wav.LockCalls();
    if (takenMeanwhile()) return 0;
    // A closed WAV port is simply rescanned. An open one is checked with ConectConfirm, which is
    // skipped while a session holds the recorder; a failed confirm drops the port and rescans.
    if (!m_wavState.portOpen) {
      change = PollWavDevice();
    } else if (int confirm = m_wavState.session ? RECUSB_OK : m_wav.ConectConfirm(); confirm != RECUSB_OK) {
      if (takenMeanwhile()) return 0;
      m_wavState.portOpen = 0;
      change = PollWavDevice();
      // The open port's device is gone (the system refused the handle), yet the scan finds a
      // recorder: it was pulled out and plugged in again before this poll.
      if (confirm == RECUSB_WIN32_ERROR && change == 0 && m_wavState.connected) {
        ++m_wavState.arrivals;
        change = kDeviceAttached;
      }
    }
  }
  // A WAV change returns at once and leaves the DSS family unpolled until the next call; the WAV
  // lock is released before the DSS lock is taken. Example: a WAV detach gives kDeviceDetached |
  // kFamilyWav = 0x22.
  if (change) return change | kFamilyWav;
  auto calls = m_dss.LockCalls();
  if (takenMeanwhile()) return 0;
  change = PollDssDevice();
  return change ? change | kFamilyDss : 0;
}

// The given change counts as the first poll, so at most kMaxSettlingPolls - 1 (3) more polls run,
// stopping at the first that reports 0. Example: 0x21, then a poll giving 0x11, then 0, returns
// 0x31.
int CDssDeviceCtrl::SettleDevices(int change) {
  int all = change;
  for (int i = 1; change != 0 && i < kMaxSettlingPolls; ++i) {
    change = PollDevices();
    all |= change;
  }
  return all;
}

// Attaches the state before polling so that the port calls and Stop also see it; PollWith attaches
// it again itself.
int CDssDeviceCtrl::PollDssDevice() {
  m_dss.AttachState(&m_dssState);
  return m_dss.PollDevice(&m_dssState);
}

int CDssDeviceCtrl::PollWavDevice() {
  m_wav.AttachState(&m_wavState);
  return m_wav.PollDevice(&m_wavState);
}

// `text` is compared as given, so it matches only if it is already upper case with no leading
// blanks; an empty text matches every window. *window is left unchanged when nothing matches.
int CDssDeviceCtrl::FindWindowByTitle(std::string_view text, quenbar::win::WindowHandle* window,
                                      quenbar::win::WindowHandle self) {
  int matches = 0;
  for (const auto& info : quenbar::win::enumerateWindows()) {
    if (info.handle == quenbar::win::kNoWindow || info.handle == self) continue;
    // The cut comes before trimming, so blanks beyond the limit never count.
    std::string title = info.title.substr(0, std::min(info.title.size(), kTitleLimit));
    auto blank = [](unsigned char c) { return c == ' ' || c == '\t'; };
    while (!title.empty() && blank(title.back())) title.pop_back();
    std::size_t start = 0;
    while (start < title.size() && blank(title[start])) ++start;
    title.erase(0, start);
    for (char& c : title) c = quenbar::base::asciiUpper(c);
    // A title shorter than `text` compares unequal, so it never matches.
    if (title.compare(0, text.size(), text) == 0) {
      ++matches;
      if (window) *window = info.handle;
    }
  }
  return matches;
}

} // namespace quenbar::usbclient
