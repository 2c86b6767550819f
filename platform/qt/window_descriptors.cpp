// The windows' use of the descriptor reserve: a paint buffer made on it at the limit.
#include "platform/qt/window_descriptors.h"

#include <QApplication>
#include <QBackingStore>
#include <QEvent>
#include <QWidget>

namespace quenbar::qt {

WindowDescriptors::WindowDescriptors(os::DescriptorReserve& reserve) : reserve_(reserve) {
  qApp->installEventFilter(this);
}

WindowDescriptors::~WindowDescriptors() {
  qApp->removeEventFilter(this);
}

bool WindowDescriptors::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Show && event->type() != QEvent::Resize) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || !widget->isWindow()) return false;
  // Before the window paints: its buffer is made now, while the reserve is free, and the paint
  // then finds it at its size. The buffer's descriptor is closed once the memory is mapped.
  if (!reserve_.releaseIfExhausted()) return false;
  if (QBackingStore* store = widget->backingStore()) store->resize(widget->size());
  reserve_.refill();
  return false;
}

} // namespace quenbar::qt
