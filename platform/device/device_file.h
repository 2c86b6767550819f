// The client side of the device namespace: open "\\.\NAME", send buffered I/O control requests,
// close. A device served in this process is reached directly, one served by another process
// (devhost) over its Unix socket under runtimeDir().
//
// Threading: one DeviceFile may be used by several threads at once (concurrent ioControl calls are
// allowed and run side by side on the server). close() may be called while other threads are
// blocked in ioControl on the same object: it cancels what this handle has pending, so they
// return (error 995, or the driver's status) rather than hang; later calls fail with error 6.
// Moving, assigning and destroying must not race other members of the same object.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#pragma GCC visibility push(default)
namespace quenbar::device {

class FileChannel; // in-process or socket transport of one opened file

class DeviceFile {
public:
  DeviceFile() = default;
  ~DeviceFile();
  DeviceFile(DeviceFile&&) noexcept;
  DeviceFile& operator=(DeviceFile&&) noexcept;
  DeviceFile(const DeviceFile&) = delete;
  DeviceFile& operator=(const DeviceFile&) = delete;

  // `name` as "\\.\TMX0" (case-insensitive). Not valid when nobody serves it (error 2), when the
  // name is malformed (123), when the server belongs to another user (5) or the driver refused the
  // create (its status mapped).
  static DeviceFile open(std::string_view name, std::uint32_t* win32Error = nullptr);

  bool valid() const;

  // DeviceIoControl with the buffered method: the driver sees a zeroed buffer of
  // max(inSize, outSize) bytes holding the input; on success (or a warning status) the bytes it
  // returned, at most outSize, are copied to `out` and counted in *bytesReturned. True on success;
  // on failure *win32Error holds the mapped error (1167 once the device has gone).
  bool ioControl(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                 std::uint32_t* bytesReturned, std::uint32_t* win32Error);

  // Cancels this handle's pending requests, runs the driver's cleanup and close for this file.
  void close();

private:
  explicit DeviceFile(std::shared_ptr<FileChannel> channel) : channel_(std::move(channel)) {}
  std::shared_ptr<FileChannel> channel_;
};

} // namespace quenbar::device
#pragma GCC visibility pop
