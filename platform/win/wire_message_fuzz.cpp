// Fuzz target: the records another process of the user sends this process's message listener.
// The input is a list of packets, each led by a byte: its low 6 bits the packet's length, bit 7
// to address it to this process's window (its bytes 8-15 replaced by the handle). The packets go
// down one connection; the target waits until the listener has handed on what reached it, then
// takes the window's messages off the queue and dispatches them.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <vector>

#include "platform/base/own_state_root.h"
#include "platform/win/message_loop.h"
#include "platform/win/remote_channel.h"
#include "platform/win/window.h"
#include "platform/win/wire_message.h"

namespace {

using namespace quenbar::win;

WindowHandle gWindow = kNoWindow;

int connectToOurselves() {
  const std::string path = detail::socketPath(::getpid()).string();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static std::unique_ptr<quenbar::base::OwnStateRoot> root; // the fuzzer's run: a state root of its own
  if (!std::getenv("QUENBAR_ROOT")) root = std::make_unique<quenbar::base::OwnStateRoot>("quenbar-fuzz");
  gWindow = createWindow([](WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) { return std::intptr_t{0}; });
  if (!detail::ensureListening()) gWindow = kNoWindow;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (gWindow == kNoWindow) return 0;
  const int fd = connectToOurselves();
  if (fd < 0) return 0;
  const std::uint64_t handle = gWindow;
  for (std::size_t at = 0; at < size;) {
    const std::uint8_t lead = data[at++];
    const std::size_t n = std::min<std::size_t>(lead & 0x3F, size - at);
    std::vector<std::uint8_t> packet(data + at, data + at + n);
    at += n;
    if ((lead & 0x80) && packet.size() >= 16) std::memcpy(packet.data() + 8, &handle, sizeof handle);
    if (::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) < 0) break; // the listener closed it
  }
  ::close(fd);
  auto handed = std::make_shared<std::promise<void>>();
  auto done = handed->get_future();
  detail::afterMessagesReceived([handed] { handed->set_value(); });
  done.wait();
  Message m;
  while (peekMessage(m)) dispatchMessage(m);
  return 0;
}
