// The process-wide dialog runner and its default, which shows dialogs and menus for real.
#include "platform/qt/dialog_runner.h"

#include <QDialog>
#include <QMenu>
#include <atomic>

namespace quenbar::qt {
namespace {

// The fallback used while no runner is installed: each dialog runs modally through exec, and popup
// comes from the base class, which runs the menu.
class ExecRunner : public DialogRunner {
public:
  int run(QDialog& dialog) override { return dialog.exec(); }
};

ExecRunner& execRunner() {
  static ExecRunner runner;
  return runner;
}

// Not owned; nullptr selects the fallback.
std::atomic<DialogRunner*> installed{nullptr};

} // namespace

QAction* DialogRunner::popup(QMenu& menu, QPoint at) {
  return menu.exec(at);
}

DialogRunner& dialogRunner() {
  DialogRunner* runner = installed.load();
  return runner ? *runner : execRunner();
}

void setDialogRunner(DialogRunner* runner) {
  installed.store(runner);
}

int runDialog(QDialog& dialog) {
  return dialogRunner().run(dialog);
}

// Remembers the runner in place before installing its own, so nested scopes must end in reverse
// order to leave the outer runner installed.
ScopedDialogRunner::ScopedDialogRunner(DialogRunner* runner) : previous_(installed.load()) {
  installed.store(runner);
}

ScopedDialogRunner::~ScopedDialogRunner() {
  installed.store(previous_);
}

} // namespace quenbar::qt
