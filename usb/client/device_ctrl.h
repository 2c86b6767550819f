// The programs' road to the recorders: the device controller CDssDeviceCtrl with one wrapper per
// recorder family (CKQ70USB for the DSS family's KQ70USB, CBKPCUSB for the WAV family's BKUSB),
// both bound by name at run time so a program runs without a family whose library is missing.
// Each wrapper keeps the family's DEVICESTATE and its session mutex, whose existence tells the
// resident detector that the player holds that family's recorders. Nothing here shows a window:
// a wrapper's binding ends in a BindStatus that the program reports.
//
// Threading: wrapper operations are called from the main thread, the poll thread and the transfer,
// delete and recording workers. A family's library calls run one at a time (a wrapper's lock), and
// every DEVICESTATE field and flag is atomic. The poll refuses to run while a session is set or the
// device is busy, and decides so under the family's lock, so a scan never starts between a
// command's check and its call.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/dll/library.h"
#include "platform/sync/named_mutex.h"
#include "platform/win/window_handle.h"
#include "proto/bkusb_records.h"
#include "proto/kq70usb_records.h"
#include "proto/recusb_result.h"

namespace quenbar::usbclient {

// Posted to a family's notify window (both parameters 0) when its session ends.
inline constexpr std::uint32_t UM_DEVICE_SESSION_END = 0x1A10;

// The recorder kinds of the player.
inline constexpr int RECORDER_KIND_DSS = 16;
inline constexpr int RECORDER_KIND_WAV = 17;

// The change codes of a poll: attached, detached, a different recorder; OR the family.
inline constexpr int kDeviceAttached = 1;
inline constexpr int kDeviceDetached = 2;
inline constexpr int kDeviceChanged = 4;
inline constexpr int kFamilyDss = 0x10;
inline constexpr int kFamilyWav = 0x20;

// The player's view of one family's recorder. The flags are atomic because workers and the main
// thread write them; the record is internal to the player, so no fixed layout is kept.
struct DEVICESTATE {
  std::atomic<int> connected{0};
  std::atomic<int> portOpen{0};
  std::atomic<int> session{0};
  std::atomic<quenbar::win::WindowHandle> notifyWindow{0};
  std::atomic<unsigned> lastCount{0};
  // Arrivals the polls saw, never reset: a recorder pulled out and plugged in again between two
  // looks of a window at `connected` still shows there as an arrival.
  std::atomic<unsigned> arrivals{0};
  char deviceId[8] = {}; // the first DeviceInfo of the last scan; written only by the poll
  int reserved = 0;

  void clear(quenbar::win::WindowHandle window);
};

// How binding a family's library ended. Only the WAV family's failures are the user's business:
// the DSS family stays unbound without a word.
enum class BindStatus {
  kBound,
  kLibraryMissing, // the library did not load
  kEntriesMissing, // it loaded, but a required export is missing
};

// What the two wrappers share: the bound library, the enabled flag and the session mutex.
class CRecorderFamily {
public:
  virtual ~CRecorderFamily();
  CRecorderFamily(const CRecorderFamily&) = delete;
  CRecorderFamily& operator=(const CRecorderFamily&) = delete;

  bool IsBound() const { return library_.valid(); }
  BindStatus BindResult() const { return bindStatus_; }
  bool IsEnabled() const { return enabled_.load(); }
  // Cleared while the console session is disconnected.
  void SetEnabled(bool enabled) { enabled_ = enabled; }
  bool HasSessionMutex() const { return sessionMutex_.valid(); }
  const std::string& SessionMutexName() const { return mutexName_; }
  void CreateSessionMutex();
  void CloseSessionMutex();
  void AttachState(DEVICESTATE* state) { state_ = state; }
  DEVICESTATE* State() const { return state_; }
  // Holds the family's library calls (the library is not reentrant for its recorder): a caller
  // that must run several calls without a poll's scan between them holds it across them.
  std::unique_lock<std::recursive_mutex> LockCalls() const { return std::unique_lock(calls_); }

protected:
  // unboundAnswer: what every data call returns while the library is unbound.
  CRecorderFamily(std::string_view familyMutexName, bool globalPrefix, int unboundAnswer);

  // What a data call does to the recorder's session.
  enum class SessionEffect {
    kNone,
    kBeginsOnSuccess, // a listing, an open or a recording start holds the recorder
    kEndsOnFailure,   // the listing's end (or its failure) lets it go
  };
  // Before a data call: the unbound answer, RECUSB_NOT_CONNECTED while the wrapper is disabled,
  // -1 when the call goes ahead. Data calls do not need the session mutex; the port calls and Stop
  // check it themselves.
  int Refuse() const;
  // A data call of either family: refused as above, else the export's result, with its effect on
  // the session.
  template <typename... Params, typename... Args>
  int Call(int (*entry)(Params...), SessionEffect effect, Args... args) {
    if (int r = Refuse(); r >= 0) return r;
    auto calls = LockCalls();
    int r = entry(args...);
    if (effect == SessionEffect::kBeginsOnSuccess && r == RECUSB_OK && state_) state_->session = 1;
    if (effect == SessionEffect::kEndsOnFailure && r != RECUSB_OK) EndSession(true);
    return r;
  }

  using ScanEntry = int (*)(std::uint32_t*, DeviceInfo**);
  using PortEntry = int (*)(std::uintptr_t, int);
  // The poll of either family: its scan export, then the poll rules. The scan closes the library's
  // handles: a port that was open to a recorder that stayed is opened again with openPort, as the
  // last InitUSBPort opened it, so that it stays open across the scan.
  int PollWith(ScanEntry scan, PortEntry openPort, DEVICESTATE* state);
  // Notes the port InitUSBPort opened (or failed to open).
  void NotePort(int result, quenbar::win::WindowHandle window, int index);
  // The poll rules shared by both families, after the scan export returned.
  int ApplyScan(int result, std::uint32_t count, const DeviceInfo* array);
  void EndSession(bool post);

  DEVICESTATE* state_ = nullptr;
  quenbar::win::WindowHandle portWindow_ = quenbar::win::kNoWindow;
  int portIndex_ = 0;
  mutable std::recursive_mutex calls_;
  quenbar::dll::Library library_;
  std::atomic<bool> enabled_{true};
  quenbar::sync::NamedMutex sessionMutex_;
  std::string mutexName_;
  BindStatus bindStatus_ = BindStatus::kLibraryMissing;
  int unboundAnswer_;
};

// The DSS family. Unbound (KQ70USB missing or incomplete), every operation returns 0 (which is no
// RECUSB_* code) and sends nothing; the poll's 0 means no change.
class CKQ70USB : public CRecorderFamily {
public:
  explicit CKQ70USB(bool globalPrefix);
  ~CKQ70USB() override;

  int PollDevice(DEVICESTATE* state);
  int InitUSBPort(quenbar::win::WindowHandle window, int index);
  int CloseUSBPort(int index);
  int GetFileNum(int folder, std::uint32_t* count);
  int GetFileInfoFirst(int folder, DssFileInfo* record);
  int GetFileInfoNext(int folder, DssFileInfo* record);
  int OpenFile(int folder, int number, std::uint32_t chunk, TransferInfo* info);
  int ReadFile(std::uint8_t* buffer, TransferInfo* info, std::uint32_t* bytesRead);
  int DeleteFile(int folder, int number);
  int StartRecording(int mode, int flag);
  int GetRecordingData(std::uint8_t* buffer);
  int Stop();
  int SetPCTime(const RecorderSystemTime* time);

private:
  void Bind();
  struct Entries {
    int (*GetDeviceInfo)(std::uint32_t*, DeviceInfo**);
    int (*InitUSBPortEx)(std::uintptr_t, int);
    int (*CloseUSBPort)(int);
    int (*GetDSSFileInfoFirst)(int, DssFileInfo*);
    int (*GetDSSFileInfoNext)(int, DssFileInfo*);
    int (*GetDSSFileNum)(int, std::uint32_t*);
    int (*StopPH5)();
    int (*OpenPH5File)(int, int, std::uint32_t, TransferInfo*);
    int (*ReadPH5File)(std::uint8_t*, TransferInfo*, std::uint32_t*);
    int (*SetPCTimeToPH5)(const RecorderSystemTime*);
    int (*DeletePH5File)(int, int);
    int (*StartDSSRecording)(int, int);
    int (*GetEncodeData)(std::uint8_t*);
  } fn_ = {};
};

// The WAV family. Unbound (BKUSB missing or incomplete), every operation but the poll returns
// RECUSB_OK and sends nothing, so a caller tells that from success only by IsBound; the poll
// returns 0 (no change).
class CBKPCUSB : public CRecorderFamily {
public:
  explicit CBKPCUSB(bool globalPrefix);
  ~CBKPCUSB() override;

  int PollDevice(DEVICESTATE* state);
  int ConectConfirm();
  int InitUSBPort(quenbar::win::WindowHandle window, int index);
  int CloseUSBPort(int index);
  int GetFileNum(int folder, std::uint32_t* count);
  int GetFileInfoFirst(int folder, VoiceFileInfo* record);
  int GetFileInfoNext(int folder, VoiceFileInfo* record);
  int OpenFile(int folder, int number, std::uint32_t chunk, TransferInfo* info);
  int ReadFile(std::uint8_t* buffer, TransferInfo* info, std::uint32_t* bytesRead);
  int DeleteFile(int folder, int number);
  int StartRecording(int mode, int flag);
  int GetRecordingData(std::uint8_t* buffer);
  int Stop();
  int SetPCTime(const RecorderSystemTime* time);

private:
  void Bind();
  struct Entries {
    int (*TMXConectConfirm)();
    int (*TMXGetDeviceInfo)(std::uint32_t*, DeviceInfo**);
    int (*TMXInitUSBPort)(std::uintptr_t, int);
    int (*TMXCloseUSBPort)(int);
    int (*TMXGetVoiceFileInfoFirst)(int, VoiceFileInfo*);
    int (*TMXGetVoiceFileInfoNext)(int, VoiceFileInfo*);
    int (*TMXGetFileNum)(int, std::uint32_t*); // may be missing
    int (*TMXOpenFile)(int, int, std::uint32_t, TransferInfo*);
    int (*TMXReadFile)(std::uint8_t*, TransferInfo*, std::uint32_t*);
    int (*TMXDeleteFile)(int, int);
    int (*TMXStartRecording)(int, int, int);
    int (*TMXGetRecordingData)(std::uint8_t*);
    int (*TMXStop)();
    int (*TMXSetPCTime)(const RecorderSystemTime*);
  } fn_ = {};
};

// The OS generation codes: Windows 95, Windows 98/ME, NT 3, NT 4, Windows 2000/XP.
inline constexpr int kOsGeneration95 = 256;
inline constexpr int kOsGeneration98 = 512;
inline constexpr int kOsGenerationNt3 = 768;
inline constexpr int kOsGenerationNt4 = 1024;
inline constexpr int kOsGenerationNt5 = 1280;

// The OS codes the player keeps (m_nOsVersion is the generation code).
struct OsCodes {
  int generation;
  int detailed;
};
OsCodes ComputeOsCodes();

class CDssDeviceCtrl {
public:
  CDssDeviceCtrl();
  virtual ~CDssDeviceCtrl();
  CDssDeviceCtrl(const CDssDeviceCtrl&) = delete;
  CDssDeviceCtrl& operator=(const CDssDeviceCtrl&) = delete;

  void ResetDeviceStates(quenbar::win::WindowHandle window);
  void SetNotifyWindow(quenbar::win::WindowHandle window);
  int OnDeviceChange(std::uintptr_t wParam);
  int PollDevices();
  // A poll reports at most one family's change: after a changing poll (`change`), polls again until
  // nothing changes (two recorders that come or go together take two changing polls and a quiet
  // one), at most kMaxSettlingPolls in all. Returns the changes of all the polls.
  int SettleDevices(int change);
  static constexpr int kMaxSettlingPolls = 4;
  int PollDssDevice();
  int PollWavDevice();
  // Matches of the top-level windows whose trimmed, upper-cased title begins with `text`; the
  // last match goes to *window. `self` (the caller's main window) is skipped.
  static int FindWindowByTitle(std::string_view text, quenbar::win::WindowHandle* window,
                               quenbar::win::WindowHandle self = quenbar::win::kNoWindow);

  void SetDeviceBusy(bool busy) { m_bDeviceBusy = busy; }
  bool IsDeviceBusy() const { return m_bDeviceBusy.load(); }
  bool IsPollDeferred() const { return m_bPollDeferred.load(); }
  int OsGeneration() const { return m_nOsGeneration; }
  int OsDetailed() const { return m_nOsDetailed; }

  CKQ70USB& Dss() { return m_dss; }
  CBKPCUSB& Wav() { return m_wav; }
  DEVICESTATE& DssState() { return m_dssState; }
  DEVICESTATE& WavState() { return m_wavState; }

private:
  bool Blocked() const;

  std::atomic<bool> m_bPollDeferred{false};
  int m_nOsGeneration;
  int m_nOsDetailed;
  CKQ70USB m_dss;
  CBKPCUSB m_wav;
  std::atomic<bool> m_bDeviceBusy{false};
  DEVICESTATE m_dssState;
  DEVICESTATE m_wavState;
};

} // namespace quenbar::usbclient
