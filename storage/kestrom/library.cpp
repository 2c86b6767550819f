// The library's state, the drive scan and the storage-recorder commands, each over the road the
// library was given (library_service.cpp, library_scsi.cpp).
#include "storage/kestrom/library.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform/base/little_endian.h"
#include "platform/os/drives.h"
#include "proto/storage_recorder.h"
#include "proto/storage_service.h"
#include "storage/kestrom/core.h"
#include "storage/kestrom/handle_fields.h"
#include "storage/kestrom/records.h"
#include "storage/kestrom/roads.h"

namespace quenbar::kestrom {
namespace {

constexpr std::uint32_t kMaxBlock = 0xFFFF; // the CDB's length field and the header's total are 16 bits
// Allows up to three identifies per drive, with two 100 ms waits between them.
constexpr int kIdentifyRetries = 2;         // a drive's identify after a failed exchange

// Service reads carry the requested length as a 4-byte little-endian word.
std::vector<std::uint8_t> u32Request(std::uint32_t value) {
  std::vector<std::uint8_t> r(4);
  base::writeLe32(r.data(), value);
  return r;
}

bool isDirectory(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overload makes a missing or unreadable root give false instead of throwing.
  return std::filesystem::is_directory(path, ec);
}

} // namespace

// Only the exact value "service" selects the service road; unset or any other value selects SCSI.
// Only the chosen road's link is created, while a vendor link is always made.
Environment processEnvironment() {
  Environment env;
  const char* road = std::getenv("QUENBAR_KESTROM_ROAD");
  env.road = road != nullptr && std::string_view(road) == "service" ? RoadKind::Service : RoadKind::Scsi;
  if (env.road == RoadKind::Service) {
    env.service = makeServiceLink();
  } else {
    env.scsi = makeScsiLink();
  }
  env.vendor = makeVendorLink();
  return env;
}

Library::Library(Environment environment) : env_(std::move(environment)) {
  // The order bits start all set, but byteOrder reads them only after setByteOrder has marked the
  // target known in orderKnown_.
  std::fill(std::begin(bigEndian_), std::end(bigEndian_), 0xFFFFFFFFu);
  if (!env_.drives) {
    // The default drive source lists removable drives only.
    env_.drives = [] {
      std::vector<DriveEntry> out;
      for (const auto& d : os::drives()) {
        if (os::driveType(d.letter) == os::kDriveRemovable) out.push_back({d.letter, d.root});
      }
      return out;
    };
  }
  if (!env_.localTime) {
    env_.localTime = [] {
      const std::time_t now = std::time(nullptr);
      std::tm local{};
      localtime_r(&now, &local);
      return local;
    };
  }
  // Attaches to the service once per Library, and only when the service road has a link.
  if (env_.road == RoadKind::Service && env_.service) env_.service->control(proto::RT5SVC_ATTACH);
}

Library::~Library() {
  if (env_.vendor && env_.vendor->isOpen()) env_.vendor->close();
  // Releases the service only when a session was recorded.
  if (session_ && env_.road == RoadKind::Service && env_.service) env_.service->control(proto::RT5SVC_RELEASE);
}

void Library::sleep(std::chrono::milliseconds ms) {
  // A sleep hook lets tests skip real waits.
  if (env_.sleep) {
    env_.sleep(ms);
  } else {
    std::this_thread::sleep_for(ms);
  }
}

int Library::takeToken(ApiToken& token) {
  // A timeout becomes SPTIERR_NO_RESPONSE. A system error, or any result not listed, becomes
  // SPTIERR_OTHER_WIN32_ERROR.
  switch (token.take(env_.token)) {
  case TokenResult::Taken: return 0;
  case TokenResult::TimedOut: return SPTIERR_NO_RESPONSE;
  case TokenResult::SystemError: break;
  }
  return SPTIERR_OTHER_WIN32_ERROR;
}

// ---------------------------------------------------------------------------------------------
// Identification, on either road.

int Library::identify(char letter, std::array<std::uint8_t, 24>* id) {
  if (env_.road == RoadKind::Service) {
    if (int r = selectDrive(letter); r != 0) return r;
    Reply reply = serviceExchange(proto::RT5SVC_IDENTIFY, {}, 64);
    // The drive is released before the result is checked, so a failed identify does not leave it
    // selected.
    releaseDrive();
    if (reply.result != 0) return reply.result;
    // The 24 identity bytes follow the reply's 4-byte prefix.
    std::memcpy(id->data(), reply.bytes.data() + 4, id->size());
    return 0;
  }
  std::array<std::uint8_t, proto::kInquiryLength> inquiry{};
  const int result = scsiCommand(letter, cdb::inquiry(), DataDirection::In, inquiry);
  if (result != 0) return result;
  // On SCSI, the identity is taken from a fixed offset in the INQUIRY data.
  std::memcpy(id->data(), inquiry.data() + proto::kIdentificationOffset, id->size());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Drive detection.

int Library::checkDrive(DriveHandleTable* table) {
  if (table == nullptr) return SPTIERR_OTHER_WIN32_ERROR;
  ApiToken token;
  if (int r = takeToken(token); r != 0) return r;
  // Zeroing first means every drive not recognised below keeps handle 0.
  std::memset(table, 0, sizeof *table);
  // A drive that cannot be asked (a plain stick without an sg node, a drive the service will not
  // select, one whose exchanges with the service keep failing) is no recorder, but may hold a
  // recorder's card: its folder test still runs. A failed exchange is asked again before the
  // drive is given up. The scan succeeds when any drive was identified; only a scan that could
  // ask no drive and found nothing fails.
  bool tried = false;
  bool found = false;
  for (const DriveEntry& drive : env_.drives()) {
    // Letters outside C to Z are skipped and do not count as tried.
    if (drive.letter < 'C' || drive.letter > 'Z') continue;
    tried = true;
    std::array<std::uint8_t, 24> id{};
    int asked = identify(drive.letter, &id);
    const auto failedExchange = [&] {
      return env_.road == RoadKind::Service && asked != 0 && asked != SPTIERR_NO_DEVICE;
    };
    // Only service-road failures other than SPTIERR_NO_DEVICE are asked again.
    for (int again = 0; again < kIdentifyRetries && failedExchange(); ++again) {
      sleep(std::chrono::milliseconds(100));
      asked = identify(drive.letter, &id);
    }
    const bool answered = asked == 0;
    found = found || answered;
    std::optional<int> kind = answered ? scanKind(id) : std::nullopt;
    // A drive that did not identify as a recorder is still listed as a folder drive when its root
    // holds DSS_FLDA.
    if (!kind && isDirectory(drive.root / "DSS_FLDA")) kind = DVRKIND_FOLDER;
    if (!kind) continue;
    // Drive E gives number 5. A generic recorder there gets handle 0x0005, and kind 2 would make
    // it 0x0205.
    const int number = drive.letter - 'A' + 1;
    DeviceHandle handle = DeviceHandle(number) | (DeviceHandle(*kind) << 8);
    if (env_.road == RoadKind::Scsi && *kind != DVRKIND_FOLDER) {
      // On SCSI, the target goes into bits 16 to 23 and the adapter into bits 24 to 31. If no
      // address is found, those bits stay zero.
      if (auto address = env_.scsi->driveAddress(drive.letter)) {
        handle |= (DeviceHandle(address->target) << 16) | (DeviceHandle(address->adapter) << 24);
      }
    }
    table->entries[number] = handle;
    found = true;
  }
  // With no drive from C to Z the result is 1. With two drives where neither answers nor holds the
  // folder, it is 0.
  return !tried || found ? 1 : 0;
}

int Library::rtSeriesCheckDrive(const char* drive, int* kind) {
  // Returns a 1 or 0 flag, not a result code. Any failure gives 0 and leaves kind untouched.
  const char letter = letterOf(drive);
  if (letter == '\0') return 0;
  ApiToken token;
  if (takeToken(token) != 0) return 0;
  std::array<std::uint8_t, 24> id{};
  if (identify(letter, &id) != 0) return 0;
  const auto found = rtSeriesKind(id);
  if (!found) return 0;
  if (kind != nullptr) *kind = *found;
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Byte order.

std::optional<bool> Library::byteOrder(DeviceHandle handle) const {
  const int d = driveNumber(handle);
  const int t = targetOf(handle);
  // Each drive has a 32-bit word, one bit per target; target 3 on drive 5 is bit 3 of
  // orderKnown_[5].
  if (d > 26 || t >= 32 || (orderKnown_[d] & (1u << t)) == 0) return std::nullopt;
  return (bigEndian_[d] & (1u << t)) != 0;
}

void Library::setByteOrder(DeviceHandle handle, bool bigEndian) {
  const int d = driveNumber(handle);
  const int t = targetOf(handle);
  // Out-of-range handles are ignored, so their order stays unknown and setBlock probes it again on
  // every write.
  if (d > 26 || t >= 32) return;
  orderKnown_[d] |= 1u << t;
  if (bigEndian) {
    bigEndian_[d] |= 1u << t;
  } else {
    bigEndian_[d] &= ~(1u << t);
  }
}

// ---------------------------------------------------------------------------------------------
// Identity and configuration blocks.

int Library::getRio(DeviceHandle handle, int* kindOut, std::uint32_t* size, std::uint8_t* buffer) {
  if (kindOut == nullptr) return SPTIERR_OTHER_WIN32_ERROR;
  const int kind = kindOf(handle);
  // Kinds above DVRKIND_FOLDER are rejected. Other non-generic kinds are reported with success and
  // nothing is read.
  if (kind > DVRKIND_FOLDER) {
    *kindOut = -1;
    return SPTIERR_NO_DEVICE;
  }
  if (kind != DVRKIND_GENERIC) {
    *kindOut = kind;
    return 0;
  }
  *kindOut = -1;
  const char letter = letterOf(handle);
  if (letter == '\0') return SPTIERR_NO_DEVICE;
  if (size == nullptr) return SPTIERR_OTHER_WIN32_ERROR;
  // A buffer that is too small gets the needed size written back.
  if (*size < kRioSize) {
    *size = kRioSize;
    return SPTIERR_INSUFFICIENT_BUFFER;
  }
  if (buffer == nullptr) return SPTIERR_OTHER_WIN32_ERROR;
  // The cap keeps n within the 16-bit length field.
  const std::uint32_t n = std::min(*size, kMaxBlock);
  ApiToken token;
  if (int r = takeToken(token); r != 0) return r;
  std::vector<std::uint8_t> data;
  if (env_.road == RoadKind::Service) {
    Reply reply = serviceRead(letter, proto::RT5SVC_GET_RIO, u32Request(n), n + 4);
    if (reply.result != 0) return reply.result;
    // Service replies carry a 4-byte prefix, so n + 4 bytes are asked for and the data starts at
    // offset 4.
    data.assign(reply.bytes.begin() + 4, reply.bytes.begin() + 4 + n);
  } else {
    data.assign(n, 0);
    if (int r = scsiCommand(letter, cdb::readBlock(proto::kSubRio, std::uint16_t(n)), DataDirection::In, data); r != 0)
      return r;
  }
  const bool big = startsBigEndian(data, kTagReco);
  // Byte 52 of the identity says how the recorder orders its records; it must agree with the tag.
  if (big != (data[52] != 0)) return SPTIERR_DATAFORMAT_ERROR;
  setByteOrder(handle, big);
  // The length at offset 4 must equal kRioSize exactly.
  if (readU16(data.data() + 4, big) != kRioSize) return SPTIERR_DATAFORMAT_ERROR;
  // Truncation comes before conversion, so only the identity record itself is converted.
  data.resize(kRioSize);
  if (big && convertObject(data, Direction::ToHost).error != 0) return SPTIERR_DATAFORMAT_ERROR;
  std::memcpy(buffer, data.data(), kRioSize);
  *size = 0;
  *kindOut = DVRKIND_GENERIC;
  return 0;
}

// Both getBlock and setBlock's order probe use this read.
Library::Reply Library::readBlock(DeviceHandle handle, bool co, std::uint32_t n) {
  const char letter = letterOf(handle);
  if (env_.road == RoadKind::Service) {
    Reply reply = serviceRead(letter, co ? proto::RT5SVC_GET_CO : proto::RT5SVC_GET_ZEL, u32Request(n), n + 4);
    if (reply.result != 0) return {reply.result, {}};
    return {0, std::vector<std::uint8_t>(reply.bytes.begin() + 4, reply.bytes.begin() + 4 + n)};
  }
  std::vector<std::uint8_t> data(n, 0);
  const int r = scsiCommand(letter, cdb::readBlock(co ? proto::kSubCo : proto::kSubZel, std::uint16_t(n)),
                            DataDirection::In, data);
  if (r != 0) return {r, {}};
  return {0, std::move(data)};
}

int Library::getBlock(DeviceHandle handle, std::uint32_t* size, std::uint8_t* buffer, bool co) {
  if (kindOf(handle) != DVRKIND_GENERIC) return SPTIERR_DEVICE_NOT_SUPPORTED;
  if (letterOf(handle) == '\0') return SPTIERR_NO_DEVICE;
  if (size == nullptr) return SPTIERR_OTHER_WIN32_ERROR;
  const std::uint32_t headTag = co ? kTagDeal : kTagQuen;
  // The clamp means even size 0 reads a full header. For example, a caller passing 0 gets a
  // header-sized read, then header.total written back with SPTIERR_INSUFFICIENT_BUFFER.
  const std::uint32_t n = std::clamp<std::uint32_t>(*size, kHeaderSize, kMaxBlock);
  ApiToken token;
  if (int r = takeToken(token); r != 0) return r;
  Reply reply = readBlock(handle, co, n);
  if (reply.result != 0) return reply.result;
  std::vector<std::uint8_t>& data = reply.bytes;
  const bool big = startsBigEndian(data, headTag);
  // The order is recorded before the later checks, so a failed read still caches it for setBlock.
  setByteOrder(handle, big);
  const BlockHeader header = readHeader(data, big);
  if (header.tag != headTag) return SPTIERR_DEVICE_NOT_SUPPORTED;
  if (*size < header.total) {
    *size = header.total;
    return SPTIERR_INSUFFICIENT_BUFFER;
  }
  // The check comes before conversion, so the conversion only walks a block whose lengths have
  // been verified.
  if (int r = checkBlock(data, big); r != 0) return r;
  // A null buffer is tested only after the size test, so size queries may pass null.
  if (buffer == nullptr) return SPTIERR_OTHER_WIN32_ERROR;
  // Drops any bytes read past the header's total.
  data.resize(header.total);
  if (big) {
    if (int r = convertBlock(data, Direction::ToHost); r != 0) return r;
  }
  std::memcpy(buffer, data.data(), data.size());
  *size = 0;
  return 0;
}

int Library::setBlock(DeviceHandle handle, std::uint32_t size, const std::uint8_t* block, bool co) {
  if (kindOf(handle) != DVRKIND_GENERIC) return SPTIERR_DEVICE_NOT_SUPPORTED;
  const char letter = letterOf(handle);
  if (letter == '\0') return SPTIERR_NO_DEVICE;
  // The caller's block is read in host order.
  if (size < kHeaderSize) return SPTIERR_INSUFFICIENT_BUFFER;
  if (block == nullptr) return SPTIERR_OTHER_WIN32_ERROR;
  const std::span<const std::uint8_t> caller(block, size);
  // A size below the header's total fails the check too: nothing half-formed is ever sent.
  if (int r = checkBlock(caller, false); r != 0) return r;
  const BlockHeader header = readHeader(caller, false);
  ApiToken token;
  if (int r = takeToken(token); r != 0) return r;
  std::optional<bool> big = byteOrder(handle);
  if (!big) {
    // Never written blind: a little-endian recorder would take swapped settings. Its header tells.
    Reply probe = readBlock(handle, co, kHeaderSize);
    if (probe.result != 0) return probe.result;
    big = startsBigEndian(probe.bytes, co ? kTagDeal : kTagQuen);
    setByteOrder(handle, *big);
  }
  // The area holds a 4-byte little-endian total followed by the block. The service receives the
  // whole area; SCSI receives only the block span, which aliases the area, so both roads send the
  // converted bytes.
  std::vector<std::uint8_t> area(4 + header.total);
  base::writeLe32(area.data(), header.total);
  std::memcpy(area.data() + 4, block, header.total);
  std::span<std::uint8_t> copy(area.data() + 4, header.total);
  if (*big) {
    if (int r = convertBlock(copy, Direction::ToRecorder); r != 0) return r;
  }
  if (env_.road == RoadKind::Service) {
    return serviceCommand(letter, co ? proto::RT5SVC_SET_CO : proto::RT5SVC_SET_ZEL, area, 64).result;
  }
  return scsiCommand(letter, cdb::writeBlock(co ? proto::kSubCo : proto::kSubZel, header.total), DataDirection::Out,
                     copy);
}

// ---------------------------------------------------------------------------------------------
// Small commands.

int Library::restoreDefault(DeviceHandle handle, std::uint32_t tag) {
  if (kindOf(handle) != DVRKIND_GENERIC) return SPTIERR_DEVICE_NOT_SUPPORTED;
  // Tags that cannot be restored are refused before any token is taken.
  if (!isRestorable(tag)) return SPTIERR_ZEL_NO_OBJECT;
  const char letter = letterOf(handle);
  if (letter == '\0') return SPTIERR_NO_DEVICE;
  ApiToken token;
  if (int r = takeToken(token); r != 0) return r;
  if (env_.road == RoadKind::Service) {
    // The tag is sent most significant byte first, so 0x11223344 goes as 11 22 33 44.
    const std::uint8_t letters[4] = {std::uint8_t(tag >> 24), std::uint8_t(tag >> 16), std::uint8_t(tag >> 8),
                                     std::uint8_t(tag)};
    return serviceCommand(letter, proto::RT5SVC_RESTORE_DEFAULT, letters, 64).result;
  }
  return scsiCommand(letter, cdb::restoreDefault(tag), DataDirection::None, {});
}

int Library::setDateAndTime(DeviceHandle handle) {
  const int kind = kindOf(handle);
  if (kind != DVRKIND_GENERIC && kind != DVRKIND_RTSERIES && kind != DVRKIND_LOXA) return SPTIERR_DEVICE_NOT_SUPPORTED;
  const char letter = letterOf(handle);
  if (letter == '\0') return SPTIERR_NO_DEVICE;
  ApiToken token;
  if (int r = takeToken(token); r != 0) return r;
  // The service request carries no clock. On SCSI, the host's local time is encoded and sent.
  if (env_.road == RoadKind::Service) return serviceCommand(letter, proto::RT5SVC_DATE_TIME, {}, 64).result;
  auto clock = clockBytes(env_.localTime());
  return scsiCommand(letter, cdb::setClock(), DataDirection::Out, clock);
}

int Library::setAuthorId(DeviceHandle handle, const char* text) {
  const int kind = kindOf(handle);
  if (kind != DVRKIND_GENERIC && kind != DVRKIND_LOXA) return SPTIERR_DEVICE_NOT_SUPPORTED;
  if (text == nullptr) return SPTIERR_BAD_ID;
  const char letter = letterOf(handle);
  if (letter == '\0') return SPTIERR_NO_DEVICE;
  // The text is validated before the token is taken, so bad text fails without touching the drive.
  auto id = buildAuthorId(text);
  if (!id) return SPTIERR_BAD_ID;
  ApiToken token;
  if (int r = takeToken(token); r != 0) return r;
  if (env_.road == RoadKind::Service) {
    std::vector<std::uint8_t> request(64, 0);
    std::memcpy(request.data(), id->data(), id->size());
    return serviceCommand(letter, proto::RT5SVC_SET_AUTHOR_ID, request, 64).result;
  }
  return scsiCommand(letter, cdb::authorId(true), DataDirection::Out, *id);
}

int Library::getAuthorId(DeviceHandle handle, char* out) {
  const int kind = kindOf(handle);
  if (kind != DVRKIND_GENERIC && kind != DVRKIND_LOXA) return SPTIERR_DEVICE_NOT_SUPPORTED;
  if (out == nullptr) return SPTIERR_OTHER_WIN32_ERROR;
  const char letter = letterOf(handle);
  if (letter == '\0') return SPTIERR_NO_DEVICE;
  ApiToken token;
  if (int r = takeToken(token); r != 0) return r;
  std::array<std::uint8_t, 16> id{};
  int result;
  if (env_.road == RoadKind::Service) {
    Reply reply = serviceCommand(letter, proto::RT5SVC_GET_AUTHOR_ID, {}, 64);
    result = reply.result;
    if (result == 0) std::memcpy(id.data(), reply.bytes.data() + 4, id.size());
  } else {
    id.fill(' ');
    result = scsiCommand(letter, cdb::authorId(false), DataDirection::In, id);
  }
  // Once the token is taken, out is written even when the command failed. SCSI pre-fills it with
  // spaces and the service path with zeros; out must hold 17 bytes.
  std::memcpy(out, id.data(), id.size());
  out[16] = '\0';
  return result;
}

int Library::setSerialId(DeviceHandle handle, const char* text, int length, std::uint8_t which) {
  const int kind = kindOf(handle);
  if (kind != DVRKIND_GENERIC && kind != DVRKIND_LOXA) return SPTIERR_DEVICE_NOT_SUPPORTED;
  if (text == nullptr) return SPTIERR_BAD_ID;
  const char letter = letterOf(handle);
  if (letter == '\0') return SPTIERR_NO_DEVICE;
  std::array<std::uint8_t, 16> record{};
  if (int r = buildSerialId(text, length, &record); r != 0) return r;
  ApiToken token;
  if (int r = takeToken(token); r != 0) return r;
  if (env_.road == RoadKind::Service) {
    std::vector<std::uint8_t> request(64, 0);
    // The service request carries which as a 32-bit word at offset 0, followed by the 16-byte
    // record at offset 4.
    base::writeLe32(request.data(), which);
    std::memcpy(request.data() + 4, record.data(), record.size());
    return serviceCommand(letter, proto::RT5SVC_SET_SERIAL_ID, request, 64).result;
  }
  return scsiCommand(letter, cdb::serialId(true, which), DataDirection::Out, record);
}

int Library::getSerialId(DeviceHandle handle, char* buffer, int* length, std::uint8_t which) {
  const int kind = kindOf(handle);
  if (kind != DVRKIND_GENERIC && kind != DVRKIND_LOXA) return SPTIERR_DEVICE_NOT_SUPPORTED;
  if (buffer == nullptr || length == nullptr) return SPTIERR_OTHER_WIN32_ERROR;
  const char letter = letterOf(handle);
  if (letter == '\0') return SPTIERR_NO_DEVICE;
  ApiToken token;
  if (int r = takeToken(token); r != 0) return r;
  std::array<std::uint8_t, 16> record{};
  int result;
  if (env_.road == RoadKind::Service) {
    std::vector<std::uint8_t> request(64, 0);
    base::writeLe32(request.data(), which);
    Reply reply = serviceCommand(letter, proto::RT5SVC_GET_SERIAL_ID, request, 64);
    result = reply.result;
    if (result == 0) std::memcpy(record.data(), reply.bytes.data() + 4, record.size());
  } else {
    record.fill(' ');
    result = scsiCommand(letter, cdb::serialId(false, which), DataDirection::In, record);
  }
  // Runs even on failure, so buffer and length always reflect the record, spaces on SCSI and zeros
  // on the service.
  copySerialId(record, buffer, length);
  return result;
}

int Library::getFirmVersion(DeviceHandle handle, int* major, int* minor, std::uint16_t* extra) {
  // DVRKIND_FOLDER and higher kinds are refused.
  if (kindOf(handle) > DVRKIND_LOXA) return SPTIERR_DEVICE_NOT_SUPPORTED;
  if (major == nullptr || minor == nullptr) return SPTIERR_OTHER_WIN32_ERROR;
  const char letter = letterOf(handle);
  if (letter == '\0') return SPTIERR_NO_DEVICE;
  ApiToken token;
  if (int r = takeToken(token); r != 0) return r;
  std::array<std::uint8_t, 12> text{};
  int result;
  if (env_.road == RoadKind::Service) {
    Reply reply = serviceCommand(letter, proto::RT5SVC_FIRM_VERSION, {}, 64);
    result = reply.result;
    if (result == 0) std::memcpy(text.data(), reply.bytes.data() + 4, text.size());
  } else {
    result =
        scsiCommand(letter, cdb::firmwareText(), DataDirection::In, std::span(text).first(proto::kFirmwareTextScsi));
  }
  // Parsing and the output writes happen even when the command failed.
  const FirmwareVersion v = parseFirmwareVersion(text);
  *major = v.major;
  *minor = v.minor;
  if (extra != nullptr) *extra = v.extra;
  return result;
}

int Library::getButtonInfo(DeviceHandle handle, ButtonInfo* info) {
  if (info == nullptr) return SPTIERR_OTHER_WIN32_ERROR;
  const char letter = letterOf(handle);
  if (letter == '\0') return SPTIERR_NO_DEVICE;
  ApiToken token;
  if (int r = takeToken(token); r != 0) return r;
  if (env_.road == RoadKind::Service) {
    // The reply size covers the 4-byte prefix plus the button bytes.
    Reply reply = serviceCommand(letter, proto::RT5SVC_BUTTON_INFO, {}, 12);
    if (reply.result == 0) std::memcpy(info->bytes, reply.bytes.data() + 4, sizeof info->bytes);
    return reply.result;
  }
  std::array<std::uint8_t, 8> bytes{};
  const int result = scsiCommand(letter, cdb::buttons(), DataDirection::In, bytes);
  if (result == 0) std::memcpy(info->bytes, bytes.data(), bytes.size());
  return result;
}

int Library::changeMode2(DeviceHandle handle, int mode) {
  const char letter = letterOf(handle);
  if (letter == '\0') return SPTIERR_NO_DEVICE;
  ApiToken token;
  if (int r = takeToken(token); r != 0) return r;
  if (env_.road == RoadKind::Service) {
    // The mode is cut to one byte, so 300 is sent as 44.
    const std::uint8_t request[1] = {std::uint8_t(mode)};
    return serviceCommand(letter, proto::RT5SVC_CHANGE_MODE2, request, 64).result;
  }
  return scsiCommand(letter, cdb::changeMode(std::uint8_t(mode)), DataDirection::None, {});
}
} // namespace quenbar::kestrom
