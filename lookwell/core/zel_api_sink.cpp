// The command layer loaded by name; the client's parameter blocks are the layer's own layouts.
#include "lookwell/core/zel_api_sink.h"

#include <cstddef>

#include "zel/zelapi/zel_mci.h"

namespace quenbar::lookwell {
namespace {

// The client's blocks go to the layer as they are: their slots must be the layer's.
static_assert(sizeof(OpenParms) == sizeof(MCI_OPEN_PARMS));
// Beyond the equal sizes, each field the client fills must sit at the layer's offset, because the
// block's address goes through unchanged and the layer reads it by its own layout; any mismatch
// stops the build instead of corrupting a call.
static_assert(offsetof(OpenParms, deviceId) == offsetof(MCI_OPEN_PARMS, wDeviceID));
static_assert(offsetof(OpenParms, deviceType) == offsetof(MCI_OPEN_PARMS, lpstrDeviceType));
static_assert(offsetof(OpenParms, alias) == offsetof(MCI_OPEN_PARMS, lpstrAlias));
static_assert(sizeof(GetRioParms) == sizeof(MCI_DVR_GETRIO_PARMS));
static_assert(offsetof(GetRioParms, device) == offsetof(MCI_DVR_GETRIO_PARMS, dwDeviceHandle));
static_assert(offsetof(GetRioParms, deviceType) == offsetof(MCI_DVR_GETRIO_PARMS, lpdwDevType));
static_assert(offsetof(GetRioParms, bufferSize) == offsetof(MCI_DVR_GETRIO_PARMS, lpdwBufferByteSize));
static_assert(offsetof(GetRioParms, buffer) == offsetof(MCI_DVR_GETRIO_PARMS, lpBuffer));
// The same check for the block that carries the device's data buffer.
static_assert(sizeof(GetZelParms) == sizeof(MCI_DVR_GETZEL_PARMS));
static_assert(offsetof(GetZelParms, device) == offsetof(MCI_DVR_GETZEL_PARMS, dwDeviceHandle));
static_assert(offsetof(GetZelParms, bufferSize) == offsetof(MCI_DVR_GETZEL_PARMS, lpdwBufferByteSize));
static_assert(offsetof(GetZelParms, buffer) == offsetof(MCI_DVR_GETZEL_PARMS, lpBuffer));
static_assert(sizeof(GetZelObjectParms) == sizeof(MCI_DVR_GETZELOBJECT1_PARMS));
static_assert(offsetof(GetZelObjectParms, tag) == offsetof(MCI_DVR_GETZELOBJECT1_PARMS, dwObjectID));
static_assert(offsetof(GetZelObjectParms, source) == offsetof(MCI_DVR_GETZELOBJECT1_PARMS, lpBlock));
static_assert(offsetof(GetZelObjectParms, bufferSize) == offsetof(MCI_DVR_GETZELOBJECT1_PARMS, lpdwBufferByteSize));
static_assert(offsetof(GetZelObjectParms, buffer) == offsetof(MCI_DVR_GETZELOBJECT1_PARMS, lpBuffer));
// Only the size is compared for this block; its fields are not checked one by one.
static_assert(sizeof(RefreshParms) == sizeof(MCI_DVR_REFRESH_PARMS));

} // namespace

// Returns null when the module does not load or lacks the export, leaving the loader's code in
// *error; the private constructor is reached with new because make_unique cannot call it.
std::unique_ptr<ZelApiSink> ZelApiSink::Load(std::uint32_t* error) {
  dll::Library library = dll::Library::load("ZelAPI", error);
  if (!library.valid()) return nullptr;
  auto send = library.function<SendCommand>("zelSendCommand", error);
  if (!send) return nullptr;
  return std::unique_ptr<ZelApiSink>(new ZelApiSink(std::move(library), send));
}

// The handle is released from the member here, before the member itself is destroyed.
ZelApiSink::~ZelApiSink() {
  m_library.release();
}

// The call is forwarded unchanged: the 16-bit device id is widened to the layer's 32-bit parameter
// and the block pointer is cast to the pointer type the layer's export declares.
std::uint32_t ZelApiSink::zelSendCommand(std::uint16_t deviceId, std::uint32_t message, std::uint32_t flags,
                                         void* params) {
  return m_send(deviceId, message, flags, static_cast<std::uintptr_t*>(params));
}

} // namespace quenbar::lookwell
