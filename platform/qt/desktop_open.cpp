// Opening a page with the desktop's program.
#include "platform/qt/desktop_open.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>

namespace quenbar::qt {

void openWithDesktop(const QUrl& url, std::function<void()> failed) {
  const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (opener.isEmpty()) {
    if (!QDesktopServices::openUrl(url) && failed) failed();
    return;
  }
  // Not parented and never killed: a browser that xdg-open runs in the foreground outlives the
  // window that asked for the page.
  auto* process = new QProcess;
  process->setProgram(opener);
  process->setArguments({url.toString()});
  process->setStandardInputFile(QProcess::nullDevice());
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  QObject::connect(process, &QProcess::finished, process, [process, failed](int code, QProcess::ExitStatus status) {
    if ((status != QProcess::NormalExit || code != 0) && failed) failed();
    process->deleteLater();
  });
  QObject::connect(process, &QProcess::errorOccurred, process, [process, failed](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    if (failed) failed();
    process->deleteLater();
  });
  process->start();
}

} // namespace quenbar::qt
