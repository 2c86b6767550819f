// Tests of the Qt message-box runner: style bits become buttons, icon and default button, and
// the answer is the id of the button pressed, also when a worker thread asks.
#include "platform/qt/qt_message_box_runner.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <thread>

#include "platform/qt/qt_test_app.h"

namespace quenbar::qt {
namespace {

using namespace text;

// Filled in on the GUI thread by the polling timer while the box is open.
struct Observed {
  QString text, caption;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Waits for the box to appear, notes what it shows and presses `press` (NoButton: Escape).
void answerNextBox(Observed& seen, QMessageBox::StandardButton press) {
  // Must be armed before show, which blocks in exec; the timer then fires inside the box's own
  // event loop. It stops and deletes itself after the first visible modal box, so each call
  // answers exactly one box, and `seen` must outlive that box.
  auto* poll = new QTimer(qApp);
  QObject::connect(poll, &QTimer::timeout, [poll, &seen, press] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    poll->stop();
    poll->deleteLater();
    seen.text = box->text();
    seen.caption = box->windowTitle();
    seen.icon = box->icon();
    seen.buttons = box->standardButtons();
    // Left as NoButton when the box has no default button.
    if (auto* d = box->defaultButton()) seen.defaultButton = box->standardButton(d);
    if (press == QMessageBox::NoButton) {
      // Closes the box without pressing any of its buttons, as Escape or an ended session would.
      box->reject();
    } else {
      box->button(press)->click();
    }
  });
  poll->start(5);
}

// One style and what it must produce: the buttons, icon and default shown, the button to press,
// and the id show must return.
struct Case {
  unsigned style;
  QMessageBox::StandardButtons buttons;
  QMessageBox::Icon icon;
  QMessageBox::StandardButton defaultButton;
  QMessageBox::StandardButton press;
  int answer;
};

TEST(QtMessageBoxRunner, StyleBitsGiveButtonsIconDefaultAndAnswer) {
  testing::testApp();
  using B = QMessageBox;
  // Among the cases, kMbDefButton3 on OK/Cancel expects Ok as the default, and Yes/No closed
  // unanswered expects No.
  const Case cases[] = {
      {kMbOk | kMbIconError, B::Ok, B::Critical, B::Ok, B::Ok, kIdOk},
      {kMbOk, B::Ok, B::NoIcon, B::Ok, B::NoButton, kIdOk},
      {kMbOkCancel | kMbIconWarning, B::Ok | B::Cancel, B::Warning, B::Ok, B::NoButton, kIdCancel},
      {kMbYesNo | kMbIconQuestion | kMbDefButton2, B::Yes | B::No, B::Question, B::No, B::Yes, kIdYes},
      {kMbYesNoCancel | kMbIconInformation, B::Yes | B::No | B::Cancel, B::Information, B::Yes, B::No, kIdNo},
      {kMbRetryCancel | kMbIconError, B::Retry | B::Cancel, B::Critical, B::Retry, B::Retry, kIdRetry},
      {kMbOkCancel | kMbDefButton3, B::Ok | B::Cancel, B::NoIcon, B::Ok, B::Cancel, kIdCancel},
      // Ended with no button pressed (the session ending under it): never the default Yes.
      {kMbYesNo | kMbIconQuestion, B::Yes | B::No, B::Question, B::Yes, B::NoButton, kIdNo},
  };
  // Created without a parent, so each box is shown as a top-level window.
  QtMessageBoxRunner runner;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    Observed seen;
    answerNextBox(seen, c.press);
    // The text and caption are UTF-8, including half-width katakana, and must come back unchanged
    // from the box.
    EXPECT_EQ(runner.show("録音時間が残り5分になりました", "ﾀﾞｲﾚｸﾄ録音", c.style), c.answer);
    EXPECT_EQ(seen.text, QString::fromUtf8("録音時間が残り5分になりました"));
    EXPECT_EQ(seen.caption, QString::fromUtf8("ﾀﾞｲﾚｸﾄ録音"));
    EXPECT_EQ(seen.buttons, c.buttons);
    EXPECT_EQ(seen.icon, c.icon);
    EXPECT_EQ(seen.defaultButton, c.defaultButton);
  }
}

// The GUI thread must keep processing events here, or the worker's blocking call would never run
// and the worker would wait forever.
TEST(QtMessageBoxRunner, ABoxAskedForByAWorkerRunsOnTheGuiThread) {
  testing::testApp();
  QtMessageBoxRunner runner;
  Observed seen;
  answerNextBox(seen, QMessageBox::No);
  // Written by the worker and read on the GUI thread; the event loop runs until it changes from 0.
  std::atomic<int> answer{0};
  // jthread joins at the end of the test, after the worker's blocked call has returned.
  std::jthread worker([&] { answer = runner.show("削除しますか?", "VSL", kMbYesNo); });
  ASSERT_TRUE(testing::processEventsUntil([&] { return answer.load() != 0; }));
  EXPECT_EQ(answer.load(), kIdNo);
  EXPECT_EQ(seen.text, QString::fromUtf8("削除しますか?"));
}

} // namespace
} // namespace quenbar::qt
