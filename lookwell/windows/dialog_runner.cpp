// The scripted dialog and popup runner of the detector's window tests.
#include "lookwell/windows/dialog_runner.h"

#include <QAction>
#include <QDialog>
#include <QMenu>

namespace quenbar::lookwell {

// The name is recorded before the queue is checked, so dialogs that meet an empty queue still show
// up in `dialogs`; one step is used per dialog, front first.
int ScriptedDialogs::run(QDialog& dialog) {
  dialogs.push_back(dialog.objectName().toStdString());
  if (steps_.empty()) return -1;
  Step step = std::move(steps_.front());
  steps_.pop_front();
  return step(dialog);
}

// The entries are recorded even with no choice queued; a queued id that matches no action is still
// used up and gives null.
QAction* ScriptedDialogs::popup(QMenu& menu, QPoint) {
  std::vector<std::string> entries;
  for (QAction* action : menu.actions()) entries.push_back(action->isSeparator() ? "-" : action->text().toStdString());
  menus.push_back(std::move(entries));
  if (menuChoices_.empty()) return nullptr;
  unsigned command = menuChoices_.front();
  menuChoices_.pop_front();
  for (QAction* action : menu.actions()) {
    if (!action->isSeparator() && action->data().toUInt() == command) return action;
  }
  return nullptr;
}

} // namespace quenbar::lookwell
