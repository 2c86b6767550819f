// The descriptor reserve at the process's descriptor limit.
#include "platform/os/descriptor_reserve.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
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
  void closeFillers() {
    for (int fd : fillers_) ::close(fd);
    fillers_.clear();
  }

private:
  rlimit saved_{};
  bool ok_ = false;
  std::vector<int> fillers_;
};

TEST(DescriptorReserve, GivenBackOnlyWhenTheProcessHasRunOut) {
  AtTheLimit limit(256);
  ASSERT_TRUE(limit.ok());
  DescriptorReserve reserve(4);
  EXPECT_EQ(reserve.held(), 4);
  EXPECT_FALSE(reserve.releaseIfExhausted()) << "descriptors are still free";
  EXPECT_EQ(reserve.held(), 4);

  limit.fill();
  EXPECT_FALSE(descriptorFree());
  EXPECT_TRUE(reserve.releaseIfExhausted());
  EXPECT_EQ(reserve.held(), 0);
  // What was held is there for the process now: four descriptors, not one more.
  std::vector<int> got;
  for (int fd; got.size() < 10 && (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) got.push_back(fd);
  EXPECT_EQ(got.size(), 4u);
  EXPECT_FALSE(reserve.releaseIfExhausted()) << "nothing left to give";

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
