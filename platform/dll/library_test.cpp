// Tests of loading libraries by Windows module name.
#include "platform/dll/library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/base/state_root.h"

namespace quenbar::dll {
namespace {
namespace fs = std::filesystem;

class LibraryTest : public testing::Test {
protected:
  // SetUp points the loader at the test module's folder beside the executable, and TearDown sets
  // an empty path, which puts back the default folder that the LibraryFolder test expects.
  void SetUp() override { setLibraryFolder(base::executableDir() / "dll_test_lib"); }
  void TearDown() override { setLibraryFolder({}); }
};

TEST_F(LibraryTest, LoadsByMixedCaseWindowsNameAndCallsExport) {
  // Each of the four spellings has to find libQbTestMod.so, so case and a ".dll" suffix make no
  // difference, and the name gains a "lib" prefix and a ".so" suffix, as the filename check below
  // confirms.
  for (const char* name : {"QbTestMod.dll", "QBTESTMOD.DLL", "qbtestmod", "QbTestMod"}) {
    // The error starts out non-zero, so the check for 0 proves that load wrote it.
    std::uint32_t error = 1;
    Library lib = Library::load(name, &error);
    ASSERT_TRUE(lib.valid()) << name;
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(lib.path().filename(), "libQbTestMod.so");
    auto add = lib.function<int (*)(int, int)>("QbTestAdd");
    ASSERT_NE(add, nullptr);
    // The export returns a + b + 1000, so 2 and 3 give 1005; any other value would mean some other
    // library answered.
    EXPECT_EQ(add(2, 3), 1005);
    // A failed lookup reports kErrorProcNotFound through the same out-parameter.
    EXPECT_EQ(lib.symbol("NoSuchExport", &error), nullptr);
    EXPECT_EQ(error, kErrorProcNotFound);
  }
}

TEST_F(LibraryTest, PlainFunctionsLoadLookUpAndFree) {
  void* module = loadLibrary("qbtestmod.dll");
  ASSERT_NE(module, nullptr);
  auto add = reinterpret_cast<int (*)(int, int)>(findSymbol(module, "QbTestAdd"));
  ASSERT_NE(add, nullptr);
  // The check traces as -1000 + 0 + 1000 = 0.
  EXPECT_EQ(add(-1000, 0), 0);
  freeLibrary(module);
}

TEST_F(LibraryTest, RefusesPathsAndNamesOutsideTheFolder) {
  struct Case {
    std::string name;
    std::uint32_t error;
  } cases[] = {
      {"BKUSB.DLL", kErrorModNotFound},
      {"", kErrorInvalidName},
      {"../dll_test_lib/QbTestMod", kErrorInvalidName},
      {"dll_test_lib/QbTestMod", kErrorInvalidName},
      {"..\\QbTestMod.dll", kErrorInvalidName},
      {"C:QbTestMod.dll", kErrorInvalidName},
      {(base::executableDir() / "dll_test_lib" / "libQbTestMod.so").string(), kErrorInvalidName},
      {"libQbTestMod.so", kErrorInvalidName},
      {"QbTestMod.exe", kErrorInvalidName},
      {"libc", kErrorModNotFound}, // never from the system's search path
      {".hidden", kErrorInvalidName},
  };
  // An unknown plain name gives kErrorModNotFound, even "libc", which is searched for only in the
  // library folder. The empty name, paths with either separator, a drive prefix, the .so file name
  // itself, a non-DLL extension and a leading dot are all rejected as kErrorInvalidName.
  for (const Case& c : cases) {
    std::uint32_t error = 0;
    Library lib = Library::load(c.name, &error);
    EXPECT_FALSE(lib.valid()) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

TEST_F(LibraryTest, NeverLoadsFromTheWorkingFolder) {
  // A valid library is copied into a fresh folder, and that folder becomes the working folder; the
  // load must still report kErrorModNotFound.
  fs::path here = fs::path(std::getenv("QUENBAR_ROOT")) / "cwd";
  fs::create_directories(here);
  fs::copy_file(base::executableDir() / "dll_test_lib" / "libQbTestMod.so", here / "libCwdOnly.so");
  fs::path before = fs::current_path();
  fs::current_path(here);
  std::uint32_t error = 0;
  Library lib = Library::load("CwdOnly.dll", &error);
  // The working folder is put back before the checks, so a failure cannot leave later tests
  // running in the wrong folder.
  fs::current_path(before);
  EXPECT_FALSE(lib.valid());
  EXPECT_EQ(error, kErrorModNotFound);
}

TEST_F(LibraryTest, AFileThatIsNotALibraryFailsToLoad) {
  fs::path folder = fs::path(std::getenv("QUENBAR_ROOT")) / "libs";
  fs::create_directories(folder);
  // The file has the right name but is not a library, so it is found and the error is
  // kErrorBadExeFormat, not kErrorModNotFound.
  std::ofstream(folder / "libBroken.so") << "not an ELF file";
  setLibraryFolder(folder);
  std::uint32_t error = 0;
  EXPECT_FALSE(Library::load("Broken.dll", &error).valid());
  EXPECT_EQ(error, kErrorBadExeFormat);
}

TEST(LibraryFolder, DefaultsToTheSuiteLibFolder) {
  EXPECT_EQ(libraryFolder(), base::suiteLibDir());
}

} // namespace
} // namespace quenbar::dll
