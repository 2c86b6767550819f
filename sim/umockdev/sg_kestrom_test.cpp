// The storage-recorder library loaded by name and driving emulated SCSI disks through real SG_IO:
// the recorder found among plain drives by its mount, every kind of command on its sg node, the
// node of the right LUN, a time-out fit for each command, and the faults a device gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/dll/library.h"
#include "sim/storage_recorder/storage_recorder.h"
#include "sim/umockdev/sg_testbed.h"
#include "storage/kestrom/kestrom.h"
#include "storage/kestrom/records.h"

namespace quenbar::sim::umockdev {
namespace {

namespace fs = std::filesystem;
using kestrom::tagOf;

// The exports, from the one copy of the library this process loads.
struct Kestrom {
  int (*checkDrive)(DriveHandleTable*);
  int (*getRio)(DeviceHandle, int*, std::uint32_t*, std::uint8_t*);
  int (*getZel)(DeviceHandle, std::uint32_t*, std::uint8_t*);
  int (*setZel)(DeviceHandle, std::uint32_t, const std::uint8_t*);
  int (*getCo)(DeviceHandle, std::uint32_t*, std::uint8_t*);
  int (*setAuthorId)(DeviceHandle, const char*);
  int (*getAuthorId)(DeviceHandle, char*);
  int (*setSerialId)(DeviceHandle, const char*, int);
  int (*getSerialId)(DeviceHandle, char*, int*);
  int (*setAdminSerialId)(DeviceHandle, const char*, int);
  int (*getAdminSerialId)(DeviceHandle, char*, int*);
  int (*setDateAndTime)(DeviceHandle);
  int (*getButtonInfo)(DeviceHandle, ButtonInfo*);
  int (*changeMode2)(DeviceHandle, int);
  int (*restoreDefault)(DeviceHandle, std::uint32_t);
  int (*getFirmVersion)(DeviceHandle, int*, int*, std::uint16_t*);
};

const Kestrom* kestromExports() {
  static const Kestrom* exports = []() -> const Kestrom* {
    dll::Library library = dll::Library::load("Kestrom");
    if (!library.valid()) return nullptr;
    static Kestrom k{};
    k.checkDrive = library.function<decltype(k.checkDrive)>("SPTICheckDrive");
    k.getRio = library.function<decltype(k.getRio)>("SPTIGetRIO");
    k.getZel = library.function<decltype(k.getZel)>("SPTIGetZEL");
    k.setZel = library.function<decltype(k.setZel)>("SPTISetZEL");
    k.getCo = library.function<decltype(k.getCo)>("SPTIGetCO");
    k.setAuthorId = library.function<decltype(k.setAuthorId)>("SPTISetAuthorID");
    k.getAuthorId = library.function<decltype(k.getAuthorId)>("SPTIGetAuthorID");
    k.setSerialId = library.function<decltype(k.setSerialId)>("SPTISetSerialID");
    k.getSerialId = library.function<decltype(k.getSerialId)>("SPTIGetSerialID");
    k.setAdminSerialId = library.function<decltype(k.setAdminSerialId)>("SPTISetAdminSerialID");
    k.getAdminSerialId = library.function<decltype(k.getAdminSerialId)>("SPTIGetAdminSerialID");
    k.setDateAndTime = library.function<decltype(k.setDateAndTime)>("SPTISetDateAndTime");
    k.getButtonInfo = library.function<decltype(k.getButtonInfo)>("SPTIGetButtonInfo");
    k.changeMode2 = library.function<decltype(k.changeMode2)>("SPTIChangeMode2");
    k.restoreDefault = library.function<decltype(k.restoreDefault)>("SPTIRestoreDefault");
    k.getFirmVersion = library.function<decltype(k.getFirmVersion)>("SPTIGetFirmVersion");
    // Left loaded to the end of the process, as a client keeps it: the named-mutex table it holds
    // for the life of the process would read as a leak once its module were unmapped.
    library.release();
    return &k;
  }();
  return exports;
}

std::shared_ptr<StorageRecorder> makeRecorder() {
  StorageRecorderSettings s;
  s.identification = "QUENBAR DVR";
  return std::make_shared<StorageRecorder>(s);
}

// LUN `lun` of host `host`, its disk "sd<letter>" and node "sg<n>".
ScsiLun lunOf(int host, int lun, char letter, int n, std::shared_ptr<StorageRecorder> recorder = nullptr) {
  ScsiLun l;
  l.host = host;
  l.lun = lun;
  l.disk = std::string("sd") + letter;
  l.diskMinor = 16 * (letter - 'a');
  l.sg = "sg" + std::to_string(n);
  l.sgMinor = n;
  l.recorder = std::move(recorder);
  return l;
}

class SgRoad : public ::testing::Test {
protected:
  void SetUp() override {
    if (!Testbed::active()) GTEST_SKIP() << "not under umockdev-wrapper: no emulated devices";
    if (!privateMountProblem().empty()) GTEST_SKIP() << privateMountProblem();
    lib = kestromExports();
    ASSERT_TRUE(lib != nullptr && lib->checkDrive != nullptr) << "Kestrom did not load";
    bed.reset(); // one testbed at a time: each sets the environment the preload reads
    bed = std::make_unique<SgTestbed>();
  }

  // Mounts the LUN's partition as a removable drive's volume.
  void mount(const ScsiLun& lun, bool recorderFolder = false) {
    const std::string node = bed->addLun(lun);
    const char* root = std::getenv("QUENBAR_ROOT");
    const fs::path folder = fs::path(root != nullptr ? root : "/tmp") / "volumes" / lun.disk;
    volumes.push_back(std::make_unique<Volume>(node, folder.string()));
    ASSERT_TRUE(volumes.back()->mounted()) << volumes.back()->problem();
    if (recorderFolder) fs::create_directories(folder / "DSS_FLDA");
  }

  // The scan's entries that are not 0.
  std::vector<DeviceHandle> scan() {
    DriveHandleTable table{};
    EXPECT_EQ(lib->checkDrive(&table), 1);
    std::vector<DeviceHandle> found;
    for (DeviceHandle h : table.entries)
      if (h != 0) found.push_back(h);
    return found;
  }

  // The one recorder of generic kind the scan found.
  DeviceHandle recorderHandle() {
    for (DeviceHandle h : scan())
      if (((h >> 8) & 0xFF) == DVRKIND_GENERIC) return h;
    ADD_FAILURE() << "no recorder found";
    return 0;
  }

  const Kestrom* lib = nullptr;
  std::unique_ptr<SgTestbed> bed;
  std::vector<std::unique_ptr<Volume>> volumes; // unmounted before the testbed goes
  void TearDown() override { volumes.clear(); }
};

TEST_F(SgRoad, TheScanFindsTheRecorderAmongPlainDrivesAndEveryExportReachesIt) {
  auto recorder = makeRecorder();
  mount(lunOf(6, 0, 'b', 1, recorder));
  mount(lunOf(7, 0, 'c', 2));
  mount(lunOf(8, 0, 'd', 3), true); // holds a card's folder

  const std::vector<DeviceHandle> found = scan();
  ASSERT_EQ(found.size(), 2u);
  int generic = 0, folder = 0;
  for (DeviceHandle h : found) {
    const int kind = (h >> 8) & 0xFF;
    generic += kind == DVRKIND_GENERIC;
    folder += kind == DVRKIND_FOLDER;
    if (kind == DVRKIND_GENERIC) {
      EXPECT_EQ(h >> 16, 0x0600u) << std::hex << h; // host 6, target 0
    }
  }
  EXPECT_EQ(generic, 1);
  EXPECT_EQ(folder, 1);
  const DeviceHandle drive = recorderHandle();
  bed->clearCalls();

  int kind = -2;
  std::uint32_t rioSize = 376;
  std::uint8_t rio[376];
  ASSERT_EQ(lib->getRio(drive, &kind, &rioSize, rio), 0);
  EXPECT_EQ(kind, DVRKIND_GENERIC);

  std::uint32_t size = 4096;
  std::vector<std::uint8_t> zel(size);
  ASSERT_EQ(lib->getZel(drive, &size, zel.data()), 0);
  const std::uint16_t total = kestrom::readU16(zel.data() + 6, false);
  zel.resize(total);
  zel[12 + 100] ^= 0x5A;
  ASSERT_EQ(lib->setZel(drive, total, zel.data()), 0);
  size = 4096;
  std::vector<std::uint8_t> back(size);
  ASSERT_EQ(lib->getZel(drive, &size, back.data()), 0);
  back.resize(total);
  EXPECT_EQ(back, zel);
  ASSERT_EQ(lib->restoreDefault(drive, tagOf("COMM")), 0);
  size = 4096;
  std::vector<std::uint8_t> co(size);
  ASSERT_EQ(lib->getCo(drive, &size, co.data()), 0);

  ASSERT_EQ(lib->setAuthorId(drive, "DICTA_01"), 0);
  char author[17] = {};
  ASSERT_EQ(lib->getAuthorId(drive, author), 0);
  EXPECT_STREQ(author, "DICTA_01        ");
  ASSERT_EQ(lib->setSerialId(drive, "SN0042", 6), 0);
  ASSERT_EQ(lib->setAdminSerialId(drive, "ADM7", 4), 0);
  char serial[16] = {};
  int length = 15;
  ASSERT_EQ(lib->getSerialId(drive, serial, &length), 0);
  EXPECT_STREQ(serial, "SN0042");
  length = 15;
  ASSERT_EQ(lib->getAdminSerialId(drive, serial, &length), 0);
  EXPECT_STREQ(serial, "ADM7");

  ASSERT_EQ(lib->setDateAndTime(drive), 0);
  EXPECT_TRUE(recorder->clock().has_value());
  int major = 0, minor = 0;
  ASSERT_EQ(lib->getFirmVersion(drive, &major, &minor, nullptr), 0);
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 23);
  ButtonInfo info{};
  ASSERT_EQ(lib->getButtonInfo(drive, &info), 0);
  ASSERT_EQ(lib->changeMode2(drive, 2), 0);
  EXPECT_EQ(recorder->lastMode(), 2);

  // Every one of them went to the recorder's node, and none was cut off.
  const auto calls = bed->calls();
  EXPECT_EQ(calls.size(), 16u);
  for (const SgCall& c : calls) EXPECT_EQ(c.node, "/dev/sg1");
  EXPECT_EQ(recorder->commandsCutOff(), 0);
}

TEST_F(SgRoad, CommandsGoToTheLunOfTheRecordersDrive) {
  // A recorder with a card slot: one host and target, a LUN for the recorder and one for the
  // card. Either way round, the recorder's commands reach the recorder's node only.
  for (int recorderLun : {0, 1}) {
    SCOPED_TRACE(recorderLun);
    SetUp();
    auto recorder = makeRecorder();
    const ScsiLun own = lunOf(6, recorderLun, 'b', 1, recorder);
    const ScsiLun card = lunOf(6, 1 - recorderLun, 'c', 2);
    mount(recorderLun == 0 ? own : card);
    mount(recorderLun == 0 ? card : own);
    const DeviceHandle drive = recorderHandle();
    bed->clearCalls();
    ASSERT_EQ(lib->setAuthorId(drive, "LUN_CHECK"), 0);
    char author[17] = {};
    ASSERT_EQ(lib->getAuthorId(drive, author), 0);
    EXPECT_STREQ(author, "LUN_CHECK       ");
    const auto calls = bed->calls();
    ASSERT_EQ(calls.size(), 2u);
    for (const SgCall& c : calls) EXPECT_EQ(c.node, "/dev/sg1");
    TearDown();
    bed.reset();
  }
}

TEST_F(SgRoad, EachCommandHasATimeOutThatFitsIt) {
  // Flash writes take this recorder 1.5 s; the host must not cut them off.
  auto recorder = makeRecorder();
  mount(lunOf(6, 0, 'b', 1, recorder));
  const DeviceHandle drive = recorderHandle();
  std::uint32_t size = 4096;
  std::vector<std::uint8_t> zel(size);
  ASSERT_EQ(lib->getZel(drive, &size, zel.data()), 0);
  zel.resize(kestrom::readU16(zel.data() + 6, false));
  bed->clearCalls();
  EXPECT_EQ(lib->setZel(drive, std::uint32_t(zel.size()), zel.data()), 0);
  EXPECT_EQ(lib->setAuthorId(drive, "SLOW"), 0);
  EXPECT_EQ(lib->setSerialId(drive, "S1", 2), 0);
  EXPECT_EQ(lib->restoreDefault(drive, tagOf("RMEN")), 0);
  EXPECT_EQ(lib->setDateAndTime(drive), 0);
  EXPECT_EQ(lib->changeMode2(drive, 2), 0);
  EXPECT_EQ(recorder->commandsCutOff(), 0);
  for (const SgCall& c : bed->calls()) {
    const bool flash = (c.cdb[0] == 0xE1 && c.cdb[1] != 0x04) || c.cdb[0] == 0xE3;
    if (flash) {
      EXPECT_GE(c.timeoutMs, 10000u) << std::hex << int(c.cdb[0]) << " " << int(c.cdb[1]);
    }
    EXPECT_GE(c.timeoutMs, 5000u);
  }
}

// What the kernel makes of a recorder's faults: a hardware error is resent until it clears, so a
// passing one never reaches the caller; one that lasts through every resend, or a command left
// unanswered, fails that command with a transport error (nothing handed out), and the next
// command works.
TEST_F(SgRoad, TheKernelRetriesAHardwareErrorAndAFaultThatLastsFailsOnlyItsCommand) {
  auto recorder = makeRecorder();
  mount(lunOf(6, 0, 'b', 1, recorder));
  const DeviceHandle drive = recorderHandle();
  struct Case {
    const char* what;
    CdbFault fault;
    int count;
    int result;
  };
  const Case cases[] = {
      {"a passing hardware error", CdbFault::CheckCondition, 1, 0},
      {"a hardware error until the last resend", CdbFault::CheckCondition, 150, 0},
      {"a hardware error through every resend", CdbFault::CheckCondition, 151, SPTIERR_TRANS_ERROR},
      {"no answer", CdbFault::Timeout, 1, SPTIERR_TRANS_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    recorder->injectFault(c.fault, c.count);
    bed->clearCalls();
    const int before = recorder->commandsRun();
    ButtonInfo info{};
    std::memset(&info, 0x77, sizeof info);
    EXPECT_EQ(lib->getButtonInfo(drive, &info), c.result);
    EXPECT_EQ(bed->calls().size(), 1u) << "the resends are the kernel's, not the caller's";
    EXPECT_EQ(recorder->commandsRun() - before, c.fault == CdbFault::CheckCondition ? std::min(c.count + 1, 151) : 1);
    EXPECT_EQ(info.bytes[0], c.result == 0 ? 0 : 0x77) << "a failed command hands out nothing";
    EXPECT_EQ(lib->getButtonInfo(drive, &info), 0);
    char author[17] = {};
    EXPECT_EQ(lib->getAuthorId(drive, author), 0);
  }
  // The recorder leaves the bus while its volume is still mounted: no device behind the drive.
  bed->removeLun("sdb");
  ButtonInfo info{};
  EXPECT_EQ(lib->getButtonInfo(drive, &info), SPTIERR_NO_DEVICE);
}

} // namespace
} // namespace quenbar::sim::umockdev
