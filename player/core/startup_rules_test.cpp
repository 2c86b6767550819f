// The start-up checks' order and messages, the instance decision and the command line.
#include "player/core/startup_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace quenbar::player;

// Answers each question from a set of failing steps and records the order they were asked in.
class ScriptedProbe : public IStartupProbe {
public:
  // failing lists the steps that should fail, separated by spaces, and a step fails when its name
  // occurs anywhere in that text. needsLargeDisk is the answer given to the need question, which
  // never consults the failing list.
  explicit ScriptedProbe(std::string failing, bool needsLargeDisk = true)
      : failing_(std::move(failing)), needsLargeDisk_(needsLargeDisk) {}
  bool readOsVersion() override { return ask("os"); }
  // Logged as "need" so the expected order shows where the check asks whether the large-disk call
  // is wanted, between os and kernel.
  bool needsLargeDiskCall() override {
    asked += "need ";
    return needsLargeDisk_;
  }
  bool loadSystemLibrary() override { return ask("kernel"); }
  bool hasLargeDiskCall() override { return ask("freespace"); }
  bool loadConverter() override { return ask("ratefold"); }
  bool hasWaveOutput() override { return ask("wave"); }
  bool hasAdpcmCodec() override { return ask("codec"); }
  bool ReadInstallInfo() override { return ask("install"); }
  bool initAutomation() override { return ask("automation"); }
  // Each question appends its name and a space, so a full run reads "os need kernel freespace
  // ratefold wave codec install automation ".
  std::string asked;

private:
  // A step passes unless its name is a substring of failing_, so "os wave" fails both os and wave.
  bool ask(const std::string& step) {
    asked += step + " ";
    return failing_.find(step) == std::string::npos;
  }
  std::string failing_;
  bool needsLargeDisk_;
};

TEST(StartupRules, ChecksInOrderEndingAtTheFirstFailureWithItsMessage) {
  // messages holds (textId, captionId) pairs in the order shown. The rows show that an os failure
  // adds a message but still proceeds and asks every later step. Any other failure stops right
  // after that step. Ratefold, install and automation failures stop without a message.
  struct Case {
    const char* failing;
    bool proceed;
    std::vector<std::pair<unsigned, unsigned>> messages;
    const char* asked;
  } cases[] = {
      {"", true, {}, "os need kernel freespace ratefold wave codec install automation "},
      {"os", true, {{11030, 10002}}, "os need kernel freespace ratefold wave codec install automation "},
      {"kernel", false, {{10501, 10002}}, "os need kernel "},
      {"freespace", false, {{10504, 10002}}, "os need kernel freespace "},
      {"ratefold", false, {}, "os need kernel freespace ratefold "},
      {"wave", false, {{61599, 61541}}, "os need kernel freespace ratefold wave "},
      {"codec", false, {{11083, 10002}}, "os need kernel freespace ratefold wave codec "},
      {"install", false, {}, "os need kernel freespace ratefold wave codec install "},
      {"automation", false, {}, "os need kernel freespace ratefold wave codec install automation "},
      {"os wave", false, {{11030, 10002}, {61599, 61541}}, "os need kernel freespace ratefold wave "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    // A fresh probe per case, so asked starts empty and holds only this run's questions.
    ScriptedProbe probe(c.failing);
    auto v = checkPrerequisites(probe);
    EXPECT_EQ(v.proceed, c.proceed);
    std::vector<std::pair<unsigned, unsigned>> got;
    for (auto m : v.messages) got.push_back({m.textId, m.captionId});
    EXPECT_EQ(got, c.messages);
    EXPECT_EQ(probe.asked, c.asked);
  }
  // A system that should not have the large-disk call skips its check and shows nothing for it.
  ScriptedProbe old("kernel freespace", false);
  EXPECT_TRUE(checkPrerequisites(old).proceed);
  EXPECT_EQ(old.asked, "os need ratefold wave codec install automation ");
}

// A false first argument gives kFirst whatever the second is. Otherwise the second argument picks
// between the found-window and no-window results.
TEST(StartupRules, SecondInstanceAndCommandLine) {
  EXPECT_EQ(decideInstance(false, true), InstanceDecision::kFirst);
  EXPECT_EQ(decideInstance(true, true), InstanceDecision::kSecondFoundWindow);
  EXPECT_EQ(decideInstance(true, false), InstanceDecision::kSecondNoWindow);

  // The rows show that -O and -o both set optionO and that -P sets optionP. Quotes keep a path
  // with spaces whole. The path splits at its last slash into folder and file. A bare path sets no
  // option, and an empty tail leaves every field empty.
  struct Case {
    const char* tail;
    bool o, p;
    const char* folder;
    const char* file;
  } cases[] = {
      {"-O \"/home/u/Rec/FolderA/Memo.wav\"", true, false, "/home/u/Rec/FolderA", "Memo.wav"},
      {"-P \"/home/u/Rec/FolderA/Memo.wav\"", false, true, "/home/u/Rec/FolderA", "Memo.wav"},
      {"-o \"/r/a b/M.wav\"", true, false, "/r/a b", "M.wav"},
      {"-O /r/M.wav", true, false, "/r", "M.wav"},
      {"/r/M.wav", false, false, "/r", "M.wav"},
      {"", false, false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    auto cl = parseCommandLine(c.tail);
    EXPECT_EQ(cl.optionO, c.o);
    EXPECT_EQ(cl.optionP, c.p);
    EXPECT_EQ(cl.curFolder, c.folder);
    EXPECT_EQ(cl.curFile, c.file);
  }
}

} // namespace
