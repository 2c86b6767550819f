// The flush and eject sequences with their retry and timing rules, the mode change, and the Linux
// volume backend.
#include "zel/zelqbdvr/volume_ops.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/os/drives.h"
#include "platform/os/process.h"
#include "zel/zelqbdvr/buttons.h"

namespace quenbar::zel {
namespace {

char driveLetter(DeviceHandle handle) {
  return static_cast<char>((handle & 0xFF) + 64);
}

std::uint32_t stepCode(VolumeStep step) {
  switch (step) {
  case VolumeStep::Done: return 0;
  case VolumeStep::NotPermitted: return MCIERR_ACCESS_DENIED;
  case VolumeStep::Failed:
  case VolumeStep::Busy: break;
  }
  return MCIERR_DEVICE_NOT_READY;
}

// Opens the volume, timing the open: nullptr with *code set when the open itself decides.
std::unique_ptr<Volume> openTimed(DriverContext& ctx, DeviceHandle handle, std::uint32_t notOpen, std::uint32_t* code) {
  const auto start = ctx.clock().now();
  auto volume = ctx.volumes().open(driveLetter(handle));
  const auto took = ctx.clock().now() - start;
  if (!volume) {
    *code = notOpen;
    return nullptr;
  }
  if (took > kSlowOpen) {
    *code = MCIERR_ACCESS_DENIED;
    return nullptr;
  }
  *code = 0;
  return volume;
}

// --- The Linux backend.

bool isOctal(char c) {
  return c >= '0' && c <= '7';
}

std::string unescapeMountField(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // mountinfo writes blanks and the like as three octal digits.
    if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
        isOctal(field[i + 3])) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// The block device mounted at `root`, empty when nothing is mounted exactly there.
std::string mountSource(const std::filesystem::path& root) {
  std::error_code error;
  const auto canonical = std::filesystem::canonical(root, error);
  if (error) return {};
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  std::string found;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string id, parent, numbers, base, point, word;
    fields >> id >> parent >> numbers >> base >> point;
    if (unescapeMountField(point) != canonical.string()) continue;
    while (fields >> word && word != "-") {}
    std::string type, source;
    fields >> type >> source;
    found = source.rfind("/dev/", 0) == 0 ? source : std::string(); // the last mount there is the one seen
  }
  return found;
}

// The whole disk of a partition ("/dev/sdb1" -> "/dev/sdb"), through sysfs.
std::string wholeDisk(const std::string& device) {
  const auto name = std::filesystem::path(device).filename().string();
  std::error_code error;
  const auto link = std::filesystem::canonical("/sys/class/block/" + name, error);
  if (error) return device;
  if (std::filesystem::exists(link / "partition")) return "/dev/" + link.parent_path().filename().string();
  return device;
}

VolumeStep runUdisks(const std::vector<std::string>& args) {
  const std::filesystem::path tool = "/usr/bin/udisksctl";
  if (!os::isLaunchableProgram(tool)) return VolumeStep::NotPermitted;
  auto process = os::startProcess(tool, args);
  if (!process) return VolumeStep::NotPermitted;
  const auto status = process->wait(std::chrono::seconds(30));
  if (!status) process->kill();
  return status && *status == 0 ? VolumeStep::Done : VolumeStep::Failed;
}

bool isNumber(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether the file behind a /proc link lies on the volume: on its file system when the volume is a
// mount of its own, else (a drive that maps a folder) at or below its folder.
bool linkOnVolume(const std::filesystem::path& link, const std::filesystem::path& root, std::optional<dev_t> device) {
  if (device) {
    struct stat st {};
    return ::stat(link.c_str(), &st) == 0 && st.st_dev == *device;
  }
  char target[4096];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  const std::string_view path(target, static_cast<std::size_t>(n));
  const std::string_view folder = root.native();
  return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

// Whether any process holds a file open on the volume or works in a folder of it; `ownFd` (the
// volume's own handle in this process) does not count. Processes of other users cannot be seen
// here: their files show at the unmount, which then finds the volume busy.
bool volumeInUse(const std::filesystem::path& root, std::optional<dev_t> device, int ownFd) {
  const std::string self = std::to_string(::getpid());
  std::error_code error;
  for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
    const std::string pid = process.path().filename().string();
    if (!isNumber(pid)) continue;
    if (linkOnVolume(process.path() / "cwd", root, device)) return true;
    std::error_code listing;
    for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", listing)) {
      if (pid == self && fd.path().filename() == std::to_string(ownFd)) continue;
      if (linkOnVolume(fd.path(), root, device)) return true;
    }
  }
  return false;
}

class LinuxVolume final : public Volume {
public:
  LinuxVolume(int fd, std::filesystem::path root, std::string device)
      : fd_(fd), root_(std::move(root)), device_(std::move(device)) {}
  ~LinuxVolume() override { closeRoot(); }

  // Linux has no volume lock to take. The lock is granted where the system's would be: when no
  // program holds a file open on the volume. Nothing stops a later open; the unmount finds that.
  VolumeStep lock() override {
    if (fd_ < 0) return VolumeStep::Failed;
    std::optional<dev_t> device;
    if (!device_.empty()) {
      struct stat st {};
      if (::fstat(fd_, &st) != 0) return VolumeStep::Failed;
      device = st.st_dev;
    }
    std::error_code error;
    const auto root = std::filesystem::canonical(root_, error);
    if (error) return VolumeStep::Failed;
    return volumeInUse(root, device, fd_) ? VolumeStep::Busy : VolumeStep::Done;
  }
  VolumeStep unlock() override { return VolumeStep::Done; }
  VolumeStep allowRemoval() override { return VolumeStep::Done; }
  bool mounted() const override { return !device_.empty(); }

  VolumeStep flush() override {
    if (fd_ < 0) return VolumeStep::Failed;
    return ::syncfs(fd_) == 0 ? VolumeStep::Done : VolumeStep::Failed;
  }

  VolumeStep dismount() override {
    if (device_.empty()) return VolumeStep::Failed; // nothing is mounted at the letter's folder
    closeRoot();                                    // our own handle would keep the volume busy
    ::sync();
    if (::umount2(root_.c_str(), 0) == 0) return VolumeStep::Done;
    if (errno == EBUSY) return VolumeStep::Busy;
    if (errno != EPERM && errno != EACCES) return VolumeStep::Failed;
    return runUdisks({"unmount", "--block-device", device_, "--no-user-interaction"});
  }

  VolumeStep eject() override {
    if (device_.empty()) return VolumeStep::Failed;
    const auto disk = wholeDisk(device_);
    const int fd = ::open(disk.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (errno != EPERM && errno != EACCES) return VolumeStep::Failed;
      return runUdisks({"power-off", "--block-device", disk, "--no-user-interaction"});
    }
    // START STOP UNIT with the load/eject bit: the medium stops and may be taken out.
    std::uint8_t cdb[6] = {0x1B, 0, 0, 0, 0x02, 0};
    std::uint8_t sense[32] = {};
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.dxfer_direction = SG_DXFER_NONE;
    io.cmd_len = sizeof cdb;
    io.cmdp = cdb;
    io.mx_sb_len = sizeof sense;
    io.sbp = sense;
    io.timeout = 10000;
    const int result = ::ioctl(fd, SG_IO, &io);
    const int error = errno;
    ::close(fd);
    if (result < 0) return error == EPERM || error == EACCES ? VolumeStep::NotPermitted : VolumeStep::Failed;
    return io.status == 0 && io.host_status == 0 && io.driver_status == 0 ? VolumeStep::Done : VolumeStep::Failed;
  }

private:
  void closeRoot() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_;
  std::filesystem::path root_;
  std::string device_;
};

class LinuxVolumeOps final : public VolumeOps {
public:
  std::unique_ptr<Volume> open(char letter) override {
    const auto root = os::driveRoot(letter);
    if (!root) return nullptr;
    const int fd = ::open(root->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<LinuxVolume>(fd, *root, mountSource(*root));
  }
  bool present(char letter) override { return os::driveRoot(letter).has_value(); }
};

} // namespace

std::shared_ptr<VolumeOps> linuxVolumeOps() {
  return std::make_shared<LinuxVolumeOps>();
}

std::uint32_t flushVolume(DriverContext& ctx, DeviceHandle handle) {
  std::uint32_t code = 0;
  auto volume = openTimed(ctx, handle, MCIERR_DEVICE_NOT_OPEN, &code);
  if (!volume) return code;
  for (auto step : {&Volume::lock, &Volume::flush, &Volume::unlock})
    if (const auto result = ((*volume).*step)(); result != VolumeStep::Done) return stepCode(result);
  return 0;
}

std::uint32_t ejectVolume(DriverContext& ctx, DeviceHandle handle) {
  std::uint32_t code = 0;
  auto volume = openTimed(ctx, handle, 0, &code);
  // Nothing mounted at the drive: no volume to take away, as when it does not open.
  if (!volume || !volume->mounted()) return code;
  for (int attempt = 1;; ++attempt) {
    const auto result = volume->lock();
    if (result == VolumeStep::Done) break;
    if (result == VolumeStep::NotPermitted) return MCIERR_ACCESS_DENIED;
    ctx.clock().sleepFor(kEjectLockPause);
    if (attempt == kEjectLockTries) return MCIERR_DEVICE_NOT_READY;
  }
  // Where the volume cannot be locked ahead (Linux), a volume in use shows as a busy unmount: it
  // gets the same chances as the lock.
  for (int attempt = 1;; ++attempt) {
    const auto result = volume->dismount();
    if (result == VolumeStep::Done) break;
    if (result != VolumeStep::Busy || attempt == kEjectLockTries) return stepCode(result);
    ctx.clock().sleepFor(kEjectLockPause);
  }
  for (auto step : {&Volume::allowRemoval, &Volume::eject, &Volume::unlock})
    if (const auto result = ((*volume).*step)(); result != VolumeStep::Done) return stepCode(result);
  return 0;
}

std::uint32_t modeChangeSequence(DriverContext& ctx, unsigned drive, win::WindowHandle target) {
  if (drive == 0 || drive >= kSlotCount) return MCIERR_INVALID_HANDLE;
  // Checked before anything is done: a recorder switched with no slot waiting for it would come
  // back as a HID interface nobody takes, and be out of reach until unplugged.
  if (!hasFreeHidSlot(ctx)) return MCIERR_DEVICE_BUSY;
  const DeviceHandle handle = ctx.cache.entries[drive];

  char serial[16] = {};
  int length = 15;
  std::uint32_t code = storageCall([&] { return ctx.storage()->getSerialId(handle, serial, &length); },
                                   [&] {
                                     std::memset(serial, 0, sizeof serial);
                                     length = 15;
                                   });
  if (code != 0) return code;
  if (length >= 0 && length < 16) std::memset(serial + length, 0, sizeof serial - static_cast<std::size_t>(length));

  const auto& slot = ctx.drives[drive];
  const std::uint16_t vendorId = slot.vendorId;
  const std::uint16_t productId = slot.productId;
  const std::uint8_t supportClass = slot.usbSupportClass;

  code = ejectVolume(ctx, handle);
  if (code != 0) return code;
  // The recorder leaves the bus to come back as a HID device before it answers the mode command,
  // so the library reports a transfer error: that is the switch having happened.
  code = storageCall([&] { return ctx.storage()->changeMode2(handle, 12); });
  if (code != 0 && code != MCIERR_SPTI_TRANS_ERROR) return code;
  return reserveHidSlot(ctx, target, vendorId, productId, serial, supportClass) ? 0 : MCIERR_DEVICE_BUSY;
}

} // namespace quenbar::zel
