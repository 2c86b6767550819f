// The command-string parser: one string such as "getrio QuenDev devicehandle 1 wait" read against
// the layer's command table into a message id, flags and a parameter block.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "zel/zelapi/command_table.h"

namespace quenbar::zel {

inline constexpr std::size_t kStringBlockSlots = 64;

struct ParsedCommand {
  std::uint32_t message = 0;
  std::uint32_t flags = 0;
  bool open = false;
  std::array<std::uintptr_t, kStringBlockSlots> slots{};
  const char* deviceName = nullptr; // into `copy`
  // The copy of the text the STRING slots and deviceName point into.
  std::unique_ptr<char[]> copy;
};

struct ParseOptions {
  // The alias every command but open must name (case-insensitive).
  std::string_view alias;
  // Values for items that are addresses (out words and buffers). Refused by default: a command
  // string comes from outside text and must not pick where the driver writes.
  bool allowAddresses = false;
};

// 0 and `out` filled, or MCIERR_MISSING_COMMAND_STRING, MCIERR_UNRECOGNIZED_COMMAND,
// MCIERR_MISSING_DEVICE_NAME, MCIERR_INVALID_DEVICE_NAME, MCIERR_UNRECOGNIZED_KEYWORD,
// MCIERR_BAD_INTEGER (not digits, over 32 bits, or an address item), MCIERR_BAD_CONSTANT,
// MCIERR_MISSING_PARAMETER (a set command's STRING keyword without its value), MCIERR_OUT_OF_MEMORY.
// Slot 0 (the callback window) is left 0; open's slot 2 holds the device name. An open's STRING
// keyword given last, without its value, takes its own text as the value.
std::uint32_t parseCommandString(std::string_view text, std::span<const TableItem> table, const ParseOptions& options,
                                 ParsedCommand& out);

} // namespace quenbar::zel
