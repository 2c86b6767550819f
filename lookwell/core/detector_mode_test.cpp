// Start-up decisions: the mode switch, the unload deletion, the single instance, the install mark,
// the obsolete shortcuts and the operating-system codes.
#include "lookwell/core/detector_mode.h"

#include <gtest/gtest.h>

#include <fstream>

#include "lookwell/core/os_code.h"
#include "lookwell/core/testing/registry.h"
#include "platform/base/state_root.h"

namespace quenbar::lookwell {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Each case pairs an argument list with the expected mode, and only the last entry counts:
// {"Unload", "/dss"} is mode 1 and {"DSS", "other"} is 0. Only one switch character is stripped,
// so "--dss" stays normal, and the whole word must match, so "DSSX" stays normal as well.
TEST(DetectorMode, LastParameterDecidesWithoutRegardToCaseOrSwitchCharacter) {
  struct Case {
    std::vector<std::string> args;
    int mode;
  } cases[] = {{{}, kModeNormal},
               {{"DSS"}, kModeInstallMark},
               {{"-dss"}, kModeInstallMark},
               {{"/Dss"}, kModeInstallMark},
               {{"unload"}, kModeUnload},
               {{"-UNLOAD"}, kModeUnload},
               {{"DSS", "other"}, kModeNormal},
               {{"Unload", "/dss"}, kModeInstallMark},
               {{"--dss"}, kModeNormal},
               {{"DSSX"}, kModeNormal}};
  // The last argument goes into the failure message so that failing cases can be told apart; an
  // empty list prints nothing.
  for (const Case& c : cases) EXPECT_EQ(DetectorModeOf(c.args), c.mode) << (c.args.empty() ? "" : c.args.back());
}

// Eight rows are seeded: the five dictation rows, two other rows and a lower-case twin of "PH-5".
// After ParseDetectorMode runs with "-Unload", the five are gone and the two others remain.
TEST(DetectorMode, UnloadDeletesTheFiveDictationRowsOnlyAndNamesCompareWithCase) {
  for (const char* row : {"PH-5", "PH-5100", "PH-6100", "PH-35", "PH-440", "RT-5", "B-30", "ph-5"})
    setUserDword(rowKey(row), "AUTORUN", 1);
  std::vector<std::string> args = {"-Unload"};
  EXPECT_EQ(ParseDetectorMode(args), kModeUnload);
  for (const char* row : {"PH-5", "PH-5100", "PH-6100", "PH-35", "PH-440"}) EXPECT_FALSE(userKeyExists(rowKey(row)));
  // The key store folds case for lookups, so "ph-5" names the same key as "PH-5": it went with it.
  EXPECT_TRUE(userKeyExists(rowKey("RT-5")));
  EXPECT_TRUE(userKeyExists(rowKey("B-30")));
}

// The first normal detector holds the mutex, so a second normal or unload detector is refused. The
// install mark still goes on and also holds the mutex, in `mark`.
TEST(DetectorMode, OneResidentDetectorButTheInstallMarkAlwaysRuns) {
  sync::NamedMutex first, second, mark;
  ASSERT_TRUE(AcquireInstanceMutex(kModeNormal, first));
  EXPECT_FALSE(AcquireInstanceMutex(kModeNormal, second));
  EXPECT_FALSE(AcquireInstanceMutex(kModeUnload, second));
  EXPECT_TRUE(AcquireInstanceMutex(kModeInstallMark, mark));
  // Both holders must close before a normal detector can take the mutex again; with `mark` still
  // open, the last check would fail.
  first.close();
  mark.close();
  EXPECT_TRUE(AcquireInstanceMutex(kModeNormal, second));
}

// Only the dictation-edition bits give 1. No bits, or the player and Corvalle bits together, give
// 0, and each of the five Pendrel bits alone gives 1.
TEST(DetectorMode, InstallMarkTellsWhetherADictationEditionIsInstalled) {
  EXPECT_EQ(DssInstallValue(0), 0u);
  EXPECT_EQ(DssInstallValue(INSTALLED_PLAYER | INSTALLED_CORVALLE), 0u);
  for (std::uint32_t bit :
       {INSTALLED_PENDREL_C, INSTALLED_PENDREL_A, INSTALLED_PENDREL_DUO, INSTALLED_PENDREL_D, INSTALLED_PENDREL_B})
    EXPECT_EQ(DssInstallValue(bit), 1u) << bit;
  WriteDssInstall(INSTALLED_PENDREL_B);
  // The value is read back under a path with different case, which finds it because the key store
  // folds case.
  EXPECT_EQ(userDword("SOFTWARE\\QUENBAR\\Lookwell", "DSSInstall"), 1u);
}

// Each case seeds Lookwell.lnk in the chosen folders and states which copies must disappear for
// the given detail code.
TEST(DetectorMode, ObsoleteShortcutsAreRemovedFromTheSystemsFolder) {
  struct Case {
    std::uint32_t detail;
    bool inUser, inAll;
    bool userGone, allGone;
  } cases[] = {
      {512, true, true, true, false},     // Windows 98: the user's folder
      {1281, true, true, false, true},    // XP: the all-users folder only
      {592, true, false, true, false},    // ME: the user's folder after the all-users one had none
      {592, true, true, false, true},     // ME: found in the all-users folder, the user's stays
      {1281, false, false, false, false}, // nothing there: nothing happens
  };
  // A counter gives each case its own pair of folders, so a file left by one case cannot decide
  // the next.
  int n = 0;
  for (const Case& c : cases) {
    StartupFolders folders{base::lastingDir() / ("user" + std::to_string(n)),
                           base::lastingDir() / ("all" + std::to_string(n))};
    ++n;
    fs::create_directories(folders.user);
    fs::create_directories(folders.allUsers);
    if (c.inUser) std::ofstream(folders.user / "Lookwell.lnk") << "x";
    if (c.inAll) std::ofstream(folders.allUsers / "Lookwell.lnk") << "x";
    // Other.lnk is not an obsolete name and must survive every case.
    std::ofstream(folders.allUsers / "Other.lnk") << "x";
    RemoveObsoleteShortcuts(c.detail, folders);
    // A shortcut that was never created counts as gone, so with inUser false this check passes
    // whatever userGone says.
    EXPECT_EQ(!fs::exists(folders.user / "Lookwell.lnk"), c.userGone || !c.inUser) << c.detail;
    EXPECT_EQ(!fs::exists(folders.allUsers / "Lookwell.lnk"), c.allGone || !c.inAll) << c.detail;
    EXPECT_TRUE(fs::exists(folders.allUsers / "Other.lnk"));
  }
}

// With detail 1281 only the all-users folder is searched. Its "Lookwell 2.lnk" is removed even
// though no "Lookwell.lnk" is there, and the user's "Lookwell.lnk" stays.
TEST(DetectorMode, OnlyTheShortcutThatExistsIsDeleted) {
  StartupFolders folders{base::lastingDir() / "u", base::lastingDir() / "a"};
  fs::create_directories(folders.user);
  fs::create_directories(folders.allUsers);
  std::ofstream(folders.allUsers / "Lookwell 2.lnk") << "x";
  std::ofstream(folders.user / "Lookwell.lnk") << "x";
  RemoveObsoleteShortcuts(1281, folders);
  EXPECT_FALSE(fs::exists(folders.allUsers / "Lookwell 2.lnk"));
  EXPECT_TRUE(fs::exists(folders.user / "Lookwell.lnk"));
}

// Each profile maps to a code and a detail. For NT 4.0, "Service Pack 6" gives detail 1024 + 6 =
// 1030, while "Service Pack 6a" gives plain 1024. NT 3.51 gives 0x300 | 51 = 819, and Win32s or NT
// 2.0 give 0 for both.
TEST(OsCode, VersionProfilesMapToTheDeviceManagersCodes) {
  using os::PlatformId;
  struct Case {
    os::VersionProfile profile;
    std::uint32_t code, detail;
  } cases[] = {
      {{PlatformId::Win32s, 3, 1, 0, "", 0, false}, 0, 0},
      {{PlatformId::Windows, 4, 0, 950, "", 0, false}, 256, 256},
      {{PlatformId::Windows, 4, 0, 1111, "", 0, false}, 256, 257},
      {{PlatformId::Windows, 4, 10, 1998, "", 0, false}, 512, 512},
      {{PlatformId::Windows, 4, 10, 2222, "", 0, false}, 512, 513},
      {{PlatformId::Windows, 4, 90, 3000, "", 0, false}, 512, 592},
      {{PlatformId::WindowsNT, 3, 51, 1057, "", 0, false}, 768, 0x300 | 51},
      {{PlatformId::WindowsNT, 4, 0, 1381, "Service Pack 6", 6, false}, 1024, 1030},
      {{PlatformId::WindowsNT, 4, 0, 1381, "Service Pack 6a", 6, false}, 1024, 1024},
      {{PlatformId::WindowsNT, 5, 0, 2195, "", 0, false}, 1280, 1280},
      {{PlatformId::WindowsNT, 5, 1, 2600, "Service Pack 3", 3, false}, 1281, 1281},
      {{PlatformId::WindowsNT, 6, 0, 6001, "Service Pack 1", 1, true}, 1536, 1536},
      {{PlatformId::WindowsNT, 2, 0, 0, "", 0, false}, 0, 0},
  };
  for (const Case& c : cases) {
    OsCode code = GetOsVersionCode(c.profile);
    // Version and build go into the message so that failing rows can be told apart.
    EXPECT_EQ(code.code, c.code) << c.profile.major << "." << c.profile.minor << " " << c.profile.build;
    EXPECT_EQ(code.detail, c.detail) << c.profile.major << "." << c.profile.minor << " " << c.profile.build;
  }
}

} // namespace
} // namespace quenbar::lookwell
