// Win32 message-box styles on QMessageBox.
#include "platform/qt/qt_message_box_runner.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <vector>

namespace quenbar::qt {
namespace {

struct Choice {
  QMessageBox::StandardButton button;
  int answer;
};

// The order of the buttons matters: the default-button bits index into it. A type not listed gives
// OK alone.
std::vector<Choice> choicesFor(unsigned style) {
  using B = QMessageBox;
  switch (style & text::kMbTypeMask) {
  case text::kMbOkCancel: return {{B::Ok, text::kIdOk}, {B::Cancel, text::kIdCancel}};
  case text::kMbAbortRetryIgnore:
    return {{B::Abort, text::kIdAbort}, {B::Retry, text::kIdRetry}, {B::Ignore, text::kIdIgnore}};
  case text::kMbYesNoCancel: return {{B::Yes, text::kIdYes}, {B::No, text::kIdNo}, {B::Cancel, text::kIdCancel}};
  case text::kMbYesNo: return {{B::Yes, text::kIdYes}, {B::No, text::kIdNo}};
  case text::kMbRetryCancel: return {{B::Retry, text::kIdRetry}, {B::Cancel, text::kIdCancel}};
  default: return {{B::Ok, text::kIdOk}};
  }
}

QMessageBox::Icon iconFor(unsigned style) {
  switch (style & text::kMbIconMask) {
  case text::kMbIconError: return QMessageBox::Critical;
  case text::kMbIconQuestion: return QMessageBox::Question;
  case text::kMbIconWarning: return QMessageBox::Warning;
  case text::kMbIconInformation: return QMessageBox::Information;
  default: return QMessageBox::NoIcon;
  }
}

QString fromUtf8(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

} // namespace

// Without a QApplication no widget can be shown, so the style's default answer comes back unshown.
// From another thread the worker blocks until the GUI thread has run the box; the lambda's
// references stay valid because the worker waits.
int QtMessageBoxRunner::show(std::string_view text, std::string_view caption, unsigned style) {
  auto* app = QCoreApplication::instance();
  if (!qobject_cast<QApplication*>(app)) return text::defaultAnswer(style);
  if (QThread::currentThread() == app->thread()) return showHere(text, caption, style);
  int answer = text::defaultAnswer(style);
  QMetaObject::invokeMethod(
      app, [&] { answer = showHere(text, caption, style); }, Qt::BlockingQueuedConnection);
  return answer;
}

int QtMessageBoxRunner::showHere(std::string_view text, std::string_view caption, unsigned style) {
  QMessageBox box(iconFor(style), fromUtf8(caption), fromUtf8(text), QMessageBox::NoButton, parent_);
  auto choices = choicesFor(style);
  for (const auto& c : choices) box.addButton(c.button);
  // The default-button bits count from the first button: for Yes/No with kMbDefButton2 the index
  // is 1, so No is the default. An index past the last button, such as kMbDefButton3 on OK/Cancel,
  // falls back to the first.
  std::size_t defaultIndex = (style & text::kMbDefMask) >> 8;
  if (defaultIndex >= choices.size()) defaultIndex = 0;
  box.setDefaultButton(choices[defaultIndex].button);
  // Escape answers Cancel where the box has one, else (a single OK) that button.
  for (const auto& c : choices) {
    if (c.answer == text::kIdCancel) box.setEscapeButton(c.button);
  }
  // A single button also answers Escape.
  if (choices.size() == 1) box.setEscapeButton(choices[0].button);
  box.exec();
  // clickedButton is null when the box ended without any of its buttons being pressed.
  QAbstractButton* clicked = box.clickedButton();
  for (const auto& c : choices) {
    if (clicked && clicked == box.button(c.button)) return c.answer;
  }
  // Ended without a click (the session ended under it): Cancel or No, never a Yes nobody gave.
  for (int unanswered : {text::kIdCancel, text::kIdNo}) {
    for (const auto& c : choices) {
      if (c.answer == unanswered) return c.answer;
    }
  }
  // Reached only by boxes with neither Cancel nor No, such as OK alone or Abort/Retry/Ignore: the
  // default button's answer.
  return choices[defaultIndex].answer;
}

} // namespace quenbar::qt
