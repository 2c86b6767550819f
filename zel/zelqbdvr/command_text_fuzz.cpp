// Fuzz target: the text of a set command as a caller gives it. The first byte gives the limit
// (its low 6 bits) and whether it is an author id (bit 6); the rest fills a buffer of twice the
// limit, zeros past the input, as the caller's buffer must be.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zel/zelqbdvr/command_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t limit = data[0] & 0x3F;
  std::vector<std::uint8_t> buffer(2 * limit);
  if (!buffer.empty()) std::memcpy(buffer.data(), data + 1, std::min(buffer.size(), size - 1));
  quenbar::zel::commandText(buffer.empty() ? nullptr : buffer.data(), limit, (data[0] & 0x40) != 0);
  return 0;
}
