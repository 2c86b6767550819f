// Tests of the version profiles.
#include "platform/os/version.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quenbar::os {
namespace {

// The profile is fixed at the first versionProfile call, so unsetting the variable helps only if
// no earlier call in the process made the choice.
TEST(Version, DefaultIsXpSp3) {
  ::unsetenv("QUENBAR_OS_PROFILE");
  const VersionProfile& p = versionProfile();
  EXPECT_EQ(p.platformId, PlatformId::WindowsNT);
  EXPECT_EQ(p.major, 5u);
  EXPECT_EQ(p.minor, 1u);
  EXPECT_EQ(p.build, 2600u);
  EXPECT_EQ(p.servicePack, "Service Pack 3");
  EXPECT_EQ(p.spMajor, 3u);
  EXPECT_FALSE(p.is64Bit);
}

// Like the previous test, this needs a process where versionProfile has not yet been called. The
// lowercase name checks the case-insensitive lookup.
TEST(Version, EnvironmentSelectsTheProfile) {
  ::setenv("QUENBAR_OS_PROFILE", "vista-x64-sp1", 1);
  const VersionProfile& p = versionProfile(); // first use in this process
  EXPECT_EQ(p.major, 6u);
  EXPECT_EQ(p.spMajor, 1u);
  EXPECT_TRUE(p.is64Bit);
}

TEST(Version, TableOfProfiles) {
  // Each row gives every expected field of a profile plus its version word. The 7-x64 row of the
  // table is not listed.
  struct Case {
    const char* name;
    PlatformId id;
    unsigned major, minor, build;
    const char* sp;
    unsigned spMajor;
    bool is64;
    unsigned word;
  } cases[] = {
      {"98", PlatformId::Windows, 4, 10, 1998, "", 0, false, 0x87CE0A04},
      {"ME", PlatformId::Windows, 4, 90, 3000, "", 0, false, 0x8BB85A04},
      {"2000", PlatformId::WindowsNT, 5, 0, 2195, "Service Pack 4", 4, false, 0x08930005},
      {"XP", PlatformId::WindowsNT, 5, 1, 2600, "Service Pack 3", 3, false, 0x0A280105},
      {"Vista-x64", PlatformId::WindowsNT, 6, 0, 6000, "", 0, true, 0x17700006},
      {"Vista-x64-SP1", PlatformId::WindowsNT, 6, 0, 6001, "Service Pack 1", 1, true, 0x17710006},
      {"7-x86", PlatformId::WindowsNT, 6, 1, 7601, "Service Pack 1", 1, false, 0x1DB10106},
  };
  for (const Case& c : cases) {
    // Selecting each row in turn also shows that a later selection overrides an earlier one.
    ASSERT_TRUE(selectVersionProfile(c.name)) << c.name;
    const VersionProfile& p = versionProfile();
    EXPECT_EQ(p.platformId, c.id) << c.name;
    EXPECT_EQ(p.major, c.major) << c.name;
    EXPECT_EQ(p.minor, c.minor) << c.name;
    EXPECT_EQ(p.build, c.build) << c.name;
    EXPECT_EQ(p.servicePack, c.sp) << c.name;
    EXPECT_EQ(p.spMajor, c.spMajor) << c.name;
    EXPECT_EQ(p.is64Bit, c.is64) << c.name;
    // For ME, 4 | (90 << 8) gives 0x5A04, and build 3000 (0xBB8) fits in 15 bits, giving
    // 0x8BB85A04. For Vista, 6000 is 0x1770, giving 0x17700006.
    EXPECT_EQ(versionWord(p), c.word) << c.name;
  }
  // Compared by address: a failed selection must leave the very same profile object selected.
  const VersionProfile& before = versionProfile();
  EXPECT_FALSE(selectVersionProfile("95"));
  EXPECT_EQ(&versionProfile(), &before);
  // NT4 has no row, so the lookup yields nullptr.
  EXPECT_EQ(findVersionProfile("NT4"), nullptr);
}

} // namespace
} // namespace quenbar::os
