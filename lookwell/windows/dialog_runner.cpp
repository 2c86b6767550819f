// The default and the scripted dialog runners.
#include "lookwell/windows/dialog_runner.h"

#include <QAction>
#include <QDialog>
#include <QMenu>
#include <atomic>

namespace quenbar::lookwell {
namespace {

class ExecRunner : public DialogRunner {
public:
  int run(QDialog& dialog) override { return dialog.exec(); }
  QAction* popup(QMenu& menu, QPoint at) override { return menu.exec(at); }
};

ExecRunner& execRunner() {
  static ExecRunner runner;
  return runner;
}

std::atomic<DialogRunner*> installed{nullptr};

} // namespace

DialogRunner& dialogRunner() {
  DialogRunner* runner = installed.load();
  return runner ? *runner : execRunner();
}

void setDialogRunner(DialogRunner* runner) {
  installed.store(runner);
}

int ScriptedDialogs::run(QDialog& dialog) {
  dialogs.push_back(dialog.objectName().toStdString());
  if (steps_.empty()) return -1;
  Step step = std::move(steps_.front());
  steps_.pop_front();
  return step(dialog);
}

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

ScopedDialogRunner::ScopedDialogRunner(DialogRunner* runner) : previous_(installed.load()) {
  setDialogRunner(runner);
}
ScopedDialogRunner::~ScopedDialogRunner() {
  setDialogRunner(previous_);
}

} // namespace quenbar::lookwell
