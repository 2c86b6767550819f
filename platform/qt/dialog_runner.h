// Every modal dialog and popup menu of a program runs through one injectable runner: the program
// shows them for real (exec), window tests install a runner that scripts the answers.
#pragma once

#include <QPoint>

class QAction;
class QDialog;
class QMenu;

#pragma GCC visibility push(default)
namespace quenbar::qt {

class DialogRunner {
public:
  virtual ~DialogRunner() = default;
  // Runs `dialog` modally; returns its result (QDialog::Accepted, Rejected, or its own code).
  virtual int run(QDialog& dialog) = 0;
  // Shows `menu` at `at`; returns the chosen action (nullptr: none). The default runs the menu.
  virtual QAction* popup(QMenu& menu, QPoint at);
};

// The process-wide runner (default: QDialog::exec and QMenu::exec).
DialogRunner& dialogRunner();
// Installs `runner` (not owned); nullptr restores the default.
void setDialogRunner(DialogRunner* runner);
// Shorthand for dialogRunner().run(dialog).
int runDialog(QDialog& dialog);

// Installs a runner for the lifetime of this object.
class ScopedDialogRunner {
public:
  explicit ScopedDialogRunner(DialogRunner* runner);
  ~ScopedDialogRunner();
  ScopedDialogRunner(const ScopedDialogRunner&) = delete;
  ScopedDialogRunner& operator=(const ScopedDialogRunner&) = delete;

private:
  DialogRunner* previous_;
};

} // namespace quenbar::qt
#pragma GCC visibility pop
