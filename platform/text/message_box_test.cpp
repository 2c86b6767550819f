// Tests of the message-box runner: default answers, the scripted runner, runner switching.
#include "platform/text/message_box.h"

#include <gtest/gtest.h>

#include <thread>

namespace quenbar::text {
namespace {

// The icon bits in the yes/no cases must not change the answer, because only the type and
// default-button bits are read.
TEST(MessageBox, DefaultAnswerFollowsTypeAndDefaultButton) {
  struct Case {
    unsigned style;
    int answer;
  } cases[] = {
      {kMbOk, kIdOk},
      {kMbOkCancel | kMbDefButton2, kIdCancel},
      {kMbYesNo | kMbIconQuestion, kIdYes},
      {kMbYesNo | kMbIconQuestion | kMbDefButton2, kIdNo},
      {kMbYesNoCancel | kMbDefButton3, kIdCancel},
      {kMbRetryCancel, kIdRetry},
      {kMbOk | kMbDefButton2, kIdOk}, // no second button: the first
  };
  for (const Case& c : cases) EXPECT_EQ(defaultAnswer(c.style), c.answer) << std::hex << c.style;
}

TEST(MessageBox, ScriptedRunnerRecordsAndAnswersFromQueue) {
  ScriptedMessageBoxes script;
  // The scope installs the scripted runner for this test only. When it ends, it puts back
  // whichever runner was current before.
  ScopedMessageBoxRunner scope(&script);
  script.queueAnswer(kIdNo);
  EXPECT_EQ(showMessageBox("消去しますか?", "VSL", kMbYesNo | kMbIconQuestion), kIdNo);
  // The "%s" is recorded exactly as given, because runners do no placeholder substitution.
  EXPECT_EQ(showMessageBox("done %s", "VSL", kMbOk), kIdOk); // empty queue: OK
  auto boxes = script.boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "消去しますか?");
  EXPECT_EQ(boxes[0].caption, "VSL");
  EXPECT_EQ(boxes[0].style, kMbYesNo | kMbIconQuestion);
  EXPECT_EQ(boxes[1].text, "done %s");
}

TEST(MessageBox, RunnerIsProcessWideAndRestorable) {
  ScriptedMessageBoxes script;
  MessageBoxRunner* before = &messageBoxRunner();
  setMessageBoxRunner(&script);
  // A box shown from another thread reaches the same runner, because the runner is a single
  // process-wide atomic pointer, not one per thread.
  std::thread([] { showMessageBox("from a worker", "x", kMbOk); }).join();
  EXPECT_EQ(script.count(), 1u);
  setMessageBoxRunner(nullptr);
  EXPECT_EQ(&messageBoxRunner(), before);
  // The default answers the default button without blocking.
  testing::internal::CaptureStderr();
  // With kMbDefButton2, the stderr default answers the second yes/no button, kIdNo, and writes
  // "caption: text" into its line.
  EXPECT_EQ(showMessageBox("headless", "cap", kMbYesNo | kMbDefButton2), kIdNo);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("cap: headless"), std::string::npos);
}

} // namespace
} // namespace quenbar::text
