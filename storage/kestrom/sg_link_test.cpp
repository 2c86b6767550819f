// The SCSI road: SG_IO headers built from the vendor commands and outcomes read back from them
// (against a fake ioctl answering from simulated recorders), and the sysfs walk from a drive
// letter to its sg node.
#include "storage/kestrom/sg_link.h"

#include <gtest/gtest.h>
#include <scsi/sg.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "platform/os/drives.h"
#include "sim/storage_recorder/drive_fixture.h"
#include "storage/kestrom/roads.h"
#include "storage/kestrom/testing/fake_sg_bus.h"
#include "storage/kestrom/testing/fresh_dir.h"

namespace quenbar::kestrom {
namespace {

namespace fs = std::filesystem;
using testing::FakeSgBus;

using testing::freshDir;

// Puts a simulated recorder behind drive E and a plain stick behind F, and runs the link over a
// fake SG bus that answers ioctls from those drives.
class SgLinkTest : public ::testing::Test {
protected:
  SgLinkTest() : base(freshDir("sg")), fixture(base) {}
  ~SgLinkTest() override { fs::remove_all(base); }

  void SetUp() override {
    sim::StorageRecorderSettings s;
    s.identification = "QUENBAR DVR RT-5";
    recorder = std::make_shared<sim::StorageRecorder>(s);
    fixture.addDrive('E', recorder);
    fixture.addDrive('F'); // an ordinary stick
    bus = FakeSgBus::create(fixture);
    link = bus->link();
  }

  // Builds a command as a caller would, with the timeout chosen by commandTimeoutMs, and sends it
  // to drive E's address.
  ScsiOutcome exec(std::array<std::uint8_t, 6> cdb, DataDirection dir, std::vector<std::uint8_t>& data) {
    ScsiCommand c;
    c.cdb = cdb;
    c.direction = dir;
    c.data = data;
    c.timeoutMs = commandTimeoutMs(cdb);
    return link->exec(address, c);
  }

  fs::path base;
  sim::DriveFixture fixture;
  std::shared_ptr<sim::StorageRecorder> recorder;
  std::shared_ptr<FakeSgBus> bus;
  std::unique_ptr<ScsiLink> link;
  // The address the fake bus gives drive E, as checked against driveAddress('e') below.
  ScsiAddress address{'E' - 'A', 0};
};

TEST_F(SgLinkTest, DirectionsLengthsAndTimeOutReachTheHeader) {
  struct Case {
    const char* what;
    std::array<std::uint8_t, 6> cdb;
    DataDirection dir;
    std::size_t length;
    int sgDirection;
    std::uint32_t transferred;
  };
  // The transferred column is what remains after the recorder's residue: the identity block asks
  // 400 bytes and gets 376.
  const Case cases[] = {
      {"inquiry", {0x12, 0, 0, 0, 34, 0}, DataDirection::In, 34, SG_DXFER_FROM_DEV, 34},
      // The length field says 0x0800, the recorder moves 34 bytes: the buffer decides.
      {"device status", {0xE0, 0x01, 0x08, 0, 0, 0}, DataDirection::In, 34, SG_DXFER_FROM_DEV, 34},
      {"version", {0xE0, 0x02, 0x08, 0, 0, 0}, DataDirection::In, 34, SG_DXFER_FROM_DEV, 34},
      {"identity block, more asked than sent",
       {0xE0, 0x07, 0x01, 0x90, 0, 0},
       DataDirection::In,
       400,
       SG_DXFER_FROM_DEV,
       376},
      {"author id", {0xE1, 0x05, 0, 0x10, 0, 0}, DataDirection::Out, 16, SG_DXFER_TO_DEV, 16},
      {"system mode", {0xE2, 0, 0, 0, 0, 0}, DataDirection::None, 0, SG_DXFER_NONE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Outgoing buffers are filled with 'Z' so that the author id check at the end can see the
    // bytes reached the recorder.
    std::vector<std::uint8_t> data(c.length, c.dir == DataDirection::Out ? 'Z' : 0);
    ScsiOutcome o = exec(c.cdb, c.dir, data);
    ASSERT_TRUE(o.completed);
    EXPECT_EQ(o.transferred, c.transferred);
    auto seen = bus->lastCall();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->header.interface_id, 'S');
    EXPECT_EQ(seen->header.dxfer_direction, c.sgDirection);
    // The header carries the buffer length, not the length written in the CDB.
    EXPECT_EQ(seen->header.dxfer_len, c.length);
    EXPECT_EQ(seen->header.dxferp == nullptr, c.length == 0);
    EXPECT_EQ(seen->header.cmd_len, 6);
    EXPECT_EQ(seen->cdb, std::vector<std::uint8_t>(c.cdb.begin(), c.cdb.end()));
    // At least 14 bytes of sense room are needed for the sense checks in the failure test.
    EXPECT_GE(seen->header.mx_sb_len, 14);
    EXPECT_EQ(seen->header.timeout, commandTimeoutMs(c.cdb));
  }
  std::vector<std::uint8_t> inquiry(34);
  ASSERT_TRUE(exec({0x12, 0, 0, 0, 34, 0}, DataDirection::In, inquiry).completed);
  // Bytes 8 to 23 of the inquiry reply carry the 16-character identification set in SetUp.
  EXPECT_EQ(std::string(inquiry.begin() + 8, inquiry.begin() + 24), "QUENBAR DVR RT-5");
  EXPECT_EQ(recorder->authorId()[0], 'Z');
}

TEST_F(SgLinkTest, FailuresAreNeverReportedAsCompleted) {
  std::vector<std::uint8_t> data(34);

  // The injected check condition must arrive as SCSI status with sense data, not as a system
  // error.
  recorder->injectFault(sim::CdbFault::CheckCondition);
  ScsiOutcome sense = exec({0x12, 0, 0, 0, 34, 0}, DataDirection::In, data);
  EXPECT_FALSE(sense.completed);
  EXPECT_EQ(sense.scsiStatus, 0x02);
  ASSERT_GE(sense.senseLength, 14);
  EXPECT_EQ(sense.sense[0], 0x70);
  EXPECT_EQ(sense.sense[2], 0x04);

  recorder->injectFault(sim::CdbFault::Timeout);
  ScsiOutcome late = exec({0x12, 0, 0, 0, 34, 0}, DataDirection::In, data);
  EXPECT_FALSE(late.completed);
  EXPECT_TRUE(late.timedOut);

  // An ioctl that fails outright reports its errno as systemError.
  bus->failIoctls(EIO);
  ScsiOutcome io = exec({0x12, 0, 0, 0, 34, 0}, DataDirection::In, data);
  EXPECT_FALSE(io.completed);
  EXPECT_EQ(io.systemError, EIO);

  // A data phase without a buffer is the caller's slip: nothing reaches the bus.
  const int calls = bus->ioctlCalls();
  std::vector<std::uint8_t> none;
  // An In command with an empty buffer and a None command with a buffer are both refused with
  // EINVAL before the node is opened.
  EXPECT_EQ(exec({0x12, 0, 0, 0, 34, 0}, DataDirection::In, none).systemError, EINVAL);
  EXPECT_EQ(exec({0xE2, 0, 0, 0, 0, 0}, DataDirection::None, data).systemError, EINVAL);
  EXPECT_EQ(bus->ioctlCalls(), calls);

  // The switch to HID mode takes the recorder off the bus during the command.
  ScsiOutcome hid = exec({0xE2, 0x0C, 0, 0, 0, 0}, DataDirection::None, none);
  EXPECT_FALSE(hid.completed);
  EXPECT_NE(hid.systemError, 0);
  // Once the recorder has left the bus, later commands to its address do not complete either.
  EXPECT_FALSE(exec({0x12, 0, 0, 0, 34, 0}, DataDirection::In, data).completed);
}

// Lowercase letters are accepted; F has a drive but no recorder and the reason names it; A is
// below C; G has no drive at all.
TEST_F(SgLinkTest, DrivesAndTheBusScan) {
  std::string why;
  EXPECT_EQ(link->driveAddress('e', &why), (ScsiAddress{'E' - 'A', 0}));
  EXPECT_FALSE(link->driveAddress('F', &why));
  EXPECT_NE(why.find("F:"), std::string::npos) << why;
  EXPECT_FALSE(link->driveAddress('A', &why));
  EXPECT_FALSE(link->driveAddress('G', &why));

  // The added recorder's address sorts before drive E's, so the scan lists it first.
  bus->addBusRecorder({1, 3}, std::make_shared<sim::StorageRecorder>());
  std::vector<ScsiTarget> targets = link->scan();
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].address, (ScsiAddress{1, 3}));
  EXPECT_EQ(targets[1].address, address);

  // With E's drive gone the letter no longer resolves, and exec finds no node at E's address,
  // which gives ENODEV.
  fixture.vanish('E');
  EXPECT_FALSE(link->driveAddress('E', &why));
  std::vector<std::uint8_t> data(34);
  EXPECT_EQ(exec({0x12, 0, 0, 0, 34, 0}, DataDirection::In, data).systemError, ENODEV);
}

// A sysfs tree as the kernel lays it out for one USB stick at SCSI host 6, and the mounts.
class SysfsTest : public ::testing::Test {
protected:
  // The destructor clears the drive overrides so later tests do not inherit the letters set here.
  SysfsTest() : root(freshDir("sysfs")) {}
  ~SysfsTest() override {
    os::clearDriveOverrides();
    fs::remove_all(root);
  }

  void SetUp() override {
    fs::path devices = root / "sys/devices/usb1/host6/target6:0:0/6:0:0:0";
    fs::create_directories(devices / "block/sdb/sdb1");
    fs::create_directories(devices / "scsi_generic/sg4");
    std::ofstream(devices / "block/sdb/sdb1/partition") << "1\n";
    fs::create_symlink(devices, devices / "block/sdb/device");
    fs::create_directories(root / "sys/dev/block");
    // 8:17 is the stick's partition and 8:16 its whole disk; the stick is mounted through the
    // partition, so the walk has to step up to sdb.
    fs::create_symlink(devices / "block/sdb/sdb1", root / "sys/dev/block/8:17");
    fs::create_symlink(devices / "block/sdb", root / "sys/dev/block/8:16");
    fs::create_directories(root / "sys/class/scsi_generic/sg4");
    fs::create_symlink(devices, root / "sys/class/scsi_generic/sg4/device");
    // A second, bare disk without an sg node, mounted whole.
    fs::path other = root / "sys/devices/usb2/host2/target2:0:1/2:0:1:0";
    // The bare disk has no scsi_generic directory under its device but is listed under
    // class/scsi_generic, so nodes() includes it while nodeOfDrive('F') fails.
    fs::create_directories(other / "block/sdc");
    fs::create_symlink(other, other / "block/sdc/device");
    fs::create_symlink(other / "block/sdc", root / "sys/dev/block/8:32");
    fs::create_directories(root / "sys/class/scsi_generic/sg1");
    fs::create_symlink(other, root / "sys/class/scsi_generic/sg1/device");
    // The recorder's card slot: LUN 1 of the same host and target, a disk and an sg node of its own.
    fs::path card = root / "sys/devices/usb1/host6/target6:0:0/6:0:0:1";
    fs::create_directories(card / "block/sdd/sdd1");
    fs::create_directories(card / "scsi_generic/sg5");
    std::ofstream(card / "block/sdd/sdd1/partition") << "1\n";
    fs::create_symlink(card, card / "block/sdd/device");
    fs::create_symlink(card / "block/sdd/sdd1", root / "sys/dev/block/8:49");
    fs::create_directories(root / "sys/class/scsi_generic/sg5");
    fs::create_symlink(card, root / "sys/class/scsi_generic/sg5/device");
    fs::create_directories(root / "dev");
    // Empty files stand for the device nodes so that the finder's read/write access check passes.
    std::ofstream(root / "dev/sg4") << "";
    std::ofstream(root / "dev/sg5") << "";

    for (const char* m : {"mnt/stick", "mnt/bare", "mnt/plain", "mnt/card", "mnt/fuse"})
      fs::create_directories(root / m);
    // The fuse line's 0:61 has no entry under sys/dev/block, so drive K can only be reached
    // through the source /dev/sdd1 and the class/block link created below.
    std::ofstream(root / "mountinfo") << "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
                                      << "40 22 8:17 / " << (root / "mnt/stick").string()
                                      << " rw,nosuid - vfat /dev/sdb1 rw\n"
                                      << "41 22 8:32 / " << (root / "mnt/bare").string() << " rw - vfat /dev/sdc rw\n"
                                      << "42 22 8:49 / " << (root / "mnt/card").string()
                                      << " rw - vfat /dev/sdd1 rw\n"
                                      // A file system with a device number of its own: its source names the disk.
                                      << "43 22 0:61 / " << (root / "mnt/fuse").string()
                                      << " rw shared:1 - fuseblk /dev/sdd1 rw\n";
    os::setDriveOverride('E', root / "mnt/stick");
    os::setDriveOverride('F', root / "mnt/bare");
    // G's folder is not listed in mountinfo, and H gets no override, which gives the "not a
    // mounted volume" and "no drive" cases.
    os::setDriveOverride('G', root / "mnt/plain"); // a folder on the system disk, not a volume
    os::setDriveOverride('J', root / "mnt/card");
    os::setDriveOverride('K', root / "mnt/fuse");
    fs::create_directories(root / "sys/class/block");
    fs::create_symlink(card / "block/sdd/sdd1", root / "sys/class/block/sdd1");
    finder = makeSysfsFinder({root / "sys", root / "dev", root / "mountinfo"});
  }

  fs::path root;
  std::unique_ptr<SgNodeFinder> finder;
};

// E is reached through its partition; J through 8:49 directly; K through the mount's source, and
// both land on the card's node sg5.
TEST_F(SysfsTest, FromADriveLetterToItsNode) {
  std::string why;
  std::optional<SgNode> node = finder->nodeOfDrive('E', &why);
  ASSERT_TRUE(node) << why;
  EXPECT_EQ(node->path, root / "dev/sg4");
  EXPECT_EQ(node->address, (ScsiAddress{6, 0}));

  std::vector<SgNode> all = finder->nodes();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].address, (ScsiAddress{2, 1}));
  EXPECT_EQ(all[1].address, (ScsiAddress{6, 0}));
  EXPECT_EQ(all[2].address, (ScsiAddress{6, 0, 0, 1}));

  for (char letter : {'J', 'K'}) {
    node = finder->nodeOfDrive(letter, &why);
    ASSERT_TRUE(node) << letter << ": " << why;
    EXPECT_EQ(node->path, root / "dev/sg5");
    EXPECT_EQ(node->address, (ScsiAddress{6, 0, 0, 1}));
  }
}

// Records the nodes the link opens and answers every command as done.
class OpenedNodes final : public SgSystem {
public:
  int open(const fs::path& node) override {
    opened.push_back(node);
    return 3;
  }
  int ioctl(int, sg_io_hdr*) override { return 0; }
  void close(int) override {}
  std::vector<fs::path> opened;
};

// E and J differ only in LUN, so the opened nodes show that exec matches on the full address.
TEST_F(SysfsTest, ACommandGoesToTheLunOfItsDrive) {
  // The recorder and its card share host and target; only the LUN tells their nodes apart.
  auto system = std::make_shared<OpenedNodes>();
  std::unique_ptr<ScsiLink> link = makeSgLink({std::move(finder), system});
  std::vector<std::uint8_t> data(34);
  for (char letter : {'E', 'J', 'E'}) {
    std::optional<ScsiAddress> address = link->driveAddress(letter);
    ASSERT_TRUE(address) << letter;
    ASSERT_TRUE(link->exec(*address, {{0x12, 0, 0, 0, 34, 0}, DataDirection::In, data}).completed);
  }
  EXPECT_EQ(system->opened, (std::vector<fs::path>{root / "dev/sg4", root / "dev/sg5", root / "dev/sg4"}));
}

TEST_F(SysfsTest, NoReachableNodeSaysWhy) {
  struct Case {
    char letter;
    const char* says;
  };
  for (Case c : {Case{'F', "no SCSI generic node"}, Case{'G', "not a mounted volume"}, Case{'H', "no drive"}}) {
    std::string why;
    EXPECT_FALSE(finder->nodeOfDrive(c.letter, &why));
    EXPECT_NE(why.find(c.says), std::string::npos) << c.letter << ": " << why;
  }
}

// E resolved once through this link, so after its letter goes it still leads to sg4; J was never
// resolved through this link and has nothing to fall back on; once sg4 leaves class/scsi_generic,
// E's memory is dropped.
TEST_F(SysfsTest, AnEjectedDriveLeadsToItsRecorderForAsLongAsTheRecorderIsThere) {
  std::unique_ptr<ScsiLink> link = makeSgLink({std::move(finder), std::make_shared<OpenedNodes>()});
  ASSERT_EQ(link->driveAddress('E'), (ScsiAddress{6, 0}));
  // The volume is unmounted (its letter goes), the recorder stays on the bus.
  os::setDriveOverride('E', {});
  EXPECT_EQ(link->driveAddress('E'), (ScsiAddress{6, 0}));
  // A letter never seen before leads nowhere.
  os::setDriveOverride('J', {});
  EXPECT_FALSE(link->driveAddress('J'));
  // The recorder leaves the bus too.
  fs::remove_all(root / "sys/class/scsi_generic/sg4");
  EXPECT_FALSE(link->driveAddress('E'));
}

// K points at a fresh directory that is not a mount point, so no node is found, and address
// 250:250 matches no listed node.
TEST(RealSgLink, ReportsAClearErrorWhenNoNodeIsReachable) {
  fs::path dir = freshDir("real");
  os::setDriveOverride('K', dir);
  std::unique_ptr<ScsiLink> link = makeScsiLink();
  std::string why;
  EXPECT_FALSE(link->driveAddress('K', &why));
  EXPECT_NE(why.find("K:"), std::string::npos) << why;
  std::vector<std::uint8_t> data(34);
  ScsiCommand c{{0x12, 0, 0, 0, 34, 0}, DataDirection::In, data};
  ScsiOutcome o = link->exec({250, 250}, c);
  EXPECT_FALSE(o.completed);
  EXPECT_EQ(o.systemError, ENODEV);
  os::clearDriveOverrides();
  fs::remove_all(dir);
}

} // namespace
} // namespace quenbar::kestrom
