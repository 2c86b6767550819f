// The SCSI road over Linux SCSI generic: SG_IO on the recorder's /dev/sgN, found from the drive's
// mount point through sysfs. The ioctl and the file system views are injectable so the SG_IO
// translation is tested without a device.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "storage/kestrom/transport.h"

struct sg_io_hdr;

namespace quenbar::kestrom {

// The system calls the SG backend makes; the real one calls open(2), ioctl(2) and close(2).
class SgSystem {
public:
  virtual ~SgSystem() = default;
  virtual int open(const std::filesystem::path& node) = 0; // fd, or -1 with errno
  virtual int ioctl(int fd, sg_io_hdr* header) = 0;         // SG_IO: 0, or -1 with errno
  virtual void close(int fd) = 0;
};

struct SgLinkOptions {
  std::filesystem::path sysRoot = "/sys";  // holds class/scsi_generic and dev/block
  std::filesystem::path devRoot = "/dev";  // holds the sgN nodes
  std::filesystem::path mountInfo = "/proc/self/mountinfo";
  std::shared_ptr<SgSystem> system;        // null: the real system calls
};

std::unique_ptr<ScsiLink> makeSgLink(SgLinkOptions options = {});

} // namespace quenbar::kestrom
