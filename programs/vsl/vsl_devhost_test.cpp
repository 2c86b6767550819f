// The player program as a user starts it (its libraries loaded by name), against devhost as a
// separate program, watched from outside: the recorder tree through the player's tree log, its
// dialogs through its dialog log. A recorder plugged and pulled again and again after a transfer
// brings the arrival prompt every time; devhost killed takes both recorders out of the tree, and
// they come back when it starts again.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/state_root.h"
#include "platform/base/wait_for.h"
#include "platform/keys/key.h"
#include "platform/os/process.h"
#include "platform/win/messages.h"
#include "platform/win/post_message.h"
#include "platform/win/window_directory.h"
#include "proto/shared_names.h"
#include "sim/devhost_testing/tmx_client.h"

namespace quenbar::player {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using devhost::testing::DevhostProcess;

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return base::waitFor(done, limit, 50ms);
}

fs::path buildProgram(const char* name) {
  return base::executableDir().parent_path() / "bin" / name;
}

std::vector<std::string> readLines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t linesEqual(const fs::path& file, const std::string& wanted) {
  std::size_t n = 0;
  for (const std::string& line : readLines(file)) n += line == wanted;
  return n;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The player started as a user starts it, ended by its window's close (or killed) when the test
// ends.
class PlayerProgram : public ::testing::Test {
protected:
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    fs::create_directories(documents_);
    ::setenv("XDG_DOCUMENTS_DIR", documents_.c_str(), 1);
    fs::remove(dialogs_);
    fs::remove(tree_);
  }
  void TearDown() override {
    if (player_ && player_->valid() && !player_->finished()) {
      for (const auto& w : win::findWindowsByClass(proto::kPlayerWindowClass))
        if (w.pid == player_->pid()) win::postMessage(w.handle, win::WM_CLOSE, 0, 0);
      if (!player_->wait(20s)) {
        player_->kill();
        player_->wait();
      }
    }
    ::unsetenv("QUENBAR_DIALOG_LOG");
    ::unsetenv("QUENBAR_DIALOG_ACCEPT");
    ::unsetenv("QUENBAR_TREE_LOG");
  }

  static void setAutoTransfer() {
    keys::Key key;
    ASSERT_EQ(
        keys::createKey(keys::Hive::CurrentUser, "Software\\Quenbar\\Vossdel\\Download", keys::Access::Write, key),
        keys::kErrorSuccess);
    ASSERT_EQ(key.setDword("Auto", 1), keys::kErrorSuccess);
  }

  void startPlayer(const char* accepted) {
    ::setenv("QUENBAR_DIALOG_LOG", dialogs_.c_str(), 1);
    ::setenv("QUENBAR_DIALOG_ACCEPT", accepted, 1);
    ::setenv("QUENBAR_TREE_LOG", tree_.c_str(), 1);
    auto p = os::startProcess(buildProgram("vsl"), {});
    ASSERT_TRUE(p.has_value());
    player_ = std::make_unique<os::Process>(std::move(*p));
  }

  // The recorders the tree shows now ("" none); nullopt before the tree exists.
  std::optional<std::string> recorders() const {
    auto lines = readLines(tree_);
    if (lines.empty()) return std::nullopt;
    return lines.back().substr(std::string("recorders: ").size());
  }
  bool recordersShown(std::size_t n) const {
    auto now = recorders();
    if (!now) return false;
    if (n == 0) return now->empty();
    return !now->empty() && static_cast<std::size_t>(std::count(now->begin(), now->end(), '|')) + 1 == n;
  }
  // The n-th transfer's progress dialog ("1020") is over.
  bool transferEnded(std::size_t n) const { return linesEqual(dialogs_, "1020 ended") >= n; }
  std::string diagnosis() const {
    return "tree:\n" + joined(readLines(tree_)) + "dialogs:\n" + joined(readLines(dialogs_));
  }

  fs::path documents_ = base::lastingDir() / "Documents";
  fs::path dialogs_ = base::lastingDir() / "player-dialogs.log";
  fs::path tree_ = base::lastingDir() / "player-tree.log";
  std::unique_ptr<os::Process> player_;
};

// After a transfer from the WAV-family recorder, the recorder pulled out and plugged in again ten
// times: each arrival brings the automatic-transfer prompt ("1049"). The recorder comes back as
// soon as devhost has withdrawn it, so its return falls inside the player's poll of the removal
// (or before it), as a quick replug or a loaded machine makes it. What tells such a replug from a
// recorder that stayed is the port a transfer left open; so the first time, before any transfer,
// the player sees the recorder leave before it comes back.
TEST_F(PlayerProgram, AReplugAfterATransferBringsTheArrivalPromptEveryTime) {
  setAutoTransfer();
  DevhostProcess host(
      {"--simulate-default", "--no-speech", "--log=" + (base::lastingDir() / "replug-devhost.log").string()});
  ASSERT_TRUE(host.waitUntilServing({"\\\\.\\TMX0", "\\\\.\\PH50"}));
  startPlayer("1049");
  ASSERT_TRUE(waitFor([&] { return recordersShown(2); }, 60s)) << diagnosis();

  for (int round = 1; round <= 11; ++round) {
    SCOPED_TRACE(round);
    host.signal(SIGUSR2);
    ASSERT_TRUE(host.waitForLine("withdrawn"));
    if (round == 1) {
      ASSERT_TRUE(waitFor([&] { return recordersShown(1); }, base::kWaitLimit)) << diagnosis();
    }
    host.signal(SIGUSR1);
    ASSERT_TRUE(host.waitForLine("serving"));
    ASSERT_TRUE(
        waitFor([&] { return linesEqual(dialogs_, "1049") == static_cast<std::size_t>(round); }, base::kWaitLimit))
        << "no arrival prompt; " << diagnosis();
    ASSERT_TRUE(waitFor([&] { return transferEnded(round); }, 60s)) << diagnosis();
  }
  EXPECT_EQ(host.stop(), 0);
}

// devhost killed (it announces nothing): both recorders leave the tree at once, through the
// libraries' watch of the host they opened; devhost started again brings them back.
TEST_F(PlayerProgram, ADevhostKilledTakesBothRecordersOutOfTheTreeAndTheyComeBack) {
  const fs::path log = base::lastingDir() / "death-devhost.log";
  auto host = std::make_unique<DevhostProcess>(
      std::vector<std::string>{"--simulate-default", "--no-speech", "--log=" + log.string()});
  ASSERT_TRUE(host->waitUntilServing({"\\\\.\\TMX0", "\\\\.\\PH50"}));
  startPlayer("");
  ASSERT_TRUE(waitFor([&] { return recordersShown(2); }, 60s)) << diagnosis();

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    host->signal(SIGKILL);
    host->stop();
    // The watch tells the player at once; before, the recorders stayed until something else
    // rescanned. The bound is loose for a loaded machine.
    EXPECT_TRUE(waitFor([&] { return recordersShown(0); }, 10s)) << diagnosis();
    host = std::make_unique<DevhostProcess>(
        std::vector<std::string>{"--simulate-default", "--no-speech", "--log=" + log.string()});
    ASSERT_TRUE(host->waitUntilServing({"\\\\.\\TMX0", "\\\\.\\PH50"}));
    ASSERT_TRUE(waitFor([&] { return recordersShown(2); }, 30s)) << diagnosis();
  }
  EXPECT_EQ(host->stop(), 0);
}

} // namespace
} // namespace quenbar::player
