// A SCSI bus for tests: the real SG link over a fake ioctl that answers from simulated recorders,
// behind the drives of a DriveFixture and, for bus scans, on addresses of their own.
//
// Threading: thread-safe.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <scsi/sg.h>

#include "sim/storage_recorder/drive_fixture.h"
#include "storage/kestrom/sg_link.h"

namespace quenbar::kestrom::testing {

class FakeSgBus : public SgNodeFinder, public SgSystem, public std::enable_shared_from_this<FakeSgBus> {
public:
  // Drives of `fixture` that hold a recorder sit at adapter = letter - 'A', target 0.
  static std::shared_ptr<FakeSgBus> create(const sim::DriveFixture& fixture);

  // The link the library uses: the real translation over this bus.
  std::unique_ptr<ScsiLink> link();

  // A recorder reachable only by a bus scan (no drive letter).
  void addBusRecorder(ScsiAddress address, std::shared_ptr<sim::StorageRecorder> recorder);
  // Called at each drive lookup, before it is answered: a test can make a drive vanish mid-scan.
  void onDriveLookup(std::function<void(char letter)> hook);
  // The next n ioctl calls fail with errno `error` without reaching the recorder.
  void failIoctls(int error, int count = 1);

  // The last SG_IO header seen (with its buffers' contents as they were sent) and the count.
  struct Seen {
    sg_io_hdr header{};
    std::vector<std::uint8_t> cdb;
  };
  std::optional<Seen> lastCall() const;
  int ioctlCalls() const;

  // SgNodeFinder
  std::optional<SgNode> nodeOfDrive(char letter, std::string* why) override;
  std::vector<SgNode> nodes() override;
  // SgSystem
  int open(const std::filesystem::path& node) override;
  int ioctl(int fd, sg_io_hdr* header) override;
  void close(int fd) override;

private:
  explicit FakeSgBus(const sim::DriveFixture& fixture) : fixture_(fixture) {}
  std::shared_ptr<sim::StorageRecorder> recorderAt(const std::filesystem::path& node);

  const sim::DriveFixture& fixture_;
  mutable std::mutex mutex_;
  std::map<std::pair<int, int>, std::shared_ptr<sim::StorageRecorder>> bus_;
  std::function<void(char)> lookupHook_;
  std::map<int, std::filesystem::path> open_;
  int nextFd_ = 100;
  int failErrno_ = 0;
  int failCount_ = 0;
  int calls_ = 0;
  std::optional<Seen> last_;
};

} // namespace quenbar::kestrom::testing
