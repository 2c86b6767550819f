// The descriptor reserve at the process's descriptor limit.
#include "platform/os/descriptor_reserve.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace quenbar::os {
namespace {

// Lowers the soft descriptor limit for the test's span and fills every descriptor below it.
class AtTheLimit {
public:
  explicit AtTheLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~AtTheLimit() {
    closeFillers();
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  bool ok() const { return ok_; }
  void fill() {
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers_.push_back(fd);
  }
  // Frees `n` of the descriptors fill() took.
  void closeSome(int n) {
    for (; n > 0 && !fillers_.empty(); --n) {
      ::close(fillers_.back());
      fillers_.pop_back();
    }
  }
  // How many descriptors an open finds free, given back at once.
  int countFree() {
    std::vector<int> taken;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
    for (int fd : taken) ::close(fd);
    return static_cast<int>(taken.size());
  }
  void closeFillers() {
    for (int fd : fillers_) ::close(fd);
    fillers_.clear();
  }

private:
  rlimit saved_{};
  bool ok_ = false;
  std::vector<int> fillers_;
};

// Given back once fewer descriptors are free than the reserve holds, not only once none is: the
// thread that needs one then must not lose the last few to another thread's opens.
TEST(DescriptorReserve, GivenBackWhenFewerAreFreeThanItHolds) {
  struct Case {
    int free;
    bool givenBack;
  };
  for (const Case c : {Case{0, true}, Case{1, true}, Case{3, true}, Case{4, false}, Case{9, false}}) {
    SCOPED_TRACE(std::to_string(c.free) + " free");
    AtTheLimit limit(256);
    ASSERT_TRUE(limit.ok());
    DescriptorReserve reserve(4);
    ASSERT_EQ(reserve.held(), 4);
    limit.fill();
    limit.closeSome(c.free);
    EXPECT_EQ(reserve.releaseIfLow(), c.givenBack);
    EXPECT_EQ(reserve.held(), c.givenBack ? 0 : 4);
    // The count itself takes nothing: what was free is free, and what was held is free now too.
    EXPECT_EQ(limit.countFree(), c.free + (c.givenBack ? 4 : 0));
  }
}

TEST(DescriptorReserve, TakenAgainAsFarAsDescriptorsAreFree) {
  AtTheLimit limit(256);
  ASSERT_TRUE(limit.ok());
  DescriptorReserve reserve(4);
  limit.fill();
  EXPECT_FALSE(descriptorFree());
  EXPECT_TRUE(reserve.releaseIfLow());
  EXPECT_EQ(reserve.held(), 0);
  // What was held is there for the process now: four descriptors, not one more.
  std::vector<int> got;
  for (int fd; got.size() < 10 && (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) got.push_back(fd);
  EXPECT_EQ(got.size(), 4u);
  EXPECT_FALSE(reserve.releaseIfLow()) << "nothing left to give";

  // Taken again as far as descriptors are free: two freed, two held.
  ::close(got.back());
  got.pop_back();
  ::close(got.back());
  got.pop_back();
  reserve.refill();
  EXPECT_EQ(reserve.held(), 2);
  EXPECT_FALSE(descriptorFree());
  for (int fd : got) ::close(fd);
  limit.closeFillers();
  reserve.refill();
  EXPECT_EQ(reserve.held(), 4);
}

} // namespace
} // namespace quenbar::os
