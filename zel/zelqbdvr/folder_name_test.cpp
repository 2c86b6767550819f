// The folder-name file against a drive letter mapped to a temporary folder.
#include "zel/zelqbdvr/folder_name.h"

#include "zel/zelqbdvr/device_test_support.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/os/drives.h"
#include "zel/zelapi/zel_mci.h"

namespace quenbar::zel {
namespace {

namespace fs = std::filesystem;

using testing::kDriveE;

// Each test gets its own temporary folder under QUENBAR_ROOT, mapped as drive E. QUENBAR_ROOT must
// be set for the path to be built.
class FolderNameTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string folder = (fs::path(std::getenv("QUENBAR_ROOT")) / "volume-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    root_ = folder;
    os::setDriveOverride('E', root_);
  }
  void TearDown() override {
    // The drive mapping is dropped before the folder it points at is removed.
    os::clearDriveOverrides();
    fs::remove_all(root_);
  }

  fs::path file() const { return root_ / "DSS_FLDA" / "FLD_NAME.DAT"; }

  // Creates DSS_FLDA first, so a test that calls this always has the folder.
  void writeFile(const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(root_ / "DSS_FLDA");
    std::ofstream out(file(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  std::vector<std::uint8_t> readFile() const {
    std::ifstream in(file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Byte i holds i, so folder n's record starts with the value (n-1)*16. For folder 7 that is 96,
  // which ReadsTheFolderRecordsFirstTwelveBytes checks as 96+i.
  static std::vector<std::uint8_t> numbered(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
  }

  // Counts every entry, hidden files and folders included, so a temporary copy left behind shows
  // up.
  std::size_t filesInFolder() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(root_ / "DSS_FLDA"), fs::directory_iterator()));
  }

  fs::path root_;
  DriverContext ctx_{DriverServices{}};
};

TEST_F(FolderNameTest, RefusesBadArgumentsOnBothCommands) {
  writeFile(numbered(112));
  char buffer[12];
  struct Case {
    DeviceHandle handle;
    std::uint32_t folder;
    bool withBuffer;
  };
  // 0x101 has a valid low byte, but the record offset would come from all of it.
  for (const Case c : {Case{kDriveE, 0, true}, Case{kDriveE, 8, true}, Case{kDriveE, 0x101, true}, Case{0, 1, true},
                       Case{kDriveE, 1, false}}) {
    SCOPED_TRACE(c.folder);
    // Folders 0 and 8 fall outside 1..7, handle 0 fails the handle check, and the last case has no
    // buffer; both commands refuse each case.
    EXPECT_EQ(readFolderName(ctx_, c.handle, c.withBuffer ? buffer : nullptr, c.folder), MCIERR_FOLDER_INVALID_PARAM);
    EXPECT_EQ(writeFolderName(ctx_, c.handle, c.withBuffer ? "X" : nullptr, c.folder), MCIERR_FOLDER_INVALID_PARAM);
  }
  // A refused write leaves the file byte for byte as it was.
  EXPECT_EQ(readFile(), numbered(112));
}

TEST_F(FolderNameTest, ReadsTheFolderRecordsFirstTwelveBytes) {
  writeFile(numbered(112));
  // The 13th byte is a 0xEE sentinel, so a written terminator would show there.
  char buffer[13];
  std::memset(buffer, 0xEE, sizeof buffer);
  ASSERT_EQ(readFolderName(ctx_, kDriveE, buffer, 7), 0u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(buffer[i], static_cast<char>(96 + i));
  EXPECT_EQ(buffer[12], static_cast<char>(0xEE)) << "no terminator is added";
}

// A 20-byte file: folder 2 starts at 16, so only bytes 16..19 exist and the other 8 read as 0.
// Folder 5 starts at 64, wholly past the end, so all 12 bytes read as 0, not as the old 0xEE.
TEST_F(FolderNameTest, ShortFileReadsMissingBytesAsZero) {
  writeFile(numbered(20));
  char buffer[12];
  std::memset(buffer, 0xEE, sizeof buffer);
  ASSERT_EQ(readFolderName(ctx_, kDriveE, buffer, 2), 0u);
  const char expected[12] = {16, 17, 18, 19};
  EXPECT_EQ(0, std::memcmp(buffer, expected, sizeof expected));
  std::memset(buffer, 0xEE, sizeof buffer);
  ASSERT_EQ(readFolderName(ctx_, kDriveE, buffer, 5), 0u);
  const char zeros[12] = {};
  EXPECT_EQ(0, std::memcmp(buffer, zeros, sizeof zeros));
}

TEST_F(FolderNameTest, WritesTheRecordAndKeepsTheOthers) {
  writeFile(numbered(112));
  // "ABC" fills bytes 16..18, and the other 13 bytes of the 16-byte record become zero.
  ASSERT_EQ(writeFolderName(ctx_, kDriveE, "ABC", 2), 0u);
  auto expected = numbered(112);
  const std::uint8_t record[16] = {0x41, 0x42, 0x43};
  std::copy(std::begin(record), std::end(record), expected.begin() + 16);
  EXPECT_EQ(readFile(), expected);

  // Only the first 12 of the 15 letters are kept and no NUL fits; bytes 108..111, the rest of the
  // record, are zero.
  ASSERT_EQ(writeFolderName(ctx_, kDriveE, "ABCDEFGHIJKLMNO", 7), 0u);
  const auto bytes = readFile();
  ASSERT_EQ(bytes.size(), 112u);
  EXPECT_EQ(std::string(bytes.begin() + 96, bytes.begin() + 108), "ABCDEFGHIJKL");
  for (int i = 108; i < 112; ++i) EXPECT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(filesInFolder(), 1u) << "no temporary file is left beside it";

  char buffer[12];
  ASSERT_EQ(readFolderName(ctx_, kDriveE, buffer, 7), 0u);
  EXPECT_EQ(std::string(buffer, buffer + 12), "ABCDEFGHIJKL");
}

TEST_F(FolderNameTest, WriteBeyondAShortFilePadsWithZeros) {
  writeFile(numbered(20));
  // Folder 3's record is bytes 32..47. Writing it past the 20 copied bytes grows the file to 48,
  // and the gap 20..31 reads as zero.
  ASSERT_EQ(writeFolderName(ctx_, kDriveE, "Z", 3), 0u);
  auto expected = numbered(20);
  expected.resize(48, 0);
  expected[32] = 'Z';
  EXPECT_EQ(readFile(), expected);
}

TEST_F(FolderNameTest, MissingFileFolderOrDriveAreTold) {
  char buffer[12];
  // Without DSS_FLDA both commands report a missing path.
  EXPECT_EQ(readFolderName(ctx_, kDriveE, buffer, 1), MCIERR_FOLDER_PATH_NOT_FOUND);
  EXPECT_EQ(writeFolderName(ctx_, kDriveE, "A", 1), MCIERR_FOLDER_PATH_NOT_FOUND);

  fs::create_directories(root_ / "DSS_FLDA");
  // With the folder present but no file, the folder's existence turns the same missing-entry error
  // into file-not-found.
  EXPECT_EQ(readFolderName(ctx_, kDriveE, buffer, 1), MCIERR_FOLDER_FILE_NOT_FOUND);
  EXPECT_EQ(writeFolderName(ctx_, kDriveE, "A", 1), MCIERR_FOLDER_FILE_NOT_FOUND);
  EXPECT_FALSE(fs::exists(file())) << "the write never creates the file";
  EXPECT_EQ(filesInFolder(), 0u);

  // Drive F is no drive at all; a drive byte of 0 names no letter.
  EXPECT_EQ(readFolderName(ctx_, 6, buffer, 1), MCIERR_FOLDER_PATH_NOT_FOUND);
  // 0x100 has a low byte of 0, and only the low byte picks the drive.
  EXPECT_EQ(writeFolderName(ctx_, 0x100, "A", 1), MCIERR_FOLDER_PATH_NOT_FOUND);
}

TEST_F(FolderNameTest, DamagedFileGivesOtherError) {
  // The open of a folder succeeds, but it is no regular file, so both commands give the general
  // error.
  fs::create_directories(file()); // a folder where the file should be
  char buffer[12];
  EXPECT_EQ(readFolderName(ctx_, kDriveE, buffer, 1), MCIERR_FOLDER_OTHER_ERROR);
  EXPECT_EQ(writeFolderName(ctx_, kDriveE, "A", 1), MCIERR_FOLDER_OTHER_ERROR);
  EXPECT_TRUE(fs::is_directory(file()));
}

// A 40-byte limit stops the copy of the 112-byte file part-way. SIGXFSZ is ignored so the failing
// write returns an error instead of ending the test process.
TEST_F(FolderNameTest, FailedWriteLeavesTheOldFileIntact) {
  writeFile(numbered(112));
  // A file-size limit below the file's size makes the new copy fail part-way, as a full volume would.
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 40;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto result = writeFolderName(ctx_, kDriveE, "NEWNAME", 1);
  // Limits and handler are restored before any expectation reads the file.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);

  EXPECT_EQ(result, MCIERR_FOLDER_OTHER_ERROR);
  EXPECT_EQ(readFile(), numbered(112));
  EXPECT_EQ(filesInFolder(), 1u) << "the unfinished copy is removed";
}

// Only a regular file of the name is read or replaced: a link to a private file elsewhere is
// neither followed nor copied onto the volume, and a FIFO is not waited on.
TEST_F(FolderNameTest, ALinkOrAFifoInThePlaceOfTheFileIsNeitherFollowedNorWaitedOn) {
  fs::create_directories(root_ / "DSS_FLDA");
  // An owner-only file standing for private data outside the recorder's folder.
  const fs::path secret = root_ / "secret";
  {
    std::ofstream out(secret, std::ios::binary);
    out << "PRIVATE-CONTENTS-PRIVATE-CONTENTS";
  }
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  // O_NOFOLLOW makes opening the link fail, so both commands give the general error.
  fs::create_symlink(secret, file());
  char buffer[12] = {};
  EXPECT_EQ(readFolderName(ctx_, kDriveE, buffer, 1), MCIERR_FOLDER_OTHER_ERROR);
  EXPECT_EQ(std::string(buffer, 12), std::string(12, '\0')) << "nothing of the target was read";
  EXPECT_EQ(writeFolderName(ctx_, kDriveE, "A", 1), MCIERR_FOLDER_OTHER_ERROR);
  EXPECT_TRUE(fs::is_symlink(file())) << "the link was not replaced by a copy of its target";
  EXPECT_EQ(filesInFolder(), 1u);

  fs::remove(file());
  // The non-blocking open of a FIFO with no writer returns at once, and the regular-file check
  // then refuses it.
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  EXPECT_EQ(readFolderName(ctx_, kDriveE, buffer, 1), MCIERR_FOLDER_OTHER_ERROR);
  EXPECT_EQ(writeFolderName(ctx_, kDriveE, "A", 1), MCIERR_FOLDER_OTHER_ERROR);
  EXPECT_EQ(fs::status(file()).type(), fs::file_type::fifo);

  // The folder itself may not be a link either.
  fs::remove(file());
  writeFile(numbered(112));
  fs::rename(root_ / "DSS_FLDA", root_ / "outside");
  // The folder opened with O_NOFOLLOW refuses a link, so only a nonzero code is expected.
  fs::create_directory_symlink(root_ / "outside", root_ / "DSS_FLDA");
  EXPECT_NE(readFolderName(ctx_, kDriveE, buffer, 1), 0u);
  EXPECT_NE(writeFolderName(ctx_, kDriveE, "A", 1), 0u);
  // The real file behind the folder link must still hold its original bytes.
  std::ifstream in(root_ / "outside" / "FLD_NAME.DAT", std::ios::binary);
  EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            numbered(112));
}

// A writer killed between its copy and the rename leaves its copy behind; the next write removes
// such copies, and nothing else: a user's files beside the folder-name file stay, whatever their
// name.
TEST_F(FolderNameTest, TemporaryCopiesLeftBehindAreRemovedByTheNextWrite) {
  // leftOver names are the prefix plus exactly six letters or digits. The users' names have
  // another prefix, another base name, or a seven-character suffix, and a folder with a matching
  // name is not a regular file.
  writeFile(numbered(112));
  const fs::path folder = root_ / "DSS_FLDA";
  const char* leftOver[] = {".quenbar-tmp.FLD_NAME.DAT.a1B2c3", ".quenbar-tmp.FLD_NAME.DAT.Zz9Yy8"};
  const char* users[] = {"FLD_NAME.DAT.backup",
                         "FLD_NAME.DAT.old123",
                         "FLD_NAME.DAT.a1B2c3",
                         "FLD_NAME.DAT.keep",
                         ".quenbar-tmp.FLD_NAME.DAT.a1B2c3d",
                         "OTHER.DAT.a1B2c3"};
  for (const char* name : leftOver) std::ofstream(folder / name) << "x";
  for (const char* name : users) std::ofstream(folder / name) << "x";
  fs::create_directory(folder / ".quenbar-tmp.FLD_NAME.DAT.dir123");
  ASSERT_EQ(writeFolderName(ctx_, kDriveE, "ABC", 2), 0u);
  for (const char* name : leftOver) EXPECT_FALSE(fs::exists(folder / name)) << name;
  for (const char* name : users) EXPECT_TRUE(fs::exists(folder / name)) << name;
  EXPECT_TRUE(fs::exists(folder / ".quenbar-tmp.FLD_NAME.DAT.dir123"));
  // 1 + 6 + 1 = 8 entries.
  EXPECT_EQ(filesInFolder(), 8u) << "the file, the user's six and the folder; no copy of this write";
}

} // namespace
} // namespace quenbar::zel
