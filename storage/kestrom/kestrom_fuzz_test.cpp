// A small bounded fuzz run over the record parser and every reply the library parses: mutated
// blocks through the check, the conversion and the object search, and random answers from the
// SCSI, service and vendor roads through every command. Run under the sanitizers, a read or
// write past a buffer fails the run; every result must be one of the library's codes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>

#include "platform/base/little_endian.h"
#include "proto/storage_service.h"
#include "storage/kestrom/library.h"
#include "storage/kestrom/records.h"
#include "storage/kestrom/test_blocks.h"

namespace quenbar::kestrom {
namespace {

// The parser test runs this many rounds; each reply test runs a quarter of it, 500 rounds, because
// every round there issues a whole series of commands.
constexpr int kRounds = 2000;

// Holds 0 and each SPTIERR code defined in kestrom_result.h. A result outside this set fails the
// run, whatever input produced it.
const std::set<int> kCodes = {0,
                              SPTIERR_NO_DEVICE,
                              SPTIERR_NO_RESPONSE,
                              SPTIERR_TRANS_ERROR,
                              SPTIERR_BUSY,
                              SPTIERR_SERVICE_ERROR,
                              SPTIERR_BAD_ID,
                              SPTIERR_BAD_LENGTH,
                              SPTIERR_INSUFFICIENT_BUFFER,
                              SPTIERR_DATAFORMAT_ERROR,
                              SPTIERR_DEVICE_NOT_SUPPORTED,
                              SPTIERR_ZEL_NO_OBJECT,
                              SPTIERR_ZEL_NO_HEADER,
                              SPTIERR_OTHER_WIN32_ERROR};

// A seeded mt19937 behind every random choice. A fixed seed replays the same sequence, so a
// failing round reproduces. The fake links hold it by reference, so their answers and the test's
// own draws come from one stream.
class Fuzzer {
public:
  explicit Fuzzer(std::uint32_t seed) : rng_(seed) {}
  std::uint32_t below(std::uint32_t n) {
    // Gives a uniform value in 0 to n-1. For n == 0 it gives 0, because n - 1 would otherwise wrap
    // to the full 32-bit range.
    return n == 0 ? 0 : std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng_);
  }
  // True for draws 0 to percent-1 out of 100; for example, chance(5) is true for 5 draws in 100.
  bool chance(int percent) { return below(100) < std::uint32_t(percent); }
  std::uint8_t byte() { return std::uint8_t(below(256)); }
  void fill(std::span<std::uint8_t> bytes) {
    for (auto& b : bytes) b = byte();
  }
  // A valid block, then a few of: flipped bytes, lengths set to odd values, a cut.
  std::vector<std::uint8_t> mutate(std::vector<std::uint8_t> block) {
    // Applies one to four changes.
    const int changes = 1 + int(below(4));
    // Stops early once a cut has emptied the block, since the first two cases index into it.
    for (int i = 0; i < changes && !block.empty(); ++i) {
      switch (below(4)) {
      // Flips one bit of one random byte.
      case 0: block[below(std::uint32_t(block.size()))] ^= std::uint8_t(1u << below(8)); break;
      case 1: {
        const std::size_t at = below(std::uint32_t(block.size()));
        // Writes a 16-bit little-endian value at a random offset, but only when two bytes fit
        // there. A third of the time the value is small (0 to 7); otherwise it is below 70000, and
        // the cast wraps it, so 69999 becomes 4463.
        if (at + 2 <= block.size())
          base::writeLe16(block.data() + at, std::uint16_t(below(3) == 0 ? below(8) : below(70000)));
        break;
      }
      // Cuts to any length from 0 up to the full size, so the block may become empty.
      case 2: block.resize(below(std::uint32_t(block.size()) + 1)); break;
      // Appends a random byte, so the block runs past the total its header claims.
      default: block.push_back(byte()); break;
      }
    }
    return block;
  }

private:
  std::mt19937 rng_;
};

// Builds a well-formed block. The header uses one of two head tags and has an empty body, and zero
// to four records follow, each with one of eight tags and a random byte.
std::vector<std::uint8_t> sampleBlock(Fuzzer& f) {
  static const std::uint32_t tags[] = {tagOf("RMEN"), tagOf("TIMR"), tagOf("COMM"), tagOf("ALAM"),
                                       tagOf("PMEN"), tagOf("RME2"), tagOf("OPTD"), tagOf("BUTN")};
  std::vector<std::uint8_t> block = testing::hostBlock(f.chance(50) ? kTagQuen : kTagDeal, {});
  const int objects = int(f.below(5));
  for (int i = 0; i < objects; ++i) {
    auto r = testing::hostRecord(tags[f.below(8)], 0, f.byte());
    block.insert(block.end(), r.begin(), r.end());
  }
  // Rewrites the total at offset 6 and the object count at offset 8 after the records are added,
  // so the unmutated block agrees with its own header.
  base::writeLe16(block.data() + 6, std::uint16_t(block.size()));
  base::writeLe16(block.data() + 8, std::uint16_t(objects));
  // Half the blocks come out in recorder order, so that valid input reaches both byte-order paths.
  return f.chance(50) ? testing::toRecorderOrder(block) : block;
}

TEST(Fuzz, RecordParser) {
  Fuzzer f(0x5EED01);
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::uint8_t> block = f.mutate(sampleBlock(f));
    // The order is chosen apart from the block's real order, so mismatched orders are exercised
    // too.
    const bool big = f.chance(50);
    const int checked = checkBlock(block, big);
    ASSERT_TRUE(checked == 0 || checked == SPTIERR_DATAFORMAT_ERROR);
    // Only blocks that pass the check are converted, in the direction that matches the order they
    // were checked in.
    if (checked == 0) {
      // A checked block converts in place without leaving its bounds, either way.
      auto copy = block;
      const int converted = convertBlock(copy, big ? Direction::ToHost : Direction::ToRecorder);
      ASSERT_TRUE(converted == 0 || converted == SPTIERR_DATAFORMAT_ERROR);
    }
    auto copy = block;
    // Runs on every block, checked or not. The result is ignored; only staying in bounds is under
    // test here.
    convertObject(copy, f.chance(50) ? Direction::ToHost : Direction::ToRecorder);

    // The output size is random from 0 to 399, so undersized outputs happen often.
    std::vector<std::uint8_t> out(f.below(400));
    std::size_t copied = 0;
    const std::uint32_t tag = readU32(block.size() >= 16 ? block.data() + 12 : block.data(), false);
    // Four times in five, the search uses the 32-bit value at offset 12, so some lookups can hit.
    // Otherwise it uses a random tag.
    const int got = zelObjectGet(block, f.chance(80) ? tag : f.below(0xFFFFFFFF), out, &copied);
    ASSERT_TRUE(kCodes.count(got)) << got;
    ASSERT_LE(copied, out.size());

    // The export's form: the caller's block holds what its header claims, no more.
    if (block.size() >= 8) {
      const std::uint32_t first = readU32(block.data(), false);
      // The claimed length is read from offset 4 for a block tagged kTagReco and from offset 6
      // otherwise. For example, a 30-byte block claiming 100 gives a 100-byte buffer with 70
      // trailing zeros, and no buffer is ever smaller than 8 bytes.
      std::size_t claimed = first == kTagReco ? readU16(block.data() + 4, false) : readU16(block.data() + 6, false);
      std::vector<std::uint8_t> exact(block.begin(), block.begin() + std::min(block.size(), claimed));
      exact.resize(std::max<std::size_t>(claimed, 8), 0);
      std::vector<std::uint8_t> object(376);
      ASSERT_TRUE(kCodes.count(zelObjectGetUnsized(exact.data(), f.chance(80) ? tag : kTagQuen, object.data())));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Replies.

class RandomScsi : public ScsiLink {
public:
  explicit RandomScsi(Fuzzer& f) : f_(f) {}
  std::optional<ScsiAddress> driveAddress(char, std::string*) override {
    // One lookup in twenty finds no address.
    if (f_.chance(5)) return std::nullopt;
    return ScsiAddress{std::uint8_t(f_.below(4)), std::uint8_t(f_.below(40))};
  }
  std::vector<ScsiTarget> scan() override {
    // Returns zero to three targets at random addresses.
    std::vector<ScsiTarget> targets(f_.below(4));
    for (auto& t : targets) t.address = {std::uint8_t(f_.below(4)), std::uint8_t(f_.below(16))};
    return targets;
  }
  ScsiOutcome exec(ScsiAddress, const ScsiCommand& command) override {
    ScsiOutcome o;
    // One command in ten reports that it did not complete.
    o.completed = !f_.chance(10);
    if (command.direction == DataDirection::In) {
      // Often a recorder-like block, sometimes noise, sometimes only part of the buffer.
      std::vector<std::uint8_t> answer;
      if (f_.chance(60)) {
        // A fifth of these answers is a record tagged kTagReco instead of a sample block. Byte 52
        // is the order flag that getRio compares with the tag, so overwriting it now and then
        // tests that comparison.
        answer = f_.mutate(f_.chance(20) ? testing::hostRecord(kTagReco) : sampleBlock(f_));
        if (f_.chance(30) && answer.size() > 52) answer[52] = f_.byte();
      } else {
        // Pure noise of up to 599 bytes.
        answer.resize(f_.below(600));
        f_.fill(answer);
      }
      // Copies no more than the command's buffer holds. The transferred count may fall short of
      // the buffer size.
      const std::size_t n = std::min(answer.size(), command.data.size());
      if (n > 0) std::memcpy(command.data.data(), answer.data(), n);
      o.transferred = std::uint32_t(n);
    }
    return o;
  }

private:
  Fuzzer& f_;
};

class RandomService : public ServiceLink {
public:
  explicit RandomService(Fuzzer& f) : f_(f) {}
  std::optional<std::vector<std::uint8_t>> exchange(std::uint32_t code, std::span<const std::uint8_t>,
                                                    std::uint32_t replySize) override {
    // One exchange in twenty fails outright.
    if (f_.chance(5)) return std::nullopt;
    // The reply can run up to 7 bytes past the size the library asked for.
    std::vector<std::uint8_t> reply(f_.below(replySize + 8));
    // Drive-select replies are zeroed. One in five carries 1 in its first word.
    if (code == proto::RT5SVC_SELECT_DRIVE && reply.size() >= 4) {
      std::fill(reply.begin(), reply.end(), 0);
      if (f_.chance(20)) base::writeLe32(reply.data(), 1);
      return reply;
    }
    if (reply.size() >= 4 && f_.chance(60)) {
      // Puts a 4-byte zero prefix before a mutated block and cuts the result to the requested
      // size. One in ten of these gets a small value, 0 to 5, in the prefix.
      auto block = f_.mutate(f_.chance(20) ? testing::hostRecord(kTagReco) : sampleBlock(f_));
      std::vector<std::uint8_t> r(4, 0);
      r.insert(r.end(), block.begin(), block.end());
      r.resize(std::min<std::size_t>(r.size(), replySize));
      if (f_.chance(10)) base::writeLe32(r.data(), f_.below(6));
      return r;
    }
    f_.fill(reply);
    // One noise reply in ten carries kServicePending at offset 4. This drives the library's resend
    // path, which fuzzEnvironment caps at three.
    if (reply.size() >= 8 && f_.chance(10)) base::writeLe32(reply.data() + 4, proto::kServicePending);
    return reply;
  }
  // One control call in twenty fails.
  bool control(std::uint32_t) override { return !f_.chance(5); }
  void reopen() override {}

private:
  Fuzzer& f_;
};

class RandomVendor : public VendorLink {
public:
  explicit RandomVendor(Fuzzer& f) : f_(f) {}
  bool open(std::uint32_t* error) override {
    // One open in ten fails and sets an error number.
    open_ = !f_.chance(10);
    if (!open_) *error = 2;
    return open_;
  }
  bool isOpen() const override { return open_; }
  bool ioControl(std::uint32_t, std::span<const std::uint8_t>, std::span<std::uint8_t> out, std::uint32_t* returned,
                 std::uint32_t* error) override {
    // One ioControl in twenty fails with one of two error numbers.
    if (f_.chance(5)) {
      *error = f_.chance(50) ? 23 : 995;
      return false;
    }
    f_.fill(out);
    // Most 8-byte outputs get one of two values in their first byte and usually zero in their
    // second. Everything else stays noise.
    if (out.size() == 8 && f_.chance(70)) {
      out[0] = f_.chance(50) ? 6 : 0xFF;
      out[1] = f_.chance(80) ? 0 : f_.byte();
    }
    if (out.size() == 64 && f_.chance(50)) std::memcpy(out.data(), "RT-X0   ", 8);
    *returned = f_.chance(90) ? std::uint32_t(out.size()) : f_.below(std::uint32_t(out.size()) + 1);
    return true;
  }
  void close() override { open_ = false; }

private:
  Fuzzer& f_;
  bool open_ = false;
};

// Every command with buffers of exactly the size it is given, so any overrun shows.
void runEveryCommand(Library& lib, Fuzzer& f) {
  // The low byte holds drive numbers 3 to 26. The second byte holds the kind, 0 four times in five
  // and otherwise 0 to 5, which reaches kinds above DVRKIND_FOLDER. The third byte holds targets
  // up to 39, past the 32 that the byte-order bitmaps cover.
  const DeviceHandle handle = DeviceHandle(3 + f.below(24)) | DeviceHandle(f.chance(80) ? 0 : f.below(6)) << 8 |
                              DeviceHandle(f.below(40)) << 16;
  // Prints the code in hex so it reads as written in kestrom_result.h.
  auto check = [](int result) { ASSERT_TRUE(kCodes.count(result)) << std::hex << result; };

  int kind = 0;
  // One time in five the size is random below 400, which reaches the too-small-buffer path.
  std::uint32_t size = f.chance(20) ? f.below(400) : 376;
  std::vector<std::uint8_t> rio(size);
  check(lib.getRio(handle, &kind, &size, rio.data()));

  for (bool co : {false, true}) {
    // Half the read buffers are under 64 bytes and half go up to 1999 bytes.
    std::uint32_t blockSize = f.below(2) == 0 ? f.below(64) : f.below(2000);
    std::vector<std::uint8_t> buffer(blockSize);
    check(co ? lib.getCo(handle, &blockSize, buffer.data()) : lib.getZel(handle, &blockSize, buffer.data()));
    auto block = f.mutate(sampleBlock(f));
    check(co ? lib.setCo(handle, std::uint32_t(block.size()), block.data())
             : lib.setZel(handle, std::uint32_t(block.size()), block.data()));
  }
  // 16 bytes of identifier plus the terminator.
  char author[17];
  check(lib.getAuthorId(handle, author));
  ASSERT_EQ(author[16], '\0');
  char serial[16];
  // The starting length is random, 0 to 15. Whatever the call writes back must stay within the
  // 16-byte buffer's 0 to 15.
  int length = int(f.below(16));
  check(lib.getSerialId(handle, serial, &length, std::uint8_t(f.below(2))));
  ASSERT_GE(length, 0);
  ASSERT_LE(length, 15);
  int major = 0, minor = 0;
  std::uint16_t extra = 0;
  check(lib.getFirmVersion(handle, &major, &minor, &extra));
  ButtonInfo info;
  check(lib.getButtonInfo(handle, &info));
  DriveHandleTable table;
  const int scan = lib.checkDrive(&table);
  ASSERT_TRUE(scan == 0 || scan == 1 || kCodes.count(scan));
  // Drive numbers start at 3 for 'C', so entry 0 is never written and stays zero.
  ASSERT_EQ(table.entries[0], 0u);
  // Builds a letter C to Z followed by a colon.
  const char drive[] = {char('C' + f.below(24)), ':', 0};
  // Both calls return yes-or-no flags, not result codes, so neither is checked against kCodes.
  lib.rtSeriesCheckDrive(drive, &kind);
  lib.rt5CheckDrive(drive);
  check(lib.rt6SetDateAndTime(drive));

  check(lib.rt5OpenDevice(drive));
  int state = 0, mode = 0, flag = 0;
  check(lib.rt5GetDeviceStatus(&state, &mode, &flag));
  RT5VersionInfo version;
  check(lib.rt5GetVersionInfo(&version, &extra));
  check(lib.rt5SetSystemMode());
  check(lib.rt5Close());
}

// Sleeps do nothing, so checkDrive's retry waits cost no time. Each drive scan returns zero to
// three random letters whose root does not exist, so the folder test never matches. The lambda
// keeps a reference to f, so the Fuzzer must outlive the Library built from this environment.
Environment fuzzEnvironment(RoadKind road, Fuzzer& f) {
  Environment env;
  env.road = road;
  env.sleep = [](std::chrono::milliseconds) {};
  env.maxPendingResends = 3;
  env.drives = [&f] {
    std::vector<DriveEntry> drives(f.below(4));
    for (auto& d : drives) d = {char('A' + f.below(26)), "/nonexistent"};
    return drives;
  };
  return env;
}

TEST(Fuzz, RepliesOnTheScsiRoad) {
  Fuzzer f(0x5EED02);
  Environment env = fuzzEnvironment(RoadKind::Scsi, f);
  env.scsi = std::make_shared<RandomScsi>(f);
  Library lib(std::move(env));
  for (int round = 0; round < kRounds / 4; ++round) runEveryCommand(lib, f);
}

TEST(Fuzz, RepliesOnTheServiceRoad) {
  Fuzzer f(0x5EED03);
  Environment env = fuzzEnvironment(RoadKind::Service, f);
  env.service = std::make_shared<RandomService>(f);
  Library lib(std::move(env));
  for (int round = 0; round < kRounds / 4; ++round) runEveryCommand(lib, f);
}

TEST(Fuzz, RepliesOfTheVendorDevice) {
  Fuzzer f(0x5EED04);
  // No SCSI link is set. Only vendor-class calls run against the random device.
  Environment env = fuzzEnvironment(RoadKind::Scsi, f);
  env.vendor = std::make_shared<RandomVendor>(f);
  Library lib(std::move(env));
  std::vector<std::uint8_t> image(f.below(1500));
  for (int round = 0; round < kRounds / 4; ++round) {
    const int opened = lib.rt5OpenVendorClass();
    // An open gives 0 or a code no higher than SPTIERR_OTHER_WIN32_ERROR.
    ASSERT_TRUE(opened >= 0 && opened <= 0x10FF);
    // The physical read uses 528 bytes and the logical read 512, matching the first argument of
    // rt5SectorRead.
    std::vector<std::uint8_t> physical(528), logical(512);
    lib.rt5SectorRead(true, f.below(100), physical.data());
    lib.rt5SectorRead(false, f.below(100), logical.data());
    // The second image length is below the first, and there is no progress callback.
    lib.rt5UploadFirmware(image.data(), std::uint32_t(image.size()), image.data(), f.below(std::uint32_t(image.size())),
                          0, nullptr);
    lib.rt5DeviceReset();
    lib.rt5Close();
  }
}

} // namespace
} // namespace quenbar::kestrom
