// The storage-recorder commands over the SCSI and service roads, the drive scan and the
// vendor-class family's session and USB device.
#include "storage/kestrom/library.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform/base/little_endian.h"
#include "platform/os/drives.h"
#include "proto/rt5usb.h"
#include "proto/storage_recorder.h"
#include "proto/storage_service.h"
#include "storage/kestrom/core.h"
#include "storage/kestrom/records.h"
#include "storage/kestrom/roads.h"

namespace quenbar::kestrom {
namespace {

constexpr std::uint32_t kMaxBlock = 0xFFFF; // the CDB's length field and the header's total are 16 bits
constexpr std::uint32_t kSelectTries = 6;

int driveNumber(DeviceHandle h) {
  return int(h & 0xFF);
}
int kindOf(DeviceHandle h) {
  return int((h >> 8) & 0xFF);
}
int targetOf(DeviceHandle h) {
  return int((h >> 16) & 0xFF);
}

// The drive letter of a handle, 0 when its drive number is not C..Z.
char letterOf(DeviceHandle h) {
  const int n = driveNumber(h);
  return n >= 3 && n <= 26 ? char('A' + n - 1) : '\0';
}

// The drive letter a caller's text names, upper case, 0 when it names none of C..Z.
char letterOf(const char* text) {
  if (text == nullptr) return '\0';
  char c = text[0];
  if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return c >= 'C' && c <= 'Z' ? c : '\0';
}

std::vector<std::uint8_t> u32Request(std::uint32_t value) {
  std::vector<std::uint8_t> r(4);
  base::writeLe32(r.data(), value);
  return r;
}

bool isDirectory(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

} // namespace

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
  std::fill(std::begin(bigEndian_), std::end(bigEndian_), 0xFFFFFFFFu);
  if (!env_.drives) {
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
  if (env_.road == RoadKind::Service && env_.service) env_.service->control(proto::RT5SVC_ATTACH);
}

Library::~Library() {
  if (env_.vendor && env_.vendor->isOpen()) env_.vendor->close();
  if (session_ && env_.road == RoadKind::Service && env_.service) env_.service->control(proto::RT5SVC_RELEASE);
}

void Library::sleep(std::chrono::milliseconds ms) {
  if (env_.sleep) {
    env_.sleep(ms);
  } else {
    std::this_thread::sleep_for(ms);
  }
}

int Library::takeToken(ApiToken& token) {
  switch (token.take(env_.token)) {
  case TokenResult::Taken: return 0;
  case TokenResult::TimedOut: return SPTIERR_NO_RESPONSE;
  case TokenResult::SystemError: break;
  }
  return SPTIERR_OTHER_WIN32_ERROR;
}

// ---------------------------------------------------------------------------------------------
// The service road.

Library::Reply Library::serviceExchange(std::uint32_t code, std::span<const std::uint8_t> request,
                                        std::uint32_t replySize) {
  if (!env_.service) return {SPTIERR_NO_RESPONSE, {}};
  for (int resend = 0;; ++resend) {
    auto reply = env_.service->exchange(code, request, replySize);
    if (!reply || reply->size() < 4) return {SPTIERR_NO_RESPONSE, {}};
    // Fixed offsets are read from a reply of the size asked; a shorter one reads as zeros.
    reply->resize(std::max<std::size_t>({reply->size(), replySize, 8}), 0);
    if (readU32(reply->data() + 4, false) == proto::kServicePending) {
      // The marker shares its place with reply data, so a reply that keeps saying so must not
      // keep the caller (and every other process waiting for the token) forever.
      if (resend >= env_.maxPendingResends) return {SPTIERR_NO_RESPONSE, {}};
      sleep(env_.pendingPause);
      continue;
    }
    return {mapServiceReply(readU32(reply->data(), false)), std::move(*reply)};
  }
}

bool Library::selectDrive(char letter) {
  if (!env_.service || letter < 'C' || letter > 'Z') return false;
  std::vector<std::uint8_t> request(proto::kSelectRequestSize, 0);
  const char path[] = {'\\', '\\', '.', '\\', letter, ':'};
  std::memcpy(request.data(), path, sizeof path);
  for (std::uint32_t attempt = 0; attempt < kSelectTries; ++attempt) {
    if (attempt > 0) sleep(std::chrono::milliseconds(100));
    auto reply = env_.service->exchange(proto::RT5SVC_SELECT_DRIVE, request, proto::kSelectReplySize);
    if (!reply) {
      // The service went away: reconnect once and try again; only a reply that says so selects.
      env_.service->reopen();
      sleep(std::chrono::milliseconds(1000));
      reply = env_.service->exchange(proto::RT5SVC_SELECT_DRIVE, request, proto::kSelectReplySize);
      return reply && reply->size() >= 4 && readU32(reply->data(), false) == proto::kServiceOk;
    }
    if (reply->size() >= 4 && readU32(reply->data(), false) == proto::kServiceOk) return true;
  }
  return false;
}

void Library::releaseDrive() {
  if (env_.service) env_.service->control(proto::RT5SVC_RELEASE);
  session_ = false;
}

Library::Reply Library::serviceCommand(char letter, std::uint32_t code, std::span<const std::uint8_t> request,
                                       std::uint32_t replySize) {
  if (!selectDrive(letter)) return {SPTIERR_NO_DEVICE, {}};
  Reply reply = serviceExchange(code, request, replySize);
  releaseDrive();
  return reply;
}

// ---------------------------------------------------------------------------------------------
// The SCSI road.

int Library::scsiAt(ScsiAddress address, const std::array<std::uint8_t, 6>& cdb, DataDirection direction,
                    std::span<std::uint8_t> data) {
  if (!env_.scsi) return SPTIERR_TRANS_ERROR;
  ScsiCommand command;
  command.cdb = cdb;
  command.direction = data.empty() ? DataDirection::None : direction;
  command.data = data;
  const ScsiOutcome outcome = env_.scsi->exec(address, command);
  return outcome.completed ? 0 : SPTIERR_TRANS_ERROR;
}

int Library::scsiCommand(char letter, const std::array<std::uint8_t, 6>& cdb, DataDirection direction,
                         std::span<std::uint8_t> data) {
  if (!env_.scsi) return SPTIERR_NO_DEVICE;
  const auto address = env_.scsi->driveAddress(letter);
  if (!address) return SPTIERR_NO_DEVICE;
  return scsiAt(*address, cdb, direction, data);
}

int Library::identify(char letter, std::array<std::uint8_t, 24>* id) {
  if (env_.road == RoadKind::Service) {
    if (!selectDrive(letter)) return SPTIERR_NO_DEVICE;
    Reply reply = serviceExchange(proto::RT5SVC_IDENTIFY, {}, 64);
    releaseDrive();
    if (reply.result != 0) return reply.result;
    std::memcpy(id->data(), reply.bytes.data() + 4, id->size());
    return 0;
  }
  std::array<std::uint8_t, proto::kInquiryLength> inquiry{};
  const int result = scsiCommand(letter, cdb::inquiry(), DataDirection::In, inquiry);
  if (result != 0) return result;
  std::memcpy(id->data(), inquiry.data() + proto::kIdentificationOffset, id->size());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Drive detection.

int Library::checkDrive(DriveHandleTable* table) {
  if (table == nullptr) return SPTIERR_OTHER_WIN32_ERROR;
  ApiToken token;
  if (int r = takeToken(token); r != 0) return r;
  std::memset(table, 0, sizeof *table);
  // A drive that cannot be asked (a plain stick without an sg node, a drive the service will not
  // select) is no recorder, but may hold a recorder's card: its folder test still runs. Only a
  // scan that could ask no drive and found nothing fails.
  bool tried = false;
  bool found = false;
  for (const DriveEntry& drive : env_.drives()) {
    if (drive.letter < 'C' || drive.letter > 'Z') continue;
    tried = true;
    std::array<std::uint8_t, 24> id{};
    const bool answered = identify(drive.letter, &id) == 0;
    found = found || answered;
    std::optional<int> kind = answered ? scanKind(id) : std::nullopt;
    if (!kind && isDirectory(drive.root / "DSS_FLDA")) kind = DVRKIND_FOLDER;
    if (!kind) continue;
    const int number = drive.letter - 'A' + 1;
    DeviceHandle handle = DeviceHandle(number) | (DeviceHandle(*kind) << 8);
    if (env_.road == RoadKind::Scsi && *kind != DVRKIND_FOLDER) {
      if (auto address = env_.scsi->driveAddress(drive.letter)) {
        handle |= (DeviceHandle(address->target) << 16) | (DeviceHandle(address->adapter) << 24);
      }
    }
    table->entries[number] = handle;
    found = true;
  }
  return !tried || found ? 1 : 0;
}

int Library::rtSeriesCheckDrive(const char* drive, int* kind) {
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
  if (d > 26 || t >= 32 || (orderKnown_[d] & (1u << t)) == 0) return std::nullopt;
  return (bigEndian_[d] & (1u << t)) != 0;
}

void Library::setByteOrder(DeviceHandle handle, bool bigEndian) {
  const int d = driveNumber(handle);
  const int t = targetOf(handle);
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
  if (*size < kRioSize) {
    *size = kRioSize;
    return SPTIERR_INSUFFICIENT_BUFFER;
  }
  if (buffer == nullptr) return SPTIERR_OTHER_WIN32_ERROR;
  const std::uint32_t n = std::min(*size, kMaxBlock);
  ApiToken token;
  if (int r = takeToken(token); r != 0) return r;
  std::vector<std::uint8_t> data;
  if (env_.road == RoadKind::Service) {
    Reply reply = serviceCommand(letter, proto::RT5SVC_GET_RIO, u32Request(n), n + 4);
    if (reply.result != 0) return reply.result;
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
  if (readU16(data.data() + 4, big) != kRioSize) return SPTIERR_DATAFORMAT_ERROR;
  data.resize(kRioSize);
  if (big && convertObject(data, Direction::ToHost).error != 0) return SPTIERR_DATAFORMAT_ERROR;
  std::memcpy(buffer, data.data(), kRioSize);
  *size = 0;
  *kindOut = DVRKIND_GENERIC;
  return 0;
}

Library::Reply Library::readBlock(DeviceHandle handle, bool co, std::uint32_t n) {
  const char letter = letterOf(handle);
  if (env_.road == RoadKind::Service) {
    Reply reply = serviceCommand(letter, co ? proto::RT5SVC_GET_CO : proto::RT5SVC_GET_ZEL, u32Request(n), n + 4);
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
  const std::uint32_t n = std::clamp<std::uint32_t>(*size, kHeaderSize, kMaxBlock);
  ApiToken token;
  if (int r = takeToken(token); r != 0) return r;
  Reply reply = readBlock(handle, co, n);
  if (reply.result != 0) return reply.result;
  std::vector<std::uint8_t>& data = reply.bytes;
  const bool big = startsBigEndian(data, headTag);
  setByteOrder(handle, big);
  const BlockHeader header = readHeader(data, big);
  if (header.tag != headTag) return SPTIERR_DEVICE_NOT_SUPPORTED;
  if (*size < header.total) {
    *size = header.total;
    return SPTIERR_INSUFFICIENT_BUFFER;
  }
  if (int r = checkBlock(data, big); r != 0) return r;
  if (buffer == nullptr) return SPTIERR_OTHER_WIN32_ERROR;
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
  if (!isRestorable(tag)) return SPTIERR_ZEL_NO_OBJECT;
  const char letter = letterOf(handle);
  if (letter == '\0') return SPTIERR_NO_DEVICE;
  ApiToken token;
  if (int r = takeToken(token); r != 0) return r;
  if (env_.road == RoadKind::Service) {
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
  copySerialId(record, buffer, length);
  return result;
}

int Library::getFirmVersion(DeviceHandle handle, int* major, int* minor, std::uint16_t* extra) {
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
    const std::uint8_t request[1] = {std::uint8_t(mode)};
    return serviceCommand(letter, proto::RT5SVC_CHANGE_MODE2, request, 64).result;
  }
  return scsiCommand(letter, cdb::changeMode(std::uint8_t(mode)), DataDirection::None, {});
}

// ---------------------------------------------------------------------------------------------
// The vendor-class family: the session.

int Library::rt5OpenDevice(const char* drive) {
  ApiToken token;
  if (int r = takeToken(token); r != 0) return r;
  std::lock_guard lock(familyLock_);
  if (session_ || (env_.vendor && env_.vendor->isOpen())) return SPTIERR_BUSY;
  if (env_.road == RoadKind::Service) {
    if (!selectDrive(letterOf(drive))) return SPTIERR_BUSY;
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
  if (state == nullptr || mode == nullptr || flag == nullptr) return SPTIERR_OTHER_WIN32_ERROR;
  ApiToken token;
  if (int r = takeToken(token); r != 0) return r;
  std::lock_guard lock(familyLock_);
  if (!session_) return SPTIERR_BUSY;
  if (env_.road == RoadKind::Service) {
    Reply reply = serviceExchange(proto::RT5SVC_DEVICE_STATUS, {}, 12);
    if (reply.result != 0) return reply.result;
    *state = reply.bytes[9];
    *mode = reply.bytes[8] == 1 ? 1 : 0;
    *flag = reply.bytes[11] != 0 ? 1 : 0;
    return 0;
  }
  std::array<std::uint8_t, proto::kStatusReplyLength> reply{};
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
  if (session_) {
    if (env_.road == RoadKind::Service) {
      releaseDrive();
    } else {
      session_ = false;
      rt5Address_.reset();
    }
  }
  if (env_.vendor && env_.vendor->isOpen()) env_.vendor->close();
  return 0;
}

int Library::rt5SetSystemMode() {
  ApiToken token;
  if (int r = takeToken(token); r != 0) return r;
  std::lock_guard lock(familyLock_);
  if (!session_) return SPTIERR_BUSY;
  if (env_.road == RoadKind::Service) {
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
  if (env_.road == RoadKind::Service) return serviceCommand(letter, proto::RT5SVC_DATE_TIME, {}, 64).result;
  // The recorder behind the drive named, not the first one on the bus.
  std::array<std::uint8_t, 24> id{};
  if (identify(letter, &id) != 0) return SPTIERR_NO_DEVICE;
  const auto kind = rtSeriesKind(id);
  if (!kind || *kind == DVRKIND_RT5) return SPTIERR_NO_DEVICE;
  auto clock = clockBytes(env_.localTime());
  return scsiCommand(letter, cdb::setClock(), DataDirection::Out, clock);
}

// ---------------------------------------------------------------------------------------------
// The vendor-class family: the USB device.

int Library::vendorCall(std::uint32_t code, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                        std::uint32_t* returned) {
  std::uint32_t got = 0;
  std::uint32_t error = 0;
  if (!env_.vendor->ioControl(code, in, out, &got, &error)) return mapWin32Error(error);
  if (returned != nullptr) *returned = got;
  return 0;
}

int Library::waitStatus() {
  for (int reading = 0; reading < 3; ++reading) {
    std::array<std::uint8_t, proto::kRt5usbStatusSize> status{};
    if (int r = vendorCall(proto::IOCTL_RT5USB_STATUS, {}, status); r != 0) return r;
    if (status[0] == proto::kRt5usbStatusValid || status[0] == proto::kRt5usbStatusValidAlt) return status[1];
  }
  return SPTIERR_NO_RESPONSE;
}

int Library::readVendor(std::uint32_t length, std::uint8_t* buffer) {
  std::vector<std::uint8_t> area(vendorReadLength(length));
  std::uint32_t returned = 0;
  if (int r = vendorCall(proto::IOCTL_RT5USB_READ, {}, area, &returned); r != 0) return r;
  if (returned < area.size()) return SPTIERR_TRANS_ERROR;
  std::memcpy(buffer, area.data(), length);
  return waitStatus();
}

int Library::rt5OpenVendorClass() {
  std::lock_guard lock(familyLock_);
  if (!env_.vendor || env_.vendor->isOpen()) return SPTIERR_BUSY;
  sleep(std::chrono::milliseconds(1000));
  std::uint32_t error = 0;
  if (!env_.vendor->open(&error)) return SPTIERR_BUSY;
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
  return isRt5Model(model) ? 0 : SPTIERR_NO_DEVICE;
}

int Library::writeImage(const std::uint8_t* image, std::uint32_t length, std::uint64_t* sent, std::uint64_t total,
                        RT5ProgressCallback progress) {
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
  if ((image1 == nullptr && length1 != 0) || (image2 == nullptr && length2 != 0)) return SPTIERR_OTHER_WIN32_ERROR;
  std::uint8_t word[8];
  base::writeLe32(word, proto::kRt5usbGuard);
  int r = vendorCall(proto::IOCTL_RT5USB_GUARD, std::span(word, 4), {});
  if (r == 0) r = waitStatus();
  if (r != 0) return r;
  base::writeLe32(word, length1);
  r = vendorCall(proto::IOCTL_RT5USB_IMAGE1_LENGTH, std::span(word, 4), {});
  if (r == 0) r = waitStatus();
  if (r != 0) return r;
  if (progress != nullptr) progress(0);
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
  const std::uint32_t code = physical ? proto::IOCTL_RT5USB_PHYSICAL_SECTOR : proto::IOCTL_RT5USB_LOGICAL_SECTOR;
  if (int r = vendorCall(code, word, {}); r != 0) return r;
  return readVendor(physical ? proto::kRt5usbPhysicalSectorSize : proto::kRt5usbLogicalSectorSize, buffer);
}

int Library::rt5DeviceReset() {
  std::lock_guard lock(familyLock_);
  if (!env_.vendor || !env_.vendor->isOpen()) return SPTIERR_BUSY;
  // The device takes an input length of 4; the namespace wants a buffer behind it.
  const std::uint8_t zero[4] = {};
  if (int r = vendorCall(proto::IOCTL_RT5USB_RESET, zero, {}); r != 0) return r;
  env_.vendor->close();
  return 0;
}

} // namespace quenbar::kestrom
