// The server side of the device namespace: a driver serves a named device object through a
// DeviceHandler, in this process and (by default) over a Unix socket under runtimeDir() so that
// other processes of the same user reach it. Peers of another user are refused (SO_PEERCRED).
//
// Per opened file the handler sees create, then any number of I/O control requests, then cleanup
// and close. On close of a handle (or death of the client process) the server first asks the
// handler to cancel each pending request of that file, then calls cleanup(), waits for the file's
// requests to complete, then calls close().
//
// Threading: handler members are called from server threads, concurrently for different files.
// The requests of one client connection are handed to ioControl() in order, on that connection's
// own thread: ioControl() may block it, which holds back only that client's later requests (requests
// that pend, completed later, run side by side as many as the client sends). A completion may run
// from any thread, before or after ioControl() returns; only its first call counts, and it never
// blocks: replies wait in a bounded outbox per connection, and a client that leaves too much of it
// unread is dropped (its file is closed as if it had gone). Once ServedDevice::stop() has returned,
// no handler member is running or will be called again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/device/nt_status.h"

#pragma GCC visibility push(default)
namespace quenbar::device {

// Identity of one opened file (create .. close), unique within a served device.
using FileId = std::uint64_t;

struct IoControlRequest {
  FileId file = 0;
  std::uint64_t id = 0; // unique within the served device; names the request in cancel()
  std::uint32_t code = 0;
  std::vector<std::uint8_t> input;
  std::uint32_t outputSize = 0;
};

// `output` is what the caller receives: the bytes returned (the buffered method's information),
// given only with a success or warning status; longer output than outputSize is cut.
using IoControlCompletion = std::function<void(NtStatus status, std::vector<std::uint8_t> output)>;

class DeviceHandler {
public:
  virtual ~DeviceHandler() = default;
  // A status other than success refuses the open (the client sees it mapped).
  virtual NtStatus create(FileId file) = 0;
  virtual void ioControl(IoControlRequest request, IoControlCompletion done) = 0;
  // The caller gave up on one request: complete it (STATUS_CANCELLED) soon, once.
  virtual void cancel(FileId file, std::uint64_t requestId) = 0;
  // The last handle of `file` closed.
  virtual void cleanup(FileId file) = 0;
  virtual void close(FileId file) = 0;
};

// Starts one thread of the server; throws std::system_error when the system has none to give, as
// std::jthread does (tests inject that failure).
using ThreadStarter = std::function<std::jthread(std::function<void()> body)>;

struct ServeOptions {
  bool socket = true; // also serve to other processes; false: this process only (tests)
  // How long close waits for a file's requests to complete after cancel and cleanup before it
  // fails them itself with STATUS_CANCELLED.
  std::uint32_t closeDrainMs = 5000;
  // Starts each client connection's thread; empty: std::jthread. A connection whose thread cannot
  // start is refused (the client's open fails with error 1450) and the server goes on.
  ThreadStarter startThread = {};
};

// A device name being served; stop() (or the destructor) withdraws it.
class ServedDevice {
public:
  virtual ~ServedDevice() = default;
  virtual const std::string& name() const = 0; // upper case, without "\\.\"
  // Withdraws the name (new opens fail with error 2), fails every pending request with
  // STATUS_DEVICE_NOT_CONNECTED (clients see 1167), runs cleanup and close for every open file,
  // and returns once no handler call is in progress. Later requests on open handles fail with 1167.
  virtual void stop() = 0;
  // Number of files currently open (tests and logs).
  virtual std::size_t openFiles() const = 0;
};

// Serves `name` ("TMX0", letters, digits, '_' and '-', at most 64 characters; "\\.\" prefix
// allowed). Null on failure with *win32Error: 123 bad name, 183 the name is served already (in any
// process of this user), 206 the socket path is too long, else a system error.
std::unique_ptr<ServedDevice> serveDevice(std::string_view name, std::shared_ptr<DeviceHandler> handler,
                                          const ServeOptions& options = {}, std::uint32_t* win32Error = nullptr);

// Whether `name` is served now, by this process or by a live server of another process of this
// user: a host that finds its device's name taken picks the next, as a driver's second instance does.
bool deviceNameServed(std::string_view name);

// "\\.\tmx0" -> "TMX0"; empty when the text is not a valid device name.
std::string canonicalDeviceName(std::string_view name);

} // namespace quenbar::device
#pragma GCC visibility pop
