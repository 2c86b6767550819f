// Tests of the window directory and registered message names, within one process and across two.
#include "platform/win/window_directory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "platform/win/file_table.h"
#include "platform/win/message_loop.h"
#include "platform/win/messages.h"
#include "platform/win/post_message.h"
#include "platform/win/registered_message.h"
#include "platform/win/test_process.h"
#include "platform/win/window.h"

namespace quenbar::win {
namespace {

using namespace std::chrono_literals;
using testing::PeerProcess;

std::vector<WindowHandle> handles(const std::vector<WindowInfo>& infos) {
  std::vector<WindowHandle> out;
  for (const auto& i : infos) out.push_back(i.handle);
  return out;
}

TEST(WindowDirectory, KeepsCreationOrderTitlesAndFindsByClassAndTitlePrefix) {
  WindowHandle a = createWindow(nullptr, {true, "Vossdel", "  Lookwell 3 - detector"});
  WindowHandle b = createWindow(nullptr, {true, "Dictation", "Dictation\tModule"});
  WindowHandle c = createWindow(nullptr, {true, "VOSSDEL", "ﾀﾞｲﾚｸﾄ録音"});
  WindowHandle hidden = createWindow(nullptr); // not top-level: not in the directory
  ASSERT_NE(c, kNoWindow);

  EXPECT_EQ(handles(enumerateWindows()), (std::vector<WindowHandle>{a, b, c}));
  EXPECT_EQ(handles(findWindowsByClass("vossdel")), (std::vector<WindowHandle>{a, c}));
  EXPECT_TRUE(findWindowsByClass("Vossde").empty());
  EXPECT_EQ(handles(findWindowsByTitlePrefix("LOOKWELL")), (std::vector<WindowHandle>{a}));
  EXPECT_EQ(handles(findWindowsByTitlePrefix("lookwell 3")), (std::vector<WindowHandle>{a}));
  EXPECT_EQ(handles(findWindowsByTitlePrefix("ﾀﾞｲﾚｸﾄ")), (std::vector<WindowHandle>{c}));
  auto info = findWindowInfo(b);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->title, "Dictation\tModule"); // any text survives the table
  EXPECT_EQ(info->pid, ::getpid());
  EXPECT_FALSE(findWindowInfo(hidden));

  ASSERT_TRUE(setWindowTitle(a, ""));
  EXPECT_TRUE(findWindowsByTitlePrefix("LOOKWELL").empty());
  EXPECT_EQ(handles(findWindowsByTitlePrefix("")), (std::vector<WindowHandle>{a, b, c}));

  destroyWindow(b);
  EXPECT_EQ(handles(enumerateWindows()), (std::vector<WindowHandle>{a, c}));
  EXPECT_FALSE(setWindowTitle(b, "x"));
  destroyWindow(a);
  destroyWindow(c);
  destroyWindow(hidden);
  EXPECT_TRUE(enumerateWindows().empty());
}

TEST(WindowDirectory, BroadcastReachesEveryTopLevelWindow) {
  int got = 0;
  auto proc = [&](WindowHandle, std::uint32_t m, std::uintptr_t wp, std::intptr_t) {
    if (m == WM_DEVICECHANGE && wp == DBT_DEVNODES_CHANGED) ++got;
    return std::intptr_t{0};
  };
  WindowHandle a = createWindow(proc, {true, "One", "one"});
  WindowHandle b = createWindow(proc, {true, "Two", "two"});
  EXPECT_EQ(broadcastMessage(WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0), 2);
  Message m;
  while (peekMessage(m)) dispatchMessage(m);
  EXPECT_EQ(got, 2);
  destroyWindow(a);
  destroyWindow(b);
}

TEST(RegisteredMessage, OneNumberPerNameWithoutRegardToCaseInEveryProcess) {
  std::uint32_t slider = registerWindowMessage("IDC_POSITIONSLIDER");
  std::uint32_t device = registerWindowMessage("QUENBAR_PENDREL_SKELVIN_WM_DEVICECHANGE");
  EXPECT_GE(slider, kFirstRegisteredMessage);
  EXPECT_LE(slider, kLastRegisteredMessage);
  EXPECT_NE(slider, device);
  EXPECT_EQ(registerWindowMessage("idc_positionslider"), slider);
  EXPECT_EQ(registerWindowMessage(""), 0u);

  PeerProcess same({"regmsg", "Idc_PositionSlider"});
  EXPECT_EQ(same.readLine(), std::to_string(slider));
  EXPECT_EQ(same.wait(), 0);
  // A name first registered by another process is known here by the same number.
  PeerProcess other({"regmsg", "OnlyThePeerKnowsMe"});
  std::string theirs = other.readLine();
  EXPECT_EQ(other.wait(), 0);
  EXPECT_EQ(std::to_string(registerWindowMessage("ONLYTHEPEERKNOWSME")), theirs);
}

TEST(WindowDirectory, AnotherProcessFindsOurWindowAndAKilledProcessIsSkipped) {
  PeerProcess peer({"window", "Vossdel", "Vossdel - player"});
  std::string ready = peer.readLine();
  ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
  WindowHandle theirs = std::stoull(ready.substr(6));
  EXPECT_EQ(windowProcess(theirs), peer.pid());

  auto found = findWindowsByClass("vossdel");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].handle, theirs);
  EXPECT_EQ(handles(findWindowsByTitlePrefix("VOSSDEL -")), (std::vector<WindowHandle>{theirs}));
  EXPECT_TRUE(isWindow(theirs));

  peer.kill();
  peer.waitEndedUnreaped(); // a zombie owns no windows
  EXPECT_TRUE(findWindowsByClass("vossdel").empty());
  EXPECT_FALSE(isWindow(theirs));
  peer.wait();
  EXPECT_FALSE(postMessage(theirs, WM_USER, 0, 0));
  // Our own registrations prune the dead entry from the table.
  WindowHandle mine = createWindow(nullptr, {true, "Mine", "mine"});
  EXPECT_EQ(handles(enumerateWindows()), (std::vector<WindowHandle>{mine}));
  destroyWindow(mine);
}

// A player that ended without taking its window out of the directory (closed from outside, then
// ended by a signal) leaves its entry. Once its pid comes round to another program, the entry must
// not come alive with it: not for that program itself, whose windows may even carry the same
// numbers, nor for anyone else.
TEST(WindowDirectory, AnEntryLeftByAnEndedProcessStaysGoneWhenItsPidComesRound) {
  WindowHandle mine = createWindow(nullptr, {true, "Lookwell", "detector"});
  ASSERT_NE(mine, kNoWindow);
  // The ended player's line, as it wrote it, with our pid: its start time is not ours, and its
  // handle may be the number of one of our own windows.
  const auto table = detail::windowStateDir() / "windows";
  auto lines = detail::readLines(table);
  ASSERT_TRUE(lines);
  const std::string pid = std::to_string(::getpid());
  for (WindowHandle stale : {mine, makeWindowHandle(::getpid(), 0x7777)})
    lines->push_back(std::to_string(stale) + "\t" + pid + "\t1\tVossdel\tVossdel - player");
  ASSERT_TRUE(detail::writeLines(table, *lines));

  EXPECT_TRUE(findWindowsByClass("Vossdel").empty());
  EXPECT_EQ(handles(enumerateWindows()), (std::vector<WindowHandle>{mine}));
  PeerProcess peer({"window", "Other", "other"});
  ASSERT_EQ(peer.readLine().rfind("ready ", 0), 0u);
  EXPECT_TRUE(findWindowsByClass("Vossdel").empty());
  peer.kill();
  peer.wait();
  destroyWindow(mine);
  EXPECT_TRUE(enumerateWindows().empty()) << "a window we destroyed is gone for us too";
}

} // namespace
} // namespace quenbar::win
