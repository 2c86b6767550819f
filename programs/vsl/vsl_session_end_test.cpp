// The player itself, offscreen, as the session ends under it: SIGTERM (a logout, a stop of the
// user's services), SIGHUP (the terminal's end) and SIGINT (Ctrl+C) each end it as its close
// does. A direct recording from the simulated WAV-family recorder that devhost serves is stopped
// and kept as a whole file, an index mark still pending while a file plays is written, and the
// window's settings are saved; the player exits with 0.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <map>

#include "platform/base/state_root.h"
#include "platform/keys/key.h"
#include "platform/win/messages.h"
#include "platform/win/post_message.h"
#include "platform/win/window_directory.h"
#include "player/core/adpcm_wave.h"
#include "player/core/play_ctrl.h"
#include "player/core/settings_profile.h"
#include "player/res/command_ids.h"
#include "programs/vsl/player_process_testing.h"
#include "sim/devhost_testing/tmx_client.h"

namespace quenbar::player {
namespace {

using namespace testing;

constexpr const char* kAnotherSection = "Download\\AnotherSetting";
constexpr int kUnsaved = INT_MIN + 7;

struct Signal {
  int number;
  const char* name;
} const kSignals[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}};

class PlayerSessionEnd : public ::testing::Test {
protected:
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    download = base::lastingDir() / "session-end" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    usePlayerFolders(download);
    log = download.parent_path() / "dialogs.log";
    ::setenv("QUENBAR_DIALOG_LOG", log.c_str(), 1);
    // The recording dialog runs for real and its Rec is pressed.
    ::setenv("QUENBAR_DIALOG_PRESS", "1182:1170", 1);
  }
  void TearDown() override {
    ::unsetenv("QUENBAR_DIALOG_LOG");
    ::unsetenv("QUENBAR_DIALOG_PRESS");
    ::unsetenv("XDG_DOCUMENTS_DIR");
  }

  std::unique_ptr<Player> start(const std::vector<std::string>& args) {
    fs::remove(log);
    profile::writeInt(kAnotherSection, "WindowTop", kUnsaved);
    auto player = std::make_unique<Player>();
    auto process = os::startProcess(buildProgram("vsl"), args);
    EXPECT_TRUE(process.has_value());
    if (process) player->process = std::move(*process);
    const pid_t pid = player->process.pid();
    EXPECT_TRUE(waitFor([this, pid] { return detector.frameOf(pid) != win::kNoWindow; }, 20s))
        << "the player never started";
    return player;
  }

  // The signal, then the player's own end.
  static std::optional<int> endBy(Player& player, int signal) {
    ::kill(player.process.pid(), signal);
    return player.process.wait(30s);
  }

  fs::path download, log;
  FakeDetector detector;
};

std::vector<fs::path> recordingTemps(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (isRecordingTempName(e.path().filename().string())) found.push_back(e.path());
  return found;
}

// A minute of sound in FolderA: it still plays when the signal comes.
fs::path writeMinuteLongFile(const fs::path& download) {
  const fs::path file = download / "FolderA" / "marked.wav";
  fs::create_directories(file.parent_path());
  std::vector<std::int16_t> pcm(11025 * 60, 0);
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>((i % 50) * 400 - 10000);
  AdpcmWaveWriter w;
  EXPECT_TRUE(w.SetPcmSourceFormat(nullptr, kQualityStandard, RecordFamily::Wav));
  EXPECT_TRUE(w.CreateAdpcmWaveFile(file, nullptr, kQualityStandard, RecordFamily::Wav));
  EXPECT_TRUE(w.OpenAdpcmStream() && w.PrepareAdpcmBuffers());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(pcm.data());
  for (std::size_t at = 0; at < pcm.size() * 2; at += 5644)
    EXPECT_TRUE(w.ConvertAndWriteAdpcm(std::min<std::size_t>(5644, pcm.size() * 2 - at), bytes + at, false));
  EXPECT_TRUE(w.ConvertAndWriteAdpcm(0, nullptr, true));
  EXPECT_TRUE(w.CloseAdpcmWaveFile(false));
  return file;
}

// Every value below the key, by its path: what the player keeps of itself.
void collectValues(const keys::Key& key, const std::string& path,
                   std::map<std::string, std::vector<std::uint8_t>>& out) {
  std::string name;
  for (std::uint32_t i = 0; key.enumValue(i, name) == keys::kErrorSuccess; ++i) {
    std::uint32_t size = 0;
    key.queryValue(name, nullptr, nullptr, &size);
    std::vector<std::uint8_t> data(size);
    key.queryValue(name, nullptr, data.data(), &size);
    out[path + "/" + name] = data;
  }
  for (std::uint32_t i = 0; key.enumKey(i, name) == keys::kErrorSuccess; ++i) {
    keys::Key sub;
    if (key.open(name, keys::Access::Read, sub) == keys::kErrorSuccess) collectValues(sub, path + "\\" + name, out);
  }
}

std::map<std::string, std::vector<std::uint8_t>> playerSettings() {
  std::map<std::string, std::vector<std::uint8_t>> values;
  keys::Key key;
  if (keys::openKey(keys::Hive::CurrentUser, "Software\\Quenbar", keys::Access::Read, key) == keys::kErrorSuccess)
    collectValues(key, "", values);
  return values;
}

void restore(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST_F(PlayerSessionEnd, ASignalStopsADirectRecordingAndKeepsItsFile) {
  devhost::testing::DevhostProcess host(
      {"--simulate-wav", "--no-speech", "--log=" + (base::lastingDir() / "devhost.log").string()});
  ASSERT_TRUE(host.waitUntilServing({"\\\\.\\TMX0"}));
  for (const Signal& s : kSignals) {
    SCOPED_TRACE(s.name);
    const fs::path folder = download / s.name / "Recording";
    profile::writeString("Download\\InstallSetting", "DownloadPath", (download / s.name).string());
    auto player = start({});
    // The recording command, until the player has found the recorder and runs the dialog.
    const win::WindowHandle frame = detector.frameOf(player->process.pid());
    ASSERT_TRUE(commandUntilLogged(frame, cmd::kDirectRecording, log, "1182")) << "the recording dialog never ran";
    // Recording: a few blocks reached the disk.
    ASSERT_TRUE(waitFor(
        [&] {
          auto temps = recordingTemps(folder);
          std::error_code ec;
          return temps.size() == 1 && fs::file_size(temps[0], ec) >= 128 + 4 * 256;
        },
        20s))
        << "nothing recorded; the dialogs: " << ::testing::PrintToString(readLines(log));
    EXPECT_EQ(endBy(*player, s.number), 0);

    const fs::path file = folder / "KQ_R0001.wav";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_TRUE(recordingTemps(folder).empty());
    const auto bytes = readBytes(file);
    ASSERT_GE(bytes.size(), 128u + 4 * 256);
    EXPECT_EQ(le32At(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(le32At(bytes, 124), bytes.size() - 128);
    EXPECT_NE(profile::getInt(kAnotherSection, "WindowTop", kUnsaved), kUnsaved) << "the settings were not saved";
  }
  EXPECT_EQ(host.stop(), 0);
}

TEST_F(PlayerSessionEnd, ASignalWritesTheIndexMarkPendingWhileAFilePlays) {
  const fs::path file = writeMinuteLongFile(download);
  ASSERT_FALSE(::testing::Test::HasFailure());
  const auto original = readBytes(file);
  for (const Signal& s : kSignals) {
    SCOPED_TRACE(s.name);
    restore(file, original);
    auto player = start({"-O", file.string()});
    const win::WindowHandle frame = detector.frameOf(player->process.pid());
    win::postMessage(frame, win::WM_COMMAND, cmd::kPlay, 0);
    win::postMessage(frame, win::WM_COMMAND, cmd::kIndexInsert, 0);
    // The about box is logged once the two commands before it have run.
    win::postMessage(frame, win::WM_COMMAND, cmd::kAppAbout, 0);
    ASSERT_TRUE(waitFor([&] { return hasLine(log, "100"); }, 20s));
    IndexMarks marks{};
    ASSERT_EQ(CPlayCtrl::ReadIndexMarks(file, marks, 60000), 0) << "the mark was written at once: nothing played";

    EXPECT_EQ(endBy(*player, s.number), 0);
    EXPECT_EQ(CPlayCtrl::ReadIndexMarks(file, marks, 60000), 1) << "the pending mark was lost";
    EXPECT_NE(profile::getInt(kAnotherSection, "WindowTop", kUnsaved), kUnsaved) << "the settings were not saved";
  }
}

// The session's end saves what a close saves: from the same state (folder B open, a file of it
// current), a close and then an end by signal leave the same settings behind.
TEST_F(PlayerSessionEnd, TheEndSavesWhatACloseSaves) {
  const fs::path file = download / "FolderB" / "memo.wav";
  fs::create_directories(file.parent_path());
  fs::rename(writeMinuteLongFile(download), file);
  ASSERT_FALSE(::testing::Test::HasFailure());
  auto closed = start({"-O", file.string()});
  win::postMessage(detector.frameOf(closed->process.pid()), win::WM_CLOSE, 0, 0);
  ASSERT_EQ(closed->process.wait(30s), 0);
  const auto afterClose = playerSettings();
  ASSERT_FALSE(afterClose.empty());
  for (const Signal& s : kSignals) {
    SCOPED_TRACE(s.name);
    auto ended = start({"-O", file.string()});
    EXPECT_EQ(endBy(*ended, s.number), 0);
    EXPECT_EQ(playerSettings(), afterClose);
  }
}

// The commands reach the player before the signal does, but the signal's end may be handled
// first: a mark inserted right after Play, with the end sent at once, is still written.
TEST_F(PlayerSessionEnd, AMarkInsertedRightAfterPlayIsKeptWhenTheEndFollowsAtOnce) {
  const fs::path file = writeMinuteLongFile(download);
  ASSERT_FALSE(::testing::Test::HasFailure());
  const auto original = readBytes(file);
  for (int round = 0; round < 8; ++round) {
    const Signal& s = kSignals[round % 2];
    SCOPED_TRACE(std::string(s.name) + " round " + std::to_string(round));
    restore(file, original);
    auto player = start({"-O", file.string()});
    const win::WindowHandle frame = detector.frameOf(player->process.pid());
    ASSERT_TRUE(win::postMessage(frame, win::WM_COMMAND, cmd::kPlay, 0));
    ASSERT_TRUE(win::postMessage(frame, win::WM_COMMAND, cmd::kIndexInsert, 0));
    EXPECT_EQ(endBy(*player, s.number), 0);
    IndexMarks marks{};
    EXPECT_EQ(CPlayCtrl::ReadIndexMarks(file, marks, 60000), 1) << "the mark was lost";
  }
}

} // namespace
} // namespace quenbar::player
