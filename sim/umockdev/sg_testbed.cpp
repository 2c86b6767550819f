// The emulated SCSI bus: sysfs entries laid out as the kernel lays out a USB mass-storage device,
// and an SG_IO handler per sg node that runs the command on the LUN's recorder and answers as the
// kernel's SCSI layer does.
#include "sim/umockdev/sg_testbed.h"

#include <sched.h>
#include <scsi/sg.h>
#include <sys/mount.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>

namespace quenbar::sim::umockdev {
namespace {

// SCSI status of a command that failed with sense data; answer() also stores it shifted right by
// one as the masked status (0x02 >> 1 = 0x01).
constexpr unsigned char kCheckCondition = 0x02;
// Host and driver status values for sg_io_hdr: a time-out sets kDidTimeOut and kDriverTimeout,
// resends that ran out set kDidError, and a check condition sets kDriverSense.
constexpr unsigned short kDidTimeOut = 0x03;
constexpr unsigned short kDidError = 0x07;
constexpr unsigned short kDriverTimeout = 0x06;
constexpr unsigned short kDriverSense = 0x08;
// Sense keys: answer() resends a hardware error, and plainStick() refuses an unknown command with
// illegal request and kAscInvalidOpcode.
constexpr std::uint8_t kSenseHardwareError = 0x04;
constexpr std::uint8_t kSenseIllegalRequest = 0x05;
// usb-storage has the SCSI layer retry a command that ends in a hardware error: it fetches the
// sense itself and sends the command again, about 150 times in the 5 s the command is allowed,
// before it gives up with an error of the host, not the device's check condition. Only the
// number of resends is kept here, not the time they take.
constexpr int kHardwareErrorResends = 150;
constexpr std::uint8_t kAscInvalidOpcode = 0x20;

// The answer of a plain stick: INQUIRY, and nothing of the recorders' vendor commands.
CdbAnswer plainStick(const ScsiLun& lun, std::span<const std::uint8_t, 6> cdb, CdbDirection dir,
                     std::span<std::uint8_t> data) {
  CdbAnswer a;
  // Only an INQUIRY (opcode 0x12) asking for data in is answered.
  if (cdb[0] == 0x12 && dir == CdbDirection::In) {
    // A 36-byte standard INQUIRY answer: the top bit of byte 1 marks the medium removable, the
    // vendor fills bytes 8–15, the model 16–31 and the revision 32–35, and unset bytes stay zero.
    std::array<std::uint8_t, 36> inquiry{};
    inquiry[1] = 0x80; // removable
    inquiry[2] = 0x06;
    inquiry[3] = 0x02;
    inquiry[4] = 31;
    // Each name is padded with spaces and cut to its field: a vendor "XY" becomes "XY" plus six
    // spaces, and a 20-character model keeps its first 16.
    std::string id = (lun.vendor + std::string(8, ' ')).substr(0, 8) + (lun.model + std::string(16, ' ')).substr(0, 16);
    std::copy(id.begin(), id.end(), inquiry.begin() + 8);
    std::memcpy(inquiry.data() + 32, "1.00", 4);
    // Copies no more than the caller's buffer, the allocation length in CDB byte 4 or the 36
    // bytes: an allocation length of 5 into a 96-byte buffer moves 5.
    a.transferred = static_cast<std::uint32_t>(std::min<std::size_t>({data.size(), cdb[4], inquiry.size()}));
    std::copy_n(inquiry.begin(), a.transferred, data.begin());
    a.good = true;
    return a;
  }
  // Any other opcode, and an INQUIRY in another direction, gets illegal-request sense with the
  // invalid-opcode ASC.
  a.senseKey = kSenseIllegalRequest;
  a.asc = kAscInvalidOpcode;
  return a;
}

// A function-local static is built on its first call, so the constructor below can set it before
// main without depending on the order of static initialization. It keeps the default message until
// both namespace steps succeed, and it is empty only then.
std::string& mountProblem() {
  static std::string problem = "the mount namespace was not entered";
  return problem;
}

// Runs before main, while the process has a single thread.
__attribute__((constructor)) void enterPrivateMountNamespace() {
  // On failure the errno text is kept, and the later step is skipped.
  if (::unshare(CLONE_NEWNS) != 0) {
    mountProblem() = std::string("no private mount namespace (needs root): ") + std::strerror(errno);
    return;
  }
  // Nothing mounted here travels back to the system's namespace.
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    mountProblem() = std::string("mounts cannot be made private: ") + std::strerror(errno);
    return;
  }
  // Reached only when both calls succeeded; Volume and callers of privateMountProblem() test for
  // this empty string.
  mountProblem().clear();
}

} // namespace

const std::string& privateMountProblem() {
  return mountProblem();
}

// Refuses to mount when the private namespace is missing, so a test's mounts never land in the
// system's namespace; the reason is copied into problem().
Volume::Volume(const std::string& source, std::string folder) : folder_(std::move(folder)) {
  if (!privateMountProblem().empty()) {
    problem_ = privateMountProblem();
    return;
  }
  std::error_code ec;
  // Errors are ignored here: a missing folder makes mount() fail, and its errno is reported
  // instead.
  std::filesystem::create_directories(folder_, ec);
  // tmpfs takes any source string, so the mount table lists the emulated partition's node as the
  // device; 1 MiB, with setuid and device files disabled.
  if (::mount(source.c_str(), folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0755") != 0) {
    problem_ = "cannot mount " + source + " on " + folder_ + ": " + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

Volume::~Volume() {
  unmount();
}

void Volume::unmount() {
  // MNT_DETACH unmounts even while files in it are open; mounted_ makes a second call, or the
  // destructor after unmount(), do nothing.
  if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  mounted_ = false;
}

// Per-LUN state whose address is the user data of both ioctl handlers, so nodes_ keeps every Node
// alive until the destructor detaches them, even after removeLun().
struct SgTestbed::Node {
  SgTestbed* owner = nullptr;
  ScsiLun lun;
  std::string lunPath, diskPath, partitionPath, sgPath;
  UMockdevIoctlBase* handler = nullptr;     // on the sg node
  UMockdevIoctlBase* diskHandler = nullptr; // on the disk's node
  bool removed = false;                     // guarded by the owner's mutex
  bool leaving = false;                     // its departure is under way (the same)
};

SgTestbed::SgTestbed() = default;

SgTestbed::~SgTestbed() {
  // Departure threads call removeLun() on this object, so all of them are joined before any
  // handler is detached and released and before the nodes are freed.
  departures_.clear(); // joins them
  // Removed LUNs are still listed in nodes_, so their handlers are detached here too.
  for (const auto& node : nodes_) {
    umockdev_testbed_detach_ioctl(bed_.get(), ("/dev/" + node->lun.sg).c_str(), nullptr);
    umockdev_testbed_detach_ioctl(bed_.get(), ("/dev/" + node->lun.disk).c_str(), nullptr);
    g_object_unref(node->handler);
    g_object_unref(node->diskHandler);
  }
}

void SgTestbed::onRecorderLeft(std::function<void(const ScsiLun&)> hook) {
  // Each departure copies the hook when it starts, so a hook set later does not reach a departure
  // already under way.
  std::lock_guard lock(mutex_);
  leftHook_ = std::move(hook);
}

std::string SgTestbed::addLun(const ScsiLun& lun) {
  const std::string h = std::to_string(lun.host), c = std::to_string(lun.channel), t = std::to_string(lun.target),
                    l = std::to_string(lun.lun);
  const std::string usb = "/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0";
  const std::string hostPath = usb + "/host" + h;
  const std::string targetPath = hostPath + "/target" + h + ":" + c + ":" + t;
  auto node = std::make_shared<Node>();
  node->owner = this;
  node->lun = lun;
  const std::string partition = lun.disk + "1";
  {
    std::lock_guard lock(mutex_);
    // A host is created once per host number, and the USB device with its interface only before
    // the first host, so every host sits below that one interface.
    if (std::find(hosts_.begin(), hosts_.end(), hostPath) == hosts_.end()) {
      if (hosts_.empty()) {
        const std::string stick = "/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1";
        bed_.addDevice("usb", "pci0000:00/0000:00:14.0/usb2/2-1", "",
                       {{"idVendor", "33d1"}, {"idProduct", "0101"}, {"removable", "removable"}},
                       {{"DEVTYPE", "usb_device"}});
        bed_.addDevice("usb", "2-1:1.0", stick, {{"bInterfaceClass", "08"}}, {{"DEVTYPE", "usb_interface"}});
      }
      bed_.addDevice("scsi", "host" + h, usb, {}, {{"DEVTYPE", "scsi_host"}});
      hosts_.push_back(hostPath);
    }
    // Each target is likewise created once per host:channel:target, e.g. "target6:0:0" below
    // host6.
    if (std::find(targets_.begin(), targets_.end(), targetPath) == targets_.end()) {
      bed_.addDevice("scsi", "target" + h + ":" + c + ":" + t, hostPath, {}, {{"DEVTYPE", "scsi_target"}});
      targets_.push_back(targetPath);
    }
  }
  std::string vendor = lun.vendor, model = lun.model;
  // With a recorder, sysfs shows its identification in place of the ScsiLun's names: the first 8
  // bytes as vendor and the rest as model.
  if (lun.recorder) {
    const auto id = lun.recorder->identification();
    vendor.assign(id.begin(), id.begin() + 8);
    model.assign(id.begin() + 8, id.end());
  }
  const std::string hctl = h + ":" + c + ":" + t + ":" + l;
  node->lunPath = bed_.addDevice("scsi", hctl, targetPath, {{"vendor", vendor}, {"model", model}, {"type", "0"}},
                                 {{"DEVTYPE", "scsi_device"}});
  // Block major 8 and generic major 21: diskMinor 16 and sgMinor 1 give "8:16" for the disk,
  // "8:17" for the partition and "21:1".
  const std::string diskDev = "8:" + std::to_string(lun.diskMinor);
  const std::string partDev = "8:" + std::to_string(lun.diskMinor + 1);
  const std::string sgDev = "21:" + std::to_string(lun.sgMinor);
  node->diskPath = bed_.addDevice("block", "block/" + lun.disk, node->lunPath,
                                  {{"dev", diskDev}, {"removable", "1"}, {"size", "2048"}},
                                  {{"DEVNAME", "/dev/" + lun.disk}, {"DEVTYPE", "disk"}});
  // The disk sits at lunPath/block/sdb, so "../.." points its device link back at the LUN; the
  // same holds for the sg node below.
  umockdev_testbed_set_attribute_link(bed_.get(), node->diskPath.c_str(), "device", "../..");
  node->partitionPath = bed_.addDevice("block", partition, node->diskPath,
                                       {{"dev", partDev}, {"partition", "1"}, {"size", "2040"}},
                                       {{"DEVNAME", "/dev/" + partition}, {"DEVTYPE", "partition"}});
  node->sgPath = bed_.addDevice("scsi_generic", "scsi_generic/" + lun.sg, node->lunPath, {{"dev", sgDev}},
                                {{"DEVNAME", "/dev/" + lun.sg}});
  umockdev_testbed_set_attribute_link(bed_.get(), node->sgPath.c_str(), "device", "../..");
  // Each node is created as a plain file for the handlers attached below to answer.
  bed_.createNode("/dev/" + lun.disk);
  bed_.createNode("/dev/" + partition);
  bed_.createNode("/dev/" + lun.sg);

  // Both handlers run answer() with the same Node, so SG_IO on the sg node and on the disk node
  // reach the same LUN.
  node->handler = umockdev_ioctl_base_new();
  g_signal_connect(node->handler, "handle-ioctl", G_CALLBACK(&SgTestbed::handleIoctl), node.get());
  bed_.attachIoctl("/dev/" + lun.sg, node->handler);
  node->diskHandler = umockdev_ioctl_base_new();
  g_signal_connect(node->diskHandler, "handle-ioctl", G_CALLBACK(&SgTestbed::handleIoctl), node.get());
  bed_.attachIoctl("/dev/" + lun.disk, node->diskHandler);
  {
    // Listed before the uevents, so removeLun() finds the LUN as soon as any listener has heard of
    // it.
    std::lock_guard lock(mutex_);
    nodes_.push_back(node);
  }
  // Announced parent first: LUN, disk, partition, sg.
  for (const std::string* p : {&node->lunPath, &node->diskPath, &node->partitionPath, &node->sgPath})
    bed_.uevent(*p, "add");
  return "/dev/" + partition;
}

void SgTestbed::removeLun(const std::string& disk) {
  std::shared_ptr<Node> node;
  {
    std::lock_guard lock(mutex_);
    // Takes the last matching LUN not yet removed; an unknown or already removed disk returns with
    // nothing done.
    for (const auto& n : nodes_)
      if (n->lun.disk == disk && !n->removed) node = n;
    if (!node) return;
    // Set under the mutex before anything is torn down, so every SG_IO from here on gets ENODEV
    // from answer().
    node->removed = true;
  }
  // Children leave before parents, the reverse of addLun(), and every "remove" uevent goes out
  // before any sysfs entry is deleted.
  for (const std::string* p : {&node->sgPath, &node->partitionPath, &node->diskPath, &node->lunPath})
    bed_.uevent(*p, "remove");
  for (const std::string* p : {&node->sgPath, &node->partitionPath, &node->diskPath, &node->lunPath})
    bed_.removeDevice(*p);
  // Only the node files go; the handlers stay attached until the destructor.
  for (const std::string& name : {node->lun.sg, node->lun.disk + "1", node->lun.disk}) bed_.removeNode("/dev/" + name);
}

std::vector<SgCall> SgTestbed::calls() const {
  std::lock_guard lock(mutex_);
  // A copy, so a test can read it while SG_IO goes on.
  return calls_;
}

void SgTestbed::clearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

// Signal trampoline: self is the Node given in addLun().
int SgTestbed::handleIoctl(UMockdevIoctlBase*, void* client, void* self) {
  auto* node = static_cast<Node*>(self);
  return node->owner->answer(*node, client);
}

int SgTestbed::answer(Node& node, void* clientPointer) {
  auto* client = static_cast<UMockdevIoctlClient*>(clientPointer);
  // Any request other than SG_IO is returned unhandled to umockdev.
  if (umockdev_ioctl_client_get_request(client) != SG_IO) return FALSE;
  {
    std::lock_guard lock(mutex_);
    if (node.removed) {
      umockdev_ioctl_client_complete(client, -1, ENODEV);
      return TRUE;
    }
  }
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  // Resolves the caller's sg_io_hdr into local memory; a bad pointer fails the ioctl with EFAULT.
  UMockdevIoctlData* headerData = umockdev_ioctl_data_resolve(arg, 0, sizeof(sg_io_hdr), nullptr);
  if (headerData == nullptr) {
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return TRUE;
  }
  sg_io_hdr header;
  std::memcpy(&header, headerData->data, sizeof header);
  // Only 6-byte CDBs with interface 'S' are accepted, and any transfer other than none needs a
  // buffer and a non-zero length; anything else gets EINVAL.
  if (header.interface_id != 'S' || header.cmd_len != 6 || header.cmdp == nullptr ||
      (header.dxfer_direction != SG_DXFER_NONE && (header.dxferp == nullptr || header.dxfer_len == 0))) {
    umockdev_ioctl_data_unref(headerData);
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return TRUE;
  }
  // Each pointer field is resolved at its offset in the header: the buffer only when data moves,
  // and the sense buffer only when the caller gave one with room.
  UMockdevIoctlData* cdbData = umockdev_ioctl_data_resolve(headerData, offsetof(sg_io_hdr, cmdp), 6, nullptr);
  UMockdevIoctlData* bufferData =
      header.dxfer_direction == SG_DXFER_NONE
          ? nullptr
          : umockdev_ioctl_data_resolve(headerData, offsetof(sg_io_hdr, dxferp), header.dxfer_len, nullptr);
  UMockdevIoctlData* senseData =
      header.sbp != nullptr && header.mx_sb_len > 0
          ? umockdev_ioctl_data_resolve(headerData, offsetof(sg_io_hdr, sbp), header.mx_sb_len, nullptr)
          : nullptr;
  std::array<std::uint8_t, 6> cdb{};
  if (cdbData != nullptr) std::copy_n(cdbData->data, 6, cdb.begin());
  {
    std::lock_guard lock(mutex_);
    const gchar* devnode = umockdev_ioctl_client_get_devnode(client);
    // One SgCall per SG_IO, recorded before the command runs, so the hardware-error resends below
    // add none.
    calls_.push_back({devnode != nullptr ? devnode : "", cdb, header.timeout});
  }
  const CdbDirection dir = header.dxfer_direction == SG_DXFER_FROM_DEV ? CdbDirection::In
                           : header.dxfer_direction == SG_DXFER_TO_DEV ? CdbDirection::Out
                                                                       : CdbDirection::None;
  std::vector<std::uint8_t> buffer;
  // The recorder works on a copy of the caller's buffer; data in is copied back only on the normal
  // path below.
  if (bufferData != nullptr) buffer.assign(bufferData->data, bufferData->data + bufferData->data_len);
  const auto send = [&] {
    // A recorder gets the header's time-out as milliseconds; a LUN without one is answered by
    // plainStick().
    return node.lun.recorder ? node.lun.recorder->execute(cdb, dir, buffer, std::chrono::milliseconds(header.timeout))
                             : plainStick(node.lun, cdb, dir, buffer);
  };
  const auto hardwareError = [](const CdbAnswer& answer) {
    return !answer.good && !answer.gone && !answer.timedOut && answer.senseKey == kSenseHardwareError;
  };
  CdbAnswer a = send();
  // Up to 150 resends after the first send, 151 sends in all, stopping at the first answer that is
  // not a hardware error.
  for (int resend = 0; resend < kHardwareErrorResends && hardwareError(a); ++resend) a = send();
  // Still a hardware error after every resend: reported as a host error with no data and no sense.
  const bool retriesRanOut = hardwareError(a);
  long result = 0;
  int error = 0;
  // A recorder that is gone fails the ioctl with ENODEV and leaves the caller's header untouched.
  if (a.gone) {
    result = -1;
    error = ENODEV;
  } else {
    // Read back the header as resolved: its pointers now lead to the local copies.
    std::memcpy(&header, headerData->data, sizeof header);
    // Every status starts cleared and resid starts at the full length, which is what the
    // host-error and time-out cases report.
    header.status = 0;
    header.masked_status = 0;
    header.host_status = 0;
    header.driver_status = 0;
    header.sb_len_wr = 0;
    header.duration = 1;
    header.resid = static_cast<int>(header.dxfer_len);
    if (retriesRanOut) {
      header.host_status = kDidError;
    } else if (a.timedOut) {
      // What the host adapter reports once the time-out ran out and the command was aborted.
      header.host_status = kDidTimeOut;
      header.driver_status = kDriverTimeout;
      // The reported duration is the whole time-out.
      header.duration = header.timeout;
    } else {
      // resid is the part not moved: dxfer_len 36 with 20 transferred gives 16, and a transfer
      // count above dxfer_len gives 0.
      header.resid = static_cast<int>(header.dxfer_len - std::min<std::uint32_t>(a.transferred, header.dxfer_len));
      if (dir == CdbDirection::In && bufferData != nullptr && !buffer.empty())
        umockdev_ioctl_data_update(bufferData, 0, buffer.data(), static_cast<int>(buffer.size()));
      // A failed command reports a check condition with driver sense and fixed-format sense data
      // (key in byte 2, ASC in byte 12), cut to the caller's sense buffer; without a buffer
      // sb_len_wr stays 0.
      if (!a.good) {
        header.status = kCheckCondition;
        header.masked_status = kCheckCondition >> 1;
        header.driver_status = kDriverSense;
        std::uint8_t sense[18] = {0x70, 0, a.senseKey, 0, 0, 0, 0, 10, 0, 0, 0, 0, a.asc, 0, 0, 0, 0, 0};
        if (senseData != nullptr) {
          const int n = std::min<int>(senseData->data_len, sizeof sense);
          umockdev_ioctl_data_update(senseData, 0, sense, n);
          header.sb_len_wr = static_cast<unsigned char>(n);
        }
      }
    }
    // Writes the updated header into the resolved data for the caller.
    umockdev_ioctl_data_update(headerData, 0, reinterpret_cast<guint8*>(&header), sizeof header);
  }
  // Every resolved block is released, on the gone path too.
  for (UMockdevIoctlData* d : {cdbData, bufferData, senseData})
    if (d != nullptr) umockdev_ioctl_data_unref(d);
  umockdev_ioctl_data_unref(headerData);
  // The ioctl is completed before any departure starts, so the caller gets its ENODEV first.
  umockdev_ioctl_client_complete(client, result, error);
  if (a.gone && node.lun.recorder && !node.lun.recorder->present()) {
    // The recorder left the bus: its devices go, on a thread of their own (this one answers
    // the nodes), and whoever it comes back as arrives.
    std::lock_guard lock(mutex_);
    // With removed and leaving, at most one departure starts per Node, however many commands find
    // the recorder gone.
    if (!node.removed && !node.leaving) {
      node.leaving = true;
      // The thread gets copies of the disk name, the LUN and the hook, so it needs nothing from
      // this call; departures_ keeps it until the destructor joins it.
      departures_.emplace_back([this, disk = node.lun.disk, left = node.lun, hook = leftHook_] {
        removeLun(disk);
        if (hook) hook(left);
      });
    }
  }
  return TRUE;
}

} // namespace quenbar::sim::umockdev
