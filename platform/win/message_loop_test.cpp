// Tests of the thread message queue: order, quit, peek, destroy, timers and send across threads.
#include "platform/win/message_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/win/messages.h"
#include "platform/win/post_message.h"
#include "platform/win/timers.h"
#include "platform/win/window.h"

namespace quenbar::win {
namespace {

using namespace std::chrono_literals;

// One handled message: its number and wParam, which the tests use as a sequence number or a timer
// id.
struct Recorded {
  std::uint32_t msg;
  std::uintptr_t wParam;
};

TEST(MessageLoop, PostedMessagesArriveInOrderAndQuitComesAfterThem) {
  std::vector<Recorded> seen;
  WindowHandle w = createWindow([&](WindowHandle, std::uint32_t m, std::uintptr_t wp, std::intptr_t) {
    seen.push_back({m, wp});
    return std::intptr_t{0};
  });
  ASSERT_NE(w, kNoWindow);
  for (std::uintptr_t i = 0; i < 5; ++i) ASSERT_TRUE(postMessage(w, WM_USER, i, 0));
  // The quit is asked for after five posts; the sixth post below shows that it still waits behind
  // every message already queued.
  postQuitMessage(7);
  ASSERT_TRUE(postMessage(w, WM_USER, 5, 0)); // posted after the quit, still handled before it
  EXPECT_EQ(runMessageLoop(), 7);
  ASSERT_EQ(seen.size(), 6u);
  for (std::uintptr_t i = 0; i < 6; ++i) EXPECT_EQ(seen[i].wParam, i);
  EXPECT_FALSE(quitPending());
  destroyWindow(w);
}

TEST(MessageLoop, PeekLooksWithoutTakingAndDestroyDropsQueuedMessages) {
  WindowHandle w = createWindow(nullptr);
  Message m;
  EXPECT_FALSE(peekMessage(m));
  postMessage(w, WM_USER + 3, 11, -4);
  // remove=false leaves the message in place, so the next peek with remove=true sees the same one
  // and takes it.
  ASSERT_TRUE(peekMessage(m, false));
  EXPECT_EQ(m.message, WM_USER + 3u);
  ASSERT_TRUE(peekMessage(m, true));
  EXPECT_EQ(m.window, w);
  EXPECT_EQ(m.wParam, 11u);
  EXPECT_EQ(m.lParam, -4);
  EXPECT_FALSE(peekMessage(m));

  postMessage(w, WM_USER, 1, 0);
  // Destroying the window drops its queued WM_USER 1, and afterwards post, destroy and send on the
  // dead handle all fail or return 0.
  EXPECT_TRUE(destroyWindow(w));
  EXPECT_FALSE(peekMessage(m));
  EXPECT_FALSE(postMessage(w, WM_USER, 2, 0));
  EXPECT_FALSE(isWindow(w));
  EXPECT_FALSE(destroyWindow(w));
  EXPECT_EQ(sendMessage(w, WM_USER, 0, 0), 0);
}

// Nothing is posted, so the wait runs out and out is reset to an empty Message.
TEST(MessageLoop, GetMessageForTimesOut) {
  Message m;
  EXPECT_FALSE(getMessageFor(m, 20ms));
  EXPECT_EQ(m.message, WM_NULL);
}

TEST(Timers, FireByIdUntilKilledAndNeverPileUp) {
  std::vector<std::uintptr_t> ids;
  WindowHandle w = createWindow([&](WindowHandle self, std::uint32_t m, std::uintptr_t wp, std::intptr_t) {
    if (m == WM_TIMER) {
      ids.push_back(wp);
      // Killing timer 2 from its own handler at the fourth tick keeps ids at four; timer 5 was
      // killed before any tick, so every id is 2.
      if (wp == 2 && ids.size() >= 4) killTimer(self, 2);
    }
    return std::intptr_t{0};
  });
  ASSERT_TRUE(setTimer(w, 2, 10));
  ASSERT_TRUE(setTimer(w, 5, 10));
  ASSERT_TRUE(killTimer(w, 5));
  EXPECT_FALSE(killTimer(w, 5));
  Message m;
  while (ids.size() < 4 && getMessageFor(m, 2s)) dispatchMessage(m);
  ASSERT_EQ(ids.size(), 4u);
  for (auto id : ids) EXPECT_EQ(id, 2u);
  EXPECT_FALSE(killTimer(w, 2)); // the handler killed it

  // A busy thread finds one WM_TIMER waiting, not one per elapsed period.
  ASSERT_TRUE(setTimer(w, 9, 10));
  // About twelve 10 ms periods pass without taking messages; the drain below must still find just
  // one WM_TIMER for id 9.
  std::this_thread::sleep_for(120ms); // stands for work on this thread, not synchronisation
  int timers = 0;
  while (peekMessage(m)) {
    if (m.message == WM_TIMER && m.wParam == 9) ++timers;
  }
  EXPECT_EQ(timers, 1);
  destroyWindow(w);
  EXPECT_FALSE(setTimer(w, 1, 10));
}

TEST(Timers, KillDropsATimerThatIsAlreadyDue) {
  WindowHandle w = createWindow(nullptr);
  ASSERT_TRUE(setTimer(w, 1, 10));
  Message m;
  ASSERT_TRUE(getMessageFor(m, 2s)); // due once
  EXPECT_EQ(m.message, WM_TIMER);
  std::this_thread::sleep_for(30ms); // lets it fall due again
  // The timer is due again by now; the kill must drop that pending tick too, so the peek finds
  // nothing.
  ASSERT_TRUE(killTimer(w, 1));
  EXPECT_FALSE(peekMessage(m));
  destroyWindow(w);
}

// A window on a worker thread with its own loop.
class WorkerWindow {
public:
  // Starts a thread that creates the window and runs its loop; the constructor blocks on made
  // until the handle is stored, so made outlives every use of it.
  explicit WorkerWindow(WindowProc proc) {
    std::atomic<WindowHandle> made{kNoWindow};
    thread_ = std::jthread([this, proc, &made] {
      threadId_ = std::this_thread::get_id();
      made.store(createWindow(proc));
      made.notify_all();
      runMessageLoop();
    });
    made.wait(kNoWindow);
    handle_ = made.load();
  }
  ~WorkerWindow() { stop(); }
  // The window's procedure must post the quit on WM_CLOSE (closeQuits does), or join never
  // returns.
  void stop() {
    if (thread_.joinable()) {
      postMessage(handle_, WM_CLOSE, 0, 0);
      thread_.join();
    }
  }
  WindowHandle handle() const { return handle_; }
  std::thread::id threadId() const { return threadId_; }

private:
  WindowHandle handle_ = kNoWindow;
  std::thread::id threadId_;
  std::jthread thread_;
};

// Handler tail for worker windows: WM_CLOSE ends the worker's loop.
std::intptr_t closeQuits(std::uint32_t m) {
  if (m == WM_CLOSE) postQuitMessage(0);
  return 0;
}

TEST(SendMessage, RunsOnTheWindowThreadAndReturnsItsResult) {
  std::thread::id ranOn;
  WorkerWindow worker([&](WindowHandle, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) -> std::intptr_t {
    if (m == WM_USER) {
      ranOn = std::this_thread::get_id();
      return static_cast<std::intptr_t>(wp) * 10 + lp;
    }
    return closeQuits(m);
  });
  // 4 * 10 + 2 = 42, computed on the worker thread.
  EXPECT_EQ(sendMessage(worker.handle(), WM_USER, 4, 2), 42);
  EXPECT_EQ(ranOn, worker.threadId());

  // On the window's own thread a send is a plain call.
  bool nested = false;
  WindowHandle local = createWindow([&](WindowHandle, std::uint32_t m, std::uintptr_t, std::intptr_t) {
    nested = (m == WM_USER);
    return std::intptr_t{5};
  });
  EXPECT_EQ(sendMessage(local, WM_USER, 0, 0), 5);
  EXPECT_TRUE(nested);
  destroyWindow(local);
}

TEST(SendMessage, AWaitingSenderHandlesWhatIsSentToItsOwnWindows) {
  WindowHandle mine = createWindow(
      [](WindowHandle, std::uint32_t, std::uintptr_t wp, std::intptr_t) { return static_cast<std::intptr_t>(wp) + 1; });
  WorkerWindow worker([&](WindowHandle, std::uint32_t m, std::uintptr_t wp, std::intptr_t) -> std::intptr_t {
    if (m == WM_USER) return sendMessage(mine, WM_USER, wp, 0) * 2; // calls back into the sender
    return closeQuits(m);
  });
  // 20 goes to the worker, which sends it back to mine while this thread waits: mine returns 21,
  // and the worker doubles it to 42.
  EXPECT_EQ(sendMessage(worker.handle(), WM_USER, 20, 0), 42);
  destroyWindow(mine);
}

TEST(SendMessage, ReturnsZeroWhenTheWindowThreadEnds) {
  std::atomic<bool> release{false};
  WindowHandle handle = kNoWindow;
  {
    std::atomic<WindowHandle> made{kNoWindow};
    std::jthread t([&] {
      made.store(createWindow(nullptr));
      made.notify_all();
      release.wait(false); // never takes its messages, then ends
    });
    made.wait(kNoWindow);
    handle = made.load();
    // This send can never be handled, since the window thread takes no messages; it must still
    // return 0 once that thread ends.
    std::jthread sender([&] { EXPECT_EQ(sendMessage(handle, WM_USER, 1, 0), 0); });
    // Let the send be queued before the thread ends; either order must not hang.
    std::this_thread::sleep_for(20ms);
    release.store(true);
    release.notify_all();
  }
  // Leaving the block joined sender and then t; the window's thread is gone, and its window with
  // it.
  EXPECT_FALSE(isWindow(handle));
}

TEST(PostMessage, FromManyThreadsEachThreadsOrderHolds) {
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::uintptr_t> last(kThreads, 0);
  int bad = 0, total = 0;
  // lParam names the poster and wParam counts from 1, so each poster's messages must arrive as 1,
  // 2, 3 and so on.
  WindowHandle w = createWindow([&](WindowHandle, std::uint32_t, std::uintptr_t wp, std::intptr_t lp) {
    auto& l = last[static_cast<std::size_t>(lp)];
    if (wp != l + 1) ++bad;
    l = wp;
    ++total;
    return std::intptr_t{0};
  });
  {
    std::vector<std::jthread> posters;
    for (int t = 0; t < kThreads; ++t) {
      posters.emplace_back([w, t] {
        for (std::uintptr_t i = 1; i <= kEach; ++i) postMessage(w, WM_USER, i, t);
      });
    }
  }
  // The posters' jthreads were joined at the end of the block, so all 2000 messages are queued
  // before this drain.
  Message m;
  while (peekMessage(m)) dispatchMessage(m);
  EXPECT_EQ(total, kThreads * kEach);
  EXPECT_EQ(bad, 0);
  destroyWindow(w);
}

} // namespace
} // namespace quenbar::win
