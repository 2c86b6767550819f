// The command layer's state machine: the one device type and device, the open/close translation
// to the driver's messages, the command strings, and the driver library loaded on first use.
// Meant for one calling thread at a time, as the exports are.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace quenbar::zel {

using DriverEntry = std::uint32_t (*)(std::uint32_t deviceId, std::uintptr_t driverHandle, std::uint32_t message,
                                      std::uintptr_t param1, std::uintptr_t param2);

inline constexpr const char* kDeviceType = "QuenDev";
inline constexpr std::uint32_t kDeviceId = 1;

class CommandLayer {
public:
  // `loadDriver` gives the driver entry, or nullptr when the library or its entry is missing;
  // it is called until it succeeds once.
  explicit CommandLayer(std::function<DriverEntry()> loadDriver);

  std::uint32_t sendCommand(std::uint32_t deviceId, std::uint32_t message, std::uint32_t flags, std::uintptr_t* block);
  std::uint32_t sendString(const char* command, std::uintptr_t callback);

  bool isOpen() const { return open_; }
  const std::string& stringAlias() const { return alias_; }

private:
  std::function<DriverEntry()> loadDriver_;
  DriverEntry entry_ = nullptr;
  bool open_ = false;
  std::uint32_t deviceId_ = 0;
  std::string alias_;
  std::uint32_t stringDeviceId_ = 0;
};

// The driver "ZelQbDVR" from the suite's library folder.
DriverEntry loadDriverLibrary();

// The process's layer (what the exports use).
CommandLayer& processLayer();

} // namespace quenbar::zel
