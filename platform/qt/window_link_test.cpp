// Tests of Qt widgets with window handles: messages from other threads and processes arrive on
// the GUI thread, sends answer from it, timers fire, and the directory follows the title.
#include "platform/qt/window_link.h"

#include <gtest/gtest.h>

#include <QMainWindow>
#include <QThread>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/qt/message_window.h"
#include "platform/qt/qt_test_app.h"
#include "platform/win/messages.h"
#include "platform/win/post_message.h"
#include "platform/win/test_process.h"
#include "platform/win/timers.h"
#include "platform/win/window.h"
#include "platform/win/window_directory.h"

namespace quenbar::qt {
namespace {

using testing::processEventsUntil;
using testing::testApp;

// One record per onMessage call; onGuiThread compares the calling thread with the application's
// thread, so each test can check where a message was delivered.
struct Seen {
  std::uint32_t msg;
  std::uintptr_t wParam;
  std::intptr_t lParam;
  bool onGuiThread;
};

template <class Base> class RecordingWindow : public MessageWindow<Base> {
public:
  using MessageWindow<Base>::MessageWindow;
  // The answer is wParam plus lParam, so a send test can check that the handler's value came back:
  // WM_USER with 40 and 2 answers 42.
  std::intptr_t onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) override {
    seen.push_back({msg, wParam, lParam, QThread::currentThread() == qApp->thread()});
    // timerCount only grows while killAfter is non-zero, because the && stops early; with
    // killAfter 3, the third WM_TIMER kills the timer whose id came in wParam.
    if (msg == win::WM_TIMER && killAfter && ++timerCount >= killAfter) win::killTimer(this->hwnd(), wParam);
    return static_cast<std::intptr_t>(wParam) + lParam;
  }
  std::vector<Seen> seen;
  int killAfter = 0;
  int timerCount = 0;
};

class WindowLinkTest : public ::testing::Test {
protected:
  void SetUp() override { testApp(); }
};

TEST_F(WindowLinkTest, APostFromAnotherThreadArrivesOnTheGuiThread) {
  RecordingWindow<QWidget> hidden; // never shown
  ASSERT_NE(hidden.hwnd(), win::kNoWindow);
  // All 100 posts are queued and the worker is joined before this thread pumps any events, so the
  // checks below also prove that arrival order matches posting order.
  std::jthread worker([h = hidden.hwnd()] {
    for (std::uintptr_t i = 0; i < 100; ++i) win::postMessage(h, win::WM_USER + 1, i, -1);
  });
  worker.join();
  ASSERT_TRUE(processEventsUntil([&] { return hidden.seen.size() == 100; }));
  for (std::uintptr_t i = 0; i < 100; ++i) {
    EXPECT_EQ(hidden.seen[i].wParam, i);
    EXPECT_EQ(hidden.seen[i].lParam, -1);
    EXPECT_TRUE(hidden.seen[i].onGuiThread);
  }
}

TEST_F(WindowLinkTest, APostFromAnotherProcessArrivesOnTheGuiThreadInOrder) {
  RecordingWindow<QMainWindow> frame("QtFrame");
  frame.setWindowTitle("Frame");
  // The checks below expect the peer to deliver 500 WM_USER+1 messages whose wParam counts up from
  // 0.
  win::testing::PeerProcess flood({"flood", "qtframe", "500"});
  ASSERT_TRUE(processEventsUntil([&] { return frame.seen.size() == 500; }));
  // The peer is reaped only after every message has been handled, so its exit code is read once
  // the flood is over.
  EXPECT_EQ(flood.wait(), 0);
  for (std::uintptr_t i = 0; i < 500; ++i) {
    ASSERT_EQ(frame.seen[i].msg, win::WM_USER + 1);
    ASSERT_EQ(frame.seen[i].wParam, i);
    ASSERT_TRUE(frame.seen[i].onGuiThread);
  }
}

TEST_F(WindowLinkTest, ASendFromAWorkerIsAnsweredOnTheGuiThread) {
  RecordingWindow<QWidget> hidden;
  std::atomic<std::intptr_t> answer{-1};
  std::atomic<bool> done{false};
  // The worker's send waits for an answer made on the GUI thread, so this thread pumps events
  // until done rather than joining first.
  std::jthread worker([&, h = hidden.hwnd()] {
    answer = win::sendMessage(h, win::WM_USER, 40, 2);
    done = true;
  });
  ASSERT_TRUE(processEventsUntil([&] { return done.load(); }));
  EXPECT_EQ(answer.load(), 42);
  // Exactly one record, because the same-thread send below has not been made yet.
  ASSERT_EQ(hidden.seen.size(), 1u);
  EXPECT_TRUE(hidden.seen[0].onGuiThread);
  // On the GUI thread itself a send is a plain call.
  EXPECT_EQ(win::sendMessage(hidden.hwnd(), win::WM_USER, 1, 1), 2);
}

TEST_F(WindowLinkTest, ASendToAWindowDestroyedBeforeItAnswersReturnsZero) {
  // Held by unique_ptr so the window can be destroyed while the worker's send may still be
  // pending.
  auto hidden = std::make_unique<RecordingWindow<QWidget>>();
  std::atomic<std::intptr_t> answer{-1};
  std::jthread worker([&, h = hidden->hwnd()] { answer = win::sendMessage(h, win::WM_USER, 5, 0); });
  // The worker either queued its send or finds the window gone; neither may hang.
  hidden.reset();
  worker.join();
  // No events are pumped between starting the worker and the reset, so the handler never runs; 0
  // is therefore told apart from its answer of 5.
  EXPECT_EQ(answer.load(), 0);
}

TEST_F(WindowLinkTest, TimersByIdArriveAsWmTimerUntilKilled) {
  RecordingWindow<QWidget> hidden;
  hidden.killAfter = 3;
  ASSERT_TRUE(win::setTimer(hidden.hwnd(), 6, 10));
  ASSERT_TRUE(processEventsUntil([&] { return hidden.timerCount >= 3; }));
  // Returns false because the handler has already killed timer 6.
  EXPECT_FALSE(win::killTimer(hidden.hwnd(), 6)); // the handler killed it
  for (const auto& s : hidden.seen) {
    EXPECT_EQ(s.msg, win::WM_TIMER);
    EXPECT_EQ(s.wParam, 6u);
  }
  // Set from a worker thread, it still runs on the GUI thread.
  hidden.killAfter = 0;
  // With killAfter back at 0 the handler no longer kills, so timer 8 keeps firing until the
  // explicit kill, which then returns true.
  hidden.seen.clear();
  // A temporary thread that is joined at once, so the timer is set off the GUI thread before any
  // events are pumped.
  std::jthread([h = hidden.hwnd()] { win::setTimer(h, 8, 10); }).join();
  ASSERT_TRUE(processEventsUntil([&] { return !hidden.seen.empty(); }));
  EXPECT_EQ(hidden.seen[0].wParam, 8u);
  EXPECT_TRUE(hidden.seen[0].onGuiThread);
  EXPECT_TRUE(win::killTimer(hidden.hwnd(), 8));
}

TEST_F(WindowLinkTest, ATopLevelWindowIsInTheDirectoryWithItsCurrentTitle) {
  win::WindowHandle handle;
  {
    // A non-empty class name makes this link top-level and enters it in the directory.
    RecordingWindow<QMainWindow> frame("Lookwell");
    handle = frame.hwnd();
    frame.setWindowTitle("Lookwell 3[*]");
    // The upper-case prefix still finds the window, and the stored title drops Qt's "[*]"
    // placeholder, as the expectations require.
    auto found = win::findWindowsByTitlePrefix("LOOKWELL 3");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].handle, handle);
    EXPECT_EQ(found[0].title, "Lookwell 3");
    frame.setWindowTitle("");
    // An empty title matches no prefix, yet the class entry stays and is found under an upper-case
    // class name.
    EXPECT_TRUE(win::findWindowsByTitlePrefix("LOOKWELL").empty());
    EXPECT_EQ(win::findWindowsByClass("LOOKWELL").size(), 1u);
    RecordingWindow<QWidget> hidden; // no class: not in the directory
    EXPECT_FALSE(win::findWindowInfo(hidden.hwnd()));
  }
  // The frame was destroyed at the end of the block, so its handle is dead, its class entry is
  // gone and posts to it fail.
  EXPECT_FALSE(win::isWindow(handle));
  EXPECT_TRUE(win::findWindowsByClass("Lookwell").empty());
  EXPECT_FALSE(win::postMessage(handle, win::WM_USER, 0, 0));
}

} // namespace
} // namespace quenbar::qt
