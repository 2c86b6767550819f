// The three libraries of the command road as a caller loads them: each exports exactly its C
// entry points and nothing of its C++ inside, and the driver's small exports work through the
// names a caller looks up.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/base/state_root.h"
#include "platform/dll/library.h"
#include "zel/zelqbdvr/zel_qbdvr.h"

// environ is handed to posix_spawn so nm runs with the test's environment.
extern char** environ;

namespace quenbar::zel {
namespace {

namespace fs = std::filesystem;

// The names `nm -D --defined-only` lists for a library of the suite's lib folder.
std::set<std::string> definedNames(const std::string& file) {
  // The libraries sit in a lib folder beside the test executable's own folder.
  const fs::path library = base::executableDir() / ".." / "lib" / file;
  const fs::path out = fs::path(std::getenv("QUENBAR_ROOT")) / (file + ".nm");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output goes to a file under QUENBAR_ROOT, created or truncated with mode
  // 0600, which is then parsed line by line.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The strings are held in named objects because argv needs writable char pointers, and the list
  // ends with a null pointer.
  std::string nm = "/usr/bin/nm", dynamic = "-D", defined = "--defined-only", path = library.string();
  char* argv[] = {nm.data(), dynamic.data(), defined.data(), path.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn does not search PATH, so nm is named by its full path.
  const int spawned = posix_spawn(&pid, nm.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // A failure returns a one-name set carrying the reason, so the equality check fails and prints
  // why rather than comparing an empty set.
  if (spawned != 0) return {"(nm did not start)"};
  int status = 0;
  waitpid(pid, &status, 0);
  // A crash or a non-zero exit of nm is reported the same way.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"(nm failed on " + path + ")"};
  std::set<std::string> names;
  std::ifstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    // Each line reads "address type name": "0000000000001130 T zelSendCommand" gives
    // zelSendCommand. A line without a third field is skipped.
    fields >> address >> type >> name;
    if (!name.empty()) names.insert(name);
  }
  return names;
}

// Each check is exact set equality, so a missing entry point or any extra exported name, such as a
// mangled C++ symbol, fails it.
TEST(LibraryExports, EachLibraryExportsExactlyItsEntryPoints) {
  const std::set<std::string> api = {"zelSendCommand", "zelSendString", "zelGetErrorString"};
  const std::set<std::string> driver = {"ZelDriverProc", "GetLong", "GetInt",  "GetByte",
                                        "SetLong",       "SetInt",  "SetByte", "GetErrDefine"};
  const std::set<std::string> storage = {"RT5USBOpenDevice",
                                         "RT5USBOpenVenderClass",
                                         "RT5GetDeviceStatus",
                                         "RT5USBClose",
                                         "RT5SetSystemMode",
                                         "RT5UploadFirmware",
                                         "RT5PhysicalSectorRead",
                                         "RT5LogicalSectorRead",
                                         "RT5DeviceReset",
                                         "RT5GetVersionInfo",
                                         "RT5CheckDrive",
                                         "RTSeriesCheckDrive",
                                         "RT6SetDateAndTime",
                                         "SPTICheckDrive",
                                         "SPTIGetRIO",
                                         "SPTIGetZEL",
                                         "SPTISetZEL",
                                         "SPTIGetCO",
                                         "SPTISetCO",
                                         "SPTISetAuthorID",
                                         "SPTIGetAuthorID",
                                         "SPTISetSerialID",
                                         "SPTIGetSerialID",
                                         "SPTISetDateAndTime",
                                         "SPTIGetButtonInfo",
                                         "SPTIChangeMode2",
                                         "SPTIRestoreDefault",
                                         "ZelObjectGet",
                                         "SPTISetAdminSerialID",
                                         "SPTIGetAdminSerialID",
                                         "SPTIGetFirmVersion"};
  EXPECT_EQ(definedNames("libZelAPI.so"), api);
  EXPECT_EQ(definedNames("libZelQbDVR.so"), driver);
  EXPECT_EQ(definedNames("libKestrom.so"), storage);
}

TEST(LibraryExports, PeekPokeAndNamesThroughTheLoadedDriver) {
  std::uint32_t error = 0;
  // The library is loaded by its base name, as a caller would load it. On failure the error code
  // is printed.
  dll::Library library = dll::Library::load("ZelQbDVR", &error);
  ASSERT_TRUE(library.valid()) << error;
  auto getLong = library.function<std::uint32_t (*)(std::uintptr_t)>("GetLong");
  auto getInt = library.function<std::uint16_t (*)(std::uintptr_t)>("GetInt");
  auto getByte = library.function<std::uint8_t (*)(std::uintptr_t)>("GetByte");
  auto setLong = library.function<void (*)(std::uintptr_t, std::uint32_t)>("SetLong");
  auto setInt = library.function<void (*)(std::uintptr_t, std::uint32_t)>("SetInt");
  auto setByte = library.function<void (*)(std::uintptr_t, std::uint32_t)>("SetByte");
  auto errDefine = library.function<void (*)(std::uint32_t, char*)>("GetErrDefine");
  ASSERT_TRUE(getLong && getInt && getByte && setLong && setInt && setByte && errDefine);

  // An odd address: a list entry need not be aligned for the caller.
  alignas(8) std::uint8_t memory[12] = {};
  const auto at = reinterpret_cast<std::uintptr_t>(memory + 1);
  setLong(at, 0x11223344);
  EXPECT_EQ(getLong(at), 0x11223344u);
  // With the low bytes first, the stored 0xCCDD replaces only the lower half, so the long reads
  // 0x1122CCDD.
  setInt(at, 0xAABBCCDD); // only the low 16 bits are stored
  EXPECT_EQ(getInt(at), 0xCCDDu);
  EXPECT_EQ(getLong(at), 0x1122CCDDu);
  // 0x1FF is stored as 0xFF in the top byte at at+3, turning 0x1122CCDD into 0xFF22CCDD.
  setByte(at + 3, 0x1FF);
  EXPECT_EQ(getByte(at + 3), 0xFFu);
  EXPECT_EQ(getLong(at), 0xFF22CCDDu);
  EXPECT_EQ(memory[0], 0u);
  EXPECT_EQ(memory[5], 0u);

  char name[ZEL_ERRDEFINE_BUFFER_SIZE];
  // The name is written into the caller's buffer, sized by the header's constant, as a
  // NUL-terminated string.
  errDefine(0x10204, name);
  EXPECT_STREQ(name, "MCIERR_DEVICE_BUSY");
}

} // namespace
} // namespace quenbar::zel
