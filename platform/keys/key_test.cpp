// Behaviour of the key store as callers of the registry rely on it.
#include "platform/keys/key.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/base/state_root.h"
#include "platform/keys/sync_recording_vfs.h"

namespace quenbar::keys {
namespace {
namespace fs = std::filesystem;

// Creates a CurrentUser key with write access. On failure the test is marked failed but the empty
// Key is still returned, and calls on it then give kErrorInvalidHandle.
Key mustCreate(std::string_view path, Persistence p = Persistence::Lasting) {
  Key k;
  EXPECT_EQ(createKey(Hive::CurrentUser, path, Access::Write, k, nullptr, p), kErrorSuccess) << path;
  return k;
}

TEST(Keys, NamesCompareWithoutCaseAndKeepTheirCase) {
  Disposition d{};
  Key k;
  // Passing &d asks createKey to report whether it made the key. The first create of this path
  // expects CreatedNew.
  ASSERT_EQ(createKey(Hive::CurrentUser, "Software\\Quenbar\\Vossdel", Access::Write, k, &d), kErrorSuccess);
  EXPECT_EQ(d, Disposition::CreatedNew);
  ASSERT_EQ(k.setString("Path", "x"), kErrorSuccess);

  Key again;
  // The same path in other case must reach the same key, so createKey now reports OpenedExisting.
  ASSERT_EQ(createKey(Hive::CurrentUser, "SOFTWARE\\QUENBAR\\vossdel", Access::Write, again, &d), kErrorSuccess);
  EXPECT_EQ(d, Disposition::OpenedExisting);
  std::string text;
  EXPECT_EQ(again.readString("PATH", text), kErrorSuccess);
  EXPECT_EQ(text, "x");
  ASSERT_EQ(again.setString("pAtH", "y"), kErrorSuccess); // the same value, its first spelling kept

  std::string name;
  // Enumeration shows the stored spelling "Path" and only one value. Writing "pAtH" therefore
  // replaced the value instead of adding a second.
  EXPECT_EQ(k.enumValue(0, name), kErrorSuccess);
  EXPECT_EQ(name, "Path");
  EXPECT_EQ(k.enumValue(1, name), kErrorNoMoreItems);
  Key software;
  // The path is given in lower case, yet enumKey reports the stored spelling "Quenbar".
  ASSERT_EQ(openKey(Hive::CurrentUser, "software", Access::Read, software), kErrorSuccess);
  EXPECT_EQ(software.enumKey(0, name), kErrorSuccess);
  EXPECT_EQ(name, "Quenbar");
}

TEST(Keys, SlashIsPartOfAKeyNameAndNeverAPath) {
  Key rows = mustCreate("Software\\Quenbar\\Lookwell");
  Key row;
  // Created through a handle's create, so the whole name is one component below Lookwell. The "/"
  // does not split it.
  ASSERT_EQ(rows.create("B-610/930", Access::Write, row), kErrorSuccess);
  std::uint32_t n = 0;
  ASSERT_EQ(rows.subkeyCount(n), kErrorSuccess);
  EXPECT_EQ(n, 1u);
  std::string name;
  ASSERT_EQ(rows.enumKey(0, name), kErrorSuccess);
  EXPECT_EQ(name, "B-610/930");
  Key opened;
  EXPECT_EQ(openKey(Hive::CurrentUser, "Software\\Quenbar\\Lookwell\\b-610/930", Access::Read, opened), kErrorSuccess);
  // Only the part before "/" is asked for, and it is missing, so "/" is no separator.
  EXPECT_EQ(openKey(Hive::CurrentUser, "Software\\Quenbar\\Lookwell\\B-610", Access::Read, opened), kErrorFileNotFound);
  // No file or folder name under the lasting folder contains "930", so key names do not become
  // paths on disk.
  for (const auto& e : fs::recursive_directory_iterator(base::lastingDir())) {
    EXPECT_EQ(e.path().filename().string().find("930"), std::string::npos);
  }
}

TEST(Keys, TypesAndExactSizes) {
  Key k = mustCreate("Software\\Types");
  struct Case {
    const char* name;
    ValueType type;
    std::vector<std::uint8_t> data;
    bool viaString; // written with setString (adds the NUL)
    std::uint32_t size;
  };
  // setString adds one NUL, so "abc" gives 4 bytes and "" gives 1. setValue stores exactly the
  // bytes given, so an empty SZ or binary is 0 bytes.
  const Case cases[] = {
      {"Text", ValueType::Sz, {'a', 'b', 'c'}, true, 4},
      {"Empty", ValueType::Sz, {}, true, 1},
      {"NoData", ValueType::Sz, {}, false, 0},                   // an SZ of length 0
      {"Serial", ValueType::Sz, {'S', 'N', '0', '1'}, false, 4}, // explicit length, no NUL
      {"Count", ValueType::Dword, {1, 2, 3, 4}, false, 4},
      {"Kind", ValueType::Binary, {7}, false, 1},
      {"Blob", ValueType::Binary, {}, false, 0},
  };
  for (const Case& c : cases) {
    if (c.viaString) {
      ASSERT_EQ(k.setString(c.name, std::string(c.data.begin(), c.data.end())), kErrorSuccess);
    } else {
      ASSERT_EQ(k.setValue(c.name, c.type, c.data), kErrorSuccess) << c.name;
    }
  }
  for (const Case& c : cases) {
    ValueType t{};
    std::uint32_t size = 0;
    ASSERT_EQ(k.queryValue(c.name, &t, nullptr, &size), kErrorSuccess) << c.name;
    EXPECT_EQ(t, c.type) << c.name;
    EXPECT_EQ(size, c.size) << c.name;
    // The buffer is 4 bytes larger than needed and filled with 0xEE. The size returned must still
    // be the value's exact size, not the buffer's.
    std::vector<std::uint8_t> buf(size + 4, 0xEE);
    std::uint32_t cap = static_cast<std::uint32_t>(buf.size());
    ASSERT_EQ(k.queryValue(c.name, nullptr, buf.data(), &cap), kErrorSuccess);
    EXPECT_EQ(cap, c.size);
    // Only the case's own bytes are compared, so the NUL that setString added is not checked here.
    EXPECT_TRUE(std::equal(c.data.begin(), c.data.end(), buf.begin())) << c.name;
  }
  std::uint32_t dw = 0;
  EXPECT_EQ(k.readDword("Count", dw), kErrorSuccess);
  // The stored bytes 1, 2, 3, 4 read back as 0x04030201: the first byte is the lowest.
  EXPECT_EQ(dw, 0x04030201u);
  std::string text;
  EXPECT_EQ(k.readString("Serial", text), kErrorSuccess);
  EXPECT_EQ(text, "SN01");
  // A zero-length SZ reads as the empty string instead of failing.
  EXPECT_EQ(k.readString("NoData", text), kErrorSuccess);
  EXPECT_EQ(text, "");
  // Typed reads refuse other types; a Dword must be 4 bytes.
  EXPECT_EQ(k.readDword("Text", dw), kErrorUnsupportedType);
  EXPECT_EQ(k.readString("Count", text), kErrorUnsupportedType);
  std::vector<std::uint8_t> bytes;
  EXPECT_EQ(k.readBinary("Count", bytes), kErrorUnsupportedType);
  const std::uint8_t three[3] = {1, 2, 3};
  // Both are refused at write time: a Dword of 3 bytes, and a type number other than 1, 3 or 4.
  EXPECT_EQ(k.setValue("Short", ValueType::Dword, three), kErrorInvalidParameter);
  EXPECT_EQ(k.setValue("Odd", static_cast<ValueType>(7), three), kErrorInvalidParameter);
}

TEST(Keys, TooSmallBufferReportsTheSizeNeeded) {
  Key k = mustCreate("Software\\Sizes");
  ASSERT_EQ(k.setString("Name", "Vossdel"), kErrorSuccess);
  char buf[4] = {'x', 'x', 'x', 'x'};
  std::uint32_t size = sizeof buf;
  // "Vossdel" is 7 characters plus the NUL that setString added, so 8 bytes are needed and a
  // 4-byte buffer gives kErrorMoreData.
  EXPECT_EQ(k.queryValue("Name", nullptr, buf, &size), kErrorMoreData);
  // The needed size comes back in size even though the read failed.
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(buf[0], 'x'); // nothing written
  std::string text = "keep";
  EXPECT_EQ(k.readString("Name", text, 7), kErrorMoreData); // 7 bytes cannot hold 7 characters and the NUL
  // A refused typed read leaves out as it was.
  EXPECT_EQ(text, "keep");
  EXPECT_EQ(k.readString("Name", text, 8), kErrorSuccess);
  EXPECT_EQ(text, "Vossdel");
  // A null size pointer is refused.
  EXPECT_EQ(k.queryValue("Name", nullptr, buf, nullptr), kErrorInvalidParameter);
}

TEST(Keys, KeyMissingDiffersFromValueMissing) {
  Key k = mustCreate("Software\\Present");
  Key opened;
  // A missing key and a missing value both give kErrorFileNotFound. The failed open leaves opened
  // invalid.
  EXPECT_EQ(openKey(Hive::CurrentUser, "Software\\Absent", Access::Read, opened), kErrorFileNotFound);
  EXPECT_FALSE(opened.valid());
  ASSERT_EQ(openKey(Hive::CurrentUser, "Software\\Present", Access::Read, opened), kErrorSuccess);
  std::uint32_t dw;
  EXPECT_EQ(opened.readDword("Nothing", dw), kErrorFileNotFound);
  EXPECT_EQ(k.deleteValue("Nothing"), kErrorFileNotFound);
  // A handle whose key was deleted says so.
  Key root = mustCreate("Software");
  // Present has no subkeys, so deleteKey may remove it. The read handle and the write handle still
  // open on it then report kErrorKeyDeleted, not kErrorFileNotFound.
  ASSERT_EQ(root.deleteKey("Present"), kErrorSuccess);
  EXPECT_EQ(opened.readDword("Nothing", dw), kErrorKeyDeleted);
  EXPECT_EQ(k.setDword("Late", 1), kErrorKeyDeleted);
  Key closed;
  // A default-constructed Key has no key behind it.
  EXPECT_EQ(closed.readDword("x", dw), kErrorInvalidHandle);
}

TEST(Keys, ReadHandlesAndTheMachineHiveRefuseWrites) {
  mustCreate("Software\\ReadOnly\\Child");
  Key ro;
  ASSERT_EQ(openKey(Hive::CurrentUser, "Software\\ReadOnly", Access::Read, ro), kErrorSuccess);
  const std::uint8_t one[1] = {1};
  Key out;
  struct Case {
    const char* what;
    Status status;
  };
  // Each status is taken while the array is built, from a call on the read handle ro. Write access
  // is refused even for deleting the existing Child.
  const Case cases[] = {
      {"setString", ro.setString("v", "t")},
      {"setDword", ro.setDword("v", 1)},
      {"setValue", ro.setValue("v", ValueType::Binary, one)},
      {"deleteValue", ro.deleteValue("v")},
      {"create", ro.create("New", Access::Write, out)},
      {"deleteKey", ro.deleteKey("Child")},
      {"deleteTree", ro.deleteTree("Child")},
  };
  for (const Case& c : cases) EXPECT_EQ(c.status, kErrorAccessDenied) << c.what;

  // The machine hive is read-only by default, for an open with write access as well as for create.
  ASSERT_FALSE(machineWritable());
  EXPECT_EQ(createKey(Hive::LocalMachine, "SOFTWARE\\Quenbar", Access::Write, out), kErrorAccessDenied);
  EXPECT_EQ(openKey(Hive::LocalMachine, "SOFTWARE", Access::Write, out), kErrorAccessDenied);
  // Allowing writes is process-wide, so it is switched off again right after the one write.
  // Reading back needs no permission.
  setMachineWritable(true);
  ASSERT_EQ(createKey(Hive::LocalMachine, "SOFTWARE\\Quenbar", Access::Write, out), kErrorSuccess);
  ASSERT_EQ(out.setString("Version", "1.0.0"), kErrorSuccess);
  setMachineWritable(false);
  Key lm;
  ASSERT_EQ(openKey(Hive::LocalMachine, "SOFTWARE\\Quenbar", Access::Read, lm), kErrorSuccess);
  std::string v;
  EXPECT_EQ(lm.readString("Version", v), kErrorSuccess);
  EXPECT_EQ(v, "1.0.0");
  // The hives are separate.
  EXPECT_EQ(openKey(Hive::CurrentUser, "SOFTWARE\\Quenbar", Access::Read, out), kErrorFileNotFound);
}

// A program that reports a change asks for durable writes: its write's log is on the disk when the
// write returns. Everyone else's commits stay unsynced (the log reaches the disk at checkpoints).
TEST(Keys, DurableWritesAreOnTheDiskWhenTheyReturnAndOthersStayCheap) {
  // The hives are closed so their files are reopened on the next call while files, the recording
  // layer, exists. They are closed again at the end before files is destroyed.
  closeHives();
  SyncRecordingVfs files;
  Key k = mustCreate("Software\\Quenbar\\Durable");
  struct Step {
    bool durable;
    bool synced;
  } steps[] = {{false, false}, {true, true}, {true, true}, {false, false}};
  int n = 0;
  for (const Step& step : steps) {
    setDurableWrites(step.durable);
    // Cleared before each write, so the sync count belongs to that write alone.
    files.clear();
    ASSERT_EQ(k.setDword("Count", ++n), kErrorSuccess);
    EXPECT_EQ(files.syncsOf("user.hive-wal") > 0, step.synced) << "write " << n;
  }
  // The last step turned durable writes off again.
  EXPECT_FALSE(durableWrites());
  closeHives();
}

// A program's end syncs what it wrote cheaply during the session: one sync of the hive's log puts
// every commit on the disk. Without an open hive there is nothing to sync and nothing opens.
TEST(Keys, SyncAtTheEndPutsTheSessionsCheapWritesOnTheDisk) {
  closeHives();
  SyncRecordingVfs files;
  // With every hive closed, syncHives has nothing to sync and opens nothing: no sync of any hive
  // file or log is recorded.
  syncHives();
  EXPECT_EQ(files.syncsOf(".hive-wal") + files.syncsOf(".hive"), 0);
  Key k = mustCreate("Software\\Quenbar\\Ending");
  // Twenty cheap writes leave their commits unsynced. One syncHives must then sync the user hive's
  // log.
  for (int n = 0; n < 20; ++n) ASSERT_EQ(k.setDword("Count", n), kErrorSuccess);
  files.clear();
  syncHives();
  EXPECT_GT(files.syncsOf("user.hive-wal"), 0);
  // The commits stay readable after the sync, and writes go on as before.
  ASSERT_EQ(k.setDword("Count", 20), kErrorSuccess);
  std::uint32_t count = 0;
  EXPECT_EQ(k.readDword("Count", count), kErrorSuccess);
  EXPECT_EQ(count, 20u);
  closeHives();
}

TEST(Keys, VolatileKeysVanishWithTheRuntimeFolder) {
  Key base = mustCreate("Software\\Quenbar\\Lookwell");
  Key zel;
  Disposition d{};
  // The path creates both Zel and DriveE. Both are volatile, since Zel itself disappears with the
  // runtime folder below.
  ASSERT_EQ(base.create("Zel\\DriveE", Access::Write, zel, &d, Persistence::Volatile), kErrorSuccess);
  EXPECT_EQ(d, Disposition::CreatedNew);
  ASSERT_EQ(zel.setDword("DeviceHandle", 3), kErrorSuccess);
  Key lasting;
  // A lasting child below a volatile key is refused.
  EXPECT_EQ(zel.create("Lasting", Access::Write, lasting), kErrorChildMustBeVolatile);
  std::string name;
  ASSERT_EQ(base.enumKey(0, name), kErrorSuccess);
  EXPECT_EQ(name, "Zel");
  Key seen;
  ASSERT_EQ(openKey(Hive::CurrentUser, "Software\\Quenbar\\Lookwell\\Zel\\DriveE", Access::Read, seen), kErrorSuccess);
  std::uint32_t dw = 0;
  EXPECT_EQ(seen.readDword("DeviceHandle", dw), kErrorSuccess);
  EXPECT_EQ(dw, 3u);

  // Removing the runtime folder removes every volatile key: a new open misses and the old handle
  // reports deleted. n starts at 9, so the count of 0 must really be written.
  fs::remove_all(base::runtimeDir());
  EXPECT_EQ(openKey(Hive::CurrentUser, "Software\\Quenbar\\Lookwell\\Zel", Access::Read, seen), kErrorFileNotFound);
  EXPECT_EQ(zel.readDword("DeviceHandle", dw), kErrorKeyDeleted);
  std::uint32_t n = 9;
  ASSERT_EQ(base.subkeyCount(n), kErrorSuccess);
  EXPECT_EQ(n, 0u);
  // The folder comes back on the next volatile write.
  ASSERT_EQ(base.create("Zel", Access::Write, zel, &d, Persistence::Volatile), kErrorSuccess);
  EXPECT_EQ(d, Disposition::CreatedNew);
}

TEST(Keys, EnumerationStaysStableWhileDeleting) {
  Key rows = mustCreate("Software\\Quenbar\\Lookwell");
  // Each name becomes both a subkey holding one SZ and a Dword value of rows, so both enumerations
  // can be checked.
  const char* names[] = {"PH-5", "GL-44", "PH-5100", "PH-35", "PH-440", "PH-6100", "VSL"};
  for (const char* n : names) {
    Key row;
    ASSERT_EQ(rows.create(n, Access::Write, row), kErrorSuccess);
    ASSERT_EQ(row.setString("APPNAME", n), kErrorSuccess);
    ASSERT_EQ(rows.setDword(n, 1), kErrorSuccess);
  }
  // Delete every row starting with "PH-" during one pass: none may be passed over.
  std::vector<std::string> seen;
  std::string name;
  // Rows starting with "PH-" are deleted with deleteTree during the pass. The snapshot taken at
  // index 0 keeps later indexes on the original list, so no row is skipped.
  for (std::uint32_t i = 0; rows.enumKey(i, name) == kErrorSuccess; ++i) {
    seen.push_back(name);
    if (name.rfind("PH-", 0) == 0) {
      ASSERT_EQ(rows.deleteTree(name), kErrorSuccess);
    }
  }
  // Sorting compares character by character, so "PH-35" < "PH-440" < "PH-5" because '3' < '4' <
  // '5'. "PH-5100" follows its prefix "PH-5".
  EXPECT_EQ(seen, (std::vector<std::string>{"GL-44", "PH-35", "PH-440", "PH-5", "PH-5100", "PH-6100", "VSL"}));
  std::uint32_t left = 0;
  ASSERT_EQ(rows.subkeyCount(left), kErrorSuccess);
  // Only GL-44 and VSL remain after the five PH- rows are deleted.
  EXPECT_EQ(left, 2u);

  std::vector<std::string> values;
  for (std::uint32_t i = 0; rows.enumValue(i, name) == kErrorSuccess; ++i) {
    values.push_back(name);
    ASSERT_EQ(rows.deleteValue(name), kErrorSuccess);
  }
  // Values come in write order, so the first is "PH-5", the array's first name. All seven are
  // reported, though each is deleted right after it is read.
  EXPECT_EQ(values.size(), std::size(names)); // in the order written
  EXPECT_EQ(values.front(), "PH-5");
  ASSERT_EQ(rows.valueCount(left), kErrorSuccess);
  EXPECT_EQ(left, 0u);
}

TEST(Keys, DeleteRefusesAKeyWithSubkeysAndDeleteTreeRecurses) {
  Key top = mustCreate("Software\\Tree");
  Key leaf = mustCreate("Software\\Tree\\A\\B\\C");
  ASSERT_EQ(leaf.setDword("v", 1), kErrorSuccess);
  // A volatile key inside the tree checks that deleteTree also removes keys kept in the runtime
  // folder.
  mustCreate("Software\\Tree\\A\\Volatile", Persistence::Volatile);
  mustCreate("Software\\TreeSibling"); // shares the prefix, must survive
  // A still has B below it, so deleteKey refuses. A missing key gives kErrorFileNotFound, and an
  // empty name, which would name top itself, is refused.
  EXPECT_EQ(top.deleteKey("A"), kErrorAccessDenied);
  EXPECT_EQ(top.deleteKey("Nope"), kErrorFileNotFound);
  EXPECT_EQ(top.deleteKey(""), kErrorInvalidParameter);
  // deleteTree matches "a" to A without regard to case. It removes A, B, C and the volatile key,
  // leaving Tree and TreeSibling.
  ASSERT_EQ(top.deleteTree("a"), kErrorSuccess);
  Key k;
  EXPECT_EQ(openKey(Hive::CurrentUser, "Software\\Tree\\A", Access::Read, k), kErrorFileNotFound);
  EXPECT_EQ(openKey(Hive::CurrentUser, "Software\\Tree\\A\\Volatile", Access::Read, k), kErrorFileNotFound);
  EXPECT_EQ(openKey(Hive::CurrentUser, "Software\\TreeSibling", Access::Read, k), kErrorSuccess);
  EXPECT_EQ(openKey(Hive::CurrentUser, "Software\\Tree", Access::Read, k), kErrorSuccess);
  // Made again, the key is a new one: the old handle does not reach it.
  Key again = mustCreate("Software\\Tree\\A\\B\\C");
  std::uint32_t dw;
  EXPECT_EQ(leaf.readDword("v", dw), kErrorKeyDeleted);
  EXPECT_EQ(again.readDword("v", dw), kErrorFileNotFound);
}

TEST(Keys, MalformedAndTooLongNamesAreRefused) {
  Key k = mustCreate("Software\\Names");
  Key out;
  // Each of these is refused by both create and open: an empty component, a leading separator, a
  // 256-character component and an embedded NUL.
  const std::string bad[] = {"a\\\\b", "\\a", std::string(256, 'n'), std::string("a\0b", 3)};
  for (const std::string& p : bad) {
    EXPECT_EQ(k.create(p, Access::Write, out), kErrorInvalidParameter);
    EXPECT_EQ(k.open(p, Access::Read, out), kErrorInvalidParameter);
  }
  // The limits themselves pass: 255 characters per component and 16383 per value name.
  EXPECT_EQ(k.create(std::string(255, 'n'), Access::Write, out), kErrorSuccess);
  EXPECT_EQ(k.setDword(std::string(16384, 'v'), 1), kErrorInvalidParameter);
  EXPECT_EQ(k.setDword(std::string(16383, 'v'), 1), kErrorSuccess);
  EXPECT_EQ(k.setDword(std::string("x\0y", 3), 1), kErrorInvalidParameter);
  EXPECT_EQ(k.setDword("", 5), kErrorSuccess); // the default value
  std::uint32_t dw = 0;
  EXPECT_EQ(k.readDword("", dw), kErrorSuccess);
  EXPECT_EQ(dw, 5u);
}

TEST(Keys, CorruptHiveGivesAClearErrorAndSparesTheOtherHive) {
  // The machine hive gets a value first, so its survival can be checked after the user hive is
  // damaged.
  setMachineWritable(true);
  Key lm;
  ASSERT_EQ(createKey(Hive::LocalMachine, "SOFTWARE\\Quenbar", Access::Write, lm), kErrorSuccess);
  ASSERT_EQ(lm.setDword("Language", 0x11), kErrorSuccess);
  setMachineWritable(false);
  // Closed so the next call reads the user hive again from the file overwritten below.
  closeHives();

  fs::path user = base::lastingDir() / "user.hive";
  const std::string garbage(4096, 'Z');
  { std::ofstream(user, std::ios::binary) << garbage; }
  testing::internal::CaptureStderr();
  Key k;
  // 4096 bytes of 'Z' are no valid hive. Both open and create give kErrorRegistryCorrupt instead
  // of making a new hive.
  EXPECT_EQ(openKey(Hive::CurrentUser, "Software", Access::Read, k), kErrorRegistryCorrupt);
  EXPECT_EQ(createKey(Hive::CurrentUser, "Software", Access::Write, k), kErrorRegistryCorrupt);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("HKEY_CURRENT_USER"), std::string::npos) << err;
  // find and rfind agree only when the hive name appears once, so two failing calls must produce a
  // single report.
  EXPECT_EQ(err.find("HKEY_CURRENT_USER"), err.rfind("HKEY_CURRENT_USER")) << "reported once: " << err;

  ASSERT_EQ(openKey(Hive::LocalMachine, "SOFTWARE\\Quenbar", Access::Read, lm), kErrorSuccess);
  std::uint32_t dw = 0;
  EXPECT_EQ(lm.readDword("Language", dw), kErrorSuccess);
  EXPECT_EQ(dw, 0x11u);
  // The damaged file is left for the user to rescue, not replaced.
  std::ifstream in(user, std::ios::binary);
  std::string now((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(now, garbage);
  closeHives();
}

// A hive damaged after it was written, or one that cannot be opened at all: every call on it gives
// a clear error and no crash, the other hive keeps its data, and a damaged file is left in place.
TEST(Keys, DamagedOrUnreadableHiveFailsCleanly) {
  const fs::path user = base::lastingDir() / "user.hive";
  struct Case {
    const char* name;
    void (*damage)(const fs::path&);
  };
  // Each case damages a hive that held data, either by halving the file or by putting a folder in
  // its place, which cannot be opened as a file.
  const Case cases[] = {
      {"truncated to half", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); }},
      {"a folder in its place",
       [](const fs::path& f) {
         fs::remove(f);
         fs::create_directory(f);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    closeHives();
    // remove_all clears a file as well as the folder left by the previous case, so each case
    // starts without a user hive.
    fs::remove_all(user);
    setMachineWritable(true);
    Key lm;
    ASSERT_EQ(createKey(Hive::LocalMachine, "SOFTWARE\\Quenbar", Access::Write, lm), kErrorSuccess);
    ASSERT_EQ(lm.setDword("Language", 0x11), kErrorSuccess);
    setMachineWritable(false);
    {
      // 200 values of 2000 bytes make a hive large enough that cutting it in half loses stored
      // data.
      Key big = mustCreate("Software\\Big");
      for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(big.setString("v" + std::to_string(i), std::string(2000, 'x')), kErrorSuccess);
      }
    }
    closeHives();
    c.damage(user);

    testing::internal::CaptureStderr();
    Key k;
    // The damage may show at open or only at a read, so both are accepted. What must hold is that
    // at least one call fails with a corrupt or I/O error.
    Status open = openKey(Hive::CurrentUser, "Software\\Big", Access::Read, k);
    int failed = 0;
    if (open == kErrorSuccess) {
      std::string text;
      for (int i = 0; i < 200; ++i) {
        Status s = k.readString("v" + std::to_string(i), text);
        if (s == kErrorSuccess) continue;
        EXPECT_TRUE(s == kErrorRegistryCorrupt || s == kErrorRegistryIoFailed) << s;
        ++failed;
      }
    } else {
      EXPECT_TRUE(open == kErrorRegistryCorrupt || open == kErrorRegistryIoFailed) << open;
      ++failed;
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_GT(failed, 0) << "the damage went unnoticed";
    EXPECT_NE(err.find("HKEY_CURRENT_USER"), std::string::npos) << err;

    ASSERT_EQ(openKey(Hive::LocalMachine, "SOFTWARE\\Quenbar", Access::Read, lm), kErrorSuccess);
    std::uint32_t dw = 0;
    EXPECT_EQ(lm.readDword("Language", dw), kErrorSuccess);
    EXPECT_EQ(dw, 0x11u);
    // The damaged file or folder is still in place.
    EXPECT_TRUE(fs::exists(user));
  }
  closeHives();
}

// Opens the user hive's file read-only whatever the caller asks, as SQLite itself does when the
// file may not be written (mode 0444 for another user, an immutable file, a read-only mount); tests
// run as root, for whom a mode does not make a file read-only.
class ReadOnlyUserHive {
public:
  // The shim copies the default file layer but has its own name and xOpen. Registering it with 1
  // makes it the default, so connections opened afterwards use it.
  ReadOnlyUserHive() {
    base_ = sqlite3_vfs_find(nullptr);
    shim_ = *base_;
    shim_.zName = "quenbar-read-only-user-hive";
    shim_.pAppData = base_->pAppData;
    // A lambda without captures converts to the function pointer that xOpen needs. That is why it
    // reaches the default layer through the static base_ and not a member.
    shim_.xOpen = [](sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
      const std::string_view n = name ? name : "";
      // Only a main database file whose name ends in /user.hive becomes read-only. Its other files
      // and the machine hive open as asked.
      if ((flags & SQLITE_OPEN_MAIN_DB) && n.ends_with("/user.hive")) {
        flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
      }
      return base_->xOpen(base_, name, file, flags, outFlags);
    };
    sqlite3_vfs_register(&shim_, 1);
  }
  ~ReadOnlyUserHive() { sqlite3_vfs_unregister(&shim_); }
  // Not copyable, since the shim is registered by its address.
  ReadOnlyUserHive(const ReadOnlyUserHive&) = delete;
  ReadOnlyUserHive& operator=(const ReadOnlyUserHive&) = delete;

private:
  static inline sqlite3_vfs* base_ = nullptr;
  sqlite3_vfs shim_{};
};

TEST(Keys, HiveThatMayNotBeWrittenReportsWhy) {
  // The hive is written and closed and its bytes saved, so the test can show that the refused open
  // changes nothing on disk.
  closeHives();
  {
    Key k = mustCreate("Software\\Kept");
    ASSERT_EQ(k.setDword("v", 7), kErrorSuccess);
  }
  closeHives();
  const std::string before = [] {
    std::ifstream in(base::lastingDir() / "user.hive", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }();
  {
    ReadOnlyUserHive readOnly;
    testing::internal::CaptureStderr();
    Key k;
    // The file now opens read-only. The open must fail with kErrorRegistryIoFailed, and stderr
    // must name the hive, the file and the read-only cause.
    const Status s = openKey(Hive::CurrentUser, "Software\\Kept", Access::Read, k);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s, kErrorRegistryIoFailed);
    EXPECT_NE(err.find("HKEY_CURRENT_USER"), std::string::npos) << err;
    EXPECT_NE(err.find("user.hive"), std::string::npos) << err;
    EXPECT_EQ(err.find("not an error"), std::string::npos) << err;
    EXPECT_NE(err.find("readonly"), std::string::npos) << err;
    // Closed while the shim is still registered, so the next open goes through the default layer
    // again.
    closeHives();
  }
  std::ifstream in(base::lastingDir() / "user.hive", std::ios::binary);
  // The file is unchanged byte for byte, and opened normally it still gives v = 7.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), before);
  Key k;
  ASSERT_EQ(openKey(Hive::CurrentUser, "Software\\Kept", Access::Read, k), kErrorSuccess);
  std::uint32_t dw = 0;
  EXPECT_EQ(k.readDword("v", dw), kErrorSuccess);
  EXPECT_EQ(dw, 7u);
}

} // namespace
} // namespace quenbar::keys
