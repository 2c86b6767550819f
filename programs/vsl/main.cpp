// vsl: the player. Message boxes become Qt dialogs, then the application object runs its start.
#include <QApplication>
#include <QTimer>
#include <QTreeWidget>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "platform/os/process.h"
#include "platform/qt/japanese_ui.h"
#include "platform/qt/qt_message_box_runner.h"
#include "platform/text/message_box.h"
#include "player/windows/dialog_runner.h"
#include "player/windows/dictation_app.h"
#include "programs/quenbar-install/install_keys.h"
#include "quenbar/version.h"

namespace {

// For tests of the programs that start the player: QUENBAR_DIALOG_LOG names a file that gets each
// dialog's name as a line, and "NAME ended" once it is over; no dialog waits for a user (each is
// answered as ScriptedDialogs does, except those named in the comma list QUENBAR_DIALOG_ACCEPT,
// which are accepted).
class LoggedDialogs final : public quenbar::player::ScriptedDialogs {
public:
  LoggedDialogs(std::string file, const char* accepted) : file_(std::move(file)) {
    if (accepted) accepted_ = QString::fromUtf8(accepted).split(',', Qt::SkipEmptyParts);
  }
  int run(QDialog& dialog) override {
    const std::string name = dialog.objectName().toStdString();
    std::ofstream(file_, std::ios::app) << name << std::endl;
    const int result = accepted_.contains(dialog.objectName()) ? int(QDialog::Accepted) : ScriptedDialogs::run(dialog);
    std::ofstream(file_, std::ios::app) << name << " ended" << std::endl;
    return result;
  }

private:
  std::string file_;
  QStringList accepted_;
};

// With QUENBAR_DIALOG_LOG set, message boxes are logged too, as "MessageBox: " and their text on
// one line (line breaks as "\n"), and answered with their default button.
class LoggedMessageBoxes final : public quenbar::text::MessageBoxRunner {
public:
  explicit LoggedMessageBoxes(std::string file) : file_(std::move(file)) {}
  int show(std::string_view text, std::string_view, unsigned style) override {
    std::string line = "MessageBox: ";
    for (char c : text) line += c == '\n' ? std::string("\\n") : std::string(1, c);
    std::ofstream(file_, std::ios::app) << line << std::endl;
    return quenbar::text::defaultAnswer(style);
  }

private:
  std::string file_;
};

// For tests that watch the player from outside: QUENBAR_TREE_LOG names a file that gets a line
// "recorders: A|B" (the recorder tree's recorders, in order; none: "recorders: ") each time they
// change.
class TreeLog final : public QObject {
public:
  explicit TreeLog(std::string file) : file_(std::move(file)) {
    connect(&timer_, &QTimer::timeout, this, [this] { look(); });
    timer_.start(50);
  }

private:
  void look() {
    std::string line = "recorders: ";
    bool found = false;
    for (QWidget* w : QApplication::allWidgets()) {
      auto* tree = qobject_cast<QTreeWidget*>(w);
      if (!tree || tree->objectName() != "CDictationDeviceTreeView") continue;
      found = true;
      QTreeWidgetItem* root = tree->topLevelItem(0);
      for (int i = 0; root && i < root->childCount(); ++i)
        line += (i ? "|" : "") + root->child(i)->text(0).toStdString();
    }
    if (!found || line == last_) return;
    last_ = line;
    std::ofstream(file_, std::ios::app) << line << std::endl;
  }

  std::string file_, last_;
  QTimer timer_;
};

} // namespace

int main(int argc, char** argv) {
  if (quenbar::printVersionIfAsked(argc, argv, "vsl")) return 0;
  // Before Qt and GLib open their own descriptors: the player holds a socket per device and
  // window peer and a file per transfer, which the usual soft limit of 1024 does not always cover.
  quenbar::os::raiseOpenFileLimit();
  quenbar::install::ensureInstallKeys();
  QApplication qt(argc, argv);
  QApplication::setApplicationName("Vossdel");
  // The windows' texts are Japanese with half-width katakana: a Japanese UI font at the size the
  // windows are laid out for, and Qt's own texts and the locale in Japanese too.
  quenbar::qt::applyJapaneseUi();
  quenbar::qt::QtMessageBoxRunner boxes;
  std::unique_ptr<LoggedDialogs> logged;
  std::unique_ptr<LoggedMessageBoxes> loggedBoxes;
  if (const char* file = std::getenv("QUENBAR_DIALOG_LOG"); file && *file) {
    logged = std::make_unique<LoggedDialogs>(file, std::getenv("QUENBAR_DIALOG_ACCEPT"));
    loggedBoxes = std::make_unique<LoggedMessageBoxes>(file);
  }
  std::unique_ptr<TreeLog> treeLog;
  if (const char* file = std::getenv("QUENBAR_TREE_LOG"); file && *file) treeLog = std::make_unique<TreeLog>(file);
  quenbar::player::ScopedDialogRunner useDialogs(logged.get());
  quenbar::text::MessageBoxRunner* boxRunner = &boxes;
  if (loggedBoxes) boxRunner = loggedBoxes.get();
  quenbar::text::ScopedMessageBoxRunner useBoxes(boxRunner);
  int rc;
  {
    quenbar::player::CDictationApp app;
    if (app.InitInstance(QApplication::arguments())) qt.exec();
    rc = app.ExitInstance();
  }
  return rc;
}
