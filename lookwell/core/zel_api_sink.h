// The detector's binding of the device command layer: ZelAPI loaded by its module name, its
// zelSendCommand behind ZelCommandSink, so the command-layer client drives the real layer.
#pragma once

#include <cstdint>
#include <memory>

#include "lookwell/core/command_layer_client.h"
#include "platform/dll/library.h"

namespace quenbar::lookwell {

class ZelApiSink final : public ZelCommandSink {
public:
  // The layer loaded from the suite's library folder; null when the library or its export is
  // missing (*error: the loader's code).
  static std::unique_ptr<ZelApiSink> Load(std::uint32_t* error = nullptr);
  // The module stays mapped: the recorder driver it loaded may still be ending its threads.
  ~ZelApiSink() override;

  std::uint32_t zelSendCommand(std::uint16_t deviceId, std::uint32_t message, std::uint32_t flags,
                               void* params) override;

private:
  using SendCommand = std::uint32_t (*)(std::uint32_t, std::uint32_t, std::uint32_t, std::uintptr_t*);
  ZelApiSink(dll::Library library, SendCommand send) : m_library(std::move(library)), m_send(send) {}

  dll::Library m_library;
  SendCommand m_send;
};

} // namespace quenbar::lookwell
