// The fake SCSI bus: sg nodes named after their address, answered by the simulated recorders.
#include "storage/kestrom/testing/fake_sg_bus.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quenbar::kestrom::testing {
namespace fs = std::filesystem;

namespace {

// Nodes are named by adapter and target only, so channel and LUN never tell two nodes apart; drive
// D (adapter 3, target 0) gets /dev/fake-sg/3-0. No such file exists: open() matches the path
// against the recorders, not the file system.
fs::path nodePath(ScsiAddress a) {
  return fs::path("/dev/fake-sg") / (std::to_string(a.adapter) + "-" + std::to_string(a.target));
}

// These are the values the Linux sg driver reports: the SAM status for CHECK CONDITION, the host
// status for a timed-out command, and the driver-status flags for sense present and for time-out.
constexpr unsigned char kCheckCondition = 0x02;
constexpr unsigned short kDidTimeOut = 0x03;
constexpr unsigned short kDriverSense = 0x08;
constexpr unsigned short kDriverTimeout = 0x06;

} // namespace

// Construction goes through create so that the bus always lives in a shared_ptr, which
// shared_from_this in link() requires.
std::shared_ptr<FakeSgBus> FakeSgBus::create(const sim::DriveFixture& fixture) {
  return std::shared_ptr<FakeSgBus>(new FakeSgBus(fixture));
}

std::unique_ptr<ScsiLink> FakeSgBus::link() {
  // The same bus serves as both the node finder and the system-call layer, so the real SG
  // translation finds nodes and does its I/O through this object.
  return makeSgLink({shared_from_this(), shared_from_this()});
}

void FakeSgBus::addBusRecorder(ScsiAddress address, std::shared_ptr<sim::StorageRecorder> recorder) {
  std::lock_guard lock(mutex_);
  // A recorder added at an address already in use replaces the earlier one.
  bus_[{address.adapter, address.target}] = std::move(recorder);
}

void FakeSgBus::onDriveLookup(std::function<void(char)> hook) {
  std::lock_guard lock(mutex_);
  lookupHook_ = std::move(hook);
}

// Each later ioctl on an open descriptor uses up one of `count` failures, until failCount_ reaches
// zero.
void FakeSgBus::failIoctls(int error, int count) {
  std::lock_guard lock(mutex_);
  failErrno_ = error;
  failCount_ = count;
}

std::optional<FakeSgBus::Seen> FakeSgBus::lastCall() const {
  std::lock_guard lock(mutex_);
  return last_;
}

int FakeSgBus::ioctlCalls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::optional<SgNode> FakeSgBus::nodeOfDrive(char letter, std::string* why) {
  // The hook is copied under the lock and called without it, so a hook may call back into the bus,
  // for example addBusRecorder or failIoctls, without deadlocking on mutex_.
  std::function<void(char)> hook;
  {
    std::lock_guard lock(mutex_);
    hook = lookupHook_;
  }
  if (hook) hook(letter);
  // The fixture is asked only after the hook has run, so a drive the hook removed is already
  // reported as unreachable.
  std::optional<sim::FixtureDrive> d = fixture_.drive(letter);
  if (!d || !d->recorder) {
    if (why) *why = std::string("no SCSI generic node is reachable for drive ") + letter + ":";
    return std::nullopt;
  }
  // A drive letter maps to adapter letter - 'A' with target 0; 'C' gives adapter 2, node 2-0.
  ScsiAddress a{static_cast<std::uint8_t>(letter - 'A'), 0};
  return SgNode{nodePath(a), a};
}

std::vector<SgNode> FakeSgBus::nodes() {
  std::vector<SgNode> out;
  for (const auto& [letter, d] : fixture_.drives()) {
    if (!d.recorder) continue;
    ScsiAddress a{static_cast<std::uint8_t>(letter - 'A'), 0};
    out.push_back({nodePath(a), a});
  }
  {
    std::lock_guard lock(mutex_);
    for (const auto& [key, r] : bus_) {
      ScsiAddress a{static_cast<std::uint8_t>(key.first), static_cast<std::uint8_t>(key.second)};
      out.push_back({nodePath(a), a});
    }
  }
  // The nodes are sorted by adapter, then target, so drive nodes and scan-only recorders
  // interleave by address.
  std::sort(out.begin(), out.end(), [](const SgNode& x, const SgNode& y) {
    return std::pair(x.address.adapter, x.address.target) < std::pair(y.address.adapter, y.address.target);
  });
  return out;
}

std::shared_ptr<sim::StorageRecorder> FakeSgBus::recorderAt(const fs::path& node) {
  // Drives are searched before bus recorders, so a drive's recorder wins when both map to the same
  // path.
  for (const auto& [letter, d] : fixture_.drives()) {
    if (d.recorder && nodePath({static_cast<std::uint8_t>(letter - 'A'), 0}) == node) return d.recorder;
  }
  std::lock_guard lock(mutex_);
  for (const auto& [key, r] : bus_) {
    if (nodePath({static_cast<std::uint8_t>(key.first), static_cast<std::uint8_t>(key.second)}) == node) return r;
  }
  return nullptr;
}

int FakeSgBus::open(const fs::path& node) {
  std::shared_ptr<sim::StorageRecorder> r = recorderAt(node);
  // A recorder that reports itself absent makes its node vanish: open fails with ENOENT, just as
  // for an unknown path.
  if (!r || !r->present()) {
    errno = ENOENT;
    return -1;
  }
  std::lock_guard lock(mutex_);
  // Descriptors count up from 100 and are not handed out again after close.
  int fd = nextFd_++;
  open_[fd] = node;
  return fd;
}

void FakeSgBus::close(int fd) {
  std::lock_guard lock(mutex_);
  open_.erase(fd);
}

int FakeSgBus::ioctl(int fd, sg_io_hdr* h) {
  fs::path node;
  {
    std::lock_guard lock(mutex_);
    // The call is counted and recorded before any check, so lastCall and ioctlCalls also see calls
    // on bad descriptors and injected failures.
    ++calls_;
    Seen seen;
    seen.header = *h;
    if (h->cmdp && h->cmd_len) seen.cdb.assign(h->cmdp, h->cmdp + h->cmd_len);
    last_ = seen;
    auto it = open_.find(fd);
    if (it == open_.end()) {
      errno = EBADF;
      return -1;
    }
    node = it->second;
    if (failCount_ > 0) {
      --failCount_;
      errno = failErrno_;
      return -1;
    }
  }
  // What the sg driver itself refuses.
  if (h->interface_id != 'S' || !h->cmdp || h->cmd_len != 6 ||
      (h->dxfer_direction != SG_DXFER_NONE && (!h->dxferp || h->dxfer_len == 0))) {
    // Only 6-byte CDBs get through, and any data phase needs a buffer and a nonzero length.
    errno = EINVAL;
    return -1;
  }
  // The recorder is looked up again outside the lock, so one that has gone since open() answers
  // ENODEV.
  std::shared_ptr<sim::StorageRecorder> r = recorderAt(node);
  if (!r) {
    errno = ENODEV;
    return -1;
  }
  sim::CdbDirection dir = h->dxfer_direction == SG_DXFER_FROM_DEV ? sim::CdbDirection::In
                          : h->dxfer_direction == SG_DXFER_TO_DEV ? sim::CdbDirection::Out
                                                                  : sim::CdbDirection::None;
  std::span<std::uint8_t> data;
  // With no data phase the span stays empty, even when dxferp is set.
  if (dir != sim::CdbDirection::None) data = std::span(static_cast<std::uint8_t*>(h->dxferp), h->dxfer_len);
  std::array<std::uint8_t, 6> cdb;
  std::copy_n(h->cmdp, 6, cdb.begin());
  // sg_io_hdr gives its timeout in milliseconds, which is passed through unchanged.
  sim::CdbAnswer a = r->execute(cdb, dir, data, std::chrono::milliseconds(h->timeout));
  if (a.gone) {
    errno = ENODEV;
    return -1;
  }
  h->status = 0;
  h->masked_status = 0;
  h->host_status = 0;
  h->driver_status = 0;
  h->sb_len_wr = 0;
  // The residual starts at the full length, so a timed-out command reports nothing moved.
  h->resid = static_cast<int>(h->dxfer_len);
  h->duration = 1;
  if (a.timedOut) {
    h->host_status = kDidTimeOut;
    h->driver_status = kDriverTimeout;
    return 0;
  }
  // The transferred count is clamped to dxfer_len: with dxfer_len 512, 200 transferred gives resid
  // 312, and 600 transferred gives 0.
  h->resid = static_cast<int>(h->dxfer_len - std::min<std::uint32_t>(a.transferred, h->dxfer_len));
  if (!a.good) {
    h->status = kCheckCondition;
    h->masked_status = kCheckCondition >> 1;
    h->driver_status = kDriverSense;
    // This is fixed-format sense (response code 0x70) with the sense key in byte 2, additional
    // length 10 for 18 bytes in all, and the ASC in byte 12.
    std::uint8_t sense[18] = {0x70, 0, a.senseKey, 0, 0, 0, 0, 10, 0, 0, 0, 0, a.asc, 0, 0, 0, 0, 0};
    // Only as much sense as the caller's buffer holds is copied; mx_sb_len 14 copies 14 of the 18
    // bytes.
    unsigned char n = std::min<unsigned char>(h->mx_sb_len, sizeof(sense));
    if (h->sbp) std::memcpy(h->sbp, sense, n);
    h->sb_len_wr = h->sbp ? n : 0;
  }
  // A failed command still returns 0 and reports its result only in the status fields.
  return 0;
}

} // namespace quenbar::kestrom::testing
