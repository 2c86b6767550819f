// The PC folder tree's contents and its disk operations, on a real folder under the test's root.
#include "player/core/folder_tree_model.h"

#include "platform/base/run_unprivileged.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace quenbar::player {
namespace {

namespace fs = std::filesystem;

// The five display names in the order A, B, C, S and recording; the scan hides a directory with
// any of these names at every depth, so the tests create folders named like them to check that.
const FolderDisplayNames kNames = {"ﾌｫﾙﾀﾞA", "ﾌｫﾙﾀﾞB", "ﾌｫﾙﾀﾞC", "ｽｹｼﾞｭｰﾙ", "ﾚｺｰﾃﾞｨﾝｸﾞ"};

// Each test gets its own directory, named after the test, under QUENBAR_ROOT or the system temp
// directory, with the download root `dl` holding the five fixed directories.
class FolderTreeTest : public ::testing::Test {
protected:
  void SetUp() override {
    const char* root = std::getenv("QUENBAR_ROOT");
    base = (root ? fs::path(root) : fs::temp_directory_path()) / "folder_tree" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Clears what an earlier run of the same test left, so the counts of scanned folders start
    // from the fixed directories alone.
    fs::remove_all(base);
    dl = base / "dl";
    for (const char* d : {"FolderA", "FolderB", "FolderC", "Schedule", "Recording"}) fs::create_directories(dl / d);
  }
  void TearDown() override {
    std::error_code ec;
    // Gives the owner full rights on `base` before removing it; the error_code overloads keep a
    // failing cleanup from throwing out of TearDown.
    fs::permissions(base, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(base, ec);
  }
  static void touch(const fs::path& p, const std::string& content = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << content;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Finds a child by its directory name (not by a display text); null when there is none, which
  // the callers check with ASSERT_NE before dereferencing.
  static const FolderNode* child(const FolderNode& n, const std::string& name) {
    for (const auto& c : n.children)
      if (c.name == name) return &c;
    return nullptr;
  }
  fs::path base, dl;
};

TEST_F(FolderTreeTest, ScanShowsFixedFoldersDateFoldersAndUserFoldersWithTheirRealDirectories) {
  fs::create_directories(dl / "Schedule" / "20240101");
  fs::create_directories(dl / "Schedule" / "20231231");
  fs::create_directories(dl / "Schedule" / "2024010x"); // a letter
  fs::create_directories(dl / "Schedule" / "2024011");  // seven digits
  fs::create_directories(dl / "FolderA" / "ﾌｫﾙﾀﾞB");    // named like B's display name
  fs::create_directories(dl / "FolderA" / "work" / "deep");
  fs::create_directories(dl / "Mine");
  fs::create_directories(dl / "音声ﾌｫﾙﾀﾞ"); // named like the root's label: an ordinary user folder
  fs::create_directories(base / "elsewhere" / "inner");
  // The link points outside the download root at a directory that has a sub-directory, so
  // following it would give B a child.
  fs::create_directory_symlink(base / "elsewhere", dl / "FolderB" / "link");

  FolderNode root = scanFolderTree(dl, kNames);
  EXPECT_EQ(root.kind, FolderNodeKind::Root);
  ASSERT_EQ(root.children.size(), 2u);
  const FolderNode& tray = root.children[0];
  EXPECT_EQ(tray.kind, FolderNodeKind::Tray);
  EXPECT_EQ(root.children[1].kind, FolderNodeKind::Recording);
  EXPECT_EQ(root.children[1].dir, dl / "Recording");

  // The tray holds A, B, C and S first, in that order, then the user folders; "Recording" is found
  // in the download root but is not listed as a user folder because the root shows it apart.
  ASSERT_GE(tray.children.size(), 4u);
  EXPECT_EQ(tray.children[0].kind, FolderNodeKind::FolderA);
  EXPECT_EQ(tray.children[1].kind, FolderNodeKind::FolderB);
  EXPECT_EQ(tray.children[2].kind, FolderNodeKind::FolderC);
  EXPECT_EQ(tray.children[3].kind, FolderNodeKind::Schedule);
  // The fixed directories are not listed again as user folders; the other two are.
  ASSERT_EQ(tray.children.size(), 6u);
  const FolderNode* mine = child(tray, "Mine");
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->dir, dl / "Mine");
  const FolderNode* rootLike = child(tray, "音声ﾌｫﾙﾀﾞ");
  ASSERT_NE(rootLike, nullptr);
  EXPECT_EQ(rootLike->kind, FolderNodeKind::User);
  EXPECT_EQ(rootLike->dir, dl / "音声ﾌｫﾙﾀﾞ");

  // Of the four directories in Schedule only the two with exactly 8 digits are date folders; they
  // come sorted, so 20231231 precedes 20240101.
  const FolderNode& schedule = tray.children[3];
  ASSERT_EQ(schedule.children.size(), 2u);
  EXPECT_EQ(schedule.children[0].name, "20231231");
  EXPECT_EQ(schedule.children[1].name, "20240101");
  EXPECT_EQ(schedule.children[1].kind, FolderNodeKind::Date);

  const FolderNode& a = tray.children[0];
  ASSERT_EQ(a.children.size(), 1u); // the display-name folder is hidden
  EXPECT_EQ(a.children[0].name, "work");
  ASSERT_EQ(a.children[0].children.size(), 1u);
  EXPECT_EQ(a.children[0].children[0].dir, dl / "FolderA" / "work" / "deep");
  EXPECT_TRUE(tray.children[1].children.empty()) << "a symbolic link is not shown as a folder";
}

// A name is bytes here: a directory spelled like a fixed one in another case, or with bytes that
// are no valid UTF-8, is a user folder of its own with its own directory.
TEST_F(FolderTreeTest, FoldersDifferingOnlyInCaseOrInBytesAreFoldersOfTheirOwn) {
  // Three names differ from fixed directories only in case; the last two differ only in bytes: a
  // lone Latin-1 byte against the UTF-8 encoding of the replacement character. 4 fixed folders
  // plus these 5 give 9.
  const std::vector<std::string> names = {"foldera", "SCHEDULE", "recording", "caf\xe9", "caf\xef\xbf\xbd"};
  for (const auto& n : names) fs::create_directories(dl / n);
  const FolderNode tray = scanFolderTree(dl, kNames).children[0];
  ASSERT_EQ(tray.children.size(), 4u + names.size());
  for (const auto& n : names) {
    SCOPED_TRACE(n);
    const FolderNode* node = child(tray, n);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->kind, FolderNodeKind::User);
    // Compares the native strings so the exact bytes of each directory are checked, not a
    // converted form.
    EXPECT_EQ(node->dir.native(), (dl / n).native());
  }
  // The real "FolderA" still maps to A although "foldera" sits next to it.
  EXPECT_EQ(tray.children[0].dir, dl / "FolderA");
}

// Rows cover a trailing separator, lexical "." and "..", a case difference, a non-UTF-8 byte
// against its replacement character, identical non-UTF-8 bytes and the file system root.
TEST(FolderPaths, TheSameFolderIsTheSameBytes) {
  struct Row {
    const char *a, *b;
    bool same;
  } rows[] = {
      {"/dl/Work", "/dl/Work", true},
      {"/dl/Work/", "/dl/Work", true},
      {"/dl/x/../Work/.", "/dl/Work", true},
      {"/dl/Work", "/dl/work", false},
      {"/dl/caf\xe9", "/dl/caf\xef\xbf\xbd", false},
      {"/dl/\x83\x81", "/dl/\x83\x81", true},
      {"/", "/", true},
  };
  for (const Row& r : rows) EXPECT_EQ(sameFolderPath(r.a, r.b), r.same) << r.a << " / " << r.b;
}

// One row per kind: the three command rules, the label edit, the folder code for a non-empty path
// and the expected icon resource number. Schedule cannot get new folders, a date folder can be
// renamed and deleted but not edited in place, and Recording gets code 10 like any other folder.
TEST(FolderTreeRules, EnablingCodesAndIcons) {
  using K = FolderNodeKind;
  struct Row {
    K kind;
    bool create, rename, remove, edit;
    int code, icon;
  } rows[] = {
      {K::Root, false, false, false, false, 0, 164},    {K::Tray, true, false, false, false, 0, 167},
      {K::FolderA, true, true, false, true, 1, 163},    {K::FolderB, true, true, false, true, 2, 168},
      {K::FolderC, true, true, false, true, 3, 170},    {K::Schedule, false, true, false, true, 4, 1192},
      {K::Recording, true, true, false, true, 10, 166}, {K::Date, false, true, true, false, 10, 1193},
      {K::User, true, true, true, true, 10, 1187},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.kind));
    EXPECT_EQ(CanCreateFolder(r.kind), r.create);
    EXPECT_EQ(CanRenameItem(r.kind), r.rename);
    EXPECT_EQ(CanDeleteItem(r.kind), r.remove);
    EXPECT_EQ(canEditLabel(r.kind), r.edit);
    EXPECT_EQ(folderCode(r.kind, "/dl/x"), r.code);
    EXPECT_EQ(folderNodeIcon(r.kind), r.icon);
  }
  // An empty path gives 255 whatever the kind.
  EXPECT_EQ(folderCode(K::User, ""), 255);
}

// The changeable rows check both ends of the clock range (19700101 and 20380119 are outside,
// 19700102 and 20380118 inside), a month 13, February 30 and February 29 in a leap and a common
// year.
TEST(FolderTreeRules, DateFolderNamesAndTheirDates) {
  EXPECT_TRUE(isDateFolderName("20240101"));
  EXPECT_FALSE(isDateFolderName("2024010"));
  EXPECT_FALSE(isDateFolderName("2024010x"));
  EXPECT_FALSE(isDateFolderName("202401011"));
  struct Row {
    const char* name;
    bool changeable;
  } rows[] = {{"19700101", false}, {"19700102", true},  {"19691231", false}, {"20380118", true}, {"20380119", false},
              {"20391231", false}, {"20241399", false}, {"20240230", false}, {"20240229", true}, {"20230229", false}};
  for (const auto& r : rows) EXPECT_EQ(dateOfFolderName(r.name).has_value(), r.changeable) << r.name;
  EXPECT_EQ(dateFolderName({2024, 3, 5}), "20240305");
  // A name that is no real date is shown as the next real one.
  EXPECT_EQ(nextCalendarDate(rawDateOfName("20230230")), (FolderDate{2023, 3, 1}));
  // Day 32 runs past 31, so the month becomes 13, which runs past 12 into 2025-01-01.
  EXPECT_EQ(nextCalendarDate(rawDateOfName("20241232")), (FolderDate{2025, 1, 1}));
  // Day 32 runs into month 13, which pushes the year to 2039; past 2038 it goes back to 1970,
  // giving 1970-01-01.
  EXPECT_EQ(nextCalendarDate(rawDateOfName("20381232")), (FolderDate{1970, 1, 1}));
  EXPECT_EQ(nextCalendarDate(rawDateOfName("20240000")), (FolderDate{2024, 1, 1}));
}

// The texts run from the item upward, so the caption reverses them and joins them with backslashes
// after the stopping parent's label: the tray's label when `underTray` is true, the root's
// otherwise.
TEST(FolderTreeRules, CaptionRunsFromTheStoppingParentDown) {
  EXPECT_EQ(folderCaption({"deep", "work", "ﾌｫﾙﾀﾞA"}, true, "音声ﾌｫﾙﾀﾞ", "転送ﾌｧｲﾙﾄﾚｲ"),
            "転送ﾌｧｲﾙﾄﾚｲ\\ﾌｫﾙﾀﾞA\\work\\deep");
  EXPECT_EQ(folderCaption({"take"}, false, "音声ﾌｫﾙﾀﾞ", "転送ﾌｧｲﾙﾄﾚｲ"), "音声ﾌｫﾙﾀﾞ\\take");
}

// User folders are listed as the file list orders names (ASCII letters without case, then bytes),
// whatever order the file system hands them out in; a name's bytes stay its directory's.
TEST_F(FolderTreeTest, UserFoldersAreListedByNameAsTheFileListSortsNames) {
  // Expected order: "Cafe" before "caf\xe9" since 'e' (0x65) is below 0xe9; memo1, memo10, Memo4,
  // memo8 as letters without case and digits as bytes, not as numbers; "Work" before "work" as
  // bytes once case is ignored; the UTF-8 name last because its first byte is above every ASCII
  // letter.
  const std::vector<std::string> created = {"memo8",  "memo1",   "Memo4", "work", "\xe3\x81\x82",
                                            "memo10", "caf\xe9", "Work",  "Cafe"};
  const std::vector<std::string> listed = {"Cafe",  "caf\xe9", "memo1", "memo10",      "Memo4",
                                           "memo8", "Work",    "work",  "\xe3\x81\x82"};
  for (const auto& name : created) {
    fs::create_directories(dl / name);
    // The same names inside a nested folder check that the order holds below the tray as well.
    fs::create_directories(dl / "FolderB" / "inner" / name);
  }

  FolderNode root = scanFolderTree(dl, kNames);
  const FolderNode& tray = root.children[0];
  ASSERT_EQ(tray.children.size(), 4 + listed.size());
  const FolderNode* inner = child(tray.children[1], "inner");
  ASSERT_NE(inner, nullptr);
  ASSERT_EQ(inner->children.size(), listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tray.children[4 + i].name, listed[i]);
    EXPECT_EQ(tray.children[4 + i].dir, dl / listed[i]);
    EXPECT_EQ(inner->children[i].name, listed[i]);
    EXPECT_EQ(inner->children[i].dir, dl / "FolderB" / "inner" / listed[i]);
  }
}

// The folder holds a directory link and a file link, both pointing outside the download root; the
// delete must remove the links and leave their targets' contents untouched.
TEST_F(FolderTreeTest, DeleteRemovesOnlyWhatLiesStrictlyInsideTheRootAndNeverFollowsLinks) {
  touch(dl / "Mine" / "a.wav");
  touch(dl / "Mine" / "sub" / "b.wav");
  touch(base / "outside" / "keep.wav", "keep");
  fs::create_directory_symlink(base / "outside", dl / "Mine" / "sub" / "to-outside");
  std::ofstream(base / "outside-file") << "keep";
  fs::create_symlink(base / "outside-file", dl / "Mine" / "file-link");

  std::vector<fs::path> removed;
  // True because everything below could be removed; `removed` lists the sub-directory "sub".
  EXPECT_TRUE(DeleteFolderTree(dl, dl / "Mine", &removed));
  EXPECT_FALSE(fs::exists(dl / "Mine"));
  EXPECT_EQ(read(base / "outside" / "keep.wav"), "keep");
  EXPECT_EQ(read(base / "outside-file"), "keep");
  EXPECT_NE(std::find(removed.begin(), removed.end(), dl / "Mine" / "sub"), removed.end());

  // The root itself, its parent and folders outside are refused, however the path is written.
  touch(dl / "FolderA" / "r.wav");
  // Each path resolves to the download root itself, its parent, a folder outside it, or "/"; each
  // is refused and nothing below the root is touched.
  for (const fs::path& p : {dl, dl / "", dl / ".", dl / "FolderA" / "..", base, base / "outside", fs::path("/")}) {
    EXPECT_FALSE(DeleteFolderTree(dl, p)) << p;
  }
  EXPECT_TRUE(fs::exists(dl / "FolderA" / "r.wav"));
  EXPECT_TRUE(fs::exists(base / "outside" / "keep.wav"));

  // A link standing where the folder is goes as a link.
  fs::create_directory_symlink(base / "outside", dl / "linked");
  EXPECT_TRUE(DeleteFolderTree(dl, dl / "linked"));
  // symlink_status looks at the link itself, so this checks that the link is gone while the
  // target's file below is still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dl / "linked")));
  EXPECT_TRUE(fs::exists(base / "outside" / "keep.wav"));
}

TEST_F(FolderTreeTest, DeleteThatFailsPartWayKeepsTheFolderAndReportsFailure) {
  touch(dl / "Mine" / "locked" / "x.wav");
  touch(dl / "Mine" / "free.wav");
  // With only read and execute rights on "locked", its entries cannot be removed, so the delete
  // must fail part way.
  fs::permissions(dl / "Mine" / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  // As an unprivileged user: root's deletes pass over the folder's permission bits.
  EXPECT_EQ(quenbar::base::runUnprivileged(base, [&] { return DeleteFolderTree(dl, dl / "Mine") ? 1 : 0; }), 0);
  EXPECT_TRUE(fs::exists(dl / "Mine" / "locked" / "x.wav"));
  // TearDown restores rights only on `base`, so this folder's write right is given back here for
  // the cleanup to remove it.
  fs::permissions(dl / "Mine" / "locked", fs::perms::owner_all);
}

// renameNoReplace returns an error_code: EXPECT_TRUE means an error was reported and nothing
// moved, EXPECT_FALSE means the rename went through.
TEST_F(FolderTreeTest, RenameNeverReplaces) {
  touch(dl / "a.wav", "a");
  touch(dl / "b.wav", "b");
  EXPECT_TRUE(renameNoReplace(dl / "a.wav", dl / "b.wav"));
  EXPECT_EQ(read(dl / "a.wav"), "a");
  EXPECT_EQ(read(dl / "b.wav"), "b");
  fs::create_directories(dl / "empty");
  fs::create_directories(dl / "other");
  EXPECT_TRUE(renameNoReplace(dl / "other", dl / "empty")) << "an empty directory is not replaced either";
  EXPECT_FALSE(renameNoReplace(dl / "a.wav", dl / "c.wav"));
  EXPECT_EQ(read(dl / "c.wav"), "a");
}

// Rows: no clash keeps the name; a clash with no numbered names gives 1; otherwise the highest
// number among base_N names (up to 3 digits) plus one, so 7 and 12 give 13 and "rec_1234" does not
// count. "rec_1.wav" is cut to "rec", so "rec_5.wav" gives 6; "REC.WAV" is another name.
TEST(FolderTreeRules, NextSuffixNumber) {
  struct Row {
    const char* file;
    std::vector<std::string> present;
    int number;
    const char* name;
  } rows[] = {
      {"rec.wav", {}, 0, "rec.wav"},
      {"rec.wav", {"other.wav"}, 0, "rec.wav"},
      {"rec.wav", {"rec.wav"}, 1, "rec_1.wav"},
      {"rec.wav", {"REC.WAV"}, 0, "rec.wav"}, // names are exact on this system
      {"rec.wav", {"rec.wav", "rec_1.wav"}, 2, "rec_2.wav"},
      {"rec.wav", {"rec.wav", "rec_7.wav", "rec_12.wav"}, 13, "rec_13.wav"},
      {"rec.wav", {"rec_1234.wav"}, 0, "rec.wav"}, // more than 3 digits
      {"rec_1.wav", {"rec_1.wav"}, 2, "rec_2.wav"},
      {"rec_1.wav", {"rec_5.wav"}, 6, "rec_6.wav"},
      {"rec_ab.wav", {"rec_ab.wav"}, 1, "rec_ab_1.wav"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.file);
    int n = NextSuffixNumber(r.file, r.present);
    EXPECT_EQ(n, r.number);
    EXPECT_EQ(suffixedWavName(r.file, n), r.name);
  }
}

// Old holds rec.wav and take.wav, new holds rec.wav and rec_2.wav: rec.wav clashes and the highest
// number present is 2, so it arrives as rec_3.wav; old is removed once empty; no system error text
// is shown.
TEST_F(FolderTreeTest, MergeMovesRecordingsWithFreeNamesAndKeepsOtherFiles) {
  fs::path s = dl / "Schedule";
  touch(s / "20240101" / "rec.wav", "old rec");
  touch(s / "20240101" / "take.wav", "old take");
  touch(s / "20240102" / "rec.wav", "new rec");
  touch(s / "20240102" / "rec_2.wav", "new rec 2");
  std::string shown;
  DateChangeHooks hooks{nullptr, [&](const std::string& t) { shown = t; }};
  EXPECT_EQ(MergeDateFolder(s, "20240101", "20240102", hooks), DateChangeResult::Done);
  EXPECT_FALSE(fs::exists(s / "20240101"));
  EXPECT_EQ(read(s / "20240102" / "rec.wav"), "new rec");
  EXPECT_EQ(read(s / "20240102" / "rec_2.wav"), "new rec 2");
  EXPECT_EQ(read(s / "20240102" / "rec_3.wav"), "old rec");
  // take.wav did not clash but the folder already held recordings: it keeps its name unless taken.
  EXPECT_EQ(read(s / "20240102" / "take.wav"), "old take");
  EXPECT_TRUE(shown.empty());

  // A folder holding more than recordings is merged but stays with what is left.
  touch(s / "20240103" / "a.wav", "a");
  touch(s / "20240103" / "notes.txt", "n");
  // notes.txt is no WAV file, so it stays, the old folder cannot be removed and the result is
  // Failed even though a.wav was moved.
  EXPECT_EQ(MergeDateFolder(s, "20240103", "20240102", hooks), DateChangeResult::Failed);
  EXPECT_EQ(read(s / "20240102" / "a.wav"), "a");
  EXPECT_EQ(read(s / "20240103" / "notes.txt"), "n");

  // A missing old folder gives OldMissing and passes a text to showSystemError.
  EXPECT_EQ(MergeDateFolder(s, "20249999", "20240102", hooks), DateChangeResult::OldMissing);
  EXPECT_FALSE(shown.empty());
  // 20240102 exists but 20241111 does not, so the target is reported missing.
  EXPECT_EQ(MergeDateFolder(s, "20240102", "20241111", hooks), DateChangeResult::NewMissing);
}

TEST_F(FolderTreeTest, MergeNumbersFromOneWhenNamesClash) {
  fs::path s = dl / "Schedule";
  touch(s / "20240101" / "rec.wav", "old");
  touch(s / "20240105" / "rec.wav", "new");
  // The hooks are empty here; the merge completes without a retry.
  EXPECT_EQ(MergeDateFolder(s, "20240101", "20240105", {}), DateChangeResult::Done);
  EXPECT_EQ(read(s / "20240105" / "rec_1.wav"), "old");
  EXPECT_EQ(read(s / "20240105" / "rec.wav"), "new");

  // The numbering can name a file that exists ("rec_ab" next to "rec_ab_1" gives "rec_2"): the
  // next free number is taken instead.
  touch(s / "20240106" / "rec_ab.wav", "moved");
  touch(s / "20240107" / "rec_ab.wav", "x");
  touch(s / "20240107" / "rec_ab_1.wav", "y");
  touch(s / "20240107" / "rec_2.wav", "z");
  EXPECT_EQ(MergeDateFolder(s, "20240106", "20240107", {}), DateChangeResult::Done);
  EXPECT_EQ(read(s / "20240107" / "rec_2.wav"), "z");
  EXPECT_EQ(read(s / "20240107" / "rec_3.wav"), "moved");
}

TEST_F(FolderTreeTest, DateRenameRefusesAnExistingFolderAndRetriesOnceAfterReleasingPlayback) {
  fs::path s = dl / "Schedule";
  touch(s / "20240101" / "a.wav", "a");
  touch(s / "20240102" / "b.wav", "b");
  int released = 0;
  DateChangeHooks hooks{[&] { ++released; }, nullptr};
  // The target folder exists, so the rename fails, is retried once after releasePlayback (counted
  // as 1), and both folders keep their files.
  EXPECT_EQ(RenameDateFolder(s, "20240101", "20240102", hooks), DateChangeResult::Failed);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(read(s / "20240101" / "a.wav"), "a");
  EXPECT_EQ(read(s / "20240102" / "b.wav"), "b");
  EXPECT_EQ(RenameDateFolder(s, "20240101", "20240201", hooks), DateChangeResult::Done);
  EXPECT_EQ(read(s / "20240201" / "a.wav"), "a");
  EXPECT_EQ(RenameDateFolder(s, "20240101", "20240301", hooks), DateChangeResult::OldMissing);
  // A name with separators is reported as Failed, not as OldMissing.
  EXPECT_EQ(RenameDateFolder(s, "../../x", "20240301", hooks), DateChangeResult::Failed);
}

// Rows: the model label before "\" matches without case; DSS_FLDA copies only onto A and moves
// with Ctrl; DSS_FLDS copies onto Schedule through the other model; files need ".wav" in any case,
// and one WAV file among others is enough; an unknown model gives None.
TEST(FolderTreeDrops, DragOverEffects) {
  using K = FolderNodeKind;
  const std::string wav = "BK-500", dss = "KQ-70";
  struct Row {
    K target;
    std::vector<std::string> paths;
    bool ctrl;
    DropEffect effect;
  } rows[] = {
      {K::FolderA, {"KQ-70\\DSS_FLDA"}, false, DropEffect::Copy},
      {K::FolderA, {"kq-70\\DSS_FLDA"}, true, DropEffect::Move},
      {K::FolderB, {"KQ-70\\DSS_FLDA"}, false, DropEffect::None},
      {K::Schedule, {"BK-500\\DSS_FLDS"}, false, DropEffect::Copy},
      {K::User, {"KQ-70\\DSS_FLDA"}, false, DropEffect::None},
      {K::Root, {"/x/a.wav"}, false, DropEffect::None},
      {K::Tray, {"/x/a.wav"}, false, DropEffect::None},
      {K::FolderB, {"/x/a.WAV"}, false, DropEffect::Move},
      {K::User, {"/x/a.wav"}, true, DropEffect::Copy},
      {K::User, {"/x/a.txt"}, false, DropEffect::None},
      {K::User, {"/x/a.txt", "/x/b.wav"}, false, DropEffect::Move},
      {K::FolderA, {"OTHER\\DSS_FLDA"}, false, DropEffect::None},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.paths[0]);
    EXPECT_EQ(dragOverEffect(r.target, r.paths, wav, dss, r.ctrl), r.effect);
  }
}

TEST(FolderTreeDrops, SourcesByPathComponents) {
  const fs::path root = "/home/u/dl", rec = "/home/u/rec";
  // Paths inside the download root or the recording folder both count as the player's own folders.
  EXPECT_EQ(classifyDrop("/home/u/dl/FolderA/a.wav", root, rec, "BK-500", "KQ-70"), DropSource::InsideFolders);
  EXPECT_EQ(classifyDrop("/home/u/rec/a.wav", root, rec, "BK-500", "KQ-70"), DropSource::InsideFolders);
  // "/home/u/dl2" starts with the text of "/home/u/dl" but is another component, so the file
  // counts as outside.
  EXPECT_EQ(classifyDrop("/home/u/dl2/a.wav", root, rec, "BK-500", "KQ-70"), DropSource::OutsideFiles);
  EXPECT_EQ(classifyDrop("KQ-70\\DSS_FLDA", root, rec, "BK-500", "KQ-70"), DropSource::RecorderFolder);
  EXPECT_EQ(classifyDrop("", root, rec, "BK-500", "KQ-70"), DropSource::None);
  EXPECT_TRUE(isStrictlyInside("/home/u/dl", "/home/u/dl/x"));
  EXPECT_FALSE(isStrictlyInside("/home/u/dl", "/home/u/dl2/x"));
  // "x/../.." resolves to "/home/u", which is not inside the root.
  EXPECT_FALSE(isStrictlyInside("/home/u/dl", "/home/u/dl/x/../.."));
}

} // namespace
} // namespace quenbar::player
