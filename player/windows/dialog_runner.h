// Every modal dialog of the player runs through one injectable runner: the program shows it for
// real (exec), window tests script the answer by the dialog's object name (its template id).
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace quenbar::player {

class DialogRunner {
public:
  virtual ~DialogRunner() = default;
  // Runs the dialog modally; returns its result (QDialog::Accepted, Rejected, or its own code).
  virtual int run(QDialog& dialog) = 0;
};

// The process-wide runner (default: exec).
DialogRunner& dialogRunner();
// Installs `runner` (not owned); nullptr restores exec.
void setDialogRunner(DialogRunner* runner);
// Shorthand for dialogRunner().run(dialog).
int runDialog(QDialog& dialog);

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

} // namespace quenbar::player
