// The cross-process token: one holder at a time among threads and processes (a forked child
// included, and after its file was removed), bounded waits, and a holder that dies gives it back.
#include "storage/kestrom/api_token.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/base/state_root.h"
#include "platform/base/wait_for.h"
#include "platform/os/process.h"

namespace quenbar::kestrom {
namespace {

using namespace std::chrono_literals;

const TokenOptions kQuick{std::chrono::milliseconds(10), 3};

TEST(ApiToken, ThreadsTakeItOneAtATime) {
  std::atomic<int> inside{0}, most{0}, done{0};
  auto worker = [&] {
    for (int i = 0; i < 5; ++i) {
      ApiToken token;
      ASSERT_EQ(token.take(), TokenResult::Taken);
      int now = ++inside;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {}
      std::this_thread::sleep_for(2ms);
      --inside;
      token.giveBack();
      std::this_thread::sleep_for(1ms);
    }
    ++done;
  };
  { std::jthread a(worker), b(worker); }
  EXPECT_EQ(done.load(), 2);
  EXPECT_EQ(most.load(), 1);
}

TEST(ApiToken, AHeldTokenIsRefusedAfterTheBoundAndFreeOnceGivenBack) {
  ApiToken first;
  ASSERT_EQ(first.take(), TokenResult::Taken);
  ApiToken second;
  EXPECT_EQ(second.take(kQuick), TokenResult::TimedOut);
  EXPECT_FALSE(second.held());
  first.giveBack();
  EXPECT_EQ(second.take(kQuick), TokenResult::Taken);
  // Leaving scope gives it back too.
  {
    ApiToken scoped = std::move(second);
    EXPECT_TRUE(scoped.held());
  }
  EXPECT_EQ(first.take(kQuick), TokenResult::Taken);
}

std::filesystem::path child() {
  return base::executableDir() / "api_token_child";
}

bool waitHeld(os::Process& p) {
  return base::waitFor("the child holding the token", [&] { return ApiToken::taken() || p.finished(); }) &&
         ApiToken::taken();
}

TEST(ApiToken, AnotherProcessWaitsInStepsUntilTheHolderEnds) {
  std::optional<os::Process> holder = os::startProcess(child(), {"400"});
  ASSERT_TRUE(holder);
  ASSERT_TRUE(waitHeld(*holder));
  ApiToken token;
  EXPECT_EQ(token.take(kQuick), TokenResult::TimedOut);
  // The default steps of 100 ms get it once the holder has finished.
  EXPECT_EQ(token.take(), TokenResult::Taken);
  EXPECT_EQ(holder->wait(2s), 0);

  // And the other way round: the child waits for us.
  std::optional<os::Process> waiter = os::startProcess(child(), {"0"});
  ASSERT_TRUE(waiter);
  EXPECT_FALSE(waiter->wait(300ms).has_value()) << "the child must still be waiting";
  token.giveBack();
  EXPECT_EQ(waiter->wait(5s), 0);
}

TEST(ApiToken, AHolderThatDiesGivesItBack) {
  std::optional<os::Process> holder = os::startProcess(child(), {"60000"});
  ASSERT_TRUE(holder);
  ASSERT_TRUE(waitHeld(*holder));
  holder->kill();
  holder->wait(5s);
  ApiToken token;
  EXPECT_EQ(token.take(kQuick), TokenResult::Taken);
}

TEST(ApiToken, AForkedChildAndItsParentHoldItOneAtATime) {
  // The parent has used the token, so its file is open when the child inherits it.
  ApiToken token;
  ASSERT_EQ(token.take(), TokenResult::Taken);
  token.giveBack();
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ApiToken mine;
    const char held = mine.take(kQuick) == TokenResult::Taken ? 'y' : 'n';
    (void)!::write(ready[1], &held, 1);
    char end = 0;
    (void)!::read(done[0], &end, 1);
    ::_exit(0);
  }
  ASSERT_GT(pid, 0);
  char held = 0;
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  EXPECT_EQ(held, 'y');
  EXPECT_EQ(token.take(kQuick), TokenResult::TimedOut) << "parent and child both hold the token";
  (void)!::write(done[1], "x", 1);
  ::waitpid(pid, nullptr, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
  EXPECT_EQ(token.take(kQuick), TokenResult::Taken);
}

TEST(ApiToken, AfterItsFileIsRemovedTheNextHoldersShareTheNewOne) {
  ApiToken token;
  ASSERT_EQ(token.take(), TokenResult::Taken);
  token.giveBack();
  // The runtime folder is cleaned while this process keeps the old file open; the next process
  // makes a new file, and this process must meet it there.
  std::filesystem::remove_all(base::runtimeDir() / "kestrom");
  std::optional<os::Process> holder = os::startProcess(child(), {"60000"});
  ASSERT_TRUE(holder);
  ASSERT_TRUE(waitHeld(*holder));
  EXPECT_EQ(token.take(kQuick), TokenResult::TimedOut);
  holder->kill();
  holder->wait(5s);
  EXPECT_EQ(token.take(kQuick), TokenResult::Taken);
}

} // namespace
} // namespace quenbar::kestrom
