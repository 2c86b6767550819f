// Tests of automation classes: one server a class, clients holding objects until they let go or
// end, a left-over socket replaced.
#include "platform/os/automation_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>

#include "platform/base/wait_for.h"

namespace quenbar::os {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kClass = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";

TEST(AutomationServer, ServesItsClassUntilTheLastClientLetsGo) {
  std::atomic<int> gone{0};
  auto server = AutomationServer::registerClass(kClass, [&] { ++gone; });
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(AutomationServer::registerClass(kClass, {}), nullptr) << "a class has one server";

  auto first = AutomationClient::connect(kClass);
  auto second = AutomationClient::connect(kClass);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(base::waitFor([&] { return server->clientCount() == 2; }, 10s));
  first.reset();
  ASSERT_TRUE(base::waitFor([&] { return server->clientCount() == 1; }, 10s));
  EXPECT_EQ(gone.load(), 0);
  // A client that ends without letting go lets go all the same.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto held = AutomationClient::connect(kClass);
    ::_exit(held ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  second.reset();
  ASSERT_TRUE(base::waitFor([&] { return gone.load() >= 1 && server->clientCount() == 0; }, 10s));

  server.reset();
  EXPECT_EQ(AutomationClient::connect(kClass), nullptr) << "unregistered with the server";
}

TEST(AutomationServer, ALeftOverSocketIsReplacedAndBadNamesAreRefused) {
  const fs::path dir = automationDir();
  ASSERT_FALSE(dir.empty());
  // A socket bound by a program that has ended: nobody listens, nobody holds the lock.
  const fs::path path = dir / kClass;
  {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  EXPECT_EQ(AutomationClient::connect(kClass), nullptr);
  auto server = AutomationServer::registerClass(kClass, {});
  ASSERT_NE(server, nullptr);
  EXPECT_NE(AutomationClient::connect(kClass), nullptr);

  for (const char* bad : {"", "../escape", "{A4D30AA3}/x", "name with blanks"})
    EXPECT_EQ(AutomationServer::registerClass(bad, {}), nullptr) << bad;
}

} // namespace
} // namespace quenbar::os
