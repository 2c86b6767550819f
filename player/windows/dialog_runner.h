// The player's dialogs run through the platform's dialog runner; window tests script the answers
// by the dialog's object name (its template id).
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "platform/qt/dialog_runner.h"

namespace quenbar::player {

using qt::dialogRunner;
using qt::DialogRunner;
using qt::runDialog;
using qt::ScopedDialogRunner;
using qt::setDialogRunner;

// A dialog that ends by itself (a progress dialog over its worker) sets this property; the scripted
// runner then lets it run for real unless a handler is queued for it.
inline constexpr const char* kSelfClosingProperty = "quenbarSelfClosing";

// For tests: records each dialog's object name and answers from handlers queued per name. A dialog
// with no handler queued is rejected at once, unless it ends by itself (then it runs).
class ScriptedDialogs : public DialogRunner {
public:
  using Handler = std::function<int(QDialog&)>;
  int run(QDialog& dialog) override;

  void queue(const QString& objectName, Handler handler);
  // Shorthand: answer with a fixed result.
  void queueResult(const QString& objectName, int result);
  QStringList shown() const;
  void clear();

private:
  mutable std::mutex mutex_;
  std::map<QString, std::deque<Handler>> handlers_;
  QStringList shown_;
};

} // namespace quenbar::player
