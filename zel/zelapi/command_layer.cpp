// The command layer's state machine and the loading of the driver library.
#include "zel/zelapi/command_layer.h"

#include <cstring>

#include "platform/dll/library.h"
#include "zel/zelapi/command_table.h"
#include "zel/zelapi/string_command.h"
#include "zel/zelapi/zel_mci.h"

namespace quenbar::zel {
namespace {

// Folds ASCII letters only and walks both strings together to the first difference or a shared
// NUL, so "quendev" matches "QuenDev" but "Quen" does not.
bool equalNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
    char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (x != y) return false;
    if (x == '\0') return true;
  }
}

} // namespace

CommandLayer::CommandLayer(std::function<DriverEntry()> loadDriver) : loadDriver_(std::move(loadDriver)) {}

// Every check runs before the driver loads, so a refused request never loads it. Block words used:
// 1 the id written back, 2 the type, 4 the alias.
std::uint32_t CommandLayer::sendCommand(std::uint32_t deviceId, std::uint32_t message, std::uint32_t flags,
                                        std::uintptr_t* block) {
  if (message == MCI_OPEN) {
    if (!block) return MCIERR_MISSING_PARAMETER;
    auto* type = reinterpret_cast<const char*>(block[2]);
    if (!type || !equalNoCase(type, kDeviceType)) return MCIERR_INVALID_DEVICE_NAME;
    if (open_) return MCIERR_DEVICE_OPEN;
  } else if (deviceId != deviceId_ || !open_) {
    return MCIERR_INVALID_DEVICE_ID;
  }

  if (!entry_) {
    // The library is looked up in the suite's own folder only, and a library without the entry
    // counts as one that did not load.
    entry_ = loadDriver_ ? loadDriver_() : nullptr;
    if (!entry_) return MCIERR_CANNOT_LOAD_DRIVER;
  }

  if (message == MCI_OPEN)
    message = MCI_OPEN_DRIVER;
  else if (message == MCI_CLOSE)
    message = MCI_CLOSE_DRIVER;

  // With no alias given, the type string becomes the alias, so the driver always receives one.
  if (message == MCI_OPEN_DRIVER && block && !(flags & MCI_OPEN_ALIAS)) {
    block[4] = block[2];
    flags |= MCI_OPEN_ALIAS;
  }

  std::uint32_t result = entry_(deviceId, 0, message, flags, reinterpret_cast<std::uintptr_t>(block));
  // A failure leaves `open_` and `deviceId_` untouched, so a failed close keeps the device open.
  if (result != 0) return result | ZEL_DRIVER_ERROR_BIT;

  if (message == MCI_OPEN_DRIVER) {
    open_ = true;
    if (block) block[1] = kDeviceId;
    deviceId_ = kDeviceId;
  } else if (message == MCI_CLOSE_DRIVER) {
    open_ = false;
  }
  return 0;
}

std::uint32_t CommandLayer::sendString(const char* command, std::uintptr_t callback) {
  if (!command) return MCIERR_MISSING_COMMAND_STRING;
  ParsedCommand parsed;
  ParseOptions options;
  options.alias = alias_;
  std::uint32_t result = parseCommandString(command, commandTable(TableKind::Layer), options, parsed);
  if (result != 0) return result;
  // A callback passed without notify never reaches the driver.
  parsed.slots[0] = (parsed.flags & MCI_NOTIFY) ? callback : 0;
  std::uint32_t deviceId = parsed.open ? 0 : stringDeviceId_;
  result = sendCommand(deviceId, parsed.message, parsed.flags, parsed.slots.data());
  // Slot 4 holds the alias, or the type copied in by sendCommand; it and slot 1's id address later
  // strings. Opens by message never set them.
  if (result == 0 && parsed.open) {
    auto* alias = reinterpret_cast<const char*>(parsed.slots[4]);
    alias_ = alias ? alias : "";
    stringDeviceId_ = static_cast<std::uint32_t>(parsed.slots[1]);
  }
  return result;
}

DriverEntry loadDriverLibrary() {
  void* module = dll::loadLibrary("ZelQbDVR");
  if (!module) return nullptr;
  auto entry = reinterpret_cast<DriverEntry>(dll::findSymbol(module, "ZelDriverProc"));
  // The library stays loaded for the rest of the process, as its threads and window may.
  return entry;
}

CommandLayer& processLayer() {
  static CommandLayer layer(loadDriverLibrary);
  return layer;
}

} // namespace quenbar::zel
