// The windows of this process by handle (internal).
#pragma once

#include <memory>

#include "platform/win/window.h"

#pragma GCC visibility push(default)
namespace quenbar::win::detail {

std::shared_ptr<WindowTarget> findTarget(WindowHandle window);

} // namespace quenbar::win::detail
#pragma GCC visibility pop
