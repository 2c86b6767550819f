// Fuzz target: a command string read against the layer's or the driver's command table, or bytes
// read back as a table's binary form. The first byte picks: bit 0 the driver's table, bit 1
// address items allowed, bit 2 the binary form; the rest is the text or the bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zel/zelapi/command_table.h"
#include "zel/zelapi/string_command.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quenbar::zel;
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  if (mode & 4) {
    parseCommandTable({data + 1, size - 1});
    return 0;
  }
  ParseOptions options;
  options.alias = "QuenDev";
  options.allowAddresses = (mode & 2) != 0;
  ParsedCommand out;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  parseCommandString(text, commandTable(mode & 1 ? TableKind::Driver : TableKind::Layer), options, out);
  return 0;
}
