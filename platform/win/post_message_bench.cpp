// Round-trip latency of a post to a window of another process that posts straight back.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/win/message_loop.h"
#include "platform/win/messages.h"
#include "platform/win/post_message.h"
#include "platform/win/test_process.h"
#include "platform/win/window.h"

namespace quenbar::win {
namespace {

// Each iteration posts a numbered WM_USER to the peer's window, with this process's window in
// lParam, and waits for the echo.
void BM_CrossProcessRoundTrip(benchmark::State& state) {
  testing::PeerProcess echo({"echo", "BenchEcho"});
  std::string line = echo.readLine();
  if (line.rfind("ready ", 0) != 0) {
    state.SkipWithError("peer did not start");
    return;
  }
  // Skips the six characters of "ready " and parses the peer's window handle.
  WindowHandle peer = std::stoull(line.substr(6));
  WindowHandle me = createWindow(nullptr);
  Message m;
  std::uintptr_t i = 0;
  for (auto _ : state) {
    postMessage(peer, WM_USER, ++i, static_cast<std::intptr_t>(me));
    // An echo with another number counts as lost, as does five seconds of silence.
    if (!getMessageFor(m, std::chrono::seconds(5)) || m.wParam != i) {
      state.SkipWithError("echo lost");
      break;
    }
  }
  postMessage(peer, WM_CLOSE, 0, 0);
  echo.wait();
  destroyWindow(me);
}
BENCHMARK(BM_CrossProcessRoundTrip)->UseRealTime();

void BM_SameProcessPostAndGet(benchmark::State& state) {
  WindowHandle me = createWindow(nullptr);
  Message m;
  for (auto _ : state) {
    // The message posted to this thread's own window is already queued, so getMessage does not
    // block.
    postMessage(me, WM_USER, 1, 2);
    getMessage(m);
  }
  destroyWindow(me);
}
BENCHMARK(BM_SameProcessPostAndGet);

} // namespace
} // namespace quenbar::win
