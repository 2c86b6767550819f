// The status-to-error table of the device namespace, the subset of the system's that drivers here use.
#include "platform/device/nt_status.h"

namespace quenbar::device {

// Listed statuses map one to one or in groups onto a Win32 error, and any other value is settled
// at the default by its severity bits alone.
std::uint32_t win32ErrorFromNtStatus(NtStatus status) {
  switch (status) {
  case kStatusSuccess:
  // A pending request counts as success, the same as a finished one.
  case kStatusPending: return kErrorSuccess;
  // This is a warning whose partial output is still copied back, so the caller gets more-data
  // rather than a plain failure.
  case kStatusBufferOverflow: return kErrorMoreData;
  case kStatusDeviceBusy: return kErrorBusy;
  case kStatusUnsuccessful: return kErrorGenFailure;
  case kStatusNotImplemented:
  case kStatusInvalidDeviceRequest: return kErrorInvalidFunction;
  case kStatusInvalidParameter: return kErrorInvalidParameter;
  case kStatusNoSuchDevice:
  case kStatusObjectNameNotFound: return kErrorFileNotFound;
  case kStatusNoMemory: return kErrorNotEnoughMemory;
  case kStatusBufferTooSmall: return kErrorInsufficientBuffer;
  case kStatusObjectNameCollision: return kErrorAlreadyExists;
  case kStatusCrcError:
  case kStatusDeviceDataError: return kErrorCrc;
  case kStatusDeletePending: return kErrorAccessDenied;
  case kStatusInsufficientResources: return kErrorNoSystemResources;
  case kStatusDeviceNotConnected: return kErrorDeviceNotConnected;
  case kStatusIoTimeout: return kErrorTimeout;
  case kStatusCancelled: return kErrorOperationAborted;
  // Unlisted success or informational values give 0. Any other unlisted value, warning or error,
  // gives kErrorMrMidNotFound: kStatusMoreProcessingRequired 0xC0000016 has high bits 11, so
  // ntSuccess is false.
  default: return ntSuccess(status) ? kErrorSuccess : kErrorMrMidNotFound;
  }
}

} // namespace quenbar::device
