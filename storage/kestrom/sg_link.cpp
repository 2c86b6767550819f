// SG_IO translation of the vendor commands, and the sysfs walk from a drive letter to its sg node.
#include "storage/kestrom/sg_link.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/os/drives.h"
#include "proto/storage_recorder.h"

namespace quenbar::kestrom {
namespace fs = std::filesystem;

namespace {

// host_status DID_TIME_OUT and driver_status DRIVER_TIMEOUT of the Linux SCSI layer.
constexpr unsigned kDidTimeOut = 0x03;
constexpr unsigned kDriverTimeout = 0x06;

// Forwards each call straight to the system call and returns its result unchanged, so a failing
// open or ioctl leaves errno as the call set it for exec to read.
class RealSgSystem final : public SgSystem {
public:
  int open(const fs::path& node) override { return ::open(node.c_str(), O_RDWR | O_CLOEXEC); }
  int ioctl(int fd, sg_io_hdr* header) override { return ::ioctl(fd, SG_IO, header); }
  void close(int fd) override { ::close(fd); }
};

// "H:C:T:L" -> address; false for anything else.
bool parseHctl(const std::string& name, ScsiAddress& address) {
  unsigned h = 0, c = 0, t = 0, l = 0;
  char tail = 0;
  // The trailing %c makes sscanf return 5 when anything follows the fourth number, so "6:0:0:1"
  // gives 4 and is accepted while "6:0:0:1x" gives 5 and a directory named "host6" gives 0; both
  // are rejected.
  if (std::sscanf(name.c_str(), "%u:%u:%u:%u%c", &h, &c, &t, &l, &tail) != 4) return false;
  // Each part has to fit the 8-bit fields it is narrowed into below, so "256:0:0:0" is refused
  // rather than wrapped to 0.
  if (h > 255 || c > 255 || t > 255 || l > 255) return false;
  address.adapter = static_cast<std::uint8_t>(h);
  address.channel = static_cast<std::uint8_t>(c);
  address.target = static_cast<std::uint8_t>(t);
  address.lun = static_cast<std::uint8_t>(l);
  return true;
}

class SysfsFinder final : public SgNodeFinder {
public:
  explicit SysfsFinder(SysfsPaths paths) : paths_(std::move(paths)) {}

  // Each step that can fail returns through fail, which writes the sentence into *why only when
  // the caller passed a pointer; a node is returned only if its /dev path can be opened for
  // reading and writing.
  std::optional<SgNode> nodeOfDrive(char letter, std::string* why) override {
    auto fail = [&](std::string text) -> std::optional<SgNode> {
      if (why) *why = std::move(text);
      return std::nullopt;
    };
    const std::string drive = std::string(1, letter) + ":";
    std::optional<fs::path> root = os::driveRoot(letter);
    if (!root) return fail("no drive " + drive);
    std::error_code ec;
    // mountinfo lists resolved mount points, so the drive root is resolved before comparing; if
    // resolving fails, the root is compared as it stands.
    fs::path point = fs::weakly_canonical(*root, ec);
    if (ec) point = *root;
    const Mounted mounted = mountedDevice(point);
    const std::string& devNumber = mounted.number;
    if (devNumber.empty())
      return fail("drive " + drive + " (" + root->string() +
                  ") is not a mounted volume, so no SCSI device is behind it");
    // /sys/dev/block/MAJOR:MINOR is a link to the block device's own sysfs directory, e.g. 8:17
    // leads to .../block/sdb/sdb1.
    fs::path block = fs::canonical(paths_.sysRoot / "dev" / "block" / devNumber, ec);
    // Some file systems report a device number of their own (btrfs, a file system in user space
    // over the device): then the mount's source names the block device.
    if (ec && mounted.source.starts_with("/dev/"))
      block = fs::canonical(paths_.sysRoot / "class" / "block" / fs::path(mounted.source).filename(), ec);
    if (ec) return fail("drive " + drive + ": block device " + devNumber + " is not in sysfs");
    // A partition directory holds a "partition" file and sits inside its disk's directory, so
    // .../block/sdb/sdb1 becomes .../block/sdb, the directory that has the "device" link.
    if (fs::exists(block / "partition")) block = block.parent_path();
    // "device" resolves to the SCSI device directory, whose name is its H:C:T:L address, e.g.
    // 6:0:0:0.
    fs::path device = fs::canonical(block / "device", ec);
    if (ec) return fail("drive " + drive + ": " + block.filename().string() + " is not a SCSI disk");
    std::optional<SgNode> node;
    // The error_code overload turns a missing scsi_generic directory into an empty loop, which
    // ends in the "load the sg module" message below.
    for (const fs::directory_entry& e : fs::directory_iterator(device / "scsi_generic", ec)) {
      SgNode n;
      n.path = paths_.devRoot / e.path().filename();
      // The address comes from the device directory, not the entry, so every entry gets the same
      // address and the last one listed wins.
      if (parseHctl(device.filename().string(), n.address)) node = n;
    }
    if (!node)
      return fail("no SCSI generic node is reachable for drive " + drive + " (" + block.filename().string() +
                  "): load the sg module");
    if (::access(node->path.c_str(), R_OK | W_OK) != 0)
      return fail("drive " + drive + ": " + node->path.string() +
                  " cannot be opened for reading and writing; grant this user access to it (udev rule)");
    return node;
  }

  // Unlike nodeOfDrive, this lists every sg node in sysfs without checking that its /dev node
  // exists or can be opened.
  std::vector<SgNode> nodes() override {
    std::vector<SgNode> out;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(paths_.sysRoot / "class" / "scsi_generic", ec)) {
      std::error_code ec2;
      fs::path device = fs::canonical(e.path() / "device", ec2);
      SgNode n;
      // Entries whose device link does not resolve or whose target is not named H:C:T:L are
      // skipped, not reported.
      if (ec2 || !parseHctl(device.filename().string(), n.address)) continue;
      n.path = paths_.devRoot / e.path().filename();
      out.push_back(n);
    }
    // Sorting by address lets scan and the tests rely on a fixed order, e.g. 2:0:1:0 before
    // 6:0:0:0 before 6:0:0:1.
    std::sort(out.begin(), out.end(), [](const SgNode& a, const SgNode& b) { return a.address < b.address; });
    return out;
  }

private:
  // number is the mount's major:minor as mountinfo gives it.
  struct Mounted {
    std::string number; // "major:minor", empty when nothing is mounted there
    std::string source; // the mount's source ("/dev/sdb1")
  };

  // The volume mounted exactly at `point`.
  Mounted mountedDevice(const fs::path& point) {
    // If the file cannot be opened the loop reads nothing and the empty number sends nodeOfDrive
    // to its "not a mounted volume" message.
    std::ifstream in(paths_.mountInfo);
    std::string line;
    Mounted found;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string id, parent, number, root, mountPoint, field, type, source;
      if (!(fields >> id >> parent >> number >> root >> mountPoint)) continue;
      // The last matching line is the mount on top.
      if (fs::path(os::unescapeMountField(mountPoint)) != point) continue;
      // Optional fields such as "shared:1" sit between the mount options and the lone "-"; the
      // file system type and the source follow it. In "43 22 0:61 / /mnt/fuse rw shared:1 -
      // fuseblk /dev/sdd1 rw" this gives number 0:61 and source /dev/sdd1.
      while (fields >> field && field != "-") {}
      fields >> type >> source;
      found = {number, os::unescapeMountField(source)};
    }
    return found;
  }

  const SysfsPaths paths_;
};

// Resolves drive letters to SCSI addresses and runs commands by looking the address up again among
// the finder's nodes on every call; only the per-letter memory in known_ is kept between calls.
class SgLink final : public ScsiLink {
public:
  SgLink(std::shared_ptr<SgNodeFinder> finder, std::shared_ptr<SgSystem> system)
      : finder_(std::move(finder)), system_(std::move(system)) {}

  std::optional<ScsiAddress> driveAddress(char letter, std::string* why) override {
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'C' || letter > 'Z') {
      if (why) *why = "drive letters run from C to Z";
      return std::nullopt;
    }
    // The sysfs walk runs before the lock is taken; only the read and update of known_ are
    // serialised.
    std::optional<SgNode> node = finder_->nodeOfDrive(letter, why);
    std::lock_guard lock(mutex_);
    // Indexed from 'A', so slots 0 and 1 are never used because letters below C were refused
    // above.
    std::optional<SgNode>& known = known_[letter - 'A'];
    if (node) {
      known = node;
      return node->address;
    }
    // On Linux an ejected volume takes its drive letter along, while on the recorder's side the
    // drive is still there: the mode switch that follows the eject must still reach it. So a
    // letter that names no drive any more keeps naming the node it last led to, for as long as
    // that node is there.
    if (known && !os::driveRoot(letter)) {
      // The remembered node counts only while a node with both the same path and the same address
      // is still listed, so a node that reappears under another address is not used.
      for (const SgNode& n : finder_->nodes())
        if (n.path == known->path && n.address == known->address) return n.address;
    }
    // Any letter that neither resolves nor falls back forgets its node, so a later call cannot
    // revive it.
    known.reset();
    return std::nullopt;
  }

  std::vector<ScsiTarget> scan() override {
    std::vector<ScsiTarget> out;
    for (const SgNode& n : finder_->nodes()) out.push_back({n.address});
    return out;
  }

  // The address is matched against a fresh node list each time; if two nodes share an address the
  // last one listed is used.
  ScsiOutcome exec(ScsiAddress address, const ScsiCommand& command) override {
    ScsiOutcome outcome;
    std::optional<SgNode> node;
    for (const SgNode& n : finder_->nodes()) {
      if (n.address == address) node = n;
    }
    if (!node) {
      outcome.systemError = ENODEV;
      return outcome;
    }
    const bool hasData = command.direction != DataDirection::None;
    if (hasData == command.data.empty()) {
      // A data phase needs a buffer and a buffer needs a data phase: a caller's slip, not the
      // recorder's answer.
      outcome.systemError = EINVAL;
      return outcome;
    }
    // errno is cleared first so that a failure which leaves it unset is reported as EIO rather
    // than as a stale value.
    errno = 0;
    int fd = system_->open(node->path);
    if (fd < 0) {
      outcome.systemError = errno ? errno : EIO;
      return outcome;
    }
    // A local copy of the CDB gives the header a non-const buffer to point at.
    std::array<std::uint8_t, 6> cdb = command.cdb;
    sg_io_hdr header{};
    header.interface_id = 'S';
    header.dxfer_direction = command.direction == DataDirection::In    ? SG_DXFER_FROM_DEV
                             : command.direction == DataDirection::Out ? SG_DXFER_TO_DEV
                                                                       : SG_DXFER_NONE;
    header.cmd_len = static_cast<unsigned char>(cdb.size());
    header.cmdp = cdb.data();
    header.mx_sb_len = static_cast<unsigned char>(outcome.sense.size());
    header.sbp = outcome.sense.data();
    header.dxfer_len = static_cast<unsigned>(command.data.size());
    header.dxferp = hasData ? command.data.data() : nullptr;
    header.timeout = command.timeoutMs;
    errno = 0;
    int rc = system_->ioctl(fd, &header);
    // errno is saved before close, which may overwrite it.
    int err = errno;
    system_->close(fd);
    if (rc != 0) {
      outcome.systemError = err ? err : EIO;
      outcome.timedOut = err == ETIMEDOUT;
      return outcome;
    }
    outcome.scsiStatus = header.status;
    outcome.hostStatus = header.host_status;
    outcome.driverStatus = header.driver_status;
    outcome.senseLength = std::min<unsigned char>(header.sb_len_wr, static_cast<unsigned char>(outcome.sense.size()));
    // resid is clamped to 0..dxfer_len; e.g. a 400-byte buffer with resid 24 gives 376
    // transferred, and a negative resid counts as all bytes transferred.
    int resid = std::clamp(header.resid, 0, static_cast<int>(header.dxfer_len));
    outcome.transferred = header.dxfer_len - static_cast<unsigned>(resid);
    // Only the low four bits of driver_status are the driver code; the bits above it carry
    // suggestion flags.
    outcome.timedOut = header.host_status == kDidTimeOut || (header.driver_status & 0x0F) == kDriverTimeout;
    // A command counts as completed only when SCSI, host and driver status are all zero, so a
    // check condition with good transport is still not completed.
    outcome.completed = header.status == 0 && header.host_status == 0 && header.driver_status == 0;
    return outcome;
  }

private:
  std::shared_ptr<SgNodeFinder> finder_;
  std::shared_ptr<SgSystem> system_;
  std::mutex mutex_;
  std::array<std::optional<SgNode>, 26> known_; // by letter: the node it led to last
};

} // namespace

// The timeout is chosen from the opcode in byte 0 and, for the read and write opcodes, the
// subcommand in byte 1; any opcode not listed gets the quick timeout.
std::uint32_t commandTimeoutMs(const std::array<std::uint8_t, 6>& cdb) {
  using namespace proto;
  switch (cdb[0]) {
  case kCdbRead:
    return cdb[1] == kSubRio || cdb[1] == kSubZel || cdb[1] == kSubCo ? kBlockReadTimeoutMs : kQuickTimeoutMs;
  case kCdbWrite: return cdb[1] == kSubClock ? kQuickTimeoutMs : kFlashWriteTimeoutMs;
  case kCdbRestore: return kFlashWriteTimeoutMs;
  case kCdbMode: return kModeTimeoutMs;
  default: return kQuickTimeoutMs;
  }
}

std::unique_ptr<SgNodeFinder> makeSysfsFinder(SysfsPaths paths) {
  return std::make_unique<SysfsFinder>(std::move(paths));
}

std::shared_ptr<SgSystem> realSgSystem() {
  return std::make_shared<RealSgSystem>();
}

// A caller may inject either the finder or the system calls, or both; whichever is left null is
// given the real sysfs or system one.
std::unique_ptr<ScsiLink> makeSgLink(SgLinkOptions options) {
  if (!options.finder) options.finder = makeSysfsFinder();
  if (!options.system) options.system = realSgSystem();
  return std::make_unique<SgLink>(std::move(options.finder), std::move(options.system));
}

} // namespace quenbar::kestrom
