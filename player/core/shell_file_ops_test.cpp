// The player's shell operations on real folders: the plan's checks, the confirmations through the
// message-box runner, and runs that fail part way (a refused write, a file vanishing mid-move, a
// move across file systems whose source cannot go) leaving every file whole in one place.
#include "platform/base/file_contents.h"
#include "platform/base/run_unprivileged.h"
#include "player/core/shell_file_ops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/text/message_box.h"

namespace quenbar::player {
namespace {

namespace fs = std::filesystem;

// Writes the bytes in binary mode, truncating any file already there.
void writeFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// A sink that lets a test act when the run reaches a file.
class ActingSink : public NullProgressSink {
public:
  // Called with each file name as the run shows it, before that file is worked on. A test can
  // change the folders or set cancel at that moment.
  std::function<void(const std::string&)> onFile;
  // Every percentage shown, in order; a run starts with 0.
  std::vector<int> progress;
  void SetFileText(const std::string& text) override {
    if (onFile) onFile(text);
  }
  void ShowProgress(int percent) override { progress.push_back(percent); }
};

class ShellFileOpsTest : public ::testing::Test {
protected:
  // Each test works in a folder named after it, emptied first so files from an earlier run don't
  // count. QUENBAR_ROOT, when set, replaces the temporary directory.
  void SetUp() override {
    const char* root = std::getenv("QUENBAR_ROOT");
    base = fs::path(root ? root : fs::temp_directory_path().c_str()) / "shell" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(base);
    src = base / "src";
    dst = base / "dst";
    fs::create_directories(src);
    fs::create_directories(dst);
  }
  // The content ends with the file's name, so every file's bytes differ and a found file can be
  // traced to its source.
  std::string put(const fs::path& dir, const std::string& name, const std::string& bytes = "RIFF....") {
    writeFile(dir / name, bytes + name);
    return (dir / name).string();
  }
  // Every name is whole in exactly one of the two folders.
  void expectEachInOnePlace(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      // EXPECT_NE on the two flags demands that the name is in exactly one folder. The content is
      // then checked where it was found.
      bool inSrc = fs::exists(src / name), inDst = fs::exists(dst / name);
      EXPECT_NE(inSrc, inDst) << name;
      EXPECT_EQ(base::fileContents(inSrc ? src / name : dst / name), "RIFF...." + name) << name;
    }
  }

  fs::path base, src, dst;
  // Tests queue answers here and read back the texts and styles of the boxes shown.
  text::ScriptedMessageBoxes boxes;
  // Declared after `boxes`, so it is built after it and destroyed before it.
  text::ScopedMessageBoxRunner useBoxes{&boxes};
  std::atomic<bool> noCancel{false};
};

TEST_F(ShellFileOpsTest, PlanChecksEverySourceAndTarget) {
  std::string a = put(src, "a.wav"), taken = put(src, "taken.wav");
  put(dst, "taken.wav");
  fs::create_directory(src / "folder");
  fs::create_symlink(a, src / "link.wav");
  fs::create_directory(base / "other");
  std::string twin = put(base / "other", "a.wav"); // a second source with the same name

  // Seven sources give six items, because the second is the first spelled with "./". The twin
  // shares a.wav's target name.
  const std::vector<std::string> sources{a,
                                         (src / "./a.wav").string(),
                                         taken,
                                         (src / "gone.wav").string(),
                                         (src / "folder").string(),
                                         (src / "link.wav").string(),
                                         twin};
  struct Case {
    ShellOpKind kind;
    std::vector<ShellItemState> states;
  };
  using S = ShellItemState;
  // For a copy the twin is kExists, since a.wav already claimed dst/a.wav. A delete has no
  // targets, so taken.wav and the twin are ready.
  const Case cases[] = {
      // The link is no file to copy; a move or delete takes it as the link. The duplicate is done once.
      {ShellOpKind::kCopy, {S::kReady, S::kExists, S::kMissing, S::kNotAFile, S::kNotAFile, S::kExists}},
      {ShellOpKind::kMove, {S::kReady, S::kExists, S::kMissing, S::kNotAFile, S::kReady, S::kExists}},
      {ShellOpKind::kDelete, {S::kReady, S::kReady, S::kMissing, S::kNotAFile, S::kReady, S::kReady}},
  };
  for (const Case& c : cases) {
    ShellOpPlan plan = planShellOperation(c.kind, sources, dst.string());
    ASSERT_EQ(plan.items.size(), c.states.size()) << static_cast<int>(c.kind);
    for (std::size_t i = 0; i < plan.items.size(); ++i) {
      EXPECT_EQ(plan.items[i].state, c.states[i]) << static_cast<int>(c.kind) << " item " << i;
    }
  }
  // Into the folder a file lies in: a move has nothing to do, a copy would need the same name.
  EXPECT_EQ(planShellOperation(ShellOpKind::kMove, {a}, src.string()).items[0].state, S::kSameFile);
  EXPECT_EQ(planShellOperation(ShellOpKind::kCopy, {a}, src.string()).items[0].state, S::kExists);
}

TEST_F(ShellFileOpsTest, DeleteIsConfirmedOnceAndRefusalDeletesNothing) {
  std::string a = put(src, "a.wav"), b = put(src, "b.wav");

  ShellOpPlan one = planShellOperation(ShellOpKind::kDelete, {a}, "");
  // Any answer other than yes refuses the delete.
  boxes.queueAnswer(text::kIdNo);
  EXPECT_FALSE(confirmShellOperation(one));
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "'a.wav' を削除しますか？");
  EXPECT_EQ(boxes.boxes()[0].style & text::kMbTypeMask, text::kMbYesNo);

  boxes.clear();
  ShellOpPlan two = planShellOperation(ShellOpKind::kDelete, {a, b}, "");
  boxes.queueAnswer(text::kIdYes);
  ASSERT_TRUE(confirmShellOperation(two));
  EXPECT_EQ(boxes.boxes().at(0).text, "これらの 2 個の項目を削除しますか？");
  // The sink made by make_unique lives until the end of this statement, which covers the whole
  // run.
  ShellOpOutcome outcome = runShellPlan(two, *std::make_unique<NullProgressSink>(), noCancel);
  EXPECT_EQ(outcome.done, 2u);
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
}

TEST_F(ShellFileOpsTest, TakenNamesAreToldAndLeftOrTheRunIsCancelled) {
  std::string a = put(src, "a.wav"), b = put(src, "b.wav");
  // put appends the name, so this file reads "theirsa.wav".
  put(dst, "a.wav", "theirs");

  ShellOpPlan plan = planShellOperation(ShellOpKind::kMove, {a, b}, dst.string());
  // Cancel on the first question ends the confirmation before b.wav is considered.
  boxes.queueAnswer(text::kIdCancel);
  EXPECT_FALSE(confirmShellOperation(plan));
  EXPECT_NE(boxes.boxes().at(0).text.find("'a.wav'"), std::string::npos);

  boxes.clear();
  plan = planShellOperation(ShellOpKind::kMove, {a, b}, dst.string());
  // OK leaves a.wav, and b.wav is still moved.
  boxes.queueAnswer(text::kIdOk); // leave a.wav, go on
  ASSERT_TRUE(confirmShellOperation(plan));
  EXPECT_EQ(plan.items[0].state, ShellItemState::kSkipped);
  ShellOpOutcome outcome = runShellPlan(plan, *std::make_unique<NullProgressSink>(), noCancel);
  EXPECT_EQ(outcome.done, 1u);
  EXPECT_EQ(base::fileContents(dst / "a.wav"), "theirsa.wav"); // never replaced
  EXPECT_EQ(base::fileContents(src / "a.wav"), "RIFF....a.wav");
  EXPECT_TRUE(fs::exists(dst / "b.wav"));
}

TEST_F(ShellFileOpsTest, MissingDestinationFolderIsReportedAndNothingRuns) {
  std::string a = put(src, "a.wav");
  // No answer is queued: the missing folder shows a single OK box.
  ShellOpPlan plan = planShellOperation(ShellOpKind::kCopy, {a}, (base / "nowhere").string());
  EXPECT_FALSE(confirmShellOperation(plan));
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_NE(boxes.boxes()[0].text.find("nowhere' が見つかりません。"), std::string::npos);
}

TEST_F(ShellFileOpsTest, CopyKeepsTheSourcesAndTheFilesDate) {
  // 200000 bytes need four reads of up to 64 KiB: three full ones and a rest.
  std::string a = put(src, "a.wav", std::string(200000, 'x'));
  // The date is moved back two days, so a copy stamped with the current time would not match.
  fs::last_write_time(a, fs::last_write_time(a) - std::chrono::hours(48));
  ShellOpPlan plan = planShellOperation(ShellOpKind::kCopy, {a}, dst.string());
  ActingSink sink;
  ShellOpOutcome outcome = runShellPlan(plan, sink, noCancel);
  EXPECT_EQ(outcome.done, 1u);
  EXPECT_EQ(base::fileContents(dst / "a.wav"), base::fileContents(a));
  EXPECT_EQ(fs::last_write_time(dst / "a.wav"), fs::last_write_time(a));
  // One ready item gives 1 * 100 / 1 = 100.
  EXPECT_EQ(sink.progress.back(), 100);
}

TEST_F(ShellFileOpsTest, PrimitivesNeverReplaceANameTakenAfterThePlan) {
  std::string a = put(src, "a.wav");
  const ShellFileOps& ops = realShellFileOps();
  put(dst, "a.wav", "theirs");
  // Both primitives refuse a taken name with EEXIST and leave both files as they were.
  EXPECT_EQ(ops.renameNoReplace(a, (dst / "a.wav").string()), EEXIST);
  EXPECT_EQ(ops.copyNoReplace(a, (dst / "a.wav").string(), noCancel), EEXIST);
  EXPECT_EQ(base::fileContents(dst / "a.wav"), "theirsa.wav");
  EXPECT_EQ(base::fileContents(a), "RIFF....a.wav");

  // The same through a run: the name was free at the plan, taken at the run.
  std::string b = put(src, "b.wav");
  // The plan is made while dst/b.wav is free, so the item is ready. The name is taken only
  // afterwards.
  ShellOpPlan plan = planShellOperation(ShellOpKind::kMove, {b}, dst.string());
  put(dst, "b.wav", "theirs");
  ShellOpOutcome outcome = runShellPlan(plan, *std::make_unique<NullProgressSink>(), noCancel);
  EXPECT_EQ(outcome.error, EEXIST);
  EXPECT_EQ(base::fileContents(dst / "b.wav"), "theirsb.wav");
  EXPECT_EQ(base::fileContents(b), "RIFF....b.wav");
}

TEST_F(ShellFileOpsTest, CancelledCopyLeavesNoPartialFile) {
  // Cancel is already set, so the copy stops before its first read and removes the empty file it
  // created.
  std::string a = put(src, "a.wav", std::string(1 << 20, 'x'));
  std::atomic<bool> cancel{true};
  EXPECT_EQ(realShellFileOps().copyNoReplace(a, (dst / "a.wav").string(), cancel), ECANCELED);
  EXPECT_FALSE(fs::exists(dst / "a.wav"));
}

// The failures part way. Injected errors stand for a folder that refuses writes (root ignores
// permission bits, so a real read-only folder cannot show it everywhere).
struct FailingOps {
  // Starts from the real primitives. Each call below wraps the function it replaces, so calls
  // chain and combine.
  ShellFileOps ops = realShellFileOps();
  FailingOps& failRename(const std::string& from, int error) {
    auto real = ops.renameNoReplace;
    // Captures the previous rename by value: only `from` fails, every other rename goes through.
    ops.renameNoReplace = [=](const std::string& f, const std::string& t) { return f == from ? error : real(f, t); };
    return *this;
  }
  FailingOps& crossDevice() {
    // Every rename reports EXDEV, sending each move through copy-then-remove.
    ops.renameNoReplace = [](const std::string&, const std::string&) { return EXDEV; };
    return *this;
  }
  FailingOps& failRemove(const std::string& path, int error) {
    auto real = ops.removeFile;
    ops.removeFile = [=](const std::string& p) { return p == path ? error : real(p); };
    return *this;
  }
};

TEST_F(ShellFileOpsTest, MoveRefusedPartWayStopsWithEveryFileInOnePlace) {
  const std::vector<std::string> names{"a.wav", "b.wav", "c.wav"};
  std::vector<std::string> sources;
  for (const std::string& n : names) sources.push_back(put(src, n));
  ShellOpPlan plan = planShellOperation(ShellOpKind::kMove, sources, dst.string());
  FailingOps failing;
  // b.wav's rename fails. a.wav was moved before it, and c.wav is never reached.
  failing.failRename(sources[1], EACCES);
  ShellOpOutcome outcome = runShellPlan(plan, *std::make_unique<NullProgressSink>(), noCancel, failing.ops);
  EXPECT_EQ(outcome.done, 1u);
  EXPECT_EQ(outcome.error, EACCES);
  EXPECT_EQ(shellFailureText(ShellOpKind::kMove, outcome), "'b.wav' を移動できません: アクセスが拒否されました。");
  // An error the player has no words of its own for: a Japanese text, the system's in brackets.
  ShellOpOutcome io = outcome;
  io.error = EIO;
  EXPECT_EQ(shellFailureText(ShellOpKind::kCopy, io),
            std::string("'b.wav' をコピーできません: 予期しないエラーが発生しました。 (") + std::strerror(EIO) + ")");
  expectEachInOnePlace(names);
  EXPECT_TRUE(fs::exists(dst / "a.wav"));
  EXPECT_TRUE(fs::exists(src / "c.wav"));
}

TEST_F(ShellFileOpsTest, FileVanishingMidMoveIsReportedAndTheOthersStayWhole) {
  const std::vector<std::string> names{"a.wav", "b.wav", "c.wav"};
  std::vector<std::string> sources;
  for (const std::string& n : names) sources.push_back(put(src, n));
  ShellOpPlan plan = planShellOperation(ShellOpKind::kMove, sources, dst.string());
  ActingSink sink;
  // Runs just before b.wav's rename, which then finds no source and returns ENOENT.
  sink.onFile = [&](const std::string& name) {
    if (name == "b.wav") fs::remove(src / "b.wav"); // another program takes it away
  };
  ShellOpOutcome outcome = runShellPlan(plan, sink, noCancel);
  EXPECT_EQ(outcome.error, ENOENT);
  EXPECT_EQ(shellFailureText(ShellOpKind::kMove, outcome),
            "'b.wav' を移動できません: 指定されたファイルが見つかりません。");
  // c.wav is never reached and stays whole in src.
  expectEachInOnePlace({"a.wav", "c.wav"});
  EXPECT_FALSE(fs::exists(dst / "b.wav"));
}

TEST_F(ShellFileOpsTest, MoveAcrossFileSystemsCopiesThenRemovesOrUndoesTheCopy) {
  std::string a = put(src, "a.wav"), b = put(src, "b.wav");
  ShellOpPlan plan = planShellOperation(ShellOpKind::kMove, {a, b}, dst.string());
  FailingOps failing;
  // a.wav is copied and its source removed. b.wav is copied, its removal is refused, and the copy
  // is removed again.
  failing.crossDevice().failRemove(b, EACCES); // b's folder refuses the removal
  ShellOpOutcome outcome = runShellPlan(plan, *std::make_unique<NullProgressSink>(), noCancel, failing.ops);
  EXPECT_EQ(outcome.done, 1u);
  EXPECT_EQ(outcome.error, EACCES);
  EXPECT_EQ(outcome.failedPath, b);
  expectEachInOnePlace({"a.wav", "b.wav"});
  EXPECT_TRUE(fs::exists(dst / "a.wav"));
  EXPECT_TRUE(fs::exists(src / "b.wav"));
}

TEST_F(ShellFileOpsTest, RealReadOnlyFolderRefusesTheCopyAndKeepsTheSources) {
  std::string a = put(src, "a.wav");
  // dst loses its write permission.
  fs::permissions(dst, fs::perms::owner_read | fs::perms::owner_exec);
  ShellOpPlan plan = planShellOperation(ShellOpKind::kMove, {a}, dst.string());
  // As an unprivileged user: permission bits do not bind root.
  int error = quenbar::base::runUnprivileged(
      base, [&] { return runShellPlan(plan, *std::make_unique<NullProgressSink>(), noCancel).error; });
  // Write permission is restored before the checks, so the folder can still be removed later.
  fs::permissions(dst, fs::perms::owner_all);
  // A rename into a folder the user cannot write fails with EACCES, and the move stops there.
  EXPECT_EQ(error, EACCES);
  expectEachInOnePlace({"a.wav"});
}

TEST_F(ShellFileOpsTest, CancelBetweenFilesStopsAfterTheCurrentOne) {
  std::string a = put(src, "a.wav"), b = put(src, "b.wav");
  ShellOpPlan plan = planShellOperation(ShellOpKind::kMove, {a, b}, dst.string());
  std::atomic<bool> cancel{false};
  ActingSink sink;
  // Sets cancel as the first file is shown. Its rename ignores cancel, so a.wav still moves, and
  // the check before b.wav stops the run.
  sink.onFile = [&](const std::string&) { cancel = true; };
  ShellOpOutcome outcome = runShellPlan(plan, sink, cancel);
  EXPECT_TRUE(outcome.cancelled);
  EXPECT_EQ(outcome.error, 0);
  EXPECT_EQ(outcome.done, 1u);
  expectEachInOnePlace({"a.wav", "b.wav"});
}

TEST_F(ShellFileOpsTest, DeleteRemovesALinkNotWhatItPointsTo) {
  // The link's target lies outside src, so its survival shows the delete removed only the link.
  std::string a = put(base, "kept.wav");
  fs::create_symlink(a, src / "link.wav");
  ShellOpPlan plan = planShellOperation(ShellOpKind::kDelete, {(src / "link.wav").string()}, "");
  ShellOpOutcome outcome = runShellPlan(plan, *std::make_unique<NullProgressSink>(), noCancel);
  EXPECT_EQ(outcome.done, 1u);
  EXPECT_FALSE(fs::is_symlink(src / "link.wav"));
  EXPECT_EQ(base::fileContents(a), "RIFF....kept.wav");
}

} // namespace
} // namespace quenbar::player
