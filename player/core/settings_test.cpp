// The player's settings: defaults and limits on load, what is saved, the installation values and
// the first start's download folders.
#include "player/core/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "platform/base/state_root.h"
#include "platform/keys/key.h"
#include "platform/text/message_box.h"
#include "player/core/durable_folders.h"
#include "player/core/settings_profile.h"

namespace quenbar::player {

namespace {
namespace fs = std::filesystem;
using namespace quenbar;

// These are the sections the player uses; tests write and read them through the same profile calls
// as the code under test.
constexpr const char* kList = "Download\\ListViewSetting";
constexpr const char* kTree = "Download\\TreeViewSetting";
constexpr const char* kInstall = "Download\\InstallSetting";
constexpr const char* kAnother = "Download\\AnotherSetting";
// The screen LoadWindowSize cuts a loaded size against.
constexpr ScreenSize kScreen{1024, 768};

// Removes the player's whole user tree, so each case starts with no stored values and every load
// falls back to its defaults; a tree that is already missing is accepted.
void clearUserSettings() {
  keys::Key user;
  ASSERT_EQ(keys::createKey(keys::Hive::CurrentUser, "Software\\Quenbar", keys::Access::Write, user),
            keys::kErrorSuccess);
  keys::Status s = user.deleteTree("Vossdel");
  ASSERT_TRUE(s == keys::kErrorSuccess || s == keys::kErrorFileNotFound) << s;
}

// Writes one machine-wide value: a string when text is given, a DWORD otherwise. The machine hive
// is writable only around this write.
void writeMachine(const char* key, const char* value, const std::string* text, const std::uint32_t* number) {
  keys::setMachineWritable(true);
  keys::Key k;
  ASSERT_EQ(keys::createKey(keys::Hive::LocalMachine, key, keys::Access::Write, k), keys::kErrorSuccess);
  ASSERT_EQ(text ? k.setString(value, *text) : k.setDword(value, *number), keys::kErrorSuccess);
  keys::setMachineWritable(false);
}

TEST(PlayerSettings, EdgeCasesOfLoadAndSave) {
  // Each case first stores profile values, then runs load or save calls on a fresh PlayerSettings,
  // then checks the members and the stored profile.
  struct Case {
    const char* name;
    std::function<void()> store;
    std::function<void(PlayerSettings&)> run;
    std::function<void(const PlayerSettings&)> check;
  };
  const Case cases[] = {
      {"a width above 1000 loads as the column's default", [] { profile::writeInt(kList, "Column2Width", 1001); },
       [](PlayerSettings& s) { s.LoadListViewSettings(kList); },
       [](const PlayerSettings& s) { EXPECT_EQ(s.m_nColumnWidth[2], 110); }},
      {"1000 itself is kept", [] { profile::writeInt(kList, "Column4Width", 1000); },
       [](PlayerSettings& s) { s.LoadListViewSettings(kList); },
       [](const PlayerSettings& s) { EXPECT_EQ(s.m_nColumnWidth[4], 1000); }},
      {"a stored 0 loads as 0 and is saved back as 130", [] { profile::writeInt(kList, "Column2Width", 0); },
       [](PlayerSettings& s) {
         s.LoadListViewSettings(kList);
         EXPECT_EQ(s.m_nColumnWidth[2], 0);
         // The save replaces the 0 in the member too, which the check below sees.
         s.SaveListViewSettings(kList);
       },
       [](const PlayerSettings& s) {
         EXPECT_EQ(s.m_nColumnWidth[2], 130);
         EXPECT_EQ(profile::getInt(kList, "Column2Width", -1), 130);
       }},
      {"defaults of an empty list section", [] {}, [](PlayerSettings& s) { s.LoadListViewSettings(kList); },
       [](const PlayerSettings& s) {
         const int widths[5] = {130, 110, 110, 85, 85};
         // These defaults come from the player's string resources, so the texts here must match
         // the resource text exactly.
         const char* titles[5] = {"ﾌｧｲﾙ名", "録音開始時間", "転送日時", "録音時間", "音質"};
         for (int i = 0; i < 5; ++i) {
           EXPECT_EQ(s.m_nColumnWidth[i], widths[i]);
           EXPECT_EQ(s.m_strColumnName[i], titles[i]);
         }
         EXPECT_EQ(s.m_nSortColumn, 0);
       }},
      {"a stored VisibleCount of 3 has no effect",
       [] {
         // VisibleCount is written, but LoadListViewSettings still sets 5; SortColumn is read as
         // stored.
         profile::writeInt(kList, "VisibleCount", 3);
         profile::writeInt(kList, "SortColumn", 2);
       },
       [](PlayerSettings& s) {
         s.LoadListViewSettings(kList);
         // A negative width is saved as 130 like a zero one, and because this is column 4 it also
         // shows that all five widths are written.
         s.m_nColumnWidth[4] = -5;
         s.SaveListViewSettings(kList);
       },
       [](const PlayerSettings& s) {
         EXPECT_EQ(s.m_nVisibleCount, 5);
         EXPECT_EQ(s.m_nSortColumn, 2);
         EXPECT_EQ(profile::getInt(kList, "Column4Width", -1), 130); // all five columns saved
         EXPECT_EQ(profile::getInt(kList, "VisibleCount", -1), 5);
         EXPECT_EQ(profile::getString(kList, "Column4Name", ""), "音質");
       }},
      {"an empty FolderAName loads as the default name",
       [] {
         // An empty stored name and a missing one both give the resource name; only a non-empty
         // value is kept.
         profile::writeString(kTree, "FolderAName", "");
         profile::writeString(kTree, "FolderBName", "Office");
       },
       [](PlayerSettings& s) { s.LoadTreeViewSettings(kTree); },
       [](const PlayerSettings& s) {
         EXPECT_EQ(s.m_strFolderName[PlayerSettings::kFolderA], "A ﾌｫﾙﾀﾞｰ");
         EXPECT_EQ(s.m_strFolderName[PlayerSettings::kFolderB], "Office");
         EXPECT_EQ(s.m_strFolderName[PlayerSettings::kFolderC], "C ﾌｫﾙﾀﾞｰ");
         EXPECT_EQ(s.m_strFolderName[PlayerSettings::kFolderS], "ｽｹｼﾞｭｰﾙ");
         EXPECT_EQ(s.m_strFolderName[PlayerSettings::kFolderRecording], "ﾚｺｰﾃﾞｨﾝｸﾞ");
       }},
      {"tree names and paths are saved", [] {},
       [](PlayerSettings& s) {
         s.LoadTreeViewSettings(kTree);
         s.m_strFolderName[PlayerSettings::kFolderC] = "Memo";
         s.m_strFolderPath[PlayerSettings::kFolderS] = "/rec/Message/Schedule";
         // Only names are loaded, so the saved path is checked in the profile.
         s.SaveTreeViewSettings(kTree);
       },
       [](const PlayerSettings&) {
         EXPECT_EQ(profile::getString(kTree, "FolderCName", ""), "Memo");
         EXPECT_EQ(profile::getString(kTree, "FolderSPath", ""), "/rec/Message/Schedule");
         // The recording folder's name is saved under "Recording" with its resource default
         // unchanged.
         EXPECT_EQ(profile::getString(kTree, "Recording", ""), "ﾚｺｰﾃﾞｨﾝｸﾞ");
       }},
      {"a window wider than the screen becomes the screen less 1 by the screen less 26",
       [] {
         // A width of 1600 exceeds 1024, so both sides are cut: 1024 - 1 and 768 - 26.
         profile::writeInt(kAnother, "X_Width", 1600);
         profile::writeInt(kAnother, "Y_Width", 500);
       },
       [](PlayerSettings& s) { s.LoadWindowSize(kAnother, kScreen); },
       [](const PlayerSettings& s) {
         EXPECT_EQ(s.m_nWindowWidth, 1023);
         EXPECT_EQ(s.m_nWindowHeight, 742);
         EXPECT_TRUE(s.m_bWholeWindowSize);
       }},
      {"a size of 0 or less gives both defaults",
       [] {
         // Only the height is invalid, yet the width is reset as well.
         profile::writeInt(kAnother, "X_Width", 800);
         profile::writeInt(kAnother, "Y_Width", -3);
       },
       [](PlayerSettings& s) { s.LoadWindowSize(kAnother, kScreen); },
       [](const PlayerSettings& s) {
         EXPECT_EQ(s.m_nWindowWidth, 700);
         EXPECT_EQ(s.m_nWindowHeight, 435);
       }},
      {"the stored window position plays no part in the size",
       [] {
         // LoadWindowSize never reads WindowTop or WindowLeft, and 700 by 500 fits in 1024 by 768,
         // so the size loads unchanged and is not whole.
         profile::writeInt(kAnother, "WindowTop", 900);
         profile::writeInt(kAnother, "WindowLeft", 900);
         profile::writeInt(kAnother, "X_Width", 700);
         profile::writeInt(kAnother, "Y_Width", 500);
       },
       [](PlayerSettings& s) { s.LoadWindowSize(kAnother, kScreen); },
       [](const PlayerSettings& s) {
         EXPECT_EQ(s.m_nWindowWidth, 700);
         EXPECT_EQ(s.m_nWindowHeight, 500);
         EXPECT_FALSE(s.m_bWholeWindowSize);
       }},
      {"window and splitter sizes round-trip under their stored names", [] {},
       [](PlayerSettings& s) {
         s.m_nWindowWidth = 640;
         s.m_nWindowHeight = 480;
         s.m_nSplitterWidth = 200;
         s.m_nSplitterHeight = 90;
         s.SaveWindowLayout(kAnother);
         // A fresh object makes sure the values come back from the profile and not from the
         // members.
         s = PlayerSettings();
         s.LoadWindowSize(kAnother, kScreen);
         s.LoadSplitterSize(kAnother);
       },
       [](const PlayerSettings& s) {
         EXPECT_EQ(s.m_nWindowWidth, 640);
         EXPECT_EQ(s.m_nWindowHeight, 480);
         EXPECT_EQ(s.m_nSplitterWidth, 200);
         // The splitter height is checked in the profile under "Splitter_Hight", the name both
         // load and save use.
         EXPECT_EQ(profile::getInt(kAnother, "Splitter_Hight", -1), 90);
       }},
      {"recording defaults, and a volume level of 0 is reset on save", [] {},
       [](PlayerSettings& s) {
         s.LoadRecordingSettings(kAnother);
         EXPECT_EQ(s.m_nVolume, 7);
         EXPECT_EQ(s.m_nVolumeLevel, 7);
         EXPECT_EQ(s.m_nRecordingQuality, 0);
         s.m_nVolume = 12;
         // Volume and level are set to different values to show that only Volume is written and
         // that the level is reset in memory.
         s.m_nVolumeLevel = 0;
         s.m_nRecordingQuality = 2;
         s.SaveRecordingSettings(kAnother);
       },
       [](const PlayerSettings& s) {
         EXPECT_EQ(s.m_nVolumeLevel, 7);
         EXPECT_EQ(profile::getInt(kAnother, "Volume", -1), 12);
         EXPECT_EQ(profile::getInt(kAnother, "RecordingQuality", -1), 2);
       }},
  };
  // SCOPED_TRACE adds the case name to each failure; clearUserSettings runs first, so no case sees
  // another case's values.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearUserSettings();
    c.store();
    PlayerSettings s;
    c.run(s);
    c.check(s);
  }
}

// A size cut to the screen is the whole window's: the frame comes off for the inside. A saved
// size was measured inside the frame and stays as it is.
TEST(PlayerSettings, TheInsideOfAWindowCutToTheScreenLeavesRoomForItsFrame) {
  struct Case {
    const char* what;
    int width, height;
    bool whole;
    FrameMargins frame;
    int insideWidth, insideHeight;
  } cases[] = {
      {"cut, with a title bar and borders", 1279, 774, true, {4, 29, 4, 4}, 1271, 741},
      {"cut, without a window manager", 1279, 774, true, {}, 1279, 774},
      {"saved: the frame is not taken twice", 700, 500, false, {4, 29, 4, 4}, 700, 500},
      {"cut, a frame larger than the window", 20, 10, true, {15, 15, 15, 15}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ScreenSize inside = windowInsideSize(c.width, c.height, c.whole, c.frame);
    EXPECT_EQ(inside.width, c.insideWidth);
    EXPECT_EQ(inside.height, c.insideHeight);
  }
}

TEST(PlayerSettings, ReadInstallInfoNeedsTheLanguage) {
  // Message boxes are scripted, so the error box is recorded rather than shown, and the count
  // tells how often ReadInstallInfo failed.
  text::ScriptedMessageBoxes boxes;
  text::ScopedMessageBoxRunner scoped(&boxes);
  PlayerSettings s;
  // With no language key the call fails and shows one error box, yet it still sets the version
  // fallback and the column count.
  EXPECT_FALSE(s.ReadInstallInfo());
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "ﾚｼﾞｽﾄﾘ内のﾛｹｰｼｮﾝ情報の読み出しｴﾗｰが発生しました。");
  EXPECT_EQ(boxes.boxes()[0].caption, "エラー");
  EXPECT_EQ(boxes.boxes()[0].style, text::kMbOk | text::kMbIconError);
  EXPECT_EQ(s.m_strVersion, "Version ?");
  EXPECT_EQ(s.m_nColumnCount, 5);

  // A Language of another type is as unreadable as a missing one.
  const std::string notANumber = "17";
  // A string "17" stored as Language fails readDword, so a second box appears.
  writeMachine(kInstallLanguagesKey, "Language", &notANumber, nullptr);
  EXPECT_FALSE(s.ReadInstallInfo());
  EXPECT_EQ(boxes.count(), 2u);

  // 0x11 has bit 0x10 set, so the flag becomes 1; 0x01 below has that bit clear.
  const std::uint32_t japanese = 0x11;
  const std::string version = "2.0.1";
  writeMachine(kInstallLanguagesKey, "Language", nullptr, &japanese);
  writeMachine(kInstallKey, "Version", &version, nullptr);
  EXPECT_TRUE(s.ReadInstallInfo());
  // A successful read shows no box, so the count stays at 2.
  EXPECT_EQ(boxes.count(), 2u);
  EXPECT_EQ(s.m_nLanguage, 0x11u);
  EXPECT_EQ(s.m_bLanguageFlag, 1);
  EXPECT_EQ(s.m_strVersion, "Version 2.0.1");

  const std::uint32_t plain = 0x01;
  writeMachine(kInstallLanguagesKey, "Language", nullptr, &plain);
  EXPECT_TRUE(s.ReadInstallInfo());
  EXPECT_EQ(s.m_bLanguageFlag, 0);
}

TEST(PlayerSettings, InstallDirectoriesFallBackToTheHelpFolder) {
  PlayerSettings s;
  // There are no machine keys yet, so both reads fail and both members get the default folder.
  EXPECT_FALSE(s.ReadInstallDirectory(0));
  EXPECT_FALSE(s.ReadInstallDirectory(1));
  EXPECT_EQ(s.m_strProgramPath, defaultInstallDirectory());
  EXPECT_EQ(s.m_strHelpPath, defaultInstallDirectory());
  const std::string help = "/opt/quenbar/help";
  writeMachine(kInstallDirectoriesKey, "HelpPath", &help, nullptr);
  EXPECT_TRUE(s.ReadInstallDirectory(1));
  EXPECT_EQ(s.m_strHelpPath, help);
  // Only HelpPath was written, so reading Path still fails.
  EXPECT_FALSE(s.ReadInstallDirectory(0));
}

// A first start on a fresh user hive with the installation's program folder below `tree`.
class FirstStart : public testing::Test {
protected:
  void SetUp() override {
    // The tree lies below the parent of base::lastingDir(), with a program folder holding an empty
    // Message folder; XDG_DOCUMENTS_DIR points the documents folder into the tree and is removed
    // again in TearDown.
    tree_ = base::lastingDir().parent_path() / "tree";
    program_ = tree_ / "Program Files" / "Vossdel";
    documents_ = tree_ / "Documents";
    fs::create_directories(program_ / "Message");
    fs::create_directories(documents_);
    ::setenv("XDG_DOCUMENTS_DIR", documents_.c_str(), 1);
    const std::string path = program_.string();
    // The machine's Path names the program folder, so ReadInstallDirectory(0) finds it on a first
    // start.
    writeMachine(kInstallDirectoriesKey, "Path", &path, nullptr);
  }
  void TearDown() override { ::unsetenv("XDG_DOCUMENTS_DIR"); }

  static void expectDownloadTree(const fs::path& root) {
    for (const char* sub : {"Recording", "FolderA", "FolderB", "FolderC", "Schedule"}) {
      EXPECT_TRUE(fs::is_directory(root / sub)) << (root / sub);
    }
  }

  fs::path tree_, program_, documents_;
};

TEST_F(FirstStart, WritableProgramFolderHoldsTheDownloads) {
  // With Message/FolderA present, the probe file can be made, so the downloads stay below the
  // program folder.
  fs::create_directories(program_ / "Message" / "FolderA");
  PlayerSettings s;
  s.LoadInstallSettings(kInstall);
  EXPECT_EQ(s.m_strProgramPath, program_.string());
  EXPECT_EQ(s.m_strDownloadPath, (program_ / "Message").string());
  EXPECT_EQ(profile::getString(kInstall, "ProgramPath", ""), program_.string());
  EXPECT_EQ(profile::getString(kInstall, "DownloadPath", ""), (program_ / "Message").string());
  expectDownloadTree(program_ / "Message");
  // No HelpPath was written, so the help path is the default.
  EXPECT_EQ(s.m_strHelpPath, defaultInstallDirectory());
}

// Root may write anywhere, so the program folder is made unusable by a plain file where its
// FolderA should be.
TEST_F(FirstStart, UnusableProgramFolderSendsTheDownloadsToTheDocuments) {
  // A plain file where FolderA belongs fails the is_directory check before any probe is tried.
  std::ofstream(program_ / "Message" / "FolderA") << "not a folder";
  PlayerSettings s;
  s.LoadInstallSettings(kInstall);
  const fs::path expected = documents_ / "Vossdel" / "Message";
  EXPECT_EQ(s.m_strDownloadPath, expected.string());
  EXPECT_EQ(profile::getString(kInstall, "DownloadPath", ""), expected.string());
  expectDownloadTree(expected);

  // The next start keeps what was stored, even though the program folder works now.
  fs::remove(program_ / "Message" / "FolderA");
  fs::create_directories(program_ / "Message" / "FolderA");
  PlayerSettings next;
  // Both paths are stored now, so the first-start branch is skipped and the documents path stays.
  next.LoadInstallSettings(kInstall);
  EXPECT_EQ(next.m_strDownloadPath, expected.string());
}

TEST_F(FirstStart, StoredDownloadFolderOfAnyNameGetsItsTree) {
  // The download path need not end in Message; the five subfolders are made below whatever path is
  // stored.
  const fs::path stored = tree_ / "Rec";
  profile::writeString(kInstall, "ProgramPath", program_.string());
  profile::writeString(kInstall, "DownloadPath", stored.string());
  PlayerSettings s;
  s.LoadInstallSettings(kInstall);
  EXPECT_EQ(s.m_strDownloadPath, stored.string());
  expectDownloadTree(stored);
}

// Each entry holds a synced folder with the names it contained at the moment of the sync.
std::vector<std::pair<fs::path, std::set<std::string>>> g_synced;

// A folder made at the start is synced into its parent once it is there, so that a later transfer
// into it never rests on an entry a power cut may lose.
TEST_F(FirstStart, FoldersMadeAtTheStartAreSyncedIntoTheirParents) {
  const fs::path stored = tree_ / "Vossdel" / "Message";
  // Removed so that Vossdel and Message are made by this load and not left over from another test.
  fs::remove_all(tree_ / "Vossdel");
  profile::writeString(kInstall, "ProgramPath", program_.string());
  profile::writeString(kInstall, "DownloadPath", stored.string());
  g_synced.clear();
  // The observer lists the folder's contents at the moment the folder is synced.
  setFolderSyncObserver([](const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    g_synced.emplace_back(dir, names);
  });
  PlayerSettings s;
  s.LoadInstallSettings(kInstall);
  // Reset so that later tests run without the observer.
  setFolderSyncObserver(nullptr);
  expectDownloadTree(stored);
  // An entry counts as synced when its parent was synced at a moment the parent already held the
  // entry's name.
  auto syncedWith = [](const fs::path& entry) {
    return std::any_of(g_synced.begin(), g_synced.end(), [&](const auto& e) {
      return e.first == entry.parent_path() && e.second.count(entry.filename().string());
    });
  };
  // The new Vossdel folder must be synced into tree_ too, not only Message and its subfolders.
  EXPECT_TRUE(syncedWith(tree_ / "Vossdel"));
  EXPECT_TRUE(syncedWith(stored));
  for (const char* sub : {"Recording", "FolderA", "FolderB", "FolderC", "Schedule"})
    EXPECT_TRUE(syncedWith(stored / sub)) << sub;
}

} // namespace

} // namespace quenbar::player
