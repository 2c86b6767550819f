// The library end to end on the SCSI road: drive detection over drive fixtures, every storage
// recorder command against simulated recorders of both byte orders through the real SG_IO
// translation over a fake ioctl, the vendor-class session found by a bus scan, and the token.
#include "storage/kestrom/library.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "proto/storage_recorder.h"
#include "sim/storage_recorder/drive_fixture.h"
#include "storage/kestrom/records.h"
#include "storage/kestrom/testing/fake_sg_bus.h"

namespace quenbar::kestrom {
namespace {

namespace fs = std::filesystem;
using sim::StorageRecorder;
using sim::StorageRecorderSettings;

// Builds a simulated recorder from its identification text and byte order (big-endian unless told
// otherwise). It is shared, so the fixture serves it while the test inspects its state.
std::shared_ptr<StorageRecorder> recorder(std::string identification, bool bigEndian = true) {
  StorageRecorderSettings s;
  s.identification = std::move(identification);
  s.bigEndian = bigEndian;
  return std::make_shared<StorageRecorder>(s);
}

// Drive fixtures live in a "drives" folder under QUENBAR_ROOT, or under the system temp directory
// when that variable is unset. create_directories leaves an existing folder as it is.
fs::path scratch() {
  const char* root = std::getenv("QUENBAR_ROOT");
  fs::path base = fs::path(root != nullptr ? root : fs::temp_directory_path().c_str()) / "drives";
  fs::create_directories(base);
  return base;
}

// Handle layout as built here: the low byte is the drive number ('A' is 1, so 'E' is 5, the same
// as its index in the drive table), bits 8 up hold the kind, and bits 24 up hold letter - 'A'. For
// example, handleOf('E') is 5 | DVRKIND_GENERIC << 8 | 4 << 24. Bits 16–23 stay zero, and one test
// ORs a value into them.
DeviceHandle handleOf(char letter, int kind = DVRKIND_GENERIC) {
  // The fake bus puts a drive's recorder at adapter letter - 'A', target 0.
  return DeviceHandle(letter - 'A' + 1) | DeviceHandle(kind) << 8 | DeviceHandle(letter - 'A') << 24;
}

// The Library is built lazily, so a test can add drives and bus hooks first. The members
// initialise in declaration order, so the fixture exists before the bus is created from it.
class ScsiRoad : public ::testing::Test {
protected:
  Library& library() {
    if (!lib) {
      Environment env;
      env.road = RoadKind::Scsi;
      env.scsi = bus->link();
      // Sleeping is a no-op, so retries and pauses cost the tests no time.
      env.sleep = [](std::chrono::milliseconds) {};
      // A fixed local time lets the clock tests check exact bytes. tm_year 126 reaches the
      // recorder as 26, and the zero-based tm_mon 11 as 12.
      env.localTime = [] {
        std::tm t{};
        t.tm_year = 126;
        t.tm_mon = 11;
        t.tm_mday = 16;
        t.tm_hour = 14;
        t.tm_min = 30;
        t.tm_sec = 5;
        return t;
      };
      // Built once and reused by every later call. Tests that swap the bus reset lib so the next
      // call rebuilds it over the new link.
      lib = std::make_unique<Library>(std::move(env));
    }
    return *lib;
  }

  sim::DriveFixture fixture{scratch()};
  std::shared_ptr<testing::FakeSgBus> bus = testing::FakeSgBus::create(fixture);
  std::unique_ptr<Library> lib;
};

// ---------------------------------------------------------------------------------------------
// Drive detection.

TEST_F(ScsiRoad, ScanFindsEachKindAmongOrdinaryDrives) {
  fixture.addDrive('B', recorder("QUENBAR DVR"));               // never an entry, even when removable
  fixture.addDrive('D', nullptr, false);                        // an ordinary stick
  fixture.addDrive('E', recorder("QUENBAR DVR"));               // generic, big-endian
  fixture.addDrive('G', recorder("OTHERCO CARD READER"), true); // a recorder's card in a reader
  fixture.addDrive('H', recorder("QUENBAR DVR RT-5"));          // RT-5
  fixture.addDrive('I', recorder("QUENBAR DVR RT SERIES"));     // RT series
  fixture.addDrive('J', recorder("QUENBAR DVR LOXA-1"));        // LOXA
  fixture.addDrive('K', recorder("QUENBAR DVR ZETA"), true);    // unknown model: the folder decides
  fixture.addDrive('L', recorder("QUENBAR DVR ZETA"), false);
  fixture.addDrive('M', recorder("OTHERCO DISK"), false);
  // 0xCC in every byte exposes any entry the scan fails to write. All entries not listed below
  // must come back as zero.
  DriveHandleTable table;
  std::memset(&table, 0xCC, sizeof table);
  EXPECT_EQ(library().checkDrive(&table), 1);
  // Each index is the drive number. G (7) and K (11) are a reader card and an unknown model, each
  // with the folder, so they get the folder kind and no adapter bits. L is unknown without the
  // folder, and D, M and B get nothing.
  DriveHandleTable expected{};
  expected.entries[5] = handleOf('E');
  expected.entries[7] = 7 | DVRKIND_FOLDER << 8;
  expected.entries[8] = handleOf('H', DVRKIND_RT5);
  expected.entries[9] = handleOf('I', DVRKIND_RTSERIES);
  expected.entries[10] = handleOf('J', DVRKIND_LOXA);
  expected.entries[11] = 11 | DVRKIND_FOLDER << 8;
  // All 27 slots are checked: index 0 plus one for each letter A to Z.
  for (int i = 0; i < 27; ++i) EXPECT_EQ(table.entries[i], expected.entries[i]) << "entry " << i;
}

// The two recorders use opposite byte orders. Each still gets its own entry at its drive number.
TEST_F(ScsiRoad, TwoRecordersGetAnEntryEach) {
  fixture.addDrive('E', recorder("QUENBAR DVR"));
  fixture.addDrive('F', recorder("QUENBAR DVR", false));
  DriveHandleTable table{};
  EXPECT_EQ(library().checkDrive(&table), 1);
  EXPECT_EQ(table.entries[5], handleOf('E'));
  EXPECT_EQ(table.entries[6], handleOf('F'));
  // Each answers for itself afterwards.
  ButtonInfo info{};
  // A zero result on F's handle shows the handle reaches F and not E.
  EXPECT_EQ(library().getButtonInfo(table.entries[6], &info), 0);
}

TEST_F(ScsiRoad, ADriveThatVanishesMidScanGetsNoEntryAndTheOthersStand) {
  fixture.addDrive('E', recorder("QUENBAR DVR"));
  fixture.addDrive('F', recorder("QUENBAR DVR"));
  bool vanished = false;
  // The hook runs whenever the library asks the bus about a letter. The first lookup of F removes
  // it, so F was listed but is gone when queried.
  bus->onDriveLookup([&](char letter) {
    if (letter == 'F' && !vanished) {
      vanished = true;
      fixture.vanish('F');
    }
  });
  DriveHandleTable table{};
  // F was listed, then gone when it was asked: no entry, and E's stands.
  EXPECT_EQ(library().checkDrive(&table), 1);
  EXPECT_EQ(table.entries[5], handleOf('E'));
  EXPECT_EQ(table.entries[6], 0u);

  // A second scan still leaves F empty, so no state from the first scan revives it.
  DriveHandleTable again{};
  EXPECT_EQ(library().checkDrive(&again), 1);
  EXPECT_EQ(again.entries[6], 0u);
}

// Drives without an sg node (ordinary sticks, card readers) are not recorders; a recorder among
// them is found wherever it sits, and a card with a recorder's folder still counts.
TEST_F(ScsiRoad, DrivesThatCannotBeAskedAreNoRecorders) {
  const struct {
    const char* name;
    // Letters are placed from 'C' upward, so position i is drive C + i. That puts the entry index
    // at 3 + i.
    const char* letters; // one drive a letter: R a recorder, P a plain drive, C a card with the folder
    int result;
    std::vector<std::pair<int, DeviceHandle>> entries;
  } cases[] = {
      {"recorder on the first letter", "RPP", 1, {{3, handleOf('C')}}},
      {"recorder on the last letter", "PPR", 1, {{5, handleOf('E')}}},
      {"card in a reader on the last letter", "RPC", 1, {{3, handleOf('C')}, {5, 5 | DVRKIND_FOLDER << 8}}},
      {"only a card in a reader", "PC", 1, {{4, 4 | DVRKIND_FOLDER << 8}}},
      {"no drive could be asked", "PP", 0, {}},
  };
  // For example, "RPC" gives a recorder at C (entry 3), a plain D, and a card at E (entry 5,
  // folder kind only). "PP" returns 0 because drives existed but none could be queried.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder and fixture. The bus is rebuilt over it and lib reset, so the
    // next library() call sees only this case's drives.
    fs::create_directories(scratch() / c.name);
    sim::DriveFixture drives{scratch() / c.name};
    bus = testing::FakeSgBus::create(drives);
    lib.reset();
    for (int i = 0; c.letters[i]; ++i) {
      const char letter = static_cast<char>('C' + i);
      const char what = c.letters[i];
      // The third argument is true only for a card that carries the recorder's folder.
      drives.addDrive(letter, what == 'R' ? recorder("QUENBAR DVR") : nullptr, what == 'C');
    }
    DriveHandleTable table{};
    EXPECT_EQ(library().checkDrive(&table), c.result);
    DriveHandleTable expected{};
    for (const auto& [n, handle] : c.entries) expected.entries[n] = handle;
    for (int i = 0; i < 27; ++i) EXPECT_EQ(table.entries[i], expected.entries[i]) << "entry " << i;
    // No Library holds the case's link once it is replaced.
    lib.reset();
    bus = testing::FakeSgBus::create(fixture); // before this case's drives go
  }
}

// With no removable drives at all the scan still returns 1, unlike the "PP" case where drives
// existed but none answered. Every 0xCC slot is cleared to zero.
TEST_F(ScsiRoad, ScanWithoutRemovableDrivesReturnsOne) {
  DriveHandleTable table;
  std::memset(&table, 0xCC, sizeof table);
  EXPECT_EQ(library().checkDrive(&table), 1);
  for (auto e : table.entries) EXPECT_EQ(e, 0u);
}

// Drive strings are taken in lower case ("h:") and with a trailing backslash. The kind is written
// only on a match, so it keeps -7 for a generic recorder, an absent letter and an empty string.
TEST_F(ScsiRoad, RtFamilyDriveChecks) {
  fixture.addDrive('E', recorder("QUENBAR DVR"));
  fixture.addDrive('H', recorder("QUENBAR DVR RT-5"));
  fixture.addDrive('I', recorder("QUENBAR DVR RT SERIES"));
  int kind = -7;
  EXPECT_EQ(library().rtSeriesCheckDrive("h:", &kind), 1);
  EXPECT_EQ(kind, DVRKIND_RT5);
  EXPECT_EQ(library().rtSeriesCheckDrive("I:\\", &kind), 1);
  EXPECT_EQ(kind, DVRKIND_RTSERIES);
  kind = -7;
  EXPECT_EQ(library().rtSeriesCheckDrive("E:", &kind), 0);
  EXPECT_EQ(library().rtSeriesCheckDrive("Q:", &kind), 0);
  EXPECT_EQ(library().rtSeriesCheckDrive("", &kind), 0);
  EXPECT_EQ(kind, -7);

  // rt5CheckDrive accepts both the RT-5 and the RT series recorder, but not the generic one.
  EXPECT_EQ(library().rt5CheckDrive("H:"), 1);
  EXPECT_EQ(library().rt5CheckDrive("I:"), 1);
  EXPECT_EQ(library().rt5CheckDrive("E:"), 0);

  // The RT6 clock: not on an RT-5, set on an RT series recorder.
  EXPECT_EQ(library().rt6SetDateAndTime("H:"), SPTIERR_NO_DEVICE);
  EXPECT_EQ(library().rt6SetDateAndTime("I:"), 0);
  // The six clock bytes are the fixed time: year 26, month 12, day 16, 14:30:05.
  EXPECT_EQ(fixture.drive('I')->recorder->clock(), (std::array<std::uint8_t, 6>{26, 12, 16, 14, 30, 5}));
  EXPECT_FALSE(fixture.drive('H')->recorder->clock().has_value());
}

// ---------------------------------------------------------------------------------------------
// The storage recorder commands, on both byte orders.

class ScsiCommands : public ScsiRoad, public ::testing::WithParamInterface<bool> {
protected:
  // The test parameter picks the recorder's byte order. The recorder is always on drive E.
  void SetUp() override {
    rec = recorder("QUENBAR DVR", GetParam());
    fixture.addDrive('E', rec);
  }
  // Reads into a 4096-byte buffer, then trims it to the 16-bit total length at offset 6 of the
  // host-order block. This keeps the unused tail out of comparisons.
  std::vector<std::uint8_t> readZel() {
    std::uint32_t size = 4096;
    std::vector<std::uint8_t> block(size);
    EXPECT_EQ(library().getZel(drive, &size, block.data()), 0);
    block.resize(readU16(block.data() + 6, false));
    return block;
  }
  std::shared_ptr<StorageRecorder> rec;
  const DeviceHandle drive = handleOf('E');
};

// What the blocks hold in host order, built by the simulator itself for a little-endian recorder.
std::vector<std::uint8_t> hostOrder(std::vector<std::uint8_t> (StorageRecorder::*block)() const) {
  // Expected blocks are the simulator's default contents laid out little-endian. The library must
  // hand back the same bytes whichever order the recorder uses.
  StorageRecorderSettings s;
  s.bigEndian = false;
  return (StorageRecorder(s).*block)();
}

TEST_P(ScsiCommands, BlocksArriveInHostOrder) {
  // Sentinels: kind 9 should come back as the generic kind 0, and size 400 as 0 on success. The
  // 0xEE fill shows how far the record was written.
  int kind = 9;
  std::uint32_t size = 400;
  std::vector<std::uint8_t> rio(400, 0xEE);
  ASSERT_EQ(library().getRio(drive, &kind, &size, rio.data()), 0);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(size, 0u);
  auto expectedRio = hostOrder(&StorageRecorder::rio);
  // Byte 52 of the record differs between the two orders: 1 for a big-endian recorder, 0 for a
  // little-endian one.
  expectedRio[52] = GetParam() ? 1 : 0;
  EXPECT_TRUE(std::equal(expectedRio.begin(), expectedRio.end(), rio.begin()));
  EXPECT_EQ(rio[376], 0xEE); // nothing past the record
  // The order learned from the read is cached per handle: true for big-endian.
  EXPECT_EQ(library().byteOrder(drive), GetParam());

  EXPECT_EQ(readZel(), hostOrder(&StorageRecorder::zel));
  // The buffer is larger than the block. Only the block's length is compared.
  std::uint32_t coSize = 1000;
  std::vector<std::uint8_t> co(coSize);
  ASSERT_EQ(library().getCo(drive, &coSize, co.data()), 0);
  const auto expectedCo = hostOrder(&StorageRecorder::co);
  EXPECT_TRUE(std::equal(expectedCo.begin(), expectedCo.end(), co.begin()));

  std::uint8_t rmen[33];
  std::size_t copied = 0;
  // The RMEN object is 33 bytes. Its first four hold its own tag in little-endian order.
  ASSERT_EQ(zelObjectGet(readZel(), tagOf("RMEN"), rmen, &copied), 0);
  EXPECT_EQ(copied, 33u);
  EXPECT_EQ(readU32(rmen, false), tagOf("RMEN"));
}

TEST_P(ScsiCommands, WritesGoOutInTheRecordersOrderAndRestoreBringsTheDefaultBack) {
  // Never read before: the library learns the order before it writes.
  auto block = hostOrder(&StorageRecorder::zel);
  // Offset 112 lies past the 12-byte header, so one payload byte changes. That difference must
  // survive the write and read back.
  block[12 + 100] ^= 0x5A; // a COMM payload byte
  ASSERT_EQ(library().setZel(drive, std::uint32_t(block.size()), block.data()), 0);
  EXPECT_EQ(readZel(), block);
  // Restoring COMM brings the read-back block fully back to the defaults.
  ASSERT_EQ(library().restoreDefault(drive, tagOf("COMM")), 0);
  EXPECT_EQ(readZel(), hostOrder(&StorageRecorder::zel));

  auto co = hostOrder(&StorageRecorder::co);
  co[20] ^= 1;
  ASSERT_EQ(library().setCo(drive, std::uint32_t(co.size()), co.data()), 0);
  std::uint32_t size = 1000;
  std::vector<std::uint8_t> back(size);
  ASSERT_EQ(library().getCo(drive, &size, back.data()), 0);
  EXPECT_TRUE(std::equal(co.begin(), co.end(), back.begin()));
}

// 17 chars hold the 16-char space-padded id and its terminator.
TEST_P(ScsiCommands, IdsClockVersionButtonsAndMode) {
  char author[17];
  ASSERT_EQ(library().getAuthorId(drive, author), 0);
  EXPECT_STREQ(author, "AUTHOR_1        ");
  // Only the text before the first space is stored, padded with spaces to 16.
  ASSERT_EQ(library().setAuthorId(drive, "NEW_ID9 IGNORED"), 0);
  ASSERT_EQ(library().getAuthorId(drive, author), 0);
  EXPECT_STREQ(author, "NEW_ID9         ");

  // length goes in as the buffer's capacity (15) and comes out as the id's length (7). The last
  // argument selects a serial slot: writing slot 1 leaves slot 0's "SIM0001" as it was.
  char serial[16];
  int length = 15;
  ASSERT_EQ(library().getSerialId(drive, serial, &length, 0), 0);
  EXPECT_STREQ(serial, "SIM0001");
  EXPECT_EQ(length, 7);
  ASSERT_EQ(library().setSerialId(drive, "XY12", 4, 1), 0);
  length = 15;
  ASSERT_EQ(library().getSerialId(drive, serial, &length, 1), 0);
  EXPECT_STREQ(serial, "XY12");
  length = 15;
  ASSERT_EQ(library().getSerialId(drive, serial, &length, 0), 0);
  EXPECT_STREQ(serial, "SIM0001");

  ASSERT_EQ(library().setDateAndTime(drive), 0);
  EXPECT_EQ(rec->clock(), (std::array<std::uint8_t, 6>{26, 12, 16, 14, 30, 5}));

  int major = 0, minor = 0;
  std::uint16_t extra = 0;
  ASSERT_EQ(library().getFirmVersion(drive, &major, &minor, &extra), 0);
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 23);
  EXPECT_EQ(extra, 0x0105);

  // Scripted button replies are served one per read, in order.
  rec->scriptButtons({{1, 0, 0, 0, 0, 0, 0, 0}, {0, 2, 0, 0, 0, 0, 0, 9}});
  ButtonInfo info{};
  ASSERT_EQ(library().getButtonInfo(drive, &info), 0);
  EXPECT_EQ(info.bytes[0], 1);
  ASSERT_EQ(library().getButtonInfo(drive, &info), 0);
  EXPECT_EQ(info.bytes[1], 2);
  EXPECT_EQ(info.bytes[7], 9);

  // A non-HID mode change completes normally.
  ASSERT_EQ(library().changeMode2(drive, 3), 0);
  EXPECT_EQ(rec->lastMode(), 3);
  // The switch to HID takes the recorder off the bus before the command completes.
  EXPECT_EQ(library().changeMode2(drive, proto::kModeHid), SPTIERR_TRANS_ERROR);
  EXPECT_EQ(rec->lastMode(), proto::kModeHid);
  EXPECT_FALSE(rec->present());
}

// Every ScsiCommands test runs once per byte order, named BigEndian and LittleEndian.
INSTANTIATE_TEST_SUITE_P(ByteOrder, ScsiCommands, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "BigEndian" : "LittleEndian"; });

TEST_F(ScsiRoad, ALittleEndianIdentityClearsTheOrderBitSoWritesGoInHostOrder) {
  auto rec = recorder("QUENBAR DVR", false);
  fixture.addDrive('E', rec);
  const DeviceHandle drive = handleOf('E');
  // Nothing is known about the order before the first read.
  EXPECT_EQ(library().byteOrder(drive), std::nullopt);
  int kind = 0;
  std::uint32_t size = 376;
  std::vector<std::uint8_t> rio(376);
  ASSERT_EQ(library().getRio(drive, &kind, &size, rio.data()), 0);
  EXPECT_EQ(library().byteOrder(drive), false);
  // setZel adds exactly one command. The order learned from getRio saves a probe read before the
  // write.
  const int before = rec->commandsRun();
  auto block = hostOrder(&StorageRecorder::zel);
  ASSERT_EQ(library().setZel(drive, std::uint32_t(block.size()), block.data()), 0);
  EXPECT_EQ(rec->commandsRun(), before + 1); // no probe read: the order was known
  EXPECT_EQ(rec->zel(), block);
}

TEST_F(ScsiRoad, AHandleWhoseTargetHasNoOrderBitIsProbedBeforeEachWrite) {
  for (bool big : {true, false}) {
    SCOPED_TRACE(big);
    auto rec = recorder("QUENBAR DVR", big);
    const char letter = big ? 'E' : 'F';
    fixture.addDrive(letter, rec);
    // The value 40 in bits 16–23 keeps the order unknown even after a write. The read-back still
    // matches for both orders, so each write went out correctly. E and F keep the two recorders
    // apart on one fixture.
    const DeviceHandle drive = handleOf(letter) | DeviceHandle(40) << 16;
    auto block = hostOrder(&StorageRecorder::zel);
    ASSERT_EQ(library().setZel(drive, std::uint32_t(block.size()), block.data()), 0);
    EXPECT_EQ(library().byteOrder(drive), std::nullopt);
    std::uint32_t size = 4096;
    std::vector<std::uint8_t> back(size);
    ASSERT_EQ(library().getZel(drive, &size, back.data()), 0);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), back.begin()));
  }
}

TEST_F(ScsiRoad, ParameterKindAndTransportErrors) {
  auto rec = recorder("QUENBAR DVR");
  fixture.addDrive('E', rec);
  const DeviceHandle drive = handleOf('E');

  // Size 0: the recorder is asked for the 12-byte header, the caller told the total.
  std::uint32_t size = 0;
  // A size of 0 with no buffer is answered with the block's total size. Only the header is
  // fetched.
  EXPECT_EQ(library().getZel(drive, &size, nullptr), SPTIERR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, hostOrder(&StorageRecorder::zel).size());
  ASSERT_TRUE(bus->lastCall().has_value());
  // Byte 3 of the read CDB is the length asked for: 0x0C, which is 12, the header alone.
  EXPECT_EQ(bus->lastCall()->cdb, (std::vector<std::uint8_t>{0xE0, 0x08, 0x00, 0x0C, 0, 0}));
  EXPECT_EQ(bus->lastCall()->header.dxfer_len, 12u);

  // Every call from here to the count check must be settled without an ioctl.
  const int calls = bus->ioctlCalls();
  int kind = 0;
  std::uint32_t rioSize = 376;
  std::uint8_t rio[376];
  // A folder-kind handle reports its kind and succeeds without the bus. Unknown kind 5 gives
  // NO_DEVICE and kind -1.
  EXPECT_EQ(library().getRio(handleOf('E', DVRKIND_FOLDER), &kind, &rioSize, rio), 0);
  EXPECT_EQ(kind, DVRKIND_FOLDER);
  EXPECT_EQ(library().getRio(handleOf('E', 5), &kind, &rioSize, rio), SPTIERR_NO_DEVICE);
  EXPECT_EQ(kind, -1);
  // 100 bytes is less than the 376-byte record, so the needed size is reported back and kind is
  // set to -1.
  rioSize = 100;
  EXPECT_EQ(library().getRio(drive, &kind, &rioSize, rio), SPTIERR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(rioSize, 376u);
  EXPECT_EQ(kind, -1);
  EXPECT_EQ(library().restoreDefault(drive, tagOf("TIMR")), SPTIERR_ZEL_NO_OBJECT);
  EXPECT_EQ(library().setDateAndTime(handleOf('E', DVRKIND_RT5)), SPTIERR_DEVICE_NOT_SUPPORTED);
  EXPECT_EQ(library().getZel(handleOf('E', DVRKIND_LOXA), &size, nullptr), SPTIERR_DEVICE_NOT_SUPPORTED);
  // The length 16 is too long for a serial id. A '-' in the serial and a '!' in the author id are
  // both refused as bad ids.
  EXPECT_EQ(library().setSerialId(drive, "ABCD", 16, 0), SPTIERR_BAD_LENGTH);
  EXPECT_EQ(library().setSerialId(drive, "AB-D", 4, 0), SPTIERR_BAD_ID);
  EXPECT_EQ(library().setAuthorId(drive, "NO!"), SPTIERR_BAD_ID);
  auto block = hostOrder(&StorageRecorder::zel);
  // One byte short of the block is a format error. 11 bytes cannot even hold the 12-byte header.
  EXPECT_EQ(library().setZel(drive, std::uint32_t(block.size() - 1), block.data()), SPTIERR_DATAFORMAT_ERROR);
  EXPECT_EQ(library().setZel(drive, 11, block.data()), SPTIERR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(bus->ioctlCalls(), calls); // none of these reached the recorder

  // A drive with no recorder node, and a command the recorder refuses.
  fixture.addDrive('F', nullptr, true);
  ButtonInfo info{};
  EXPECT_EQ(library().getButtonInfo(handleOf('F'), &info), SPTIERR_NO_DEVICE);
  // A refused command reports TRANS_ERROR and leaves the caller's buffer as it was.
  rec->injectFault(sim::CdbFault::CheckCondition);
  std::memset(&info, 0x77, sizeof info);
  EXPECT_EQ(library().getButtonInfo(drive, &info), SPTIERR_TRANS_ERROR);
  EXPECT_EQ(info.bytes[0], 0x77); // untouched
  rec->injectFault(sim::CdbFault::Timeout);
  EXPECT_EQ(library().setDateAndTime(drive), SPTIERR_TRANS_ERROR);
  // Here the ioctl itself fails with EIO, rather than the recorder refusing the command.
  bus->failIoctls(EIO);
  EXPECT_EQ(library().setDateAndTime(drive), SPTIERR_TRANS_ERROR);

  // The ids and version are handed out whatever the result: blanks and zeros here.
  rec->injectFault(sim::CdbFault::CheckCondition, 3);
  char author[17];
  EXPECT_EQ(library().getAuthorId(drive, author), SPTIERR_TRANS_ERROR);
  EXPECT_STREQ(author, "                ");
  char serial[16] = "zzz";
  int length = 15;
  EXPECT_EQ(library().getSerialId(drive, serial, &length, 0), SPTIERR_TRANS_ERROR);
  EXPECT_EQ(length, 15); // a blank count byte reads as 32, held to 15
  int major = 5, minor = 5;
  // A null extra pointer is accepted.
  EXPECT_EQ(library().getFirmVersion(drive, &major, &minor, nullptr), SPTIERR_TRANS_ERROR);
  EXPECT_EQ(major, 0);
  EXPECT_EQ(minor, 0);
}

TEST_F(ScsiRoad, EachCommandGetsATimeOutThatFitsWhatItDoes) {
  // A recorder slow at flash writes: given the time it needs, every command completes.
  StorageRecorderSettings s;
  // Flash writes take 8 s and mode switches 2 s in the simulator. Each command is given the
  // timeout of its class, so none is cut off.
  s.flashWriteTime = std::chrono::milliseconds(8000);
  s.modeSwitchTime = std::chrono::milliseconds(2000);
  auto rec = std::make_shared<StorageRecorder>(s);
  fixture.addDrive('E', rec);
  const DeviceHandle drive = handleOf('E');
  const auto lastTimeout = [&] { return bus->lastCall()->header.timeout; };

  char author[17];
  ASSERT_EQ(library().getAuthorId(drive, author), 0);
  // Id reads and the clock use the quick timeout. The block read, the flash writes (setZel,
  // restoreDefault) and the mode switch each get their own.
  EXPECT_EQ(lastTimeout(), kQuickTimeoutMs);
  std::uint32_t size = 4096;
  std::vector<std::uint8_t> zel(size);
  ASSERT_EQ(library().getZel(drive, &size, zel.data()), 0);
  EXPECT_EQ(lastTimeout(), kBlockReadTimeoutMs);
  auto block = hostOrder(&StorageRecorder::zel);
  ASSERT_EQ(library().setZel(drive, std::uint32_t(block.size()), block.data()), 0);
  EXPECT_EQ(lastTimeout(), kFlashWriteTimeoutMs);
  ASSERT_EQ(library().setAuthorId(drive, "SLOW_FLASH"), 0);
  ASSERT_EQ(library().setSerialId(drive, "AB12", 4, 1), 0);
  ASSERT_EQ(library().restoreDefault(drive, tagOf("COMM")), 0);
  EXPECT_EQ(lastTimeout(), kFlashWriteTimeoutMs);
  ASSERT_EQ(library().setDateAndTime(drive), 0);
  EXPECT_EQ(lastTimeout(), kQuickTimeoutMs);
  ASSERT_EQ(library().changeMode2(drive, 2), 0);
  EXPECT_EQ(lastTimeout(), kModeTimeoutMs);
  EXPECT_EQ(rec->commandsCutOff(), 0);
  // The first 10 bytes of the stored author id are the new id, so the slow write really landed.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec->authorId().data()), 10), "SLOW_FLASH");

  // A write that takes longer than any host waits is cut off, and reported as the failed command.
  s.flashWriteTime = std::chrono::milliseconds(kFlashWriteTimeoutMs + 1);
  auto stuck = std::make_shared<StorageRecorder>(s);
  fixture.addDrive('F', stuck);
  EXPECT_EQ(library().setAuthorId(handleOf('F'), "LOST"), SPTIERR_TRANS_ERROR);
  EXPECT_EQ(stuck->commandsCutOff(), 1);
  // A quick command on the same drive succeeds right after the cut-off.
  EXPECT_EQ(library().getAuthorId(handleOf('F'), author), 0); // the next command works
}

// ---------------------------------------------------------------------------------------------
// The vendor-class session on the SCSI road, found by a bus scan.

TEST_F(ScsiRoad, VendorClassSessionFoundOnTheBus) {
  // The disk at {2, 0} is not vendor-class and is passed over. The LOXA recorder at {3, 1} is the
  // one the session finds.
  bus->addBusRecorder({2, 0}, recorder("OTHERCO DISK"));
  StorageRecorderSettings s;
  s.identification = "QUENBAR DVR LOXA";
  s.state = 4;
  s.mode = 1;
  s.flag = 2;
  bus->addBusRecorder({3, 1}, std::make_shared<StorageRecorder>(s));
  int state = 0, mode = 0, flag = 0;
  // Status without an open session is BUSY.
  EXPECT_EQ(library().rt5GetDeviceStatus(&state, &mode, &flag), SPTIERR_BUSY);
  // A null drive means the bus is scanned. A second open while the session is open is refused as
  // BUSY.
  ASSERT_EQ(library().rt5OpenDevice(nullptr), 0);
  EXPECT_EQ(library().rt5OpenDevice(nullptr), SPTIERR_BUSY);
  ASSERT_EQ(library().rt5GetDeviceStatus(&state, &mode, &flag), 0);
  EXPECT_EQ(state, 4);
  EXPECT_EQ(mode, 1);
  // The flag set to 2 in the simulator is reported as 1.
  EXPECT_EQ(flag, 1);
  RT5VersionInfo version{};
  std::uint16_t extra = 0;
  ASSERT_EQ(library().rt5GetVersionInfo(&version, &extra), 0);
  EXPECT_EQ(version.words[0], s.versionWords[0]);
  EXPECT_EQ(version.words[1], s.versionWords[1]);
  // Only two version words are filled; the third stays zero.
  EXPECT_EQ(version.words[2], 0u);
  EXPECT_EQ(extra, s.versionExtra);
  EXPECT_EQ(library().rt5SetSystemMode(), 0);
  EXPECT_EQ(library().rt5Close(), 0);
  // After close, session commands are BUSY again.
  EXPECT_EQ(library().rt5GetVersionInfo(&version, &extra), SPTIERR_BUSY);
}

TEST_F(ScsiRoad, NoVendorClassRecorderOnTheBus) {
  // A plain identification with no model name opens no session.
  bus->addBusRecorder({2, 0}, recorder("QUENBAR DVR"));
  EXPECT_EQ(library().rt5OpenDevice(nullptr), SPTIERR_BUSY);
  EXPECT_FALSE(library().sessionOpen());
}

// ---------------------------------------------------------------------------------------------
// The token.

TEST_F(ScsiRoad, ACommandWaitsForTheTokenHeldByAnotherThreadAndRunsOnceItIsBack) {
  auto rec = recorder("QUENBAR DVR");
  fixture.addDrive('E', rec);
  // The Library is built before the thread starts, so the two threads do not race on its lazy
  // construction.
  library();
  ApiToken held;
  ASSERT_EQ(held.take(), TokenResult::Taken);
  std::atomic<bool> done{false};
  std::atomic<int> result{-1};
  std::jthread other([&] {
    ButtonInfo info{};
    result = library().getButtonInfo(handleOf('E'), &info);
    done = true;
  });
  // While the token is held the command cannot have reached the recorder.
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_FALSE(done.load());
    EXPECT_EQ(rec->commandsRun(), 0);
  }
  // Once the token is returned, the waiting command runs exactly once and succeeds.
  held.giveBack();
  other.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(rec->commandsRun(), 1);
  // And the token is free again afterwards.
  ApiToken after;
  // A tightly bounded take succeeds at once, so the command gave the token back.
  EXPECT_EQ(after.take({std::chrono::milliseconds(1), 1}), TokenResult::Taken);
}

TEST_F(ScsiRoad, ATokenNeverGivenBackEndsTheCommandInsteadOfHangingIt) {
  fixture.addDrive('E', recorder("QUENBAR DVR"));
  Environment env;
  env.scsi = bus->link();
  // The token wait is bounded by these settings, so the held token turns into NO_RESPONSE instead
  // of an endless wait.
  env.token = {std::chrono::milliseconds(1), 5};
  Library bounded(std::move(env));
  ApiToken held;
  ASSERT_EQ(held.take(), TokenResult::Taken);
  ButtonInfo info{};
  EXPECT_EQ(bounded.getButtonInfo(handleOf('E'), &info), SPTIERR_NO_RESPONSE);
}

} // namespace
} // namespace quenbar::kestrom
