// A second process for the window tests: registers windows, posts, answers, as its arguments say.
//   window <class> <title>       register, print "ready <handle>", count posted messages; on
//                                WM_APP+2 post (WM_APP+1, in-order count, total) to the window in lParam
//   echo <class>                 register, print "ready <handle>", post every WM_USER message back
//                                to the window in lParam
//   flood <class> <count>        post count messages (WM_USER+1, i) to the last window of the class
//   visit <class> <count>        register a window of its own (which clears what ended processes
//                                left), print "found <n>" for the windows of the class, post count
//                                messages (WM_USER+1, i) to the last of them, end
//   regmsg <name>                print the registered number of the name
//   devicechange <class>         register, print "ready <handle>", print "devicechange <wParam>
//                                <lParam>" for every WM_DEVICECHANGE
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win/message_loop.h"
#include "platform/win/messages.h"
#include "platform/win/post_message.h"
#include "platform/win/registered_message.h"
#include "platform/win/window.h"
#include "platform/win/window_directory.h"

using namespace quenbar::win;

namespace {

int runWindow(const char* cls, const char* title) {
  std::uintptr_t expected = 0, inOrder = 0, total = 0;
  WindowHandle self = createWindow(
      [&](WindowHandle, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) -> std::intptr_t {
        if (msg == WM_USER + 1) {
          ++total;
          if (wParam == expected) ++inOrder;
          expected = wParam + 1;
        } else if (msg == WM_APP + 2) {
          postMessage(static_cast<WindowHandle>(lParam), WM_APP + 1, inOrder, static_cast<std::intptr_t>(total));
        } else if (msg == WM_CLOSE) {
          postQuitMessage(0);
        }
        return 0;
      },
      WindowOptions{true, cls, title});
  if (self == kNoWindow) return 2;
  std::printf("ready %llu\n", static_cast<unsigned long long>(self));
  std::fflush(stdout);
  return runMessageLoop();
}

int runEcho(const char* cls) {
  WindowHandle self = createWindow(
      [](WindowHandle, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) -> std::intptr_t {
        if (msg == WM_USER) postMessage(static_cast<WindowHandle>(lParam), WM_USER, wParam, 0);
        if (msg == WM_CLOSE) postQuitMessage(0);
        return 0;
      },
      WindowOptions{true, cls, "echo"});
  if (self == kNoWindow) return 2;
  std::printf("ready %llu\n", static_cast<unsigned long long>(self));
  std::fflush(stdout);
  return runMessageLoop();
}

int runDeviceChange(const char* cls) {
  WindowHandle self = createWindow(
      [](WindowHandle, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) -> std::intptr_t {
        if (msg == WM_DEVICECHANGE) {
          std::printf("devicechange %llu %lld\n", static_cast<unsigned long long>(wParam),
                      static_cast<long long>(lParam));
          std::fflush(stdout);
        }
        if (msg == WM_CLOSE) postQuitMessage(0);
        return 0;
      },
      WindowOptions{true, cls, "devicechange"});
  if (self == kNoWindow) return 2;
  std::printf("ready %llu\n", static_cast<unsigned long long>(self));
  std::fflush(stdout);
  return runMessageLoop();
}

int runFlood(const char* cls, int count) {
  auto found = findWindowsByClass(cls);
  if (found.empty()) return 3;
  WindowHandle target = found.back().handle;
  for (int i = 0; i < count; ++i) {
    if (!postMessage(target, WM_USER + 1, static_cast<std::uintptr_t>(i), 0)) return 4;
  }
  return 0;
}

int runVisit(const char* cls, int count) {
  WindowHandle self = createWindow(nullptr, WindowOptions{true, "Visitor", "visitor"});
  if (self == kNoWindow) return 2;
  auto found = findWindowsByClass(cls);
  std::printf("found %zu\n", found.size());
  std::fflush(stdout);
  int rc = found.empty() ? 3 : 0;
  for (int i = 0; rc == 0 && i < count; ++i) {
    if (!postMessage(found.back().handle, WM_USER + 1, static_cast<std::uintptr_t>(i), 0)) rc = 4;
  }
  destroyWindow(self);
  return rc;
}

} // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "window") == 0) return runWindow(argv[2], argv[3]);
  if (argc >= 3 && std::strcmp(argv[1], "echo") == 0) return runEcho(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "devicechange") == 0) return runDeviceChange(argv[2]);
  if (argc >= 4 && std::strcmp(argv[1], "visit") == 0) return runVisit(argv[2], std::atoi(argv[3]));
  if (argc >= 4 && std::strcmp(argv[1], "flood") == 0) return runFlood(argv[2], std::atoi(argv[3]));
  if (argc >= 3 && std::strcmp(argv[1], "regmsg") == 0) {
    std::printf("%u\n", registerWindowMessage(argv[2]));
    return 0;
  }
  return 1;
}
