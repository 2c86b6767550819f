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

#include "platform/base/state_root.h"
#include "platform/os/process.h"
#include "sim/storage_recorder/drive_fixture.h"
#include "storage/kestrom/service_link.h"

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

std::string readAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ClientProcesses : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("QUENBAR_KESTROM_ROAD", "service", 1);
    std::vector<std::string> args;
    std::string map;
    for (char letter : {'E', 'G'}) {
      fs::path folder = fixture.addDrive(letter, nullptr, true);
      args.insert(args.end(), {"--drive", std::string(1, letter), folder.string(), "QUENBAR DVR"});
      map += std::string(1, letter) + "=" + folder.string() + ";";
    }
    // The clients' storage library finds the drives through the environment.
    setenv("QUENBAR_DRIVE_MAP", map.c_str(), 1);
    service = os::startProcess(base::executableDir() / ".." / "bin" / "storage_service", args);
    ASSERT_TRUE(service);
    for (int i = 0; i < 500 && !accepts(kestrom::defaultServiceSocket()); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(accepts(kestrom::defaultServiceSocket()));
  }
  void TearDown() override {
    if (service) {
      service->kill();
      service->wait(5s);
    }
    unsetenv("QUENBAR_KESTROM_ROAD");
    unsetenv("QUENBAR_DRIVE_MAP");
  }

  std::optional<os::Process> startClient(const fs::path& out, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--out", out.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return os::startProcess(base::executableDir() / "zel_client", args);
  }

  sim::DriveFixture fixture{scratch()};
  std::optional<os::Process> service;
};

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
    std::string text = readAll(out);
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
