// Every modal dialog and popup menu of the detector runs through one runner, so window tests can
// script the answers and see what was shown. The programs use the default, which runs them.
#pragma once

#include <QPoint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

class QAction;
class QDialog;
class QMenu;

namespace quenbar::lookwell {

class DialogRunner {
public:
  virtual ~DialogRunner() = default;
  // Runs `dialog` modally and returns its result.
  virtual int run(QDialog& dialog) = 0;
  // Shows `menu` at `at` and returns the chosen action (nullptr: none).
  virtual QAction* popup(QMenu& menu, QPoint at) = 0;
};

// The process-wide runner (default: QDialog::exec and QMenu::exec).
DialogRunner& dialogRunner();
// Installs `runner` (not owned); nullptr restores the default.
void setDialogRunner(DialogRunner* runner);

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

class ScopedDialogRunner {
public:
  explicit ScopedDialogRunner(DialogRunner* runner);
  ~ScopedDialogRunner();
  ScopedDialogRunner(const ScopedDialogRunner&) = delete;
  ScopedDialogRunner& operator=(const ScopedDialogRunner&) = delete;

private:
  DialogRunner* previous_;
};

} // namespace quenbar::lookwell
