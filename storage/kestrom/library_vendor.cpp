// The vendor-class recorder family: its session with one recorder (over the service or the SCSI
// road), its drive checks and clock, and its vendor-class USB device.
#include <algorithm>
#include <cstring>

#include "platform/base/little_endian.h"
#include "proto/rt5usb.h"
#include "proto/storage_recorder.h"
#include "proto/storage_service.h"
#include "storage/kestrom/core.h"
#include "storage/kestrom/handle_fields.h"
#include "storage/kestrom/library.h"
#include "storage/kestrom/records.h"

namespace quenbar::kestrom {

// ---------------------------------------------------------------------------------------------
// The session.

int Library::rt5OpenDevice(const char* drive) {
  ApiToken token;
  if (int r = takeToken(token); r != 0) return r;
  std::lock_guard lock(familyLock_);
  // A session and an open vendor-class USB device exclude each other, so either one makes this
  // call report busy. The API token is taken before familyLock_, so it outlives the lock.
  if (session_ || (env_.vendor && env_.vendor->isOpen())) return SPTIERR_BUSY;
  // On the service road the drive is claimed first, and every later failure releases it again. The
  // identity is the 24 bytes from offset 4 of the 64-byte identify reply, and rt5Address_ stays
  // unset on this road.
  if (env_.road == RoadKind::Service) {
    if (selectDrive(letterOf(drive)) != 0) return SPTIERR_BUSY;
    Reply reply = serviceExchange(proto::RT5SVC_IDENTIFY, {}, 64);
    if (reply.result != 0) {
      releaseDrive();
      return SPTIERR_BUSY;
    }
    if (!isRt5Family(std::span(reply.bytes).subspan(4, 24))) {
      releaseDrive();
      return SPTIERR_NO_DEVICE;
    }
    session_ = true;
    return 0;
  }
  // On the SCSI road the drive argument plays no part. Targets are inquired in scan order, and a
  // failed inquiry skips that target. The first target whose identification bytes match is
  // remembered in rt5Address_, and no match at all reports busy.
  if (!env_.scsi) return SPTIERR_BUSY;
  for (const ScsiTarget& target : env_.scsi->scan()) {
    std::array<std::uint8_t, proto::kInquiryLength> inquiry{};
    if (scsiAt(target.address, cdb::inquiry(), DataDirection::In, inquiry) != 0) continue;
    if (isRt5Family(std::span(inquiry).subspan(proto::kIdentificationOffset, proto::kIdentificationLength))) {
      rt5Address_ = target.address;
      session_ = true;
      return 0;
    }
  }
  return SPTIERR_BUSY;
}

int Library::rt5GetDeviceStatus(int* state, int* mode, int* flag) {
  // Null outputs are rejected before any token is taken.
  if (state == nullptr || mode == nullptr || flag == nullptr) return SPTIERR_OTHER_WIN32_ERROR;
  ApiToken token;
  if (int r = takeToken(token); r != 0) return r;
  std::lock_guard lock(familyLock_);
  if (!session_) return SPTIERR_BUSY;
  if (env_.road == RoadKind::Service) {
    // Mode comes from byte 8 of the service reply and is 1 only for exactly 1, so a 2 gives 0.
    // State comes from byte 9, and flag is 1 for any non-zero byte 11. A non-zero service result
    // is passed back unchanged.
    Reply reply = serviceExchange(proto::RT5SVC_DEVICE_STATUS, {}, 12);
    if (reply.result != 0) return reply.result;
    *state = reply.bytes[9];
    *mode = reply.bytes[8] == 1 ? 1 : 0;
    *flag = reply.bytes[11] != 0 ? 1 : 0;
    return 0;
  }
  std::array<std::uint8_t, proto::kStatusReplyLength> reply{};
  // rt5Address_ is set together with session_ on this road. Any transport failure here becomes
  // SPTIERR_TRANS_ERROR, and the same three values come from bytes 4, 5 and 7.
  if (scsiAt(*rt5Address_, cdb::deviceStatus(), DataDirection::In, reply) != 0) return SPTIERR_TRANS_ERROR;
  *state = reply[5];
  *mode = reply[4] == 1 ? 1 : 0;
  *flag = reply[7] != 0 ? 1 : 0;
  return 0;
}

int Library::rt5Close() {
  ApiToken token;
  if (int r = takeToken(token); r != 0) return r;
  std::lock_guard lock(familyLock_);
  // On the service road only releaseDrive is called and session_ is not cleared here. On the SCSI
  // road the flag and the remembered address are cleared directly.
  if (session_) {
    if (env_.road == RoadKind::Service) {
      releaseDrive();
    } else {
      session_ = false;
      rt5Address_.reset();
    }
  }
  // The vendor-class device is closed whether or not a session existed, so this also ends an
  // rt5OpenVendorClass. Apart from a token failure the result is 0.
  if (env_.vendor && env_.vendor->isOpen()) env_.vendor->close();
  return 0;
}

int Library::rt5SetSystemMode() {
  ApiToken token;
  if (int r = takeToken(token); r != 0) return r;
  std::lock_guard lock(familyLock_);
  if (!session_) return SPTIERR_BUSY;
  if (env_.road == RoadKind::Service) {
    // A failed system-mode request releases the drive. The SCSI path sends no data and returns the
    // transport result unmapped.
    const int result = serviceExchange(proto::RT5SVC_SYSTEM_MODE, {}, 64).result;
    if (result != 0) releaseDrive();
    return result;
  }
  return scsiAt(*rt5Address_, cdb::systemMode(), DataDirection::None, {});
}

int Library::rt5GetVersionInfo(RT5VersionInfo* version, std::uint16_t* extra) {
  if (version == nullptr || extra == nullptr) return SPTIERR_OTHER_WIN32_ERROR;
  sleep(std::chrono::milliseconds(1));
  ApiToken token;
  if (int r = takeToken(token); r != 0) return r;
  std::lock_guard lock(familyLock_);
  if (!session_) return SPTIERR_BUSY;
  if (env_.road == RoadKind::Service) {
    // Both roads read little-endian and zero the third word. The service reply holds the two words
    // at offsets 4 and 8 and the extra value at 12. The SCSI reply holds them at 0 and 4, with the
    // extra value at 8.
    Reply reply = serviceExchange(proto::RT5SVC_VERSION, {}, 14);
    if (reply.result != 0) return reply.result;
    version->words[0] = readU32(reply.bytes.data() + 4, false);
    version->words[1] = readU32(reply.bytes.data() + 8, false);
    version->words[2] = 0;
    *extra = readU16(reply.bytes.data() + 12, false);
    return 0;
  }
  std::array<std::uint8_t, proto::kStatusReplyLength> reply{};
  if (scsiAt(*rt5Address_, cdb::version(), DataDirection::In, reply) != 0) return SPTIERR_TRANS_ERROR;
  version->words[0] = readU32(reply.data(), false);
  version->words[1] = readU32(reply.data() + 4, false);
  version->words[2] = 0;
  *extra = readU16(reply.data() + 8, false);
  return 0;
}

int Library::rt5CheckDrive(const char* drive) {
  const char letter = letterOf(drive);
  // The result is 1 or 0, never an error code: a missing letter, a failed token or a failed
  // identify all give 0. No session or familyLock_ is needed.
  if (letter == '\0') return 0;
  ApiToken token;
  if (takeToken(token) != 0) return 0;
  std::array<std::uint8_t, 24> id{};
  return identify(letter, &id) == 0 && isRt5Family(id) ? 1 : 0;
}

int Library::rt6SetDateAndTime(const char* drive) {
  const char letter = letterOf(drive);
  if (letter == '\0') return SPTIERR_NO_DEVICE;
  ApiToken token;
  if (int r = takeToken(token); r != 0) return r;
  // The service road sends the command to the named letter with no family check.
  if (env_.road == RoadKind::Service) return serviceCommand(letter, proto::RT5SVC_DATE_TIME, {}, 64).result;
  // The recorder behind the drive named, not the first one on the bus.
  std::array<std::uint8_t, 24> id{};
  if (identify(letter, &id) != 0) return SPTIERR_NO_DEVICE;
  // Only a recognised series other than RT5 gets its clock set; an unknown kind and RT5 both give
  // SPTIERR_NO_DEVICE.
  const auto kind = rtSeriesKind(id);
  if (!kind || *kind == DVRKIND_RT5) return SPTIERR_NO_DEVICE;
  auto clock = clockBytes(env_.localTime());
  return scsiCommand(letter, cdb::setClock(), DataDirection::Out, clock);
}

// ---------------------------------------------------------------------------------------------
// The USB device.

int Library::vendorCall(std::uint32_t code, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                        std::uint32_t* returned) {
  std::uint32_t got = 0;
  std::uint32_t error = 0;
  // env_.vendor is dereferenced unchecked, so callers confirm it exists first. On failure the
  // mapped Win32 error is returned and *returned is left untouched.
  if (!env_.vendor->ioControl(code, in, out, &got, &error)) return mapWin32Error(error);
  if (returned != nullptr) *returned = got;
  return 0;
}

int Library::waitStatus() {
  // The first of up to three readings whose byte 0 is a valid marker ends the wait, and its byte 1
  // is the result, with 0 meaning success. Three invalid readings give SPTIERR_NO_RESPONSE, and a
  // failed control call returns at once.
  for (int reading = 0; reading < 3; ++reading) {
    std::array<std::uint8_t, proto::kRt5usbStatusSize> status{};
    if (int r = vendorCall(proto::IOCTL_RT5USB_STATUS, {}, status); r != 0) return r;
    if (status[0] == proto::kRt5usbStatusValid || status[0] == proto::kRt5usbStatusValidAlt) return status[1];
  }
  return SPTIERR_NO_RESPONSE;
}

int Library::readVendor(std::uint32_t length, std::uint8_t* buffer) {
  // vendorCall fills an area sized by vendorReadLength; the tests see 8 bytes asked as 64 and 528
  // as 576. Anything short of the full area is a transport error. Only length bytes reach buffer,
  // and the status that follows the read decides the result.
  std::vector<std::uint8_t> area(vendorReadLength(length));
  std::uint32_t returned = 0;
  if (int r = vendorCall(proto::IOCTL_RT5USB_READ, {}, area, &returned); r != 0) return r;
  if (returned < area.size()) return SPTIERR_TRANS_ERROR;
  std::memcpy(buffer, area.data(), length);
  return waitStatus();
}

int Library::rt5OpenVendorClass() {
  // Vendor-class calls take no API token, only familyLock_.
  std::lock_guard lock(familyLock_);
  if (!env_.vendor || env_.vendor->isOpen()) return SPTIERR_BUSY;
  sleep(std::chrono::milliseconds(1000));
  std::uint32_t error = 0;
  if (!env_.vendor->open(&error)) return SPTIERR_BUSY;
  // The steps run in order: open, wait for status, request the model id, wait for status, then
  // read it. The first non-zero result closes the device and is returned.
  int result = vendorCall(proto::IOCTL_RT5USB_OPEN, {}, {});
  if (result == 0) result = waitStatus();
  std::array<std::uint8_t, proto::kRt5usbModelIdSize> model{};
  if (result == 0) result = vendorCall(proto::IOCTL_RT5USB_MODEL_ID, {}, {});
  if (result == 0) result = waitStatus();
  if (result == 0) result = readVendor(std::uint32_t(model.size()), model.data());
  if (result != 0) {
    env_.vendor->close();
    return result;
  }
  // An unrecognised model leaves the device open while reporting SPTIERR_NO_DEVICE, so rt5Close
  // must come before another open.
  return isRt5Model(model) ? 0 : SPTIERR_NO_DEVICE;
}

int Library::writeImage(const std::uint8_t* image, std::uint32_t length, std::uint64_t* sent, std::uint64_t total,
                        RT5ProgressCallback progress) {
  // Each chunk carries at most kRt5usbChunkMax bytes and is padded with 0xFF. sent grows by the
  // unpadded count, and progress is reported after every chunk. In the tests, 1000 and 24-byte
  // images go out as 512, 512 and 64-byte chunks, reporting 50, 97 and 100 percent of 1024. No
  // status is read between chunks.
  for (std::uint32_t offset = 0; offset < length;) {
    const std::uint32_t n = std::min(proto::kRt5usbChunkMax, length - offset);
    std::vector<std::uint8_t> chunk(paddedChunkLength(n), 0xFF);
    std::memcpy(chunk.data(), image + offset, n);
    if (int r = vendorCall(proto::IOCTL_RT5USB_WRITE_CHUNK, chunk, {}); r != 0) return r;
    offset += n;
    *sent += n;
    if (progress != nullptr) progress(uploadPercent(*sent, total));
  }
  return 0;
}

int Library::rt5UploadFirmware(const std::uint8_t* image1, std::uint32_t length1, const std::uint8_t* image2,
                               std::uint32_t length2, std::uint32_t value, RT5ProgressCallback progress) {
  std::lock_guard lock(familyLock_);
  if (!env_.vendor || !env_.vendor->isOpen()) return SPTIERR_BUSY;
  // A null image is accepted only with length 0, in which case no chunk is sent.
  if ((image1 == nullptr && length1 != 0) || (image2 == nullptr && length2 != 0)) return SPTIERR_OTHER_WIN32_ERROR;
  std::uint8_t word[8];
  base::writeLe32(word, proto::kRt5usbGuard);
  // The order is guard, first length, first image, second header, second image, with a status wait
  // after each request and each image. Any failure ends the upload.
  int r = vendorCall(proto::IOCTL_RT5USB_GUARD, std::span(word, 4), {});
  if (r == 0) r = waitStatus();
  if (r != 0) return r;
  base::writeLe32(word, length1);
  r = vendorCall(proto::IOCTL_RT5USB_IMAGE1_LENGTH, std::span(word, 4), {});
  if (r == 0) r = waitStatus();
  if (r != 0) return r;
  if (progress != nullptr) progress(0);
  // The total is summed in 64 bits so that two large lengths cannot wrap. One sent counter spans
  // both images, so the percentage keeps rising.
  const std::uint64_t total = std::uint64_t(length1) + length2;
  std::uint64_t sent = 0;
  if (int w = writeImage(image1, length1, &sent, total, progress); w != 0) return w;
  if (int w = waitStatus(); w != 0) return w;
  base::writeLe32(word, value);
  base::writeLe32(word + 4, length2);
  r = vendorCall(proto::IOCTL_RT5USB_IMAGE2_HEADER, std::span(word, 8), {});
  if (r == 0) r = waitStatus();
  if (r != 0) return r;
  if (int w = writeImage(image2, length2, &sent, total, progress); w != 0) return w;
  return waitStatus();
}

int Library::rt5SectorRead(bool physical, std::uint32_t sector, std::uint8_t* buffer) {
  std::lock_guard lock(familyLock_);
  if (!env_.vendor || !env_.vendor->isOpen()) return SPTIERR_BUSY;
  if (buffer == nullptr) return SPTIERR_OTHER_WIN32_ERROR;
  std::uint8_t word[4];
  base::writeLe32(word, sector);
  // physical picks both the request code and the read size, 528 bytes against 512 in the tests, so
  // the buffer must fit that size.
  const std::uint32_t code = physical ? proto::IOCTL_RT5USB_PHYSICAL_SECTOR : proto::IOCTL_RT5USB_LOGICAL_SECTOR;
  if (int r = vendorCall(code, word, {}); r != 0) return r;
  return readVendor(physical ? proto::kRt5usbPhysicalSectorSize : proto::kRt5usbLogicalSectorSize, buffer);
}

int Library::rt5DeviceReset() {
  std::lock_guard lock(familyLock_);
  if (!env_.vendor || !env_.vendor->isOpen()) return SPTIERR_BUSY;
  // The device takes an input length of 4; the namespace wants a buffer behind it.
  const std::uint8_t zero[4] = {};
  // Only a successful reset closes the device; after a failure it stays open.
  if (int r = vendorCall(proto::IOCTL_RT5USB_RESET, zero, {}); r != 0) return r;
  env_.vendor->close();
  return 0;
}
} // namespace quenbar::kestrom
