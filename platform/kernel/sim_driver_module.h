// The entries of a simulated driver module: a library that devhost loads from the suite's lib
// folder. A module either serves its device objects itself through platform/device's server side
// (the DSS family's driver simulator), or brings simulated USB devices that devhost plugs into its
// bus and attaches its USB driver to (the WAV-family recorder). devhost calls every entry from its
// main thread: bind-host (when exported) before start, start once after loading, control any
// number of times while started, stop once before unloading.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/export.h"

#pragma GCC visibility push(default)
namespace quenbar::usb {
class SimulatedDevice;
}

namespace quenbar::kernel {

// What devhost lends a module that brings USB devices; valid from bind-host until stop returns.
// Host and module are built together, so the C++ types are shared.
struct SimDriverHost {
  std::function<void(const std::string& line)> log;      // devhost's event log
  std::function<void(const std::string& line)> announce; // one event line on devhost's standard output
  // Plugs a device into devhost's simulated bus (devhost attaches its USB driver to it); its id.
  std::function<std::uint64_t(std::shared_ptr<usb::SimulatedDevice>)> plug;
  // Unplugs it again; nothing happens for an id that is no longer plugged.
  std::function<void(std::uint64_t id)> unplug;
};

// Walks a module's option text "key=value;key=value" (empty items skipped), handing each pair to
// `take`; false as soon as an item has no '=' or `take` refuses it.
inline bool forEachModuleOption(std::string_view text,
                                const std::function<bool(std::string_view key, std::string_view value)>& take) {
  while (!text.empty()) {
    const std::size_t end = text.find(';');
    const std::string_view item = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (item.empty()) continue;
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos || !take(item.substr(0, eq), item.substr(eq + 1))) return false;
  }
  return true;
}

} // namespace quenbar::kernel

// `options`: "key=value;key=value" from devhost's command line (e.g. "recorders=1;content=generated"),
// never null (empty when none were given). 0 on success; any other value: the module did not start
// and devhost unloads it.
using QuenbarSimDriverStartFn = int (*)(const char* options);
// Stops serving; every device object is gone when it returns.
using QuenbarSimDriverStopFn = void (*)(void);
// Optional: the host of a module that brings USB devices.
using QuenbarSimDriverBindHostFn = void (*)(const quenbar::kernel::SimDriverHost* host);
// Optional: a command of devhost's control signals ("plug", "plug=DIR", "unplug", "faults"); 0
// when the module did it.
using QuenbarSimDriverControlFn = int (*)(const char* command);

inline constexpr const char* kQuenbarSimDriverStartName = "quenbar_sim_driver_start";
inline constexpr const char* kQuenbarSimDriverStopName = "quenbar_sim_driver_stop";
inline constexpr const char* kQuenbarSimDriverBindHostName = "quenbar_sim_driver_bind_host";
inline constexpr const char* kQuenbarSimDriverControlName = "quenbar_sim_driver_control";

// A module declares its entries with these exports:
//   QUENBAR_EXPORT int quenbar_sim_driver_start(const char* options);
//   QUENBAR_EXPORT void quenbar_sim_driver_stop(void);
//   QUENBAR_EXPORT void quenbar_sim_driver_bind_host(const quenbar::kernel::SimDriverHost* host);
//   QUENBAR_EXPORT int quenbar_sim_driver_control(const char* command);
#pragma GCC visibility pop
