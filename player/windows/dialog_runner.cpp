// The modal-dialog runner: exec in the program, scripted answers in tests.
#include "player/windows/dialog_runner.h"

#include <atomic>

namespace quenbar::player {
namespace {

class ExecDialogRunner : public DialogRunner {
public:
  int run(QDialog& dialog) override { return dialog.exec(); }
};

ExecDialogRunner execRunner;
std::atomic<DialogRunner*> current{nullptr};

} // namespace

DialogRunner& dialogRunner() {
  DialogRunner* r = current.load();
  return r ? *r : execRunner;
}

void setDialogRunner(DialogRunner* runner) {
  current.store(runner);
}

int runDialog(QDialog& dialog) {
  return dialogRunner().run(dialog);
}

int ScriptedDialogs::run(QDialog& dialog) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    shown_ << dialog.objectName();
    auto it = handlers_.find(dialog.objectName());
    if (it != handlers_.end() && !it->second.empty()) {
      handler = std::move(it->second.front());
      it->second.pop_front();
    }
  }
  if (handler) return handler(dialog);
  if (dialog.property(kSelfClosingProperty).toBool()) return dialog.exec();
  return QDialog::Rejected;
}

void ScriptedDialogs::queue(const QString& objectName, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[objectName].push_back(std::move(handler));
}

void ScriptedDialogs::queueResult(const QString& objectName, int result) {
  queue(objectName, [result](QDialog&) { return result; });
}

QStringList ScriptedDialogs::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

void ScriptedDialogs::clear() {
  std::lock_guard lock(mutex_);
  handlers_.clear();
  shown_.clear();
}

ScopedDialogRunner::ScopedDialogRunner(DialogRunner* runner) : previous_(current.load()) {
  setDialogRunner(runner);
}

ScopedDialogRunner::~ScopedDialogRunner() {
  setDialogRunner(previous_);
}

} // namespace quenbar::player
