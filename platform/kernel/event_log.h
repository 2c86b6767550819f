// The device's event log: one line per event, written to the host's log (stderr by default).
#pragma once

#include <functional>
#include <string>

#pragma GCC visibility push(default)
namespace quenbar::kernel {

class EventLog {
public:
  using Sink = std::function<void(const std::string& line)>;
  explicit EventLog(Sink sink = nullptr) : sink_(std::move(sink)) {}
  void write(const std::string& text) const;

private:
  Sink sink_;
};

} // namespace quenbar::kernel
#pragma GCC visibility pop
