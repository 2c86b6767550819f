// Vendor CDBs, result maps, identification tables, ids and the version text.
#include "storage/kestrom/core.h"

#include <algorithm>
#include <cstring>

#include "proto/storage_recorder.h"
#include "proto/storage_service.h"
#include "storage/kestrom/kestrom_result.h"
#include "storage/kestrom/records.h"

namespace quenbar::kestrom {

namespace cdb {
// Byte 4 asks for kInquiryLength bytes of identification data; the other parameter bytes stay
// zero.
Cdb inquiry() {
  return {proto::kCdbInquiry, 0, 0, 0, proto::kInquiryLength, 0};
}
Cdb deviceStatus() {
  return {proto::kCdbRead, proto::kSubDeviceStatus, 0x08, 0, 0, 0};
}
Cdb version() {
  return {proto::kCdbRead, proto::kSubVersion, 0x08, 0, 0, 0};
}
Cdb systemMode() {
  return {proto::kCdbMode, 0, 0, 0, 0, 0};
}
// The 16-bit length goes big-endian into bytes 2-3, so 0x1234 gives 0x12 then 0x34.
Cdb readBlock(std::uint8_t sub, std::uint16_t length) {
  return {proto::kCdbRead, sub, std::uint8_t(length >> 8), std::uint8_t(length), 0, 0};
}
Cdb writeBlock(std::uint8_t sub, std::uint16_t length) {
  return {proto::kCdbWrite, sub, std::uint8_t(length >> 8), std::uint8_t(length), 0, 0};
}
// The tag is split high byte first, so a tag packed the way isRestorable packs it lands in bytes
// 2-5 in reading order.
Cdb restoreDefault(std::uint32_t tag) {
  return {proto::kCdbRestore, 0, std::uint8_t(tag >> 24), std::uint8_t(tag >> 16), std::uint8_t(tag >> 8),
          std::uint8_t(tag)};
}
Cdb setClock() {
  return {proto::kCdbWrite, proto::kSubClock, 0, 6, 0, 0};
}
// Reading and writing differ only in the operation code; 0x10 is the length of the 16-byte id that
// buildAuthorId fills.
Cdb authorId(bool write) {
  return {write ? proto::kCdbWrite : proto::kCdbRead, proto::kSubAuthorId, 0, 0x10, 0, 0};
}
// `which` goes unchanged into byte 4; 0x10 matches the 16-byte record that buildSerialId builds.
Cdb serialId(bool write, std::uint8_t which) {
  return {write ? proto::kCdbWrite : proto::kCdbRead, proto::kSubSerialId, 0, 0x10, which, 0};
}
Cdb firmwareText() {
  return {proto::kCdbRead, proto::kSubVersion, 0, 0x0A, 0, 0};
}
Cdb buttons() {
  return {proto::kCdbRead, proto::kSubButtons, 0, 0x08, 0, 0};
}
Cdb changeMode(std::uint8_t mode) {
  return {proto::kCdbMode, mode, 0, 0, 0, 0};
}
} // namespace cdb

// tm_year counts from 1900 and tm_mon from 0, so tm_year 126 and tm_mon 11 give bytes 26 and 12.
std::array<std::uint8_t, 6> clockBytes(const std::tm& local) {
  return {std::uint8_t((local.tm_year + 1900) % 100),
          std::uint8_t(local.tm_mon + 1),
          std::uint8_t(local.tm_mday),
          std::uint8_t(local.tm_hour),
          std::uint8_t(local.tm_min),
          std::uint8_t(local.tm_sec)};
}

// Unknown statuses become the catch-all code instead of passing through.
int mapServiceReply(std::uint32_t status) {
  switch (status) {
  case proto::kServiceOk: return 0;
  case proto::kServiceError: return SPTIERR_SERVICE_ERROR;
  case proto::kServiceTransferError: return SPTIERR_TRANS_ERROR;
  default: return SPTIERR_OTHER_WIN32_ERROR;
  }
}

int mapWin32Error(std::uint32_t error) {
  if (error == kErrorCrc) return SPTIERR_TRANS_ERROR;
  if (error == kErrorOperationAborted) return SPTIERR_NO_RESPONSE;
  return SPTIERR_OTHER_WIN32_ERROR;
}

namespace {

// Views the bytes as characters without stopping at a NUL, so embedded NULs take part in every
// comparison below.
std::string_view asText(Identification id) {
  return {reinterpret_cast<const char*>(id.data()), id.size()};
}

bool startsWith(Identification id, std::string_view prefix) {
  return asText(id).starts_with(prefix);
}

// Entries are cut to 16 characters, so any id that starts with the first 16 of kIdRtSeries matches
// it; ids shorter than 16 never match.
bool first16Equal(Identification id, std::string_view entry) {
  return id.size() >= 16 && asText(id).substr(0, 16) == entry.substr(0, 16);
}

bool isLetterOrDigit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The decimal number at the start of `text`, as the C library's atoi reads it.
int leadingNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  // At most one sign is taken; if no digit follows, the result is 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long value = 0;
  // Reading stops once the value reaches 100000000, so at most nine digits are taken and the
  // result fits in int.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 100000000; ++i)
    value = value * 10 + (text[i] - '0');
  return int(negative ? -value : value);
}

} // namespace

// The generic prefix is required first; a tail of only blanks means the generic recorder,
// otherwise the id must carry one family prefix in full.
std::optional<int> scanKind(Identification id) {
  if (!startsWith(id, kIdGeneric)) return std::nullopt;
  const std::string_view rest = asText(id).substr(kIdGeneric.size());
  // A NUL in the tail is not a blank, so NUL padding falls through to nullopt.
  if (rest.find_first_not_of(' ') == std::string_view::npos) return DVRKIND_GENERIC;
  if (startsWith(id, kIdRt5)) return DVRKIND_RT5;
  if (startsWith(id, kIdRtSeries)) return DVRKIND_RTSERIES;
  if (startsWith(id, kIdLoxa)) return DVRKIND_LOXA;
  return std::nullopt;
}

std::optional<int> rtSeriesKind(Identification id) {
  if (first16Equal(id, kIdRt5)) return DVRKIND_RT5;
  if (first16Equal(id, kIdRtSeries)) return DVRKIND_RTSERIES;
  if (first16Equal(id, kIdLoxa)) return DVRKIND_LOXA;
  return std::nullopt;
}

// A plain prefix test with no 16-character cut, unlike rtSeriesKind, so "QUENBAR DVR RT SERIES"
// must appear in full.
bool isRt5Family(Identification id) {
  return startsWith(id, kIdRt5) || startsWith(id, kIdRtSeries) || startsWith(id, kIdLoxa);
}

// Prefix match on the model bytes, so "RT-X0123" passes through "RT-X0" and an all-zero model
// matches nothing.
bool isRt5Model(std::span<const std::uint8_t> modelId) {
  for (std::string_view model : {"RT-5", "RT-X0", "LOXA"}) {
    if (startsWith(modelId, model)) return true;
  }
  return false;
}

std::optional<std::array<std::uint8_t, 16>> buildAuthorId(const char* text) {
  std::array<std::uint8_t, 16> id;
  id.fill(' ');
  bool good = true;
  // Stops at 16 characters, a NUL or the first blank, so "ABCD EFGHI" gives "ABCD" and twelve
  // blanks; text past the 16th character is never read.
  for (std::size_t i = 0; i < id.size() && text[i] != '\0' && text[i] != ' '; ++i) {
    const char c = text[i];
    // A bad character only flags the result; the whole id is refused after the loop.
    if (!isLetterOrDigit(c) && c != '_') good = false;
    id[i] = std::uint8_t(c);
  }
  if (!good) return std::nullopt;
  return id;
}

int buildSerialId(const char* text, int length, std::array<std::uint8_t, 16>* record) {
  // Only the low byte counts, so 0x104 becomes 4, and 0x100 becomes 0 and is refused.
  const unsigned n = unsigned(length) & 0xFF;
  if (n < 1 || n > 15) return SPTIERR_BAD_LENGTH;
  record->fill(' ');
  (*record)[0] = std::uint8_t(n);
  for (unsigned i = 0; i < n && text[i] != '\0' && text[i] != ' '; ++i) {
    if (!isLetterOrDigit(text[i])) return SPTIERR_BAD_ID;
    (*record)[1 + i] = std::uint8_t(text[i]);
  }
  return 0;
}

void copySerialId(std::span<const std::uint8_t, 16> record, char* buffer, int* length) {
  // A count above 15 is held to 15, and a negative *length copies nothing; buffer needs count plus
  // one bytes for the NUL.
  const int n = std::min<int>(record[0], 15);
  const int count = std::clamp(*length, 0, n);
  std::memcpy(buffer, record.data() + 1, std::size_t(count));
  buffer[count] = '\0';
  *length = count;
}

FirmwareVersion parseFirmwareVersion(std::span<const std::uint8_t, 12> text) {
  const std::string_view s(reinterpret_cast<const char*>(text.data()), text.size());
  FirmwareVersion v;
  // Fixed positions: in "VAB01.23", bytes 3-4 give 1 and bytes 6-7 give 23, whatever the other
  // bytes hold.
  if (s[0] == 'V' || s[0] == 'v') {
    v.major = leadingNumber(s.substr(3, 2));
    v.minor = leadingNumber(s.substr(6, 2));
  } else {
    std::string_view head = s.substr(0, 8);
    head = head.substr(0, std::min(head.size(), head.find('\0')));
    const std::size_t point = head.find('.');
    v.major = leadingNumber(head.substr(0, point));
    // With no point the minor is 0; "10.20.30" gives 10 and 20 because the minor stops at the next
    // non-digit.
    v.minor = point == std::string_view::npos ? 0 : leadingNumber(head.substr(point + 1));
  }
  // The low byte comes first, so bytes 0x34, 0x12 give 0x1234.
  v.extra = readU16(text.data() + 8, false);
  return v;
}

bool isRestorable(std::uint32_t tag) {
  for (const char* name : {"BUTN", "COMM", "CUS1", "CUS2", "DEAL", "FOLD", "JOBD", "QUEN", "OPTD", "PROF", "RMEN"}) {
    const std::uint32_t t = (std::uint32_t(std::uint8_t(name[0])) << 24) |
                            (std::uint32_t(std::uint8_t(name[1])) << 16) | (std::uint32_t(std::uint8_t(name[2])) << 8) |
                            std::uint32_t(std::uint8_t(name[3]));
    if (t == tag) return true;
  }
  return false;
}

std::uint32_t vendorReadLength(std::uint32_t length) {
  // Rounds up to a multiple of 64 with a floor of 64: 8 gives 64, 528 gives 576 and 0 gives 64.
  return std::max<std::uint32_t>(64, (length + 63) / 64 * 64);
}

std::uint32_t paddedChunkLength(std::uint32_t length) {
  return (length + 63) / 64 * 64;
}

int uploadPercent(std::uint64_t sent, std::uint64_t total) {
  if (total == 0) return 100;
  // Capping sent keeps the result at most 100. The 64-bit product avoids overflow, and truncation
  // makes 1000 of 1024 give 97.
  return int(std::min<std::uint64_t>(sent, total) * 100 / total);
}

} // namespace quenbar::kestrom
