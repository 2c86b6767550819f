// The exports of ZelAPI. No exception leaves them.
#include "zel/zelapi/zel_api.h"

#include <cstring>

#include "zel/zelapi/command_layer.h"
#include "zel/zelapi/error_names.h"

using quenbar::zel::processLayer;

// Any exception from the process-wide layer is turned into MCIERR_OUT_OF_MEMORY, so the caller
// always gets a code back.
QUENBAR_EXPORT uint32_t zelSendCommand(uint32_t deviceId, uint32_t message, uint32_t flags, uintptr_t* block) {
  try {
    return processLayer().sendCommand(deviceId, message, flags, block);
  } catch (...) {
    return MCIERR_OUT_OF_MEMORY;
  }
}

// The return buffer and its size are ignored; only the command text and the callback reach the
// layer.
QUENBAR_EXPORT uint32_t zelSendString(const char* command, char*, uint32_t, uintptr_t callback) {
  try {
    return processLayer().sendString(command, callback);
  } catch (...) {
    return MCIERR_OUT_OF_MEMORY;
  }
}

// Copies at most size − 1 bytes and terminates the buffer whenever one is given. Returns 1 only
// when some text was copied, and 0 for a null buffer, a zero size or a code without text.
QUENBAR_EXPORT int zelGetErrorString(uint32_t code, char* buffer, uint32_t size) {
  std::string_view text = quenbar::zel::errorText(code);
  if (!buffer || size == 0) return 0;
  std::size_t n = std::min<std::size_t>(text.size(), size - 1);
  if (n > 0) std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return n > 0 ? 1 : 0;
}
