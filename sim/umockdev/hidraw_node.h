// A simulated recorder in HID mode as an emulated hidraw node, for tests under umockdev-wrapper:
// the hidraw class device in /sys, the node in /dev, and a handler that answers the hidraw
// ioctls (device info, report descriptor), reads and writes from the recorder's own report
// socket. umockdev does not emulate poll: preload hidraw_poll_shim before umockdev's library, and
// it asks this handler (FIONREAD) whether a report is waiting.
//
// Threading: umockdev answers the node on a thread of its own; every member is thread-safe.
#pragma once

#include <atomic>
#include <string>

#include "sim/hid_recorder/hid_recorder.h"
#include "sim/umockdev/testbed.h"

typedef struct _UMockdevIoctlBase UMockdevIoctlBase;

namespace quenbar::sim::umockdev {

class HidrawNode {
public:
  // The node "/dev/<name>" in `testbed`, answered by `recorder` (both outlive this object).
  HidrawNode(Testbed& testbed, HidRecorder& recorder, std::string name = "hidraw0");
  ~HidrawNode();
  HidrawNode(const HidrawNode&) = delete;
  HidrawNode& operator=(const HidrawNode&) = delete;

  // The device arrives: sysfs entry, node, handler, "add" uevent.
  void plug();
  // The device leaves: "remove" uevents, then its entries and its node; every later call on an
  // open node fails with ENODEV. A recorder plugged in again is a node of another name.
  void unplug();
  std::string path() const { return "/dev/" + name_; }

  // Calls on the node after the unplug (each failed with ENODEV).
  int callsAfterUnplug() const { return afterUnplug_.load(); }
  // Descriptors of the node the driver holds open.
  int openClients() const { return clients_.load(); }

private:
  static int onIoctl(UMockdevIoctlBase*, void* client, void* self);
  static int onRead(UMockdevIoctlBase*, void* client, void* self);
  static int onWrite(UMockdevIoctlBase*, void* client, void* self);
  static void onConnected(UMockdevIoctlBase*, void* client, void* self);
  static void onVanished(UMockdevIoctlBase*, void* client, void* self);
  bool refuseWhenGone(void* client);

  Testbed& bed_;
  HidRecorder& recorder_;
  const std::string name_;
  std::string hidPath_, sysPath_;
  UMockdevIoctlBase* handler_ = nullptr;
  int hostEnd_ = -1; // the recorder's report socket, host end
  std::atomic<bool> gone_{false};
  std::atomic<int> afterUnplug_{0};
  std::atomic<int> clients_{0};
};

} // namespace quenbar::sim::umockdev
