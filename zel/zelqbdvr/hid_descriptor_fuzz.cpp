// Fuzz target: a device's HID report descriptor, then input reports decoded with what it gave.
// The input is a 2-byte length (little-endian), the descriptor, then reports of up to 64 bytes
// each led by their length byte.
#include <cstddef>
#include <cstdint>
#include <span>

#include "zel/zelqbdvr/hid_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t length = std::min<std::size_t>(data[0] | data[1] << 8, size - 2);
  const auto layout = quenbar::zel::parseReportDescriptor({data + 2, length});
  if (!layout) return 0;
  for (std::size_t at = 2 + length; at < size;) {
    const std::size_t n = std::min<std::size_t>(data[at] % 65, size - at - 1);
    quenbar::zel::pressedButtons(*layout, {data + at + 1, n});
    at += 1 + n;
  }
  return 0;
}
