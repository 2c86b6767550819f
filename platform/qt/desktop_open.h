// Opens a page with the desktop's program for it, and tells when no program took it. Qt's own
// opening reports success as soon as xdg-open has started, whatever xdg-open then finds (it says
// so only on standard error); here xdg-open's exit status decides.
#pragma once

#include <QUrl>
#include <functional>

#pragma GCC visibility push(default)
namespace quenbar::qt {

// `failed` runs on the calling (window) thread, at once or once xdg-open has ended without
// opening the page. A program that xdg-open runs in the foreground keeps running after the caller
// ends.
void openWithDesktop(const QUrl& url, std::function<void()> failed);

} // namespace quenbar::qt
#pragma GCC visibility pop
