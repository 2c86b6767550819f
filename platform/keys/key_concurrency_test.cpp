// Several processes and threads writing one hive at once lose nothing.
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/state_root.h"
#include "platform/keys/key.h"

// Declared for posix_spawn, which hands the test's environment to each child, so the children see
// the same state root as the test.
extern char** environ;

namespace quenbar::keys {
namespace {

constexpr int kWriters = 4;
constexpr int kValuesEach = 1000;
constexpr const char* kShared = "Software\\Quenbar\\Shared";

// Every value PREFIXi with i in [0, count) for each prefix, and nothing else.
void expectAllValues(const std::vector<std::string>& prefixes, int count) {
  Key k;
  ASSERT_EQ(openKey(Hive::CurrentUser, kShared, Access::Read, k), kErrorSuccess);
  std::uint32_t n = 0;
  ASSERT_EQ(k.valueCount(n), kErrorSuccess);
  EXPECT_EQ(n, prefixes.size() * count);
  for (const std::string& p : prefixes) {
    for (int i = 0; i < count; ++i) {
      std::uint32_t v = ~0u;
      ASSERT_EQ(k.readDword(p + std::to_string(i), v), kErrorSuccess) << p << i;
      ASSERT_EQ(v, static_cast<std::uint32_t>(i));
    }
  }
}

TEST(KeysConcurrency, FourProcessesLoseNoValue) {
  std::string helper = (base::executableDir() / "keys_writer").string();
  std::vector<pid_t> children;
  std::vector<std::string> prefixes;
  for (int w = 0; w < kWriters; ++w) {
    prefixes.push_back("proc" + std::to_string(w) + "_");
    std::string count = std::to_string(kValuesEach);
    // argv points into helper, the prefix and count, which all outlive the spawn. The helper gets
    // its prefix and the value count as its two arguments.
    char* argv[] = {helper.data(), prefixes.back().data(), count.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, helper.c_str(), nullptr, nullptr, argv, environ), 0) << helper;
    children.push_back(pid);
  }
  // Every child is waited for before the hive is checked. A child counts as failed unless it
  // exited normally with status 0.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer failed: " << status;
  }
  expectAllValues(prefixes, kValuesEach);
}

TEST(KeysConcurrency, ThreadsLoseNoValueOrKey) {
  std::vector<std::string> prefixes;
  for (int w = 0; w < kWriters; ++w) prefixes.push_back("thread" + std::to_string(w) + "_");
  {
    std::vector<std::jthread> threads;
    for (int w = 0; w < kWriters; ++w) {
      // Each thread opens its own handle on the one key. createKey returns the existing key when
      // another thread has made it first.
      threads.emplace_back([&prefixes, w] {
        Key shared;
        ASSERT_EQ(createKey(Hive::CurrentUser, kShared, Access::Write, shared), kErrorSuccess);
        for (int i = 0; i < kValuesEach; ++i) {
          ASSERT_EQ(shared.setDword(prefixes[w] + std::to_string(i), static_cast<std::uint32_t>(i)), kErrorSuccess);
          // i = 0, 50, ..., 950 gives 20 row keys per thread, each created under Rows\T<w>
          // together with any missing parent. The subkey count check below expects exactly
          // kValuesEach / 50.
          if (i % 50 == 0) {
            Key row;
            std::string name = "Rows\\T" + std::to_string(w) + "\\R" + std::to_string(i);
            ASSERT_EQ(createKey(Hive::CurrentUser, name, Access::Write, row), kErrorSuccess);
          }
        }
      });
    }
  }
  // The jthreads were joined when their vector left the block above, so every write has returned
  // before the check. An ASSERT failing inside a thread only ends that thread's lambda.
  expectAllValues(prefixes, kValuesEach);
  for (int w = 0; w < kWriters; ++w) {
    Key t;
    ASSERT_EQ(openKey(Hive::CurrentUser, "Rows\\T" + std::to_string(w), Access::Read, t), kErrorSuccess);
    std::uint32_t n = 0;
    ASSERT_EQ(t.subkeyCount(n), kErrorSuccess);
    EXPECT_EQ(n, static_cast<std::uint32_t>(kValuesEach / 50));
  }
}

} // namespace
} // namespace quenbar::keys
