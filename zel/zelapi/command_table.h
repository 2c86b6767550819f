// The command tables the layer parses command strings with and the driver registers: every
// command with its items, as data, and their binary form (UTF-16LE keyword with a NUL, 32-bit
// value, 16-bit item type).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quenbar::zel {

enum class ItemType : std::uint16_t {
  Command = 0,
  String = 1,
  Integer = 2,
  EndCommand = 3,
  Return = 4,
  Flag = 5,
  EndCommandList = 6,
  Constant = 8,
  EndConstant = 9,
};

struct TableItem {
  std::string_view keyword;
  std::uint32_t value = 0;
  ItemType type = ItemType::EndCommand;
  // The item's word is an address in the caller's process (a buffer or an out word): command
  // strings must not give it, since outside text would choose where the driver writes.
  bool address = false;
};

enum class TableKind { Layer, Driver };

// The table's items in order, ending with the end of the command list.
std::span<const TableItem> commandTable(TableKind kind);

// The binary form of a table.
std::vector<std::uint8_t> serializeCommandTable(std::span<const TableItem> items);

// One item read back from the binary form (keywords as UTF-8).
struct ParsedItem {
  std::string keyword;
  std::uint32_t value = 0;
  std::uint16_t type = 0;
};
// Reads items up to and including the end of the command list; nullopt when the bytes end early
// or an item type is unknown.
std::optional<std::vector<ParsedItem>> parseCommandTable(std::span<const std::uint8_t> bytes);

// A tag's four upper-case letters read as a big-endian number ("rmen" -> 0x524D454E).
constexpr std::uint32_t tagOf(std::string_view name) {
  std::uint32_t tag = 0;
  for (char c : name) tag = (tag << 8) | static_cast<std::uint8_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return tag;
}

} // namespace quenbar::zel
