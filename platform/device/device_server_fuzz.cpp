// Fuzz target: what a client process sends a device's socket server. The input is written as it
// stands to a connection of the served device, whose driver answers every request with as much of
// its input as the request's output takes; the target then reads the server's answers to their end.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/base/own_state_root.h"
#include "platform/device/device_server.h"
#include "platform/device/socket_link.h"

namespace {

using namespace quenbar::device;

class EchoDevice : public DeviceHandler {
public:
  NtStatus create(FileId) override { return kStatusSuccess; }
  void ioControl(IoControlRequest request, IoControlCompletion done) override {
    if (request.code % 4 == 3) return done(kStatusUnsuccessful, {});
    std::vector<std::uint8_t> out = std::move(request.input);
    out.resize(std::min<std::size_t>(out.size(), request.outputSize));
    done(kStatusSuccess, std::move(out));
  }
  void cancel(FileId, std::uint64_t) override {}
  void cleanup(FileId) override {}
  void close(FileId) override {}
};

ServedDevice* gServed = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static std::unique_ptr<quenbar::base::OwnStateRoot> root; // the fuzzer's run: a state root of its own
  if (!std::getenv("QUENBAR_ROOT")) root = std::make_unique<quenbar::base::OwnStateRoot>("quenbar-fuzz");
  gServed = serveDevice("FUZZ0", std::make_shared<EchoDevice>()).release();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!gServed) return 0;
  std::uint32_t error = 0;
  const int fd = link::connectToServer("FUZZ0", 0, &error);
  if (fd < 0) return 0;
  // The answers are read as they come, so the server never finds the client's socket full.
  std::size_t sent = 0;
  std::uint8_t buffer[4096];
  while (sent < size) {
    const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      break; // the server dropped the connection
    }
    while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {}
  }
  ::shutdown(fd, SHUT_WR);
  while (::recv(fd, buffer, sizeof buffer, 0) > 0) {}
  ::close(fd);
  return 0;
}
