// The library against the storage service simulator running in another process: drive detection,
// every storage-recorder command, the service's pending answers, failing selects and dropped
// connections; and the shared library itself, loaded by name, on the service road.
#include "platform/base/wait_for.h"
#include "storage/kestrom/library.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/base/state_root.h"
#include "platform/dll/library.h"
#include "platform/os/process.h"
#include "proto/storage_service.h"
#include "sim/rt5usb/rt5usb_device.h"
#include "sim/storage_recorder/drive_fixture.h"
#include "storage/kestrom/records.h"
#include "storage/kestrom/service_link.h"

namespace quenbar::kestrom {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path scratch() {
  const char* root = std::getenv("QUENBAR_ROOT");
  fs::path base = fs::path(root != nullptr ? root : fs::temp_directory_path().c_str()) / "drives";
  fs::create_directories(base);
  return base;
}

// The simulated service in a process of its own, on the socket the library looks for.
class ServiceProcess {
public:
  bool start(const std::vector<std::string>& args) {
    const fs::path socket = defaultServiceSocket();
    process_ = os::startProcess(base::executableDir() / ".." / "bin" / "storage_service", args);
    if (!process_) return false;
    // Nothing is sent to find out whether it listens: injected faults count every message.
    base::waitFor("the storage service listening", [&] { return accepts(socket) || process_->finished(); });
    return accepts(socket);
  }
  void kill() {
    if (process_) {
      process_->kill();
      process_->wait(5s);
      process_.reset();
    }
  }
  ~ServiceProcess() { kill(); }

private:
  // A connection that is closed without a message is not an exchange.
  static bool accepts(const fs::path& socket) {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
  }

  std::optional<os::Process> process_;
};

DeviceHandle handleOf(char letter, int kind = DVRKIND_GENERIC) {
  return DeviceHandle(letter - 'A' + 1) | DeviceHandle(kind) << 8;
}

class ServiceInAnotherProcess : public ::testing::Test {
protected:
  // Drives of this process's fixture, each also given to the service with its identification.
  void addDrive(char letter, const char* identification, bool littleEndian = false) {
    const fs::path folder = fixture.addDrive(letter, nullptr, true);
    args.insert(args.end(), {"--drive", std::string(1, letter), folder.string(), identification});
    if (littleEndian) args.push_back("--little-endian");
  }
  bool startService(std::vector<std::string> faults = {}) {
    std::vector<std::string> all = args;
    all.insert(all.end(), faults.begin(), faults.end());
    return service.start(all);
  }
  Library& library() {
    if (!lib) {
      Environment env;
      env.road = RoadKind::Service;
      env.service = makeServiceLink(ServiceLinkOptions{});
      env.sleep = [](std::chrono::milliseconds) {};
      lib = std::make_unique<Library>(std::move(env));
    }
    return *lib;
  }

  sim::DriveFixture fixture{scratch()};
  std::vector<std::string> args;
  ServiceProcess service;
  std::unique_ptr<Library> lib;
};

TEST_F(ServiceInAnotherProcess, ScanAndEveryCommand) {
  fixture.addDrive('D', nullptr, false); // an ordinary drive the service does not serve
  addDrive('E', "QUENBAR DVR");
  addDrive('F', "QUENBAR DVR RT-5", true);
  addDrive('G', "QUENBAR DVR", true);
  addDrive('H', "GENERIC CARD READER"); // a recorder's card in a reader: its folder decides
  ASSERT_TRUE(startService());

  DriveHandleTable table{};
  EXPECT_EQ(library().checkDrive(&table), 1);
  EXPECT_EQ(table.entries[4], 0u);
  EXPECT_EQ(table.entries[5], handleOf('E'));
  EXPECT_EQ(table.entries[6], handleOf('F', DVRKIND_RT5));
  EXPECT_EQ(table.entries[7], handleOf('G'));
  EXPECT_EQ(table.entries[8], handleOf('H', DVRKIND_FOLDER));
  int kind = 0;
  EXPECT_EQ(library().rtSeriesCheckDrive("F:", &kind), 1);
  EXPECT_EQ(kind, DVRKIND_RT5);
  EXPECT_EQ(library().rt5CheckDrive("E:"), 0);

  // The same blocks from a big-endian and a little-endian recorder.
  std::vector<std::uint8_t> blocks[2];
  for (int i = 0; i < 2; ++i) {
    const DeviceHandle drive = handleOf(i == 0 ? 'E' : 'G');
    std::uint32_t size = 376;
    std::vector<std::uint8_t> rio(376);
    ASSERT_EQ(library().getRio(drive, &kind, &size, rio.data()), 0);
    EXPECT_EQ(readU32(rio.data(), false), kTagReco);
    EXPECT_EQ(library().byteOrder(drive), i == 0);
    size = 0;
    ASSERT_EQ(library().getZel(drive, &size, nullptr), SPTIERR_INSUFFICIENT_BUFFER);
    blocks[i].resize(size);
    ASSERT_EQ(library().getZel(drive, &size, blocks[i].data()), 0);
  }
  EXPECT_EQ(blocks[0], blocks[1]);

  const DeviceHandle drive = handleOf('G');
  auto changed = blocks[1];
  changed[40] ^= 0xFF;
  ASSERT_EQ(library().setZel(drive, std::uint32_t(changed.size()), changed.data()), 0);
  std::uint32_t size = std::uint32_t(changed.size());
  std::vector<std::uint8_t> back(size);
  ASSERT_EQ(library().getZel(drive, &size, back.data()), 0);
  EXPECT_EQ(back, changed);
  ASSERT_EQ(library().restoreDefault(drive, tagOf("COMM")), 0);
  size = std::uint32_t(back.size());
  ASSERT_EQ(library().getZel(drive, &size, back.data()), 0);
  EXPECT_EQ(back, blocks[1]);

  std::uint32_t coSize = 2000;
  std::vector<std::uint8_t> co(coSize);
  ASSERT_EQ(library().getCo(drive, &coSize, co.data()), 0);
  co.resize(readU16(co.data() + 6, false));
  ASSERT_EQ(library().setCo(drive, std::uint32_t(co.size()), co.data()), 0);

  char author[17];
  ASSERT_EQ(library().setAuthorId(drive, "SERVICE_1"), 0);
  ASSERT_EQ(library().getAuthorId(drive, author), 0);
  EXPECT_STREQ(author, "SERVICE_1       ");
  char serial[16];
  int length = 15;
  ASSERT_EQ(library().setSerialId(drive, "ADM9", 4, 1), 0);
  ASSERT_EQ(library().getSerialId(drive, serial, &length, 1), 0);
  EXPECT_STREQ(serial, "ADM9");
  int major = 0, minor = 0;
  std::uint16_t extra = 0;
  ASSERT_EQ(library().getFirmVersion(drive, &major, &minor, &extra), 0);
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 23);
  ButtonInfo info{};
  EXPECT_EQ(library().getButtonInfo(drive, &info), 0);
  EXPECT_EQ(library().setDateAndTime(drive), 0);
  EXPECT_EQ(library().changeMode2(drive, 3), 0);

  // The vendor-class session on the service.
  ASSERT_EQ(library().rt5OpenDevice("F:"), 0);
  int state = 0, mode = 0, flag = 0;
  EXPECT_EQ(library().rt5GetDeviceStatus(&state, &mode, &flag), 0);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(mode, 1);
  RT5VersionInfo version{};
  EXPECT_EQ(library().rt5GetVersionInfo(&version, &extra), 0);
  EXPECT_EQ(version.words[0], 0x00010002u);
  EXPECT_EQ(extra, 0x0506);
  EXPECT_EQ(library().rt5Close(), 0);
  EXPECT_EQ(library().rt6SetDateAndTime("E:"), 0);
}

// A restored block header leaves the block readable whole, in either byte order.
TEST_F(ServiceInAnotherProcess, RestoringABlocksHeaderKeepsTheBlockReadable) {
  addDrive('E', "QUENBAR DVR");
  addDrive('F', "QUENBAR DVR", true);
  ASSERT_TRUE(startService());
  for (char letter : {'E', 'F'}) {
    for (const std::uint32_t header : {kTagQuen, kTagDeal}) {
      const bool co = header == kTagDeal;
      SCOPED_TRACE(std::string(1, letter) + (co ? " DEAL" : " QUEN"));
      const DeviceHandle drive = handleOf(letter);
      auto read = [&](std::vector<std::uint8_t>& block) {
        std::uint32_t size = 0;
        const int asked = co ? library().getCo(drive, &size, nullptr) : library().getZel(drive, &size, nullptr);
        if (asked != SPTIERR_INSUFFICIENT_BUFFER) return asked;
        block.assign(size, 0);
        return co ? library().getCo(drive, &size, block.data()) : library().getZel(drive, &size, block.data());
      };
      std::vector<std::uint8_t> before, after;
      ASSERT_EQ(read(before), 0);
      ASSERT_EQ(library().restoreDefault(drive, header), 0);
      ASSERT_EQ(read(after), 0);
      EXPECT_EQ(after, before);
    }
  }
}

// E's exchanges keep failing (every try and retry of its select is dropped); F is identified, so
// the scan succeeds with F in its table, and E is left to its folder test.
TEST_F(ServiceInAnotherProcess, ADriveThatKeepsFailingDoesNotFailTheScanThatFoundAnother) {
  addDrive('E', "QUENBAR DVR");
  addDrive('F', "QUENBAR DVR");
  library();
  ASSERT_TRUE(startService({"--drop", "6"}));
  DriveHandleTable table{};
  EXPECT_EQ(library().checkDrive(&table), 1);
  EXPECT_EQ(table.entries[5], handleOf('E', DVRKIND_FOLDER));
  EXPECT_EQ(table.entries[6], handleOf('F'));
}

TEST_F(ServiceInAnotherProcess, PendingAnswersFailingSelectsAndDroppedConnections) {
  addDrive('E', "QUENBAR DVR");
  library(); // attached before the service runs, so no fault goes to the attach
  ASSERT_TRUE(startService({"--pending", "3"}));
  const DeviceHandle drive = handleOf('E');
  char author[17];
  EXPECT_EQ(library().getAuthorId(drive, author), 0);
  EXPECT_STREQ(author, "AUTHOR_1        ");
  service.kill();

  // Five failing selects are retried through; six are not.
  ASSERT_TRUE(startService({"--select-fail", "5"}));
  EXPECT_EQ(library().getAuthorId(drive, author), 0);
  service.kill();
  ASSERT_TRUE(startService({"--select-fail", "6"}));
  EXPECT_EQ(library().getAuthorId(drive, author), SPTIERR_NO_DEVICE);
  service.kill();

  // A connection dropped at the select is made again once; dropped again, the drive is not selected.
  ASSERT_TRUE(startService({"--drop", "1"}));
  EXPECT_EQ(library().getAuthorId(drive, author), 0);
  service.kill();
  ASSERT_TRUE(startService({"--drop", "2"}));
  EXPECT_EQ(library().getAuthorId(drive, author), SPTIERR_NO_DEVICE);
  EXPECT_EQ(library().getAuthorId(drive, author), 0);
  service.kill();

  // A reply status of the service's own is mapped.
  ASSERT_TRUE(startService({"--status", "1"}));
  EXPECT_EQ(library().getAuthorId(drive, author), SPTIERR_SERVICE_ERROR);
  EXPECT_STREQ(author, "");
  EXPECT_EQ(library().getAuthorId(drive, author), 0);
  service.kill();

  // A service that has gone: nothing can be selected.
  EXPECT_EQ(library().getAuthorId(drive, author), SPTIERR_NO_DEVICE);
}

// A block read goes out right behind its select: the same faults give the same results as for a
// command that waits for the select's reply, and a read sent behind a refused select is sent
// again once the drive is selected.
TEST_F(ServiceInAnotherProcess, ABlockReadBehindItsSelectMeetsTheSameFaults) {
  addDrive('E', "QUENBAR DVR");
  library();
  const DeviceHandle drive = handleOf('E');
  struct Case {
    std::vector<std::string> faults;
    std::vector<int> results; // of reads one after the other
  } cases[] = {
      {{}, {0}},
      {{"--pending", "3"}, {0}},
      {{"--select-fail", "1"}, {0}},
      {{"--select-fail", "5"}, {0}},
      {{"--select-fail", "6"}, {SPTIERR_NO_DEVICE}},
      {{"--drop", "1"}, {0}},
      {{"--drop", "2"}, {SPTIERR_NO_DEVICE, 0}},
      {{"--status", "1"}, {SPTIERR_SERVICE_ERROR, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults.empty() ? "no fault" : c.faults[0]);
    ASSERT_TRUE(startService(c.faults));
    for (int expected : c.results) {
      std::vector<std::uint8_t> block(1024, 0xEE);
      std::uint32_t size = static_cast<std::uint32_t>(block.size());
      EXPECT_EQ(library().getZel(drive, &size, block.data()), expected);
      if (expected == 0) {
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(std::string(block.begin(), block.begin() + 4), "NEUQ") << "the header, in host order";
      }
    }
    service.kill();
  }
}

TEST_F(ServiceInAnotherProcess, TheSharedLibraryLoadedByNameOnTheServiceRoad) {
  addDrive('E', "QUENBAR DVR");
  addDrive('F', "QUENBAR DVR RT-5");
  ASSERT_TRUE(startService());
  sim::Rt5usbHost usb; // served on its socket: the library reaches it as another process would
  sim::Rt5usbOptions options;
  options.model = "RT-5";
  ASSERT_TRUE(usb.start(options));

  setenv("QUENBAR_KESTROM_ROAD", "service", 1);
  std::uint32_t error = 0;
  dll::Library kestrom = dll::Library::load("Kestrom", &error);
  ASSERT_TRUE(kestrom.valid()) << error;
  auto getZel = kestrom.function<int (*)(DeviceHandle, std::uint32_t*, std::uint8_t*)>("SPTIGetZEL");
  auto setZel = kestrom.function<int (*)(DeviceHandle, std::uint32_t, const std::uint8_t*)>("SPTISetZEL");
  auto objectGet = kestrom.function<int (*)(const std::uint8_t*, std::uint32_t, std::uint8_t*)>("ZelObjectGet");
  auto getRio = kestrom.function<int (*)(DeviceHandle, int*, std::uint32_t*, std::uint8_t*)>("SPTIGetRIO");
  auto openDevice = kestrom.function<int (*)(const char*)>("RT5USBOpenDevice");
  auto openVendor = kestrom.function<int (*)()>("RT5USBOpenVenderClass");
  auto sectorRead = kestrom.function<int (*)(std::uint32_t, std::uint8_t*)>("RT5LogicalSectorRead");
  auto close = kestrom.function<int (*)()>("RT5USBClose");
  ASSERT_TRUE(getZel && setZel && objectGet && getRio && openDevice && openVendor && sectorRead && close);

  const DeviceHandle drive = handleOf('E');
  std::uint32_t size = 4096;
  std::vector<std::uint8_t> block(size);
  ASSERT_EQ(getZel(drive, &size, block.data()), 0);
  block.resize(readU16(block.data() + 6, false));
  std::uint8_t timr[20];
  ASSERT_EQ(objectGet(block.data(), tagOf("TIMR"), timr), 0);
  EXPECT_EQ(readU16(timr + 4, false), 20);
  std::uint8_t header[12];
  ASSERT_EQ(objectGet(block.data(), kTagQuen, header), 0);
  EXPECT_EQ(0, std::memcmp(header, block.data(), 12));
  EXPECT_EQ(objectGet(block.data() + 12, tagOf("RMEN"), timr), SPTIERR_ZEL_NO_HEADER);
  EXPECT_EQ(setZel(drive, std::uint32_t(block.size()), block.data()), 0);

  int kind = 0;
  std::uint32_t rioSize = 376;
  std::uint8_t rio[376];
  EXPECT_EQ(getRio(drive, &kind, &rioSize, rio), 0);
  rioSize = 10;
  EXPECT_EQ(getRio(drive, &kind, &rioSize, rio), SPTIERR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(kind, -1);

  EXPECT_EQ(openDevice("F:"), 0);
  EXPECT_EQ(openDevice("F:"), SPTIERR_BUSY);
  EXPECT_EQ(close(), 0);
  ASSERT_EQ(openVendor(), 0);
  std::uint8_t sector[512];
  ASSERT_EQ(sectorRead(5, sector), 0);
  const auto expected = sim::Rt5usbDevice::sectorPattern(5, false);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), sector));
  EXPECT_EQ(close(), 0);
  // Left loaded to the end of the process: the named-mutex table it holds on purpose for the
  // life of the process would read as a leak once its module were unmapped.
  kestrom.release();
  unsetenv("QUENBAR_KESTROM_ROAD");
}

} // namespace
} // namespace quenbar::kestrom
