// HID devices as the button code uses them: open by path, attributes, report descriptor, input
// reads with a time-out and output reports; hidraw on Linux, a simulated device in tests.
#pragma once

#include <memory>

namespace quenbar::zel {

class HidDevice;
class HidBackend;
std::shared_ptr<HidBackend> hidrawBackend();

} // namespace quenbar::zel
