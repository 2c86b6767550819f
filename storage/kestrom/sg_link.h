// The SCSI road over Linux SCSI generic: SG_IO on the recorder's /dev/sgN, found from the drive's
// mount point through sysfs. Where nodes are found and the system calls made are injectable, so
// the SG_IO translation is tested without a device.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "storage/kestrom/transport.h"

struct sg_io_hdr;

namespace quenbar::kestrom {

// One SCSI generic node and where it sits.
struct SgNode {
  std::filesystem::path path; // /dev/sgN
  ScsiAddress address;        // SCSI host number and target id
};

// Finds the sg nodes: behind a drive letter, and all of them for a bus scan.
class SgNodeFinder {
public:
  virtual ~SgNodeFinder() = default;
  // nullopt with *why (a sentence) when no sg node is reachable for the drive.
  virtual std::optional<SgNode> nodeOfDrive(char letter, std::string* why) = 0;
  // Every node, in (host, target) order.
  virtual std::vector<SgNode> nodes() = 0;
};

// The system calls the SG backend makes; the real one calls open(2), ioctl(2) and close(2).
class SgSystem {
public:
  virtual ~SgSystem() = default;
  virtual int open(const std::filesystem::path& node) = 0; // fd, or -1 with errno set
  virtual int ioctl(int fd, sg_io_hdr* header) = 0;        // SG_IO: 0, or -1 with errno set
  virtual void close(int fd) = 0;
};

struct SysfsPaths {
  std::filesystem::path sysRoot = "/sys"; // holds class/scsi_generic and dev/block
  std::filesystem::path devRoot = "/dev"; // holds the sgN nodes
  std::filesystem::path mountInfo = "/proc/self/mountinfo";
};

// Drive letter (platform/os) -> mount point -> block device (mountinfo) -> its disk in sysfs ->
// device/scsi_generic/sgN. Only a drive whose root is itself a mount point is followed: a folder
// on some other volume never leads to that volume's disk.
std::unique_ptr<SgNodeFinder> makeSysfsFinder(SysfsPaths paths = {});
std::shared_ptr<SgSystem> realSgSystem();

struct SgLinkOptions {
  std::shared_ptr<SgNodeFinder> finder; // null: makeSysfsFinder()
  std::shared_ptr<SgSystem> system;     // null: realSgSystem()
};

std::unique_ptr<ScsiLink> makeSgLink(SgLinkOptions options);

} // namespace quenbar::kestrom
