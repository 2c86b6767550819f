// The scripted dialog runner of the player's window tests.
#include "player/windows/dialog_runner.h"

namespace quenbar::player {

int ScriptedDialogs::run(QDialog& dialog) {
  // The handler is taken out under the lock but called after the lock is released, so a handler
  // that shows another dialog or queues more answers can lock the mutex again.
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    // Every dialog is recorded, whether or not a handler answers it.
    shown_ << dialog.objectName();
    auto it = handlers_.find(dialog.objectName());
    // Each handler answers once, in the order queued; when a name's handlers run out, later
    // dialogs fall through to the default below.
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

} // namespace quenbar::player
