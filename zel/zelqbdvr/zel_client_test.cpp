// The command layer and the driver end to end: client processes load the layer by name, which
// loads the driver, which loads the storage library, which reaches simulated recorders served by
// the storage service in a process of its own.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/base/file_contents.h"
#include "platform/base/state_root.h"
#include "platform/os/process.h"
#include "sim/storage_recorder/drive_fixture.h"
#include "storage/kestrom/service_link.h"
#include "zel/zelapi/command_table.h"
#include "zel/zelqbdvr/device_test_support.h"
#include "zel/zelqbdvr/driver.h"

namespace quenbar::zel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path scratch() {
  const char* root = std::getenv("QUENBAR_ROOT");
  fs::path base = fs::path(root != nullptr ? root : fs::temp_directory_path().c_str()) / "drives";
  fs::create_directories(base);
  return base;
}

bool accepts(const fs::path& socket) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// A drive of the tests: its letter, and the identification of the recorder the service puts
// behind it (none: a plain drive the clients see but the service does not serve).
struct TestDrive {
  char letter;
  const char* identification;
};

class ServiceRoad : public ::testing::Test {
protected:
  void TearDown() override {
    if (service) {
      service->kill();
      service->wait(5s);
      service.reset();
    }
    unsetenv("QUENBAR_KESTROM_ROAD");
    unsetenv("QUENBAR_DRIVE_MAP");
  }

  void startService(std::vector<TestDrive> drives) {
    setenv("QUENBAR_KESTROM_ROAD", "service", 1);
    std::vector<std::string> args;
    std::string map;
    for (const TestDrive& drive : drives) {
      fs::path folder = fixture.addDrive(drive.letter, nullptr, drive.identification != nullptr);
      if (drive.identification)
        args.insert(args.end(), {"--drive", std::string(1, drive.letter), folder.string(), drive.identification});
      map += std::string(1, drive.letter) + "=" + folder.string() + ";";
    }
    // The clients' storage library finds the drives through the environment.
    setenv("QUENBAR_DRIVE_MAP", map.c_str(), 1);
    service = os::startProcess(base::executableDir() / ".." / "bin" / "storage_service", args);
    ASSERT_TRUE(service);
    for (int i = 0; i < 500 && !accepts(kestrom::defaultServiceSocket()); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(accepts(kestrom::defaultServiceSocket()));
  }

  // Runs a client with `args` to its end; its output.
  std::string runClient(std::vector<std::string> args) {
    const fs::path out = scratch() / "client.txt";
    auto client = startClient(out, std::move(args));
    if (!client) return "(no client)";
    if (client->wait(30s) != 0) return "(client failed) " + base::fileContents(out);
    return base::fileContents(out);
  }

  std::optional<os::Process> startClient(const fs::path& out, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--out", out.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return os::startProcess(base::executableDir() / "zel_client", args);
  }

  sim::DriveFixture fixture{scratch()};
  std::optional<os::Process> service;
};

class ClientProcesses : public ServiceRoad {
protected:
  void SetUp() override { startService({{'E', "QUENBAR DVR"}, {'G', "QUENBAR DVR"}}); }
};

// A drive the service does not serve (a plain stick) is no recorder; the recorder beside it is
// found, on either side of it.
TEST_F(ServiceRoad, APlainDriveBesideARecorderLeavesTheScanWhole) {
  for (std::vector<TestDrive> drives : {std::vector<TestDrive>{{'E', "QUENBAR DVR"}, {'G', nullptr}},
                                        std::vector<TestDrive>{{'D', nullptr}, {'E', "QUENBAR DVR"}}}) {
    startService(drives);
    EXPECT_EQ(runClient({"--send", "open QuenDev alias q wait", "--connected", "--send", "close q wait"}),
              "send 0\nconnected 0 1 5\nsend 0\n");
    TearDown();
  }
}

// A vendor-class recorder has no serial id: the open's scan still succeeds and lists it.
TEST_F(ServiceRoad, AVendorClassRecorderDoesNotFailTheOpen) {
  startService({{'E', "QUENBAR DVR"}, {'F', "QUENBAR DVR RT-5"}});
  EXPECT_EQ(runClient({"--send", "open QuenDev alias q wait", "--connected", "--send", "close q wait"}),
            "send 0\nconnected 0 2 5 " + std::to_string(6 | DVRKIND_RT5 << 8) + "\nsend 0\n");
}

// E is drive 5 and G drive 7; both generic recorders.
constexpr const char* kExpected = "open 0\n"
                                  "list 2 5 7\n"
                                  "opendone 0\n"
                                  "connected 0 2\n"
                                  "rio 5 0 0 376\n"
                                  "author 5 0 0 ";

TEST_F(ClientProcesses, TwoClientsShareTheScanAndGetResultsAndNotifications) {
  fs::path outA = scratch() / "a.txt", outB = scratch() / "b.txt";
  auto a = startClient(outA, {"--hold", "300"});
  auto b = startClient(outB, {"--hold", "300"});
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->wait(30s), 0);
  ASSERT_EQ(b->wait(30s), 0);
  for (const fs::path& out : {outA, outB}) {
    std::string text = base::fileContents(out);
    SCOPED_TRACE(text);
    EXPECT_EQ(text.rfind(kExpected, 0), 0u);
    EXPECT_NE(text.find("rio 7 0 0 376\n"), std::string::npos);
    EXPECT_NE(text.find("refresh 0\n"), std::string::npos);
    EXPECT_NE(text.find("address 270\n"), std::string::npos); // an address from a string is refused
    EXPECT_NE(text.find("close 0\nafter 257\n"), std::string::npos);
  }
}

} // namespace
} // namespace quenbar::zel

namespace quenbar::zel {
namespace {

// Every command's handler in this process, over the storage library loaded by name.
TEST_F(ClientProcesses, EveryCommandThroughTheStorageLibrary) {
  DriverServices services;
  services.clock = std::make_shared<testing::FastClock>();
  Driver driver(std::move(services));
  auto send = [&](std::uint32_t message, std::uint32_t flags, void* block) {
    return driver.proc(1, 0, message, flags | MCI_WAIT, reinterpret_cast<std::uintptr_t>(block));
  };
  MCI_OPEN_PARMS open{0, 0, "QuenDev", nullptr, "QuenDev"};
  ASSERT_EQ(send(MCI_OPEN_DRIVER, MCI_OPEN_ALIAS, &open), 0u);
  const std::uintptr_t e = driver.context().cache.entries[5];
  ASSERT_EQ(e, 5u);

  std::uint32_t kind = 9, size = 376;
  std::uint8_t buffer[512] = {};
  MCI_DVR_GETRIO_PARMS getrio{0, e, &kind, &size, buffer};
  EXPECT_EQ(send(MCI_DVR_GETRIO, 0, &getrio), 0u);
  EXPECT_EQ(kind, static_cast<std::uint32_t>(DVRKIND_GENERIC));

  std::uint8_t zel[4096] = {};
  std::uint32_t zelSize = sizeof zel;
  MCI_DVR_GETZEL_PARMS getzel{0, e, &zelSize, zel};
  EXPECT_EQ(send(MCI_DVR_GETZEL, 0, &getzel), 0u);
  MCI_DVR_SETZEL_PARMS setzel{0, e, sizeof zel, zel};
  EXPECT_EQ(send(MCI_DVR_SETZEL, 0, &setzel), 0u);

  std::uint8_t object[512] = {};
  std::uint32_t objectSize = 4;
  MCI_DVR_GETZELOBJECT_PARMS getobject{0, e, &objectSize, object, tagOf("RMEN")};
  EXPECT_EQ(send(MCI_DVR_GETZELOBJECT, 0, &getobject), 515u);
  std::uint32_t rmenLength = objectSize;
  EXPECT_GT(rmenLength, 6u);
  objectSize = sizeof object;
  ASSERT_EQ(send(MCI_DVR_GETZELOBJECT, 0, &getobject), 0u);
  MCI_DVR_SETZELOBJECT_PARMS setobject{0, e, rmenLength, object, tagOf("RMEN")};
  EXPECT_EQ(send(MCI_DVR_SETZELOBJECT, 0, &setobject), 0u);
  std::uint8_t again[512] = {};
  objectSize = sizeof again;
  MCI_DVR_GETZELOBJECT_PARMS getagain{0, e, &objectSize, again, tagOf("RMEN")};
  ASSERT_EQ(send(MCI_DVR_GETZELOBJECT, 0, &getagain), 0u);
  EXPECT_EQ(std::memcmp(again, object, rmenLength), 0);

  std::uint8_t co[4096] = {};
  std::uint32_t coSize = sizeof co;
  MCI_DVR_GETCO_PARMS getco{0, e, &coSize, co};
  EXPECT_EQ(send(MCI_DVR_GETCO, 0, &getco), 0u);
  MCI_DVR_SETCO_PARMS setco{0, e, sizeof co, co};
  EXPECT_EQ(send(MCI_DVR_SETCO, 0, &setco), 0u);

  MCI_DVR_SETAUTHORID_PARMS setauthor{0, e, "DICTATOR0001"};
  EXPECT_EQ(send(MCI_DVR_SETAUTHORID, 0, &setauthor), 0u);
  char author[17] = {};
  MCI_DVR_GETAUTHORID_PARMS getauthor{0, e, author};
  EXPECT_EQ(send(MCI_DVR_GETAUTHORID, 0, &getauthor), 0u);
  EXPECT_EQ(std::string(author).rfind("DICTATOR0001", 0), 0u);

  for (auto [set, get] : {std::pair{MCI_DVR_SETSERIALID, MCI_DVR_GETSERIALID},
                          std::pair{MCI_DVR_SETADMINSERIALID, MCI_DVR_GETADMINSERIALID}}) {
    MCI_DVR_SETSERIALID_PARMS setserial{0, e, "SN12345", 7};
    EXPECT_EQ(send(set, 0, &setserial), 0u);
    char serial[16] = {};
    std::uint8_t length = 15;
    MCI_DVR_GETSERIALID_PARMS getserial{0, e, serial, &length};
    EXPECT_EQ(send(get, 0, &getserial), 0u);
    EXPECT_EQ(std::string(serial, length), "SN12345");
  }

  MCI_DVR_SETDATEANDTIME_PARMS date{0, e};
  EXPECT_EQ(send(MCI_DVR_SETDATEANDTIME, 0, &date), 0u);
  MCI_DVR_RESTOREDEFAULT_PARMS restore{0, e, tagOf("RMEN")};
  EXPECT_EQ(send(MCI_DVR_RESTOREDEFAULT, 0, &restore), 0u);

  // A handle no recorder answers to: the storage library's result, mapped.
  MCI_DVR_SETDATEANDTIME_PARMS nobody{0, 9};
  EXPECT_EQ(send(MCI_DVR_SETDATEANDTIME, 0, &nobody), static_cast<std::uint32_t>(MCIERR_SPTI_NO_DEVICE));

  EXPECT_EQ(send(MCI_CLOSE_DRIVER, 0, nullptr), 0u);
}

} // namespace
} // namespace quenbar::zel
