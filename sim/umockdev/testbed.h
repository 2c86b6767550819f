// The emulated /sys and /dev that umockdev gives a test process started under umockdev-wrapper
// (and the programs it starts): devices are added with their sysfs attributes and udev
// properties, announced by uevents, and their nodes answered by handlers of the test's own.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;

namespace quenbar::sim::umockdev {

using Pairs = std::vector<std::pair<std::string, std::string>>;

class Testbed {
public:
  Testbed();
  ~Testbed();
  Testbed(const Testbed&) = delete;
  Testbed& operator=(const Testbed&) = delete;

  // True when umockdev's preload library is in this process (under umockdev-wrapper, or preloaded
  // by hand after a shim of ours): without it nothing sees the testbed.
  static bool active();

  // Adds a device under /sys/devices (below `parent`, a sysfs path, when given) and returns its
  // sysfs path; empty on failure. umockdev announces it with an "add" uevent, as a udev daemon
  // relays the kernel's; `announce` false keeps it from every listener, as on a system where no
  // udev daemon runs.
  std::string addDevice(const std::string& subsystem, const std::string& name, const std::string& parent,
                        const Pairs& attributes, const Pairs& properties, bool announce = true);
  void setBinaryAttribute(const std::string& sysPath, const std::string& name, const std::vector<std::uint8_t>& value);
  // Creates the device node (umockdev makes none for a device added by its attributes); a handler
  // attached to it answers what is done on it.
  bool createNode(const std::string& devNode);
  void removeNode(const std::string& devNode);
  // Answers the node's ioctls, reads and writes by `handler` (attach it before the device is added).
  bool attachIoctl(const std::string& devNode, UMockdevIoctlBase* handler);
  void uevent(const std::string& sysPath, const std::string& action);
  void removeDevice(const std::string& sysPath);

  UMockdevTestbed* get() const { return testbed_; }

private:
  UMockdevTestbed* testbed_;
};

} // namespace quenbar::sim::umockdev
