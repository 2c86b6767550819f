// The simulated storage recorder's command table and its stored blocks.
#include "sim/storage_recorder/storage_recorder.h"

#include <algorithm>

#include "platform/base/little_endian.h"
#include "proto/storage_recorder.h"

namespace quenbar::sim {
namespace {

// These are sense keys and additional sense codes for failed answers; execute also uses the
// hardware key for an injected fault.
constexpr std::uint8_t kSenseHardware = 0x04;
constexpr std::uint8_t kSenseIllegal = 0x05;
constexpr std::uint8_t kAscInvalidOpcode = 0x20;
constexpr std::uint8_t kAscInvalidField = 0x24;
constexpr std::uint8_t kAscInvalidParameter = 0x26;

// A failed answer carrying only a sense key and code; its other fields keep CdbAnswer's defaults.
CdbAnswer checkCondition(std::uint8_t key, std::uint8_t asc) {
  CdbAnswer a;
  a.senseKey = key;
  a.asc = asc;
  return a;
}

// A successful answer that reports how many bytes moved.
CdbAnswer good(std::uint32_t transferred) {
  CdbAnswer a;
  a.good = true;
  a.transferred = transferred;
  return a;
}

// Searches the tag table for exactly these four letters and returns nullptr on no match.
// buildBlock and the constructor dereference the result unchecked, so they pass only names in the
// table.
const RecorderTag* findTag(std::string_view letters) {
  for (const RecorderTag& t : recorderTags()) {
    if (letters == t.name) return &t;
  }
  return nullptr;
}

constexpr std::uint16_t kBlockVersion = 0x0001; // a block header's third word

// Lays out a header record and then each object record in host order. It then writes the header's
// words at 6, 8 and 10: the block's total size, the object count and the version. For example,
// DEAL with BUTN, CUS1, CUS2 and OPTD totals 12+24+12+36+36 = 120 bytes with count 4. For a
// big-endian recorder each record is then swapped in place, stepping by each tag's size, so the
// header words written above are swapped too.
std::vector<std::uint8_t> buildBlock(const char* header, std::initializer_list<const char*> objects, bool bigEndian) {
  std::vector<std::uint8_t> block = makeHostRecord(*findTag(header));
  for (const char* name : objects) {
    std::vector<std::uint8_t> r = makeHostRecord(*findTag(name));
    block.insert(block.end(), r.begin(), r.end());
  }
  base::writeLe16(&block[6], static_cast<std::uint16_t>(block.size()));
  base::writeLe16(&block[8], static_cast<std::uint16_t>(objects.size()));
  base::writeLe16(&block[10], kBlockVersion);
  if (bigEndian) {
    std::size_t at = 0;
    for (const char* name : std::initializer_list<const char*>{header}) {
      const RecorderTag& t = *findTag(name);
      swapRecord(std::span(block).subspan(at, t.size), t);
      at += t.size;
    }
    for (const char* name : objects) {
      const RecorderTag& t = *findTag(name);
      swapRecord(std::span(block).subspan(at, t.size), t);
      at += t.size;
    }
  }
  return block;
}

// The tag letters and length of the record at `p`, read in the recorder's order.
std::string recordTag(const std::uint8_t* p, bool bigEndian) {
  std::string s(4, ' ');
  // Host records store the letters reversed, so little-endian reads bytes 3 to 0 and big-endian
  // reads 0 to 3. Either way a block in the recorder's own order yields the letters in order.
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(bigEndian ? p[i] : p[3 - i]);
  return s;
}

// For example, bytes 0x78 0x01 read as 0x7801 big-endian and as 0x0178 (376) little-endian.
std::uint16_t recordU16(const std::uint8_t* p, bool bigEndian) {
  return bigEndian ? static_cast<std::uint16_t>(p[0] << 8 | p[1]) : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
}

// Builds 16 bytes filled with spaces; when counted, the first byte is the text's length, and text
// past the end is dropped. For example, "SIM0001" counted gives 7, then the seven characters, then
// eight spaces.
std::array<std::uint8_t, 16> idRecord(std::string_view text, bool counted) {
  std::array<std::uint8_t, 16> id;
  id.fill(' ');
  std::size_t at = 0;
  if (counted) id[at++] = static_cast<std::uint8_t>(text.size());
  for (char c : text) {
    if (at < id.size()) id[at++] = static_cast<std::uint8_t>(c);
  }
  return id;
}

// Where the identity block holds the model name.
constexpr std::size_t kModelOffset = 12;
constexpr std::size_t kModelBytes = 8;

} // namespace

// Each entry gives the four tag letters, the record's size in bytes, and the offsets of its 16-bit
// and 32-bit fields, which swapRecord reverses. The table is built once, on the first call.
const std::vector<RecorderTag>& recorderTags() {
  static const std::vector<RecorderTag> tags = {
      {"QUEN", 12, {6, 8, 10}, {}},
      {"DEAL", 12, {6, 8, 10}, {}},
      {"ALAM", 28, {8, 10}, {24}},
      {"BUTN", 24, {}, {}},
      {"COMM", 212, {6, 10}, {}},
      {"CUS1", 12, {}, {}},
      {"CUS2", 36, {}, {}},
      {"FOLD", 92, {6, 10}, {}},
      {"JOBD", 332, {}, {}},
      {"OPTD", 36, {34}, {}},
      {"PMEN", 24, {6, 8, 10, 12, 14, 20, 22}, {}},
      {"PROF", 88, {}, {}},
      {"RECO", 376, {6, 8, 10, 30, 32, 34, 36, 38, 42, 44, 46, 48, 50, 54}, {}},
      {"RME2", 20, {}, {12, 16}},
      {"RMEN", 33, {20}, {}},
      {"TIMR", 20, {10}, {16}},
  };
  return tags;
}

// Builds a host-order record: the tag letters reversed in bytes 0 to 3 and the size as a
// little-endian word at 4. After that comes a filler byte i*7 plus the codes of the first and last
// letters, kept to 8 bits, which each declared field then overwrites.
std::vector<std::uint8_t> makeHostRecord(const RecorderTag& tag) {
  std::vector<std::uint8_t> r(tag.size);
  for (int i = 0; i < 4; ++i) r[i] = static_cast<std::uint8_t>(tag.name[3 - i]);
  base::writeLe16(&r[4], tag.size);
  for (std::size_t i = 6; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(i * 7 + tag.name[0] + tag.name[3]);
  // Converted fields get values whose two halves differ, so a missed or doubled swap shows.
  for (std::uint16_t off : tag.fields16)
    base::writeLe16(&r[off], static_cast<std::uint16_t>(0x0100 * (off + 1) + off + 2));
  // For example, a 16-bit field at offset 6 holds 0x0708, and a 32-bit field at offset 24 holds
  // 0x0102031C. Its four distinct bytes show a swap of the wrong width.
  for (std::uint16_t off : tag.fields32) base::writeLe32(&r[off], 0x01020304u + off);
  return r;
}

// Reverses the tag, the size word and each declared field in place, turning a host record into
// big-endian order or back again. Applying it twice restores the record, and a field that would
// run past the record's end is left alone.
void swapRecord(std::span<std::uint8_t> record, const RecorderTag& tag) {
  auto swap = [&](std::size_t off, std::size_t width) {
    if (off + width <= record.size()) std::reverse(record.begin() + off, record.begin() + off + width);
  };
  swap(0, 4);
  swap(4, 2);
  for (std::uint16_t off : tag.fields16) swap(off, 2);
  for (std::uint16_t off : tag.fields32) swap(off, 4);
}

StorageRecorder::StorageRecorder(StorageRecorderSettings settings) : settings_(std::move(settings)) {
  const bool be = settings_.bigEndian;
  rio_ = makeHostRecord(*findTag("RECO"));
  // Bytes 12 to 19 are zeroed first, so a model shorter than 8 characters is zero-padded instead
  // of keeping filler; a longer one is cut to 8.
  std::fill(rio_.begin() + kModelOffset, rio_.begin() + kModelOffset + kModelBytes, 0);
  std::copy_n(settings_.model.begin(), std::min(settings_.model.size(), kModelBytes), rio_.begin() + kModelOffset);
  rio_[29] = settings_.usbSupportClass;
  // The vendor and product ids are read from the field values before any swap, so they are
  // host-order numbers for either byte order.
  usbVendorId_ = base::readLe16(&rio_[30]);
  usbProductId_ = base::readLe16(&rio_[34]);
  rio_[52] = be ? 1 : 0; // the recorder's own byte-order mark
  // With pollButtons, byte 53 is cleared; otherwise it keeps its filler value.
  if (settings_.pollButtons) rio_[53] = 0;
  // The swap runs after every write above. It reverses the header and the fields at 30 and 34,
  // while bytes 12 to 19, 29, 52 and 53 lie outside all declared fields and keep their place.
  if (be) swapRecord(rio_, *findTag("RECO"));
  zel_ = buildBlock("QUEN", {"COMM", "FOLD", "JOBD", "PROF", "PMEN", "RMEN", "RME2", "ALAM", "TIMR"}, be);
  co_ = buildBlock("DEAL", {"BUTN", "CUS1", "CUS2", "OPTD"}, be);
  author_ = idRecord("AUTHOR_1", false);
  serial_[0] = idRecord("SIM0001", true);
  serial_[1] = idRecord("ADMIN01", true);
  // One all-zero reading, so a button read before any script returns zeros.
  buttons_.push_back({0, 0, 0, 0, 0, 0, 0, 0});
}

// Pads settings_.identification with spaces to 24 bytes, or cuts it to 24.
std::array<std::uint8_t, 24> StorageRecorder::identification() const {
  std::array<std::uint8_t, 24> id;
  id.fill(' ');
  for (std::size_t i = 0; i < id.size() && i < settings_.identification.size(); ++i)
    id[i] = static_cast<std::uint8_t>(settings_.identification[i]);
  return id;
}

// WRITE other than the clock, and RESTORE, take flashWriteTime. MODE with a non-zero cdb[1] takes
// modeSwitchTime, and everything else takes 5 ms.
std::chrono::milliseconds StorageRecorder::timeFor(std::span<const std::uint8_t, 6> cdb) const {
  using namespace proto;
  if ((cdb[0] == kCdbWrite && cdb[1] != kSubClock) || cdb[0] == kCdbRestore) return settings_.flashWriteTime;
  if (cdb[0] == kCdbMode && cdb[1] != 0) return settings_.modeSwitchTime;
  return std::chrono::milliseconds(5);
}

// An absent recorder answers gone without counting the command. The time check comes before any
// fault, so a cut-off command neither runs nor uses up a queued fault.
CdbAnswer StorageRecorder::execute(std::span<const std::uint8_t, 6> cdb, CdbDirection direction,
                                   std::span<std::uint8_t> data, std::chrono::milliseconds allowed) {
  std::lock_guard lock(mutex_);
  if (!present_) {
    CdbAnswer a;
    a.gone = true;
    return a;
  }
  ++commands_;
  // A command slower than allowed counts as cut off and answers timed out without running, so the
  // recorder's state does not change.
  if (timeFor(cdb) > allowed) {
    ++cutOff_;
    CdbAnswer a;
    a.timedOut = true;
    return a;
  }
  if (!faults_.empty()) {
    CdbFault f = faults_.front();
    faults_.pop_front();
    if (f == CdbFault::Timeout) {
      CdbAnswer a;
      a.timedOut = true;
      return a;
    }
    // Any queued fault other than Timeout answers with the hardware sense key and code 0x44.
    return checkCondition(kSenseHardware, 0x44);
  }
  return run(cdb, direction, data);
}

// Copies the smallest of asked, the buffer's size and the source's size, and reports that count.
// For example, the 376-byte RECO record read with length 512 into a 512-byte buffer transfers 376.
CdbAnswer StorageRecorder::readInto(std::span<std::uint8_t> data, std::span<const std::uint8_t> source,
                                    std::uint32_t asked) {
  std::uint32_t n = std::min<std::uint32_t>(
      {asked, static_cast<std::uint32_t>(data.size()), static_cast<std::uint32_t>(source.size())});
  std::copy_n(source.begin(), n, data.begin());
  return good(n);
}

CdbAnswer StorageRecorder::run(std::span<const std::uint8_t, 6> cdb, CdbDirection dir, std::span<std::uint8_t> data) {
  using namespace proto;
  // The transfer length is held in CDB bytes 2 and 3, high byte first, so 0x01 0x78 gives 376.
  const std::uint32_t length = static_cast<std::uint32_t>(cdb[2] << 8 | cdb[3]);
  const bool in = dir == CdbDirection::In;
  const bool out = dir == CdbDirection::Out;
  switch (cdb[0]) {
  case kCdbInquiry: {
    if (!in) break;
    // INQUIRY takes its allocation length from cdb[4] rather than from bytes 2 and 3.
    std::array<std::uint8_t, kInquiryLength> inq{};
    inq[1] = 0x80; // removable
    inq[2] = 0x02;
    inq[3] = 0x02;
    inq[4] = kInquiryLength - 5;
    auto id = identification();
    std::copy(id.begin(), id.end(), inq.begin() + kIdentificationOffset);
    // At most two revision bytes go at offsets 32 and 33.
    for (std::size_t i = 0; i < 2 && i < settings_.revision.size(); ++i) inq[32 + i] = settings_.revision[i];
    return readInto(data, inq, cdb[4]);
  }
  case kCdbRead:
    if (!in) break;
    switch (cdb[1]) {
    // The status read asks for kStatusReplyLength whatever length the CDB gives.
    case kSubDeviceStatus: {
      std::array<std::uint8_t, kStatusReplyLength> s{};
      s[4] = settings_.mode;
      s[5] = settings_.state;
      s[7] = settings_.flag;
      return readInto(data, s, kStatusReplyLength);
    }
    case kSubVersion: {
      // When cdb[2] is 0x08, the numeric version words come back in a status-sized reply.
      // Otherwise the 12-byte text form comes back: firmware cut or zero-padded to 8 bytes, then
      // the build as a little-endian word.
      if (cdb[2] == 0x08) {
        std::array<std::uint8_t, kStatusReplyLength> v{};
        base::writeLe32(&v[0], settings_.versionWords[0]);
        base::writeLe32(&v[4], settings_.versionWords[1]);
        base::writeLe16(&v[8], settings_.versionExtra);
        return readInto(data, v, kStatusReplyLength);
      }
      std::array<std::uint8_t, 12> text{};
      std::copy_n(settings_.firmware.begin(), std::min<std::size_t>(8, settings_.firmware.size()), text.begin());
      base::writeLe16(&text[8], settings_.firmwareBuild);
      return readInto(data, text, length);
    }
    case kSubAuthorId: return readInto(data, author_, length);
    case kSubSerialId:
      // Only ids 0 and 1 exist, and a larger index is refused before serial_ is indexed.
      if (cdb[4] > 1) return checkCondition(kSenseIllegal, kAscInvalidField);
      return readInto(data, serial_[cdb[4]], length);
    case kSubRio: return readInto(data, rio_, length);
    case kSubZel: return readInto(data, zel_, length);
    case kSubCo: return readInto(data, co_, length);
    case kSubButtons: {
      // The front reading is removed only while others remain, so the last scripted reading
      // repeats for every later read.
      std::array<std::uint8_t, 8> b = buttons_.front();
      if (buttons_.size() > 1) buttons_.pop_front();
      return readInto(data, b, length);
    }
    }
    return checkCondition(kSenseIllegal, kAscInvalidField);
  case kCdbWrite: {
    // Without an outgoing buffer of at least length bytes, the write falls to the invalid-field
    // answer at the end. Only the first length bytes are used.
    if (!out || data.size() < length) break;
    auto payload = data.first(length);
    switch (cdb[1]) {
    case kSubClock: {
      if (length != 6) return checkCondition(kSenseIllegal, kAscInvalidField);
      std::array<std::uint8_t, 6> c;
      std::copy(payload.begin(), payload.end(), c.begin());
      // Bytes 1 to 5 must lie in 1–12, 1–31, 0–23, 0–59 and 0–59; byte 0 is not checked. A refused
      // clock leaves the previous one stored.
      if (c[1] < 1 || c[1] > 12 || c[2] < 1 || c[2] > 31 || c[3] > 23 || c[4] > 59 || c[5] > 59)
        return checkCondition(kSenseIllegal, kAscInvalidParameter);
      clock_ = c;
      return good(6);
    }
    case kSubAuthorId:
    case kSubSerialId: {
      if (length != kIdSize || (cdb[1] == kSubSerialId && cdb[4] > 1))
        return checkCondition(kSenseIllegal, kAscInvalidField);
      auto& target = cdb[1] == kSubAuthorId ? author_ : serial_[cdb[4]];
      std::copy(payload.begin(), payload.end(), target.begin());
      return good(kIdSize);
    }
    case kSubZel:
    case kSubCo: {
      const char* header = cdb[1] == kSubZel ? "QUEN" : "DEAL";
      // The recorder reads what it is sent in its own order: a block in the wrong order or with a
      // total that disagrees with the transfer is refused, as firmware would.
      if (length < 12 || recordTag(payload.data(), settings_.bigEndian) != header ||
          recordU16(payload.data() + 6, settings_.bigEndian) != length)
        return checkCondition(kSenseIllegal, kAscInvalidParameter);
      (cdb[1] == kSubZel ? zel_ : co_).assign(payload.begin(), payload.end());
      return good(length);
    }
    }
    return checkCondition(kSenseIllegal, kAscInvalidField);
  }
  case kCdbMode:
    if (dir != CdbDirection::None) break;
    // The mode is stored before the HID branch, so lastMode reports a switch to HID even though
    // that command answers gone.
    mode_ = cdb[1];
    if (cdb[1] == kModeHid) {
      // The recorder re-enumerates as a HID at once: the command itself never completes.
      present_ = false;
      CdbAnswer a;
      a.gone = true;
      return a;
    }
    return good(0);
  case kCdbRestore:
    if (dir != CdbDirection::None) break;
    // CDB bytes 2 to 5 are the four tag letters of the object to restore.
    if (!restore(cdb.subspan<2, 4>())) return checkCondition(kSenseIllegal, kAscInvalidField);
    return good(0);
  case kCdbStartStopUnit:
    // The host stops the medium before it lets the volume go (an eject); the recorder takes it.
    if (dir != CdbDirection::None) break;
    return good(0);
  default: return checkCondition(kSenseIllegal, kAscInvalidOpcode);
  }
  // This is reached through break: either the wrong direction, or a write buffer shorter than its
  // length.
  return checkCondition(kSenseIllegal, kAscInvalidField);
}

// Walks zel_ and then co_ record by record, reading each record's size at offset 4 in the
// recorder's order, and overwrites the first record whose tag matches. A block's walk stops at a
// size below 6 or one that runs past the block. It returns false for an unknown tag, RECO, a size
// that differs from the default's, or no match.
bool StorageRecorder::restore(std::span<const std::uint8_t, 4> letters) {
  std::string tag(letters.begin(), letters.end());
  std::vector<std::uint8_t> def = defaultObject(tag);
  if (def.empty() || tag == "RECO") return false;
  for (std::vector<std::uint8_t>* block : {&zel_, &co_}) {
    std::size_t at = 0;
    while (at + 6 <= block->size()) {
      std::uint16_t len = recordU16(block->data() + at + 4, settings_.bigEndian);
      if (len < 6 || at + len > block->size()) break;
      if (recordTag(block->data() + at, settings_.bigEndian) == tag) {
        if (len != def.size()) return false;
        // The header's total and count describe the block, not the record: they stay, so the
        // block stays whole.
        const bool header = at == 0;
        for (std::size_t i = 0; i < def.size(); ++i) {
          // In the header record bytes 6 to 9 are kept, while the tag, the size word and
          // everything from the version word at 10 onward are reset.
          if (!header || i < 6 || i >= 10) (*block)[at + i] = def[i];
        }
        return true;
      }
      at += len;
    }
  }
  return false;
}

// Returns the host record as the recorder would hold it: with the version word set in a block
// header, and swapped for a big-endian recorder. An unknown tag gives an empty result.
std::vector<std::uint8_t> StorageRecorder::defaultObject(std::string_view tag) const {
  const RecorderTag* t = findTag(tag);
  if (!t) return {};
  std::vector<std::uint8_t> r = makeHostRecord(*t);
  if (tag == "QUEN" || tag == "DEAL") base::writeLe16(&r[10], kBlockVersion);
  if (settings_.bigEndian) swapRecord(r, *t);
  return r;
}

// Appends count copies; each is used up by one later command that passes the time check.
void StorageRecorder::injectFault(CdbFault fault, int count) {
  std::lock_guard lock(mutex_);
  for (int i = 0; i < count; ++i) faults_.push_back(fault);
}

// An empty script is ignored, so a button read always has a reading to return.
void StorageRecorder::scriptButtons(std::vector<std::array<std::uint8_t, 8>> readings) {
  std::lock_guard lock(mutex_);
  if (readings.empty()) return;
  buttons_.assign(readings.begin(), readings.end());
}

// Every later command answers gone until plugIn.
void StorageRecorder::unplug() {
  std::lock_guard lock(mutex_);
  present_ = false;
}

void StorageRecorder::plugIn() {
  std::lock_guard lock(mutex_);
  present_ = true;
}

bool StorageRecorder::present() const {
  std::lock_guard lock(mutex_);
  return present_;
}

std::vector<std::uint8_t> StorageRecorder::rio() const {
  std::lock_guard lock(mutex_);
  return rio_;
}
std::vector<std::uint8_t> StorageRecorder::zel() const {
  std::lock_guard lock(mutex_);
  return zel_;
}
std::vector<std::uint8_t> StorageRecorder::co() const {
  std::lock_guard lock(mutex_);
  return co_;
}
std::array<std::uint8_t, 16> StorageRecorder::authorId() const {
  std::lock_guard lock(mutex_);
  return author_;
}
// Any non-zero which selects the second id.
std::array<std::uint8_t, 16> StorageRecorder::serialId(int which) const {
  std::lock_guard lock(mutex_);
  return serial_[which ? 1 : 0];
}
// Stays empty until a clock write is accepted.
std::optional<std::array<std::uint8_t, 6>> StorageRecorder::clock() const {
  std::lock_guard lock(mutex_);
  return clock_;
}
std::optional<std::uint8_t> StorageRecorder::lastMode() const {
  std::lock_guard lock(mutex_);
  return mode_;
}
int StorageRecorder::commandsCutOff() const {
  std::lock_guard lock(mutex_);
  return cutOff_;
}

// Counts every command that reached a present recorder, including cut-off and faulted ones.
int StorageRecorder::commandsRun() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

} // namespace quenbar::sim
