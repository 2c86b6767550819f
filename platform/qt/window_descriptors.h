// Windows made at the descriptor limit: on the X server a window's paint buffer is shared memory
// whose descriptor the display connection hands over whenever a window shows or grows, and one
// missing there breaks the connection and so ends the program, or leaves it waiting for the
// descriptor forever. A window that shows or grows while the process has fewer descriptors free
// than the reserve holds makes its buffer on the reserve, which is taken back at once.
// The threads that help painting are made at the start, for the same reason.
#pragma once

#include <QObject>

#include "platform/os/descriptor_reserve.h"

#pragma GCC visibility push(default)
namespace quenbar::qt {

class WindowDescriptors final : public QObject {
public:
  // Watches every window of the application; `reserve` outlives this object.
  explicit WindowDescriptors(os::DescriptorReserve& reserve);
  ~WindowDescriptors() override;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  os::DescriptorReserve& reserve_;
};

} // namespace quenbar::qt
#pragma GCC visibility pop
