// The detector's dialogs and popup menus run through the platform's dialog runner, so window tests
// can script the answers and see what was shown.
#pragma once

#include <QPoint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/qt/dialog_runner.h"

class QAction;
class QDialog;
class QMenu;

namespace quenbar::lookwell {

using qt::dialogRunner;
using qt::DialogRunner;
using qt::ScopedDialogRunner;
using qt::setDialogRunner;

// For tests: each dialog is handed to the next scripted step, which may work its controls and
// returns the dialog's result; without a step a dialog answers -1. Popups pick the action whose
// data is the queued command id (none when the queue is empty). Records what was shown.
class ScriptedDialogs : public DialogRunner {
public:
  using Step = std::function<int(QDialog&)>;

  int run(QDialog& dialog) override;
  QAction* popup(QMenu& menu, QPoint at) override;

  void queue(Step step) { steps_.push_back(std::move(step)); }
  void queueMenuChoice(unsigned command) { menuChoices_.push_back(command); }

  // objectName of every dialog run, in order.
  std::vector<std::string> dialogs;
  // The menus' entries as shown: text, or "-" for a separator, one list per popup.
  std::vector<std::vector<std::string>> menus;

private:
  std::deque<Step> steps_;
  std::deque<unsigned> menuChoices_;
};

} // namespace quenbar::lookwell
