// vsl: the player. Message boxes become Qt dialogs, then the application object runs its start.
#include <QAbstractButton>
#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QTreeWidget>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/descriptor_reserve.h"
#include "platform/os/process.h"
#include "platform/qt/japanese_ui.h"
#include "platform/qt/qt_message_box_runner.h"
#include "platform/qt/window_descriptors.h"
#include "platform/text/message_box.h"
#include "platform/win/post_message.h"
#include "player/windows/dialog_runner.h"
#include "player/windows/dictation_app.h"
#include "player/windows/main_frame.h"
#include "programs/quenbar-install/install_keys.h"
#include "quenbar/version.h"

namespace {

// SIGTERM, SIGHUP and SIGINT end the session (a logout, a stop of the user's services, the
// terminal's end or its Ctrl+C): the handler only wakes the event loop through this pipe.
int g_endPipe[2] = {-1, -1};

void onEndSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] auto n = ::write(g_endPipe[1], &byte, 1);
  errno = saved;
}

bool catchEndSignals() {
  if (::pipe2(g_endPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action = {};
  action.sa_handler = onEndSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGTERM, SIGHUP, SIGINT}) sigaction(s, &action, nullptr);
  return true;
}

void defaultEndSignals() {
  for (int s : {SIGTERM, SIGHUP, SIGINT}) signal(s, SIG_DFL);
}

// The tests' log of dialogs and boxes (below). It stays open from the start, so that it records
// even when the player has no descriptor left for anything else.
class DialogLog {
public:
  explicit DialogLog(const std::string& file) : out_(file, std::ios::app) {}
  void line(const std::string& text) { out_ << text << std::endl; }

private:
  std::ofstream out_;
};

// For tests of the programs that start the player: QUENBAR_DIALOG_LOG names a file that gets each
// dialog's name as a line, and "NAME ended" once it is over; no dialog waits for a user (each is
// answered as ScriptedDialogs does, except those named in the comma list QUENBAR_DIALOG_ACCEPT,
// which are accepted). A dialog named in the comma list QUENBAR_DIALOG_PRESS as "dialog:button"
// runs for real with that button clicked once it shows. A dialog named in the comma list
// QUENBAR_DIALOG_SHOW runs for real and waits for its answer (a test gives it through the display).
class LoggedDialogs final : public quenbar::player::ScriptedDialogs {
public:
  LoggedDialogs(DialogLog& log, const char* accepted, const char* pressed, const char* shown) : log_(log) {
    if (accepted) accepted_ = QString::fromUtf8(accepted).split(',', Qt::SkipEmptyParts);
    if (shown) shown_ = QString::fromUtf8(shown).split(',', Qt::SkipEmptyParts);
    if (pressed) {
      for (const QString& item : QString::fromUtf8(pressed).split(',', Qt::SkipEmptyParts)) {
        const QStringList parts = item.split(':');
        if (parts.size() == 2) pressed_[parts[0]] = parts[1];
      }
    }
  }
  int run(QDialog& dialog) override {
    const std::string name = dialog.objectName().toStdString();
    log_.line(name);
    int result = 0;
    if (accepted_.contains(dialog.objectName())) {
      result = QDialog::Accepted;
    } else if (shown_.contains(dialog.objectName())) {
      result = dialog.exec();
    } else if (auto it = pressed_.find(dialog.objectName()); it != pressed_.end()) {
      const QString button = it->second;
      QTimer::singleShot(0, &dialog, [&dialog, button] {
        if (auto* b = dialog.findChild<QAbstractButton*>(button)) b->click();
      });
      result = dialog.exec();
    } else {
      result = ScriptedDialogs::run(dialog);
    }
    log_.line(name + " ended");
    return result;
  }

private:
  DialogLog& log_;
  QStringList accepted_, shown_;
  std::map<QString, QString> pressed_;
};

// With QUENBAR_DIALOG_LOG set, message boxes are logged too, as "MessageBox: " and their text on
// one line (line breaks as "\n"), and answered with their default button; with "MessageBox" in
// QUENBAR_DIALOG_SHOW they are shown for real, and "MessageBox ended" follows their answer.
class LoggedMessageBoxes final : public quenbar::text::MessageBoxRunner {
public:
  LoggedMessageBoxes(DialogLog& log, quenbar::text::MessageBoxRunner* shown) : log_(log), shown_(shown) {}
  int show(std::string_view text, std::string_view caption, unsigned style) override {
    std::string line = "MessageBox: ";
    for (char c : text) line += c == '\n' ? std::string("\\n") : std::string(1, c);
    log_.line(line);
    if (!shown_) return quenbar::text::defaultAnswer(style);
    const int answer = shown_->show(text, caption, style);
    log_.line("MessageBox ended");
    return answer;
  }

private:
  DialogLog& log_;
  quenbar::text::MessageBoxRunner* shown_;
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
  // Held from the start: at the limit, the windows that say what failed still get descriptors.
  quenbar::os::DescriptorReserve reserve(8);
  quenbar::install::ensureInstallKeys();
  QApplication qt(argc, argv);
  quenbar::qt::WindowDescriptors windowDescriptors(reserve);
  QApplication::setApplicationName("Vossdel");
  // The windows' texts are Japanese with half-width katakana: a Japanese UI font at the size the
  // windows are laid out for, and Qt's own texts and the locale in Japanese too.
  quenbar::qt::applyJapaneseUi();
  quenbar::qt::QtMessageBoxRunner boxes;
  std::unique_ptr<DialogLog> log;
  std::unique_ptr<LoggedDialogs> logged;
  std::unique_ptr<LoggedMessageBoxes> loggedBoxes;
  if (const char* file = std::getenv("QUENBAR_DIALOG_LOG"); file && *file) {
    log = std::make_unique<DialogLog>(file);
    const char* shown = std::getenv("QUENBAR_DIALOG_SHOW");
    logged = std::make_unique<LoggedDialogs>(*log, std::getenv("QUENBAR_DIALOG_ACCEPT"),
                                             std::getenv("QUENBAR_DIALOG_PRESS"), shown);
    const bool showBoxes = shown && QString::fromUtf8(shown).split(',').contains("MessageBox");
    loggedBoxes = std::make_unique<LoggedMessageBoxes>(*log, showBoxes ? &boxes : nullptr);
  }
  std::unique_ptr<TreeLog> treeLog;
  if (const char* file = std::getenv("QUENBAR_TREE_LOG"); file && *file) treeLog = std::make_unique<TreeLog>(file);
  quenbar::player::ScopedDialogRunner useDialogs(logged.get());
  quenbar::text::MessageBoxRunner* boxRunner = &boxes;
  if (loggedBoxes) boxRunner = loggedBoxes.get();
  quenbar::text::ScopedMessageBoxRunner useBoxes(boxRunner);
  // Caught from the start: a signal that comes while the player starts up ends it once its frame
  // is there (a box the start-up shows is closed as its OK would).
  const bool endCaught = catchEndSignals();
  int rc;
  {
    quenbar::player::CDictationApp app;
    bool ending = false;  // an end came
    bool running = false; // the start is over and the loop runs
    std::unique_ptr<QSocketNotifier> end;
    if (endCaught) {
      end = std::make_unique<QSocketNotifier>(g_endPipe[0], QSocketNotifier::Read);
      QObject::connect(end.get(), &QSocketNotifier::activated, [&app, &ending, &running] {
        char drained[16];
        while (::read(g_endPipe[0], drained, sizeof drained) > 0) {}
        ending = true;
        // The frame takes the end once its panes exist. Before, the start itself may handle
        // events (the splash's first showing does): the end then waits until the start is over.
        quenbar::player::CMainFrame* frame = app.mainFrame();
        if (frame && frame->created()) {
          // What other programs posted to the player before the end (a command sent just
          // before it) is handled first: the end is queued behind it.
          quenbar::win::afterPostedMessagesArrive([&app] {
            QMetaObject::invokeMethod(
                qApp,
                [&app] {
                  if (quenbar::player::CMainFrame* f = app.mainFrame()) f->OnEndSession();
                },
                Qt::QueuedConnection);
          });
        } else if (QWidget* box = QApplication::activeModalWidget())
          box->close();
        else if (running)
          QCoreApplication::exit(0); // running without a frame
      });
    }
    // The arguments as the bytes they came in (Qt's decoded copies lose a name that is no valid
    // UTF-8); Qt has taken its own options out of argv by now.
    if (app.InitInstance(std::vector<std::string>(argv, argv + argc))) {
      running = true;
      // An end during the start: the frame ends now, so its window never shows, and the loop
      // ends as soon as it runs.
      if (ending) {
        if (quenbar::player::CMainFrame* frame = app.mainFrame()) frame->OnEndSession();
        QTimer::singleShot(0, &qt, [] { QCoreApplication::exit(0); });
      }
      qt.exec();
    }
    end.reset();
    // From here on the signals end the process at once, as they would any program.
    defaultEndSignals();
    rc = app.ExitInstance();
  }
  return rc;
}
