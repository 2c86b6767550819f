// The windows' use of the descriptor reserve: a paint buffer made on it at the limit.
#include "platform/qt/window_descriptors.h"

#include <QApplication>
#include <QBackingStore>
#include <QEvent>
#include <QThreadPool>
#include <QWidget>
#include <algorithm>
#include <latch>
#include <memory>

namespace quenbar::qt {

WindowDescriptors::WindowDescriptors(os::DescriptorReserve& reserve) : reserve_(reserve) {
  qApp->installEventFilter(this);
  // Painting spreads large fills over the global thread pool, and a thread it starts makes its
  // event loop's wakeup descriptor; one it cannot make ends the program. So the pool's threads are
  // all made now and kept.
  QThreadPool* pool = QThreadPool::globalInstance();
  pool->setMaxThreadCount(std::min(pool->maxThreadCount(), 4));
  pool->setExpiryTimeout(-1);
  const int threads = pool->maxThreadCount();
  auto started = std::make_shared<std::latch>(threads);
  for (int i = 0; i < threads; ++i) pool->start([started] { started->arrive_and_wait(); });
}

WindowDescriptors::~WindowDescriptors() {
  qApp->removeEventFilter(this);
}

bool WindowDescriptors::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Show && event->type() != QEvent::Resize) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || !widget->isWindow()) return false;
  // Before the window paints: its buffer is made now, while the reserve is free, and the paint
  // then finds it at its size. The buffer's descriptor is closed once the memory is mapped. Not
  // only at none free: a window that shows may start work that opens files (a transfer's dialog
  // starts its worker), which would take the last few before the paint.
  if (!reserve_.releaseIfLow()) return false;
  if (QBackingStore* store = widget->backingStore()) store->resize(widget->size());
  reserve_.refill();
  return false;
}

} // namespace quenbar::qt
