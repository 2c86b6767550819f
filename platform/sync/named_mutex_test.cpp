// Tests of named mutexes, within one process and across real child processes.
#include "platform/sync/named_mutex.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <latch>
#include <thread>
#include <vector>

#include "platform/base/state_root.h"

// Handed to posix_spawn so the child inherits this process's environment.
extern char** environ;

namespace quenbar::sync {
namespace {
using namespace std::chrono_literals;

// A running named_mutex_child with pipes to its stdin and from its stdout.
class Child {
public:
  // When sharedStdin is given, several children read one pipe and see its end together. Every pipe
  // is O_CLOEXEC, so the child keeps only the dup2 copies; otherwise a leaked write end would mean
  // the child never sees end of file.
  Child(std::vector<std::string> args, int sharedStdin = -1) {
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    int in[2] = {-1, -1};
    if (sharedStdin < 0) {
      EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
      sharedStdin = in[0];
      toChild_ = in[1];
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sharedStdin, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string program = (base::executableDir() / "named_mutex_child").string();
    std::vector<char*> argv{program.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent's copies of the child's ends are closed so that end of file arrives only when the
    // child exits or its stdin is closed.
    if (in[0] >= 0) ::close(in[0]);
    fromChild_ = out[0];
  }
  ~Child() {
    if (toChild_ >= 0) ::close(toChild_);
    ::close(fromChild_);
    // finish and killHard set pid_ to -1 after reaping, so a child is never killed or waited on
    // twice.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // One line of the child's output (blocks until it comes; "" at end of file).
  std::string line() {
    std::string s;
    char c;
    while (::read(fromChild_, &c, 1) == 1 && c != '\n') s.push_back(c);
    return s;
  }
  // Closes the child's stdin and returns its exit code.
  int finish() {
    if (toChild_ >= 0) ::close(std::exchange(toChild_, -1));
    int status = 0;
    ::waitpid(std::exchange(pid_, -1), &status, 0);
    // Shell-style code: a child killed by SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void killHard() {
    ::kill(pid_, SIGKILL);
    ::waitpid(std::exchange(pid_, -1), nullptr, 0);
  }

private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
};

// Checks existence from a separate process, where none of this process's handles are visible.
int probe(const std::string& name) {
  Child c({"probe", name});
  return c.finish();
}

TEST(NamedMutex, CreateReportsExistenceAndOpenNeverCreates) {
  // Preset to 99 so the test sees that open really writes the error.
  std::uint32_t error = 99;
  NamedMutex none = NamedMutex::open("QUENBAR-TEST-A", &error);
  EXPECT_FALSE(none.valid());
  EXPECT_EQ(error, kErrorFileNotFound);
  EXPECT_FALSE(NamedMutex::exists("QUENBAR-TEST-A"));

  NamedMutex first = NamedMutex::create("QUENBAR-TEST-A", false, &error);
  ASSERT_TRUE(first.valid());
  EXPECT_EQ(error, kErrorSuccess);
  NamedMutex second = NamedMutex::create("Global\\QUENBAR-TEST-A", false, &error);
  EXPECT_EQ(error, kErrorAlreadyExists);
  NamedMutex opened = NamedMutex::open("Local\\QUENBAR-TEST-A", &error);
  EXPECT_TRUE(opened.valid());
  EXPECT_EQ(error, kErrorSuccess);
  // The lower-case name maps to a different file, since mutexFileName keeps case.
  EXPECT_FALSE(NamedMutex::exists("quenbar-test-a")); // names compare with case

  // Handles of one name in this process share one object, so the name lives until the last of them
  // closes; then the file is unlinked and create reports success again.
  first.close();
  second.close();
  EXPECT_TRUE(NamedMutex::exists("QUENBAR-TEST-A"));
  opened.close();
  EXPECT_FALSE(NamedMutex::exists("QUENBAR-TEST-A"));
  NamedMutex again = NamedMutex::create("QUENBAR-TEST-A", false, &error);
  EXPECT_EQ(error, kErrorSuccess);
}

TEST(NamedMutex, NamesAreEncodedIntoTheFolder) {
  // Every byte outside letters, digits, '-' and '_' becomes %XX: '.' is %2E, '/' is %2F, and each
  // UTF-8 byte of a multi-byte character is encoded on its own.
  EXPECT_EQ(mutexFileName("Global\\QUENBAR-TREMMICK-BKPC"), "QUENBAR-TREMMICK-BKPC");
  EXPECT_EQ(mutexFileName("GLOBAL\\x"), "x");
  EXPECT_EQ(mutexFileName("../../etc/passwd"), "%2E%2E%2F%2E%2E%2Fetc%2Fpasswd");
  EXPECT_EQ(mutexFileName("a b\\c%"), "a%20b%5Cc%25");
  EXPECT_EQ(mutexFileName("ﾃ"), "%EF%BE%83");

  std::uint32_t error = 0;
  NamedMutex m = NamedMutex::create("../escape", false, &error);
  ASSERT_TRUE(m.valid());
  auto folder = base::runtimeDir() / "mutex";
  EXPECT_TRUE(std::filesystem::exists(folder / "%2E%2E%2Fescape"));
  EXPECT_FALSE(std::filesystem::exists(base::runtimeDir() / "escape"));

  // "Global\\" strips to empty, and 200 slashes encode to 600 bytes, over the 240-byte limit.
  for (std::string bad : {std::string(), std::string("Global\\"), std::string(200, '/')}) {
    NamedMutex b = NamedMutex::create(bad, false, &error);
    EXPECT_FALSE(b.valid());
    EXPECT_EQ(error, kErrorInvalidName);
  }
}

TEST(NamedMutex, OwnershipIsPerThreadAndRecursive) {
  // Created with initialOwner, so this thread owns it once.
  NamedMutex a = NamedMutex::create("QUENBAR-TEST-OWN", true);
  NamedMutex b = NamedMutex::open("QUENBAR-TEST-OWN");
  ASSERT_TRUE(b.valid());
  // b shares a's in-process state, so this is re-entry and the count becomes 2.
  EXPECT_EQ(b.wait(0ms), WaitResult::Signaled); // same thread through another handle: recursion
  std::thread([&] {
    EXPECT_EQ(a.wait(0ms), WaitResult::Timeout);
    std::uint32_t error = 0;
    EXPECT_FALSE(a.release(&error));
    EXPECT_EQ(error, kErrorNotOwner);
  }).join();
  // Two levels are held: the first release leaves one level, so another thread still times out;
  // the second frees it; a third fails.
  EXPECT_TRUE(a.release());
  std::thread([&] { EXPECT_EQ(a.wait(0ms), WaitResult::Timeout); }).join(); // still owned once
  EXPECT_TRUE(a.release());
  EXPECT_FALSE(a.release());

  // The latches keep the other thread owning while this thread times out, then let it exit still
  // owning, so its thread-exit cleanup abandons the mutex.
  std::latch owned(1);
  std::latch checked(1);
  std::thread other([&] {
    EXPECT_EQ(b.wait(), WaitResult::Signaled);
    owned.count_down();
    checked.wait();
  });
  owned.wait();
  EXPECT_EQ(a.wait(20ms), WaitResult::Timeout);
  checked.count_down();
  other.join(); // the thread ended owning it: abandoned
  // The state byte was left marked owned, so the next wait reports Abandoned; the release then
  // marks it free, and the next wait is Signaled.
  EXPECT_EQ(a.wait(1s), WaitResult::Abandoned);
  EXPECT_TRUE(a.release());
  EXPECT_EQ(a.wait(0ms), WaitResult::Signaled);
  a.release();
}

TEST(NamedMutex, WaitBlocksUntilAnotherThreadReleases) {
  // The waiter opens the name and blocks with no timeout until this thread releases; 0 is
  // Signaled.
  NamedMutex a = NamedMutex::create("QUENBAR-TEST-HANDOVER", true);
  std::atomic<int> result{-1};
  std::thread waiter([&] {
    NamedMutex mine = NamedMutex::open("QUENBAR-TEST-HANDOVER");
    result = static_cast<int>(mine.wait());
    mine.release();
  });
  a.release();
  waiter.join();
  EXPECT_EQ(result.load(), 0);
}

TEST(NamedMutex, NameExistsInAnotherProcessUntilTheHolderIsKilled) {
  // The child uses the "Global\\" prefix and this test uses the bare name; both map to the same
  // file.
  Child holder({"hold", "Global\\QUENBAR-TREMMICK-BKPC"});
  ASSERT_EQ(holder.line(), "created");
  EXPECT_TRUE(NamedMutex::exists("QUENBAR-TREMMICK-BKPC"));
  EXPECT_EQ(probe("QUENBAR-TREMMICK-BKPC"), 0);
  std::uint32_t error = 0;
  {
    // Scoped so this process's handle is closed before the kill; an open handle here would keep
    // the name alive.
    NamedMutex here = NamedMutex::create("QUENBAR-TREMMICK-BKPC", false, &error);
    EXPECT_EQ(error, kErrorAlreadyExists);
  }
  // The kernel drops a killed process's locks, so no handle lock remains. Any file left behind is
  // treated as absent by exists and open, and create reports a fresh mutex.
  holder.killHard();
  EXPECT_FALSE(NamedMutex::exists("QUENBAR-TREMMICK-BKPC"));
  EXPECT_EQ(probe("Global\\QUENBAR-TREMMICK-BKPC"), 1);
  NamedMutex opened = NamedMutex::open("QUENBAR-TREMMICK-BKPC", &error);
  EXPECT_FALSE(opened.valid());
  EXPECT_EQ(error, kErrorFileNotFound);
  NamedMutex fresh = NamedMutex::create("QUENBAR-TREMMICK-BKPC", false, &error);
  EXPECT_EQ(error, kErrorSuccess);
}

TEST(NamedMutex, NextOwnerLearnsThatADeadOwnerAbandonedIt) {
  NamedMutex here = NamedMutex::create("QUENBAR-TEST-ABANDON", false);
  {
    // The child prints 0 (Signaled) once it owns the mutex, and holds it until its stdin closes.
    Child owner({"own", "QUENBAR-TEST-ABANDON"});
    ASSERT_EQ(owner.line(), "0");
    EXPECT_EQ(here.wait(10ms), WaitResult::Timeout);
    // Killed while owning: the state byte stays marked owned, so the next owner is told the mutex
    // was abandoned.
    owner.killHard();
  }
  EXPECT_EQ(here.wait(5s), WaitResult::Abandoned);
  EXPECT_TRUE(here.release());

  // A clean release in another process is not an abandonment.
  Child polite({"own", "QUENBAR-TEST-ABANDON"});
  // finish closes stdin; the child then releases cleanly, marking the state free before unlocking,
  // so this wait is Signaled.
  ASSERT_EQ(polite.line(), "0");
  EXPECT_EQ(polite.finish(), 0);
  EXPECT_EQ(here.wait(5s), WaitResult::Signaled);
  here.release();
}

// A lock file nobody holds may be left behind (every holder killed before it could unlink it),
// empty or still marked owned. Creating the name over it makes a fresh mutex that works across
// processes, and is never reported abandoned for the earlier owner.
TEST(NamedMutex, ALeftOverLockFileMakesAFreshMutex) {
  // An empty file, a 4-byte file whose state byte says owned, and a 1-byte file shorter than the
  // layout, which the opener grows before mapping.
  const std::string leftOvers[] = {std::string(), std::string("\0\0\0\1", 4), std::string("\0", 1)};
  for (const std::string& contents : leftOvers) {
    SCOPED_TRACE(contents.size());
    auto folder = base::ensurePrivateDir(base::runtimeDir() / "mutex");
    {
      std::FILE* f = std::fopen((folder / "QUENBAR-TEST-LEFTOVER").c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(contents.data(), 1, contents.size(), f);
      std::fclose(f);
    }
    std::uint32_t error = 99;
    // No other process holds a handle lock, so create treats the name as new and resets the state
    // to free; this wait is therefore Signaled rather than Abandoned.
    NamedMutex m = NamedMutex::create("QUENBAR-TEST-LEFTOVER", false, &error);
    ASSERT_TRUE(m.valid());
    EXPECT_EQ(error, kErrorSuccess);
    EXPECT_EQ(m.wait(0ms), WaitResult::Signaled);
    EXPECT_TRUE(m.release());

    // Abandonment across processes still works on the reused and regrown file.
    Child owner({"own", "QUENBAR-TEST-LEFTOVER"});
    EXPECT_EQ(owner.line(), "0");
    EXPECT_EQ(m.wait(10ms), WaitResult::Timeout);
    owner.killHard();
    EXPECT_EQ(m.wait(5s), WaitResult::Abandoned);
    EXPECT_TRUE(m.release());
  }
}

// All six children read the same pipe, so closing its write end starts them together; the guard
// lock lets exactly one find no other handle holder.
TEST(NamedMutex, ExactlyOneCreatorUnderARaceOfProcesses) {
  int go[2];
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  std::vector<std::unique_ptr<Child>> children;
  for (int i = 0; i < 6; ++i)
    children.push_back(std::make_unique<Child>(std::vector<std::string>{"race", "QUENBAR-TEST-RACE"}, go[0]));
  ::close(go[0]);
  ::close(go[1]); // the start signal: every child's stdin closes at once
  int created = 0, existed = 0;
  // Each read blocks until that child has created its handle and printed its line.
  for (auto& c : children) {
    std::string l = c->line();
    if (l == "created") ++created;
    if (l == "existed") ++existed;
  }
  EXPECT_EQ(created, 1);
  EXPECT_EQ(existed, 5);
  // Destroying each Child kills and reaps it; with every handle lock dropped, the name no longer
  // exists.
  children.clear(); // all killed
  EXPECT_FALSE(NamedMutex::exists("QUENBAR-TEST-RACE"));
}

} // namespace
} // namespace quenbar::sync
