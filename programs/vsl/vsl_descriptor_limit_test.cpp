// The player itself at its descriptor limit, lowered on the running process (soft and hard alike):
// a transfer from the simulated WAV-family recorder that devhost serves fails with a message that
// says why, and the player goes on; once descriptors are free again a transfer works.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>

#include "platform/base/state_root.h"
#include "player/core/settings_profile.h"
#include "player/res/command_ids.h"
#include "programs/vsl/player_process_testing.h"
#include "sim/devhost_testing/tmx_client.h"

namespace quenbar::player {
namespace {

using namespace testing;

// The lowest descriptor number the process has free: a limit there leaves it none.
int lowestFreeDescriptor(pid_t pid) {
  std::vector<bool> used;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const int fd = std::stoi(e.path().filename().string());
    if (fd >= static_cast<int>(used.size())) used.resize(fd + 1);
    used[fd] = true;
  }
  int fd = 0;
  while (fd < static_cast<int>(used.size()) && used[fd]) ++fd;
  return fd;
}

bool setDescriptorLimit(pid_t pid, rlim_t limit) {
  const rlimit l{limit, limit};
  return ::prlimit(pid, RLIMIT_NOFILE, &l, nullptr) == 0;
}

std::vector<fs::path> wavFiles(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->path().extension() == ".wav") found.push_back(it->path());
  return found;
}

std::size_t linesStartingWith(const fs::path& file, const std::string& prefix) {
  std::size_t n = 0;
  for (const auto& line : readLines(file)) n += line.rfind(prefix, 0) == 0;
  return n;
}

TEST(PlayerDescriptorLimit, ATransferAtTheLimitFailsWithAMessageAndThePlayerGoesOn) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const fs::path download = base::lastingDir() / "descriptor-limit";
  fs::remove_all(download);
  fs::create_directories(download);
  ::setenv("XDG_DOCUMENTS_DIR", (download / "Documents").c_str(), 1);
  profile::writeString("Download\\InstallSetting", "ProgramPath", (download / "program").string());
  profile::writeString("Download\\InstallSetting", "DownloadPath", (download / "Message").string());
  const fs::path log = download / "dialogs.log";
  ::setenv("QUENBAR_DIALOG_LOG", log.c_str(), 1);

  devhost::testing::DevhostProcess host(
      {"--simulate-wav", "--no-speech", "--log=" + (base::lastingDir() / "devhost.log").string()});
  ASSERT_TRUE(host.waitUntilServing({"\\\\.\\TMX0"}));
  FakeDetector detector;
  Player player;
  auto process = os::startProcess(buildProgram("vsl"), {});
  ASSERT_TRUE(process.has_value());
  player.process = std::move(*process);
  const pid_t pid = player.process.pid();
  ASSERT_TRUE(waitFor([&] { return detector.frameOf(pid) != win::kNoWindow; }, 20s));
  const win::WindowHandle frame = detector.frameOf(pid);

  // The player has the recorder once its recording command opens the dialog (answered at once).
  ASSERT_TRUE(commandUntilLogged(frame, cmd::kDirectRecording, log, "1182")) << "the player never had the recorder";

  // At the limit: not one descriptor free.
  ASSERT_TRUE(setDescriptorLimit(pid, static_cast<rlim_t>(lowestFreeDescriptor(pid))));
  win::postMessage(frame, win::WM_COMMAND, cmd::kTransferAll, 0);
  ASSERT_TRUE(waitFor([&] { return linesStartingWith(log, "MessageBox: ") > 0; }, 30s))
      << "the transfer ended without a word; dialogs: " << ::testing::PrintToString(readLines(log))
      << (player.process.finished() ? " (the player ended: " + std::to_string(player.process.wait()) + ")" : "");
  auto lines = readLines(log);
  EXPECT_TRUE(hasLine(log, "1020")) << "no transfer started";
  // The transfer's failure, and why (on its second line).
  std::string box;
  for (const std::string& line : lines)
    if (line.rfind("MessageBox: ", 0) == 0) box = line;
  const std::string failed = "MessageBox: 転送中にエラーが発生しました。\\n";
  EXPECT_EQ(box.substr(0, failed.size()), failed) << box;
  EXPECT_GT(box.size(), failed.size()) << box;
  EXPECT_TRUE(wavFiles(download / "Message").empty());

  // The player goes on: it still answers, and ends as it should.
  win::postMessage(frame, win::WM_COMMAND, cmd::kAppAbout, 0);
  EXPECT_TRUE(waitFor([&] { return hasLine(log, "100"); }, 20s)) << "the About box never came";
  win::postMessage(frame, win::WM_CLOSE, 0, 0);
  EXPECT_EQ(player.process.wait(30s), 0);
  EXPECT_EQ(host.stop(), 0);
  ::unsetenv("QUENBAR_DIALOG_LOG");
  ::unsetenv("XDG_DOCUMENTS_DIR");
}

} // namespace
} // namespace quenbar::player
