// SCSI disks at the kernel's interface for tests that run under umockdev-wrapper: a host, its
// target and LUNs, each LUN's disk with one partition and its SCSI generic node, in an emulated
// /sys and /dev. SG_IO on a node is answered by the simulated storage recorder behind the LUN, as
// the kernel would pass it on (status, sense, residual, time-out; a hardware error resent until
// it clears, or a host error once the resends run out), or as a plain USB stick answers it; the
// disk's own node takes SG_IO too (an eject). The test mounts a volume whose source is the
// partition's node to make it a drive.
//
// Threading: umockdev answers SG_IO on a thread of its own; every member is thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/storage_recorder/storage_recorder.h"
#include "sim/umockdev/testbed.h"


namespace quenbar::sim::umockdev {

// One LUN: its place on the bus, the names of its disk and sg node, and what answers it.
struct ScsiLun {
  int host = 6, channel = 0, target = 0, lun = 0;
  std::string disk = "sdb"; // the partition is disk + "1"
  int diskMinor = 16;       // major 8; the partition is diskMinor + 1
  std::string sg = "sg1";
  int sgMinor = 1; // major 21
  // Answers the commands; null: a plain stick, which knows INQUIRY and refuses vendor commands.
  std::shared_ptr<StorageRecorder> recorder;
  std::string vendor = "GENERIC ", model = "USB FLASH DRIVE "; // INQUIRY of a plain stick
};

// One SG_IO as the node saw it.
struct SgCall {
  std::string node; // "/dev/sg1"
  std::array<std::uint8_t, 6> cdb{};
  unsigned timeoutMs = 0;
};

class SgTestbed {
public:
  // Only in a process under umockdev-wrapper; ready() says whether the emulation holds.
  SgTestbed();
  ~SgTestbed();
  SgTestbed(const SgTestbed&) = delete;
  SgTestbed& operator=(const SgTestbed&) = delete;

  Testbed& testbed() { return bed_; }

  // Adds the LUN (and its host and target when new), announced with "add" uevents. Returns the
  // partition's node ("/dev/sdb1").
  std::string addLun(const ScsiLun& lun);
  // The LUN's devices leave, with "remove" uevents first; later SG_IO on an open node fails
  // with ENODEV.
  void removeLun(const std::string& disk);

  // Called (on a thread of the testbed's) once a LUN's recorder has left the bus in the middle
  // of a command, as after a switch to HID mode, after its devices were removed.
  void onRecorderLeft(std::function<void(const ScsiLun&)> hook);

  std::vector<SgCall> calls() const;
  void clearCalls();

private:
  struct Node;
  static int handleIoctl(UMockdevIoctlBase* handler, void* client, void* self);
  int answer(Node& node, void* client);
  Testbed bed_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Node>> nodes_;
  std::vector<std::string> hosts_, targets_;
  std::vector<SgCall> calls_;
  std::function<void(const ScsiLun&)> leftHook_;
  std::vector<std::jthread> departures_;
};

// This process's own mount namespace, entered before any thread starts (a process with threads
// cannot leave its namespace), so that the tests' mounts are seen by this process and its
// children only. Empty when it holds; otherwise why not (not root, no namespaces).
const std::string& privateMountProblem();

// A volume mounted while the object lives: a small tmpfs whose source reads `source` (the
// emulated partition's node), as a removable drive's volume shows in the mount table.
class Volume {
public:
  Volume(const std::string& source, std::string folder);
  ~Volume();
  Volume(const Volume&) = delete;
  Volume& operator=(const Volume&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& folder() const { return folder_; }
  const std::string& problem() const { return problem_; }
  void unmount();

private:
  std::string folder_;
  bool mounted_ = false;
  std::string problem_;
};

} // namespace quenbar::sim::umockdev
