// The served-device core shared by both transports: file objects, pending requests and the gate
// that keeps the driver's handler from being called after the device stopped. Internal to
// platform/device.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device/device_server.h"

#pragma GCC visibility push(default)
namespace quenbar::device {

// How one request ends for the transport: the status and the bytes returned (empty on errors).
using ReplyFn = std::function<void(NtStatus status, std::vector<std::uint8_t> output)>;

class DeviceCore : public std::enable_shared_from_this<DeviceCore> {
public:
  DeviceCore(std::string name, std::shared_ptr<DeviceHandler> handler, std::uint32_t closeDrainMs);

  const std::string& name() const { return name_; }

  // Creates a file object; its status (success or the driver's refusal, or not-connected).
  NtStatus openFile(FileId* file);
  // Hands one request to the driver; `reply` runs exactly once, from any thread. May block for as
  // long as the driver's ioControl does.
  void submit(FileId file, std::uint32_t code, std::vector<std::uint8_t> input, std::uint32_t outputSize,
              ReplyFn reply);
  // Cancel, cleanup, drain, close: the end of one opened file. Safe to call more than once.
  void closeFile(FileId file);
  void stop();
  std::size_t openFiles() const;

private:
  enum class FileState { Open, Closing };
  struct Pending {
    FileId file;
    ReplyFn reply;
  };
  bool enterLocked(); // false once stopped
  void leave();
  void finish(std::uint64_t id, NtStatus status, std::vector<std::uint8_t> output, std::uint32_t outputSize);

  const std::string name_;
  const std::shared_ptr<DeviceHandler> handler_;
  const std::uint32_t closeDrainMs_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopped_ = false;
  int activeCalls_ = 0;
  FileId nextFile_ = 1;
  std::uint64_t nextRequest_ = 1;
  std::map<FileId, FileState> files_;
  std::map<std::uint64_t, Pending> pending_;
};

// The in-process directory of served names.
bool registerCore(const std::shared_ptr<DeviceCore>& core);
void unregisterCore(const DeviceCore& core);
std::shared_ptr<DeviceCore> findCore(const std::string& canonicalName);

} // namespace quenbar::device
#pragma GCC visibility pop
