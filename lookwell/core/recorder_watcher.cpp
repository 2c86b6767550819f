// The recorder-family watchers: binding, the session mutex protocol and the poll rules.
#include "lookwell/core/recorder_watcher.h"

#include <cstring>
#include <thread>

#include "lookwell/core/detector_strings.h"
#include "platform/dll/library.h"
#include "platform/text/message_box.h"
#include "proto/recusb_result.h"
#include "proto/shared_names.h"

namespace quenbar::lookwell {
namespace {

// Only the PH250 query uses this status: it is turned into RECUSB_NOT_CONNECTED, so the shared
// rules treat it as a removal.
constexpr int kStatusRemoved133 = 133;
// The pause before the PH250 watcher's single retry. It is taken through the environment's sleep,
// so tests can record it instead of waiting.
constexpr std::chrono::milliseconds kPh250Retry{3000};

// The production library. Each call of the default factory makes a new one, so every watcher loads
// and frees its own handle.
class DllLibrary final : public WatcherLibrary {
public:
  bool load(std::string_view moduleName) override {
    library_ = dll::Library::load(moduleName);
    return library_.valid();
  }
  void* symbol(const char* name) override { return library_.symbol(name); }
  void free() override { library_.free(); }

private:
  dll::Library library_;
};

// The text of a model code: at most 8 bytes, up to the first NUL.
std::string_view modelText(const char* code) {
  std::size_t length = 0;
  while (length < 8 && code[length] != '\0') ++length;
  return {code, length};
}

// Zeroes all 16 bytes before copying. A null records pointer therefore leaves an empty code, and
// no byte of the previous code survives past the copied id.
void storeModel(WatcherState& state, const DeviceInfo* records) {
  std::memset(state.modelCode, 0, sizeof state.modelCode);
  if (records) std::memcpy(state.modelCode, records[0].id, sizeof records[0].id);
}

void showBindMessage(unsigned id) {
  text::showMessageBox(DetectorString(id), "Lookwell", text::kMbOk | text::kMbIconError);
}

// A model change is seen only when the answer carries records and its first id differs from the
// stored code within 8 bytes. A null-records answer never counts as a change.
int applyDeviceInfo(WatcherState& state, const DeviceInfoAnswer& answer, bool storeOnChange) {
  bool changed = false;
  if (answer.records && modelText(answer.records[0].id) != modelText(state.modelCode)) {
    changed = true;
    // Other families store a changed code at once, even on a non-OK status. PH250 passes false and
    // waits for the OK branch below.
    if (storeOnChange) storeModel(state, answer.records);
  }
  int result = WATCH_NONE;
  switch (answer.status) {
  case RECUSB_OK:
    // Example: stored count 0, answer OK with count 1 listing "BK-30" gives connected = 1 and
    // WATCH_ARRIVED. The count and the code are then stored below.
    if (!state.connected) {
      // An answer listing no recorder is no arrival: it would start a program for nothing.
      if (answer.count > 0) {
        state.connected = 1;
        result = WATCH_ARRIVED;
      }
    } else if (answer.count == 0 && state.deviceCount > 0) {
      state.connected = 0;
      state.reserved[0] = state.reserved[1] = 0;
      result = WATCH_REMOVED;
    } else {
      result = changed ? WATCH_CHANGED : WATCH_NONE;
    }
    // This runs in every OK branch, including arrival and removal. A removal's null records
    // therefore clear the stored code.
    if (answer.count != state.deviceCount || changed) {
      state.deviceCount = answer.count;
      storeModel(state, answer.records);
    }
    return result;
  case RECUSB_NO_RESPONSE:
  case RECUSB_COMM_ERROR:
  case RECUSB_NOT_CONNECTED:
    // Error statuses remove only when exactly one recorder was stored. With two stored, an error
    // leaves the record untouched, so a single failed call cannot drop several devices.
    if (state.connected && state.deviceCount == 1) {
      state.connected = 0;
      state.reserved[0] = state.reserved[1] = 0;
      // The count comes from the answer rather than being forced to 0.
      state.deviceCount = answer.count;
      std::memset(state.modelCode, 0, sizeof state.modelCode);
      return WATCH_REMOVED;
    }
    return WATCH_NONE;
  // Any other status, including the 0 of a skipped call, leaves connection and count alone.
  default: return WATCH_NONE;
  }
}

} // namespace

// Returns a factory rather than a library, so each call of it yields a fresh, unloaded DllLibrary.
LibraryFactory DefaultLibraryFactory() {
  return [] { return std::make_unique<DllLibrary>(); };
}

int ApplyDeviceInfo(WatcherState& state, const DeviceInfoAnswer& answer) {
  return applyDeviceInfo(state, answer, true);
}

RecorderWatcher::RecorderWatcher(std::string_view mutexName, WatcherEnvironment env)
    : m_env(std::move(env)), m_strMutexName(mutexName) {
  // A caller may pass an empty factory or sleep. These lines restore the defaults; the default
  // sleep blocks the calling thread for the full duration.
  if (!m_env.libraries) m_env.libraries = DefaultLibraryFactory();
  if (!m_env.sleep) m_env.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

RecorderWatcher::~RecorderWatcher() {
  // The session hold is dropped before the library is freed, so no call can still be in progress
  // when the entries become invalid.
  ReleaseSessionMutex();
  if (m_library) m_library->free();
}

// kNone is silent. kLibraryOnly reports only a missing library. kAll also reports a missing entry
// name. The watcher counts as bound only once every name has resolved.
bool RecorderWatcher::Bind(std::string_view moduleName, std::initializer_list<const char*> names,
                           BindMessages messages) {
  m_library = m_env.libraries();
  if (!m_library || !m_library->load(moduleName)) {
    if (messages != BindMessages::kNone) showBindMessage(IDS_WATCHER_LIBRARY_MISSING);
    m_library.reset();
    return false;
  }
  for (const char* name : names) {
    void* entry = m_library->symbol(name);
    if (!entry) {
      if (messages == BindMessages::kAll) showBindMessage(IDS_WATCHER_ENTRY_MISSING);
      m_library->free();
      m_library.reset();
      // Entries found before the missing one are dropped too, so a failed bind leaves no address
      // pointing into the freed library.
      m_entries.clear();
      return false;
    }
    m_entries.emplace_back(name, entry);
  }
  m_bound = true;
  return true;
}

// Linear search by name. It returns nullptr for a name that was never bound, including on every
// call after a failed Bind.
void* RecorderWatcher::Entry(const char* name) const {
  for (const auto& [entryName, address] : m_entries)
    if (entryName == name) return address;
  return nullptr;
}

// A disabled watcher reports the name as present. UnderSessionMutex then skips the call exactly as
// it would while another process holds the name.
bool RecorderWatcher::ProbeSessionMutex() const {
  if (!IsEnabled()) return true;
  return sync::NamedMutex::open(m_strMutexName).valid();
}

bool RecorderWatcher::CreateSessionMutex() {
  if (!IsEnabled()) return false;
  std::uint32_t error = 0;
  sync::NamedMutex mutex = sync::NamedMutex::create(m_strMutexName, false, &error);
  // A name that already exists also counts as failure. Another process creating the name between
  // the probe and this create still makes the poll skip.
  if (!mutex.valid() || error == sync::kErrorAlreadyExists) return false;
  m_sessionMutex = std::move(mutex);
  return true;
}

void RecorderWatcher::ReleaseSessionMutex() {
  m_sessionMutex.close();
}

void RecorderWatcher::Disable() {
  m_bEnabled = 0;
  ReleaseSessionMutex();
}

// Probe first, then create: if the name exists, nothing is touched. The hold lasts only for
// `call`, so between polls the family's name is free for other programs.
bool RecorderWatcher::UnderSessionMutex(const std::function<void()>& call) {
  if (ProbeSessionMutex()) return false;
  if (!CreateSessionMutex()) return false;
  call();
  ReleaseSessionMutex();
  return true;
}

// The status is the entry's return value, and the count and records come from its out-parameters.
// Records stay null if the entry leaves the pointer unset.
DeviceInfoAnswer RecorderWatcher::CallDeviceInfo(DeviceInfoEntry entry) {
  DeviceInfoAnswer answer;
  DeviceInfo* records = nullptr;
  answer.status = entry(&answer.count, &records);
  answer.records = records;
  return answer;
}

// The base ignores the state; overrides use it. When the protocol skips the call, the answer keeps
// its defaults: status 0, count 0, no records.
DeviceInfoAnswer RecorderWatcher::QueryDevices(WatcherState&) {
  DeviceInfoAnswer answer;
  UnderSessionMutex([&] { answer = CallDeviceInfo(m_pfnDeviceInfo); });
  return answer;
}

int RecorderWatcher::Poll(WatcherState& state) {
  // An unbound or disabled watcher, or one without a device-information entry, returns before any
  // library call and leaves the state record unchanged.
  if (!IsBound() || !IsEnabled() || !m_pfnDeviceInfo) return WATCH_NONE;
  DeviceInfoAnswer answer = QueryDevices(state);
  return applyDeviceInfo(state, answer, m_bStoreModelOnChange);
}

PHXWatcher::PHXWatcher(WatcherEnvironment env) : RecorderWatcher(proto::kSessionMutexPhx, std::move(env)) {
  if (Bind("ZUVUVU.dll", {"PHXConectConfirm", "PHXGetDeviceInfo", "PHXInitUSBPort", "PHXCloseUSBPort"},
           BindMessages::kAll))
    m_pfnDeviceInfo = reinterpret_cast<DeviceInfoEntry>(Entry("PHXGetDeviceInfo"));
}

// On Windows NT 4.0 a non-OK answer counts as OK if its first record's model text has any
// character other than a space. For example, COMM_ERROR listing "PH-7" becomes an arrival, while "
// " stays an error.
DeviceInfoAnswer PHXWatcher::QueryDevices(WatcherState& state) {
  DeviceInfoAnswer answer = RecorderWatcher::QueryDevices(state);
  // A skipped call has null records, so it never reaches the rewrite.
  if (answer.status != RECUSB_OK && answer.records && m_env.nt4) {
    std::string_view text = modelText(answer.records[0].id);
    if (text.find_first_not_of(' ') != std::string_view::npos) answer.status = RECUSB_OK;
  }
  return answer;
}

// Unbound returns 0, and disabled returns RECUSB_OK without calling the library. The port calls do
// not go through the session mutex protocol.
int PHXWatcher::PHXInitUSBPort(win::WindowHandle window, int port) {
  if (!IsBound()) return 0;
  if (!IsEnabled()) return RECUSB_OK;
  return reinterpret_cast<int (*)(std::uintptr_t, int)>(Entry("PHXInitUSBPort"))(window, port);
}

int PHXWatcher::PHXCloseUSBPort(int port) {
  if (!IsBound()) return 0;
  if (!IsEnabled()) return RECUSB_OK;
  return reinterpret_cast<int (*)(int)>(Entry("PHXCloseUSBPort"))(port);
}

PH5Watcher::PH5Watcher(WatcherEnvironment env) : RecorderWatcher(proto::kSessionMutexPh5, std::move(env)) {
  if (Bind("wrenusb1.dll", {"GetDeviceInfo2", "GetDeviceFreeSpace", "InitUSBPortEx", "CloseUSBPort"},
           BindMessages::kNone))
    m_pfnDeviceInfo = reinterpret_cast<DeviceInfoEntry>(Entry("GetDeviceInfo2"));
}

int PH5Watcher::InitUSBPortEx(win::WindowHandle window, int port) {
  if (!IsBound()) return 0;
  if (!IsEnabled()) return RECUSB_OK;
  return reinterpret_cast<int (*)(std::uintptr_t, int)>(Entry("InitUSBPortEx"))(window, port);
}

int PH5Watcher::CloseUSBPort(int port) {
  if (!IsBound()) return 0;
  if (!IsEnabled()) return RECUSB_OK;
  return reinterpret_cast<int (*)(int)>(Entry("CloseUSBPort"))(port);
}

PH250Watcher::PH250Watcher(WatcherEnvironment env) : RecorderWatcher(proto::kSessionMutexPh250, std::move(env)) {
  // A model change on a non-OK answer is not stored; the code is updated only together with the
  // count in an OK answer.
  m_bStoreModelOnChange = false;
  if (Bind("wrenusb.dll", {"GetDeviceInfo", "GetCurrentStatus"}, BindMessages::kNone))
    m_pfnDeviceInfo = reinterpret_cast<DeviceInfoEntry>(Entry("GetDeviceInfo"));
}

// The whole sequence, retry included, runs under one hold of the session name. Another program
// cannot take the family during the pause.
DeviceInfoAnswer PH250Watcher::QueryDevices(WatcherState& state) {
  DeviceInfoAnswer answer;
  UnderSessionMutex([&] {
    answer = CallDeviceInfo(m_pfnDeviceInfo);
    if (answer.status == RECUSB_WIN32_ERROR) {
      if (answer.count != 0 && answer.records) {
        answer.status = RECUSB_OK;
      } else if (answer.count == 0 && !answer.records && state.connected && state.deviceCount == 1) {
        answer.status = RECUSB_NOT_CONNECTED;
      } else {
        // This blocks the polling thread for the pause while the session name stays held. The
        // second answer is taken as OK only if it lists records.
        m_env.sleep(kPh250Retry);
        answer = CallDeviceInfo(m_pfnDeviceInfo);
        if (answer.status == RECUSB_WIN32_ERROR && answer.count != 0 && answer.records) answer.status = RECUSB_OK;
      }
    }
    // This mapping is checked after the retry too, so a second answer with this status also counts
    // as not connected.
    if (answer.status == kStatusRemoved133) answer.status = RECUSB_NOT_CONNECTED;
  });
  return answer;
}

TMXWatcher::TMXWatcher(WatcherEnvironment env) : RecorderWatcher(proto::kSessionMutexTmx, std::move(env)) {
  // kLibraryOnly: a missing entry leaves the watcher unbound without a message box.
  if (Bind("TMXUSB.dll", {"TMXConectConfirm", "TMXGetDeviceInfo", "TMXCloseUSBPort"}, BindMessages::kLibraryOnly))
    m_pfnDeviceInfo = reinterpret_cast<DeviceInfoEntry>(Entry("TMXGetDeviceInfo"));
}

int TMXWatcher::TMXCloseUSBPort(int port) {
  if (!IsBound()) return 0;
  return reinterpret_cast<int (*)(int)>(Entry("TMXCloseUSBPort"))(port);
}

BKPCWatcher::BKPCWatcher(WatcherEnvironment env) : RecorderWatcher(proto::kSessionMutexBkpc, std::move(env)) {
  // BKPC binds the TMX-named entry points from its own library and reports both kinds of bind
  // failure.
  if (Bind("BKUSB.DLL", {"TMXConectConfirm", "TMXGetDeviceInfo"}, BindMessages::kAll))
    m_pfnDeviceInfo = reinterpret_cast<DeviceInfoEntry>(Entry("TMXGetDeviceInfo"));
}

// This watcher guards its calls with the Vsl session name, so a holder of any other name does not
// make its polls skip.
KQ70Watcher::KQ70Watcher(WatcherEnvironment env) : RecorderWatcher(proto::kSessionMutexVsl, std::move(env)) {
  if (Bind("KQ70USB.DLL", {"GetDeviceInfo"}, BindMessages::kNone))
    m_pfnDeviceInfo = reinterpret_cast<DeviceInfoEntry>(Entry("GetDeviceInfo"));
}

RT5LibraryBinding::RT5LibraryBinding(const LibraryFactory& libraries) {
  // An empty factory falls back to the default one.
  m_library = (libraries ? libraries : DefaultLibraryFactory())();
  if (!m_library || !m_library->load("RT5USBAPI.dll")) {
    m_library.reset();
    return;
  }
  // Each name is only checked for presence; none is stored. One missing name frees the library and
  // leaves the binding unbound.
  for (const char* name : {"RT5USBOpenDevice", "RT5USBOpenVenderClass", "RT5GetDeviceStatus", "RT5USBClose",
                           "RT5SetSystemMode", "RT5UploadFirmware", "RT5PhysicalSectorRead", "RT5LogicalSectorRead",
                           "RT5DeviceReset", "RT5CheckDrive", "RTSeriesCheckDrive"}) {
    if (!m_library->symbol(name)) {
      m_library->free();
      m_library.reset();
      return;
    }
  }
  m_bound = true;
}

RT5LibraryBinding::~RT5LibraryBinding() {
  if (m_library) m_library->free();
}

} // namespace quenbar::lookwell
