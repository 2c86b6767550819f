// The recorder-family watchers: each binds one family's access library by name and turns its
// device-information answer into an arrival, a removal or a model change against a small state
// record. Every library call runs under the family's named session mutex and is skipped while
// another process holds that name, so the detector keeps out of a program's way.
//
// Threading: watchers are used on the detector's user-interface thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sync/named_mutex.h"
#include "platform/win/window_handle.h"
#include "proto/bkusb_records.h"

namespace quenbar::lookwell {

inline constexpr int WATCH_NONE = 0;
inline constexpr int WATCH_ARRIVED = 1;
inline constexpr int WATCH_REMOVED = 2;
inline constexpr int WATCH_CHANGED = 4;

inline constexpr int FAMILY_PH5 = 0x10;
inline constexpr int FAMILY_PH250 = 0x20;
inline constexpr int FAMILY_PHX = 0x40;
inline constexpr int FAMILY_KQ70 = 0x1000;
inline constexpr int FAMILY_TMX = 0x2000;
inline constexpr int FAMILY_BKPC = 0x4000;

struct WatcherState {
  std::uint32_t connected = 0;
  std::uint32_t reserved[2] = {0, 0};
  win::WindowHandle notifyWindow = win::kNoWindow;
  std::uint32_t deviceCount = 0;
  char modelCode[16] = {};
};

// One answer of a device-information entry point. A skipped call is status 0, no records.
struct DeviceInfoAnswer {
  int status = 0;
  std::uint32_t count = 0;
  const DeviceInfo* records = nullptr;
};

// The poll rules shared by every family (steps 3 to 5), after the status has been adjusted by the
// family. Pure: the state record is all it changes.
int ApplyDeviceInfo(WatcherState& state, const DeviceInfoAnswer& answer);

// A library a watcher binds. The default loads through platform/dll; tests give fakes.
class WatcherLibrary {
public:
  virtual ~WatcherLibrary() = default;
  virtual bool load(std::string_view moduleName) = 0;
  virtual void* symbol(const char* name) = 0;
  virtual void free() = 0;
};
using LibraryFactory = std::function<std::unique_ptr<WatcherLibrary>()>;
LibraryFactory DefaultLibraryFactory();

// What a watcher needs from its surroundings besides the library.
struct WatcherEnvironment {
  LibraryFactory libraries = DefaultLibraryFactory();
  // The PH250 watcher's pause before it asks again; the PHX watcher's Windows NT 4.0 rule.
  std::function<void(std::chrono::milliseconds)> sleep;
  bool nt4 = false;
};

class RecorderWatcher {
public:
  virtual ~RecorderWatcher();
  RecorderWatcher(const RecorderWatcher&) = delete;
  RecorderWatcher& operator=(const RecorderWatcher&) = delete;

  bool IsBound() const { return m_bound; }
  bool IsEnabled() const { return m_bEnabled != 0; }
  const std::string& SessionMutexName() const { return m_strMutexName; }
  bool HoldsSessionMutex() const { return m_sessionMutex.valid(); }

  // True when disabled or when the name exists.
  bool ProbeSessionMutex() const;
  // False when disabled, when the create fails or when the name already existed.
  bool CreateSessionMutex();
  void ReleaseSessionMutex();

  int Poll(WatcherState& state);

  void Enable() { m_bEnabled = 1; }
  // Also drops a held session mutex.
  void Disable();

protected:
  enum class BindMessages { kAll, kLibraryOnly, kNone };
  RecorderWatcher(std::string_view mutexName, WatcherEnvironment env);
  // Loads the library and binds every name; false (library freed) when any is missing.
  bool Bind(std::string_view moduleName, std::initializer_list<const char*> names, BindMessages messages);
  void* Entry(const char* name) const;

  // Runs `call` under the session mutex protocol; false when it was skipped.
  bool UnderSessionMutex(const std::function<void()>& call);
  // The family's device-information call, under the protocol; a skipped call is status 0.
  virtual DeviceInfoAnswer QueryDevices(WatcherState& state);

  using DeviceInfoEntry = int (*)(std::uint32_t*, DeviceInfo**);
  DeviceInfoAnswer CallDeviceInfo(DeviceInfoEntry entry);

  WatcherEnvironment m_env;
  DeviceInfoEntry m_pfnDeviceInfo = nullptr;
  // The PH250 family stores a changed model code only with the count (step 5), not at once.
  bool m_bStoreModelOnChange = true;

private:
  std::unique_ptr<WatcherLibrary> m_library;
  std::vector<std::pair<std::string, void*>> m_entries;
  bool m_bound = false;
  int m_bEnabled = 1;
  sync::NamedMutex m_sessionMutex;
  std::string m_strMutexName;
};

class PHXWatcher : public RecorderWatcher {
public:
  explicit PHXWatcher(WatcherEnvironment env = {});
  int PHXInitUSBPort(win::WindowHandle window, int port);
  int PHXCloseUSBPort(int port);
  bool HasClosePort() const { return IsBound(); }

protected:
  DeviceInfoAnswer QueryDevices(WatcherState& state) override;
};

class PH5Watcher : public RecorderWatcher {
public:
  explicit PH5Watcher(WatcherEnvironment env = {});
  int InitUSBPortEx(win::WindowHandle window, int port);
  int CloseUSBPort(int port);
};

class PH250Watcher : public RecorderWatcher {
public:
  explicit PH250Watcher(WatcherEnvironment env = {});

protected:
  DeviceInfoAnswer QueryDevices(WatcherState& state) override;
};

class TMXWatcher : public RecorderWatcher {
public:
  explicit TMXWatcher(WatcherEnvironment env = {});
  // Called whenever the library is bound, enabled or not.
  int TMXCloseUSBPort(int port);
};

class BKPCWatcher : public RecorderWatcher {
public:
  explicit BKPCWatcher(WatcherEnvironment env = {});
};

class KQ70Watcher : public RecorderWatcher {
public:
  explicit KQ70Watcher(WatcherEnvironment env = {});
};

// Keeps the vendor-class family's library loaded for the detector's run; calls nothing in it.
class RT5LibraryBinding {
public:
  explicit RT5LibraryBinding(const LibraryFactory& libraries = DefaultLibraryFactory());
  ~RT5LibraryBinding();
  bool IsBound() const { return m_bound; }

private:
  std::unique_ptr<WatcherLibrary> m_library;
  bool m_bound = false;
};

} // namespace quenbar::lookwell
