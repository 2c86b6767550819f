// Tests of starting programs from argument vectors.
#include "platform/os/process.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "platform/base/state_root.h"

namespace quenbar::os {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// /bin/false's 1 comes back from the timed wait, and finished() then answers true from the cached
// status.
TEST(Process, ExitCodesOfTrueAndFalse) {
  auto t = startProcess("/bin/true", {});
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->wait(), 0);
  auto f = startProcess("/bin/false", {});
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->wait(10s), std::optional<int>(1));
  EXPECT_TRUE(f->finished());
}

// The child gets out as argv[1] and "7" as argv[2], writes argv[3..] NUL-ended to out and exits
// with 7; arguments a shell would expand, split or unquote, and the empty one, must come back byte
// for byte.
TEST(Process, ArgumentsArriveUnchanged) {
  fs::path out = fs::path(std::getenv("QUENBAR_ROOT")) / "args.bin";
  std::vector<std::string> args = {out.string(), "7", "C:\\Program Files\\Quillpane.exe", "\"quoted\" 'single'",
                                   "/DL",        "",  "$(touch x); `id` | * ?",           "ﾃｽﾄ 録音",
                                   "two\nlines"};
  auto p = startProcess(base::executableDir() / "os_process_child", args);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->wait(10s), std::optional<int>(7));
  std::ifstream in(out, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> got;
  std::string cur;
  // Every argument ends with a NUL, so the last one is pushed too and cur ends empty.
  for (char c : all) {
    if (c == '\0')
      got.push_back(std::exchange(cur, {}));
    else
      cur.push_back(c);
  }
  EXPECT_EQ(got, std::vector<std::string>(args.begin() + 2, args.end()));
}

// sleep 30 outlives the 50 ms wait; after SIGKILL the timed wait returns 128 + 9.
TEST(Process, WaitTimesOutAndKillEnds) {
  auto p = startProcess("/bin/sleep", {"30"});
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->wait(50ms), std::nullopt);
  EXPECT_FALSE(p->finished());
  p->kill();
  EXPECT_EQ(p->wait(10s), std::optional<int>(128 + 9));
}

TEST(Process, MissingProgramIsNotStartedAndNeverSearchedOnPath) {
  int error = 0;
  EXPECT_FALSE(startProcess("/no/such/program", {}, &error).has_value());
  EXPECT_EQ(error, ENOENT);
  // A bare "true" is taken relative to the working folder, not searched on PATH, so the spawn
  // fails.
  EXPECT_FALSE(startProcess("true", {}, &error).has_value()); // no PATH lookup
}

// A soft descriptor limit below the hard one is raised to it (the limits are this process's own;
// raising the soft limit needs no privilege).
TEST(Process, OpenFileLimitIsRaisedToTheHardLimit) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // With a hard limit of 64 or less, lowering the soft limit to 64 would not leave a gap to raise.
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= 64) GTEST_SKIP() << "hard limit " << limit.rlim_max;
  rlimit lowered = limit;
  lowered.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_TRUE(raiseOpenFileLimit());
  rlimit now{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, limit.rlim_max);
  EXPECT_EQ(now.rlim_max, limit.rlim_max);
  // The second call takes the early return, since soft now equals hard.
  EXPECT_TRUE(raiseOpenFileLimit()); // already there
}

TEST(Process, LaunchableProgramCheck) {
  fs::path root = std::getenv("QUENBAR_ROOT");
  std::ofstream(root / "plain.txt") << "x";
  EXPECT_TRUE(isLaunchableProgram("/bin/true"));
  EXPECT_FALSE(isLaunchableProgram("bin/true"));
  EXPECT_FALSE(isLaunchableProgram("/bin"));
  EXPECT_FALSE(isLaunchableProgram(root / "plain.txt"));
  // The path begins with a real program, but the quote alone makes it fail.
  EXPECT_FALSE(isLaunchableProgram("/bin/true\" /evil"));
  EXPECT_FALSE(isLaunchableProgram("/no/such"));
}

} // namespace
} // namespace quenbar::os
