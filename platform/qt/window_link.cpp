// The Qt side of a window handle: posted messages become events of the link object, sent
// messages queued calls on the GUI thread, and timers by id QTimers.
#include "platform/qt/window_link.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <map>
#include <mutex>
#include <set>

#include "platform/win/messages.h"
#include "platform/win/window.h"
#include "platform/win/window_directory.h"

namespace quenbar::qt {
namespace {

class MessageEvent : public QEvent {
public:
  explicit MessageEvent(const win::Message& m) : QEvent(eventType()), message(m) {}
  static QEvent::Type eventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }
  win::Message message;
};

std::string titleOf(const QWidget* widget) {
  QString title = widget->windowTitle();
  title.remove(QStringLiteral("[*]")); // Qt's modified-marker placeholder is not part of the title
  return title.toStdString();
}

} // namespace

// Shared with the window table, which may outlive the link: once the link is gone it refuses
// everything.
class QtWindowTarget final : public win::WindowTarget {
public:
  QtWindowTarget(WindowLink* link, MessageReceiver* receiver)
      : link_(link), receiver_(receiver), owner_(QThread::currentThread()) {}

  void detach() {
    std::lock_guard lock(mutex_);
    link_ = nullptr;
    timerIds_.clear();
  }

  bool post(const win::Message& message) override {
    std::lock_guard lock(mutex_);
    if (!link_) return false;
    QCoreApplication::postEvent(link_, new MessageEvent(message));
    return true;
  }

  bool schedule(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    if (!link_) return false;
    // Dropped unrun when the link goes first; the task copes with that.
    QMetaObject::invokeMethod(link_, std::move(task), Qt::QueuedConnection);
    return true;
  }

  bool isOwnerThread() const override { return QThread::currentThread() == owner_; }

  std::intptr_t handle(const win::Message& m) override {
    {
      std::lock_guard lock(mutex_);
      if (!link_) return 0;
    }
    // Runs on the GUI thread, where the link can only go away between messages.
    return receiver_->onWindowMessage(m);
  }

  bool setTimer(win::WindowHandle, std::uintptr_t id, unsigned milliseconds) override {
    std::lock_guard lock(mutex_);
    if (!link_) return false;
    timerIds_.insert(id);
    WindowLink* link = link_;
    runOnGuiThread([this, link, id, milliseconds] { startTimer(link, id, milliseconds); });
    return true;
  }

  bool killTimer(win::WindowHandle, std::uintptr_t id) override {
    std::lock_guard lock(mutex_);
    if (!link_ || timerIds_.erase(id) == 0) return false;
    runOnGuiThread([this, id] { stopTimer(id); });
    return true;
  }

  void release(win::WindowHandle) override {}

private:
  // Called with mutex_ held.
  template <class Fn> void runOnGuiThread(Fn fn) {
    if (isOwnerThread()) {
      fn();
    } else {
      QMetaObject::invokeMethod(link_, std::move(fn), Qt::QueuedConnection);
    }
  }

  // GUI thread, with mutex_ held or from a queued call while the link lives.
  void startTimer(WindowLink* link, std::uintptr_t id, unsigned milliseconds) {
    QTimer*& timer = timers_[id];
    if (!timer) {
      timer = new QTimer(link);
      QObject::connect(timer, &QTimer::timeout, link, [this, id] { fire(id); });
    }
    timer->start(static_cast<int>(std::max(milliseconds, 10u)));
  }

  void stopTimer(std::uintptr_t id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second->stop();
    it->second->deleteLater();
    timers_.erase(it);
  }

  void fire(std::uintptr_t id) {
    {
      std::lock_guard lock(mutex_);
      if (!link_ || !timerIds_.count(id)) return;
    }
    receiver_->onMessage(win::WM_TIMER, id, 0);
  }

  std::mutex mutex_;
  WindowLink* link_;
  MessageReceiver* receiver_;
  QThread* owner_;
  std::set<std::uintptr_t> timerIds_;        // under mutex_: what setTimer/killTimer report
  std::map<std::uintptr_t, QTimer*> timers_; // GUI thread only
};

WindowLink::WindowLink(QWidget* widget, MessageReceiver* receiver, std::string_view className)
    : widget_(widget), target_(std::make_shared<QtWindowTarget>(this, receiver)), topLevel_(!className.empty()) {
  std::string title = titleOf(widget);
  handle_ = win::createWindowOn(target_, win::WindowOptions{topLevel_, className, title});
  if (topLevel_) widget_->installEventFilter(this);
}

WindowLink::~WindowLink() {
  target_->detach();
  if (handle_ != win::kNoWindow) win::destroyWindow(handle_);
}

bool WindowLink::event(QEvent* event) {
  if (event->type() == MessageEvent::eventType()) {
    target_->handle(static_cast<MessageEvent*>(event)->message);
    return true;
  }
  return QObject::event(event);
}

bool WindowLink::eventFilter(QObject* watched, QEvent* event) {
  if (watched == widget_ && event->type() == QEvent::WindowTitleChange && handle_ != win::kNoWindow) {
    win::setWindowTitle(handle_, titleOf(widget_));
  }
  return QObject::eventFilter(watched, event);
}

} // namespace quenbar::qt
