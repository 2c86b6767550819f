// A client program for the tests: loads the command layer by name, opens the recorder device
// type with a window of its own, runs a fixed set of commands and prints each result as a line.
//   zel_client --out FILE [--drive LETTER FOLDER]... [--hold MS]
//   zel_client --out FILE (--send TEXT | --until CODE TEXT | --connected | --cleared | --hid-list COUNT |
//                          --button N)...
// The second form runs only the steps given, in order: a command string ("send CODE"); a command
// string sent again, this thread's messages pumped in between, until it answers CODE or 10 s have
// passed ("send CODE"); messages pumped until a cleared drive list (count 0) and one after it
// have arrived, or 10 s have passed ("cleared 1" or "cleared 0"); or the connected command for drives and HID recorders
// ("connected CODE COUNT HANDLE..."); messages pumped until a HID list of COUNT recorders arrives
// after the one the last such step took ("hid COUNT FIRST-HANDLE", or "hid none" after 10 s); or,
// after "waiting button N", until button N is pressed ("button N WPARAM LPARAM", or "button N
// none" after 10 s). "{hid}" in a command string stands for the handle the last HID list step
// printed. Drive lists that arrive print as "list COUNT HANDLE...".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/dll/library.h"
#include "platform/os/drives.h"
#include "platform/win/message_loop.h"
#include "platform/win/window.h"
#include "storage/kestrom/kestrom.h"
#include "zel/zelapi/zel_mci.h"

using namespace quenbar;
using namespace std::chrono_literals;

namespace {

std::vector<win::Message> gInbox;

// Pumps this thread's messages until `done` holds or the time is up.
template <typename F> bool pumpUntil(F done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    win::Message m;
    if (win::getMessageFor(m, std::min(left, std::chrono::milliseconds(50)))) win::dispatchMessage(m);
  }
  return true;
}

const win::Message* find(std::uint32_t message, std::uintptr_t wParam) {
  for (const auto& m : gInbox)
    if (m.message == message && m.wParam == wParam) return &m;
  return nullptr;
}

} // namespace

int main(int argc, char** argv) {
  int holdMs = 0;
  struct Step {
    std::string text; // empty: the connected command
    std::optional<std::uint32_t> until;
    bool cleared = false;
    int hidList = -1; // the count a HID list step waits for
    int button = -1;  // the button a button step waits for
  };
  std::vector<Step> steps;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--send" && i + 1 < argc) {
      steps.push_back({argv[++i], std::nullopt});
    } else if (arg == "--until" && i + 2 < argc) {
      const auto code = static_cast<std::uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
      steps.push_back({argv[i + 2], code});
      i += 2;
    } else if (arg == "--connected") {
      steps.push_back({});
    } else if (arg == "--cleared") {
      steps.push_back({"", std::nullopt, true});
    } else if (arg == "--hid-list" && i + 1 < argc) {
      steps.push_back({"", std::nullopt, false, std::atoi(argv[++i])});
    } else if (arg == "--button" && i + 1 < argc) {
      steps.push_back({"", std::nullopt, false, -1, std::atoi(argv[++i])});
    } else if (arg == "--drive" && i + 2 < argc) {
      os::setDriveOverride(argv[i + 1][0], argv[i + 2]);
      i += 2;
    } else if (arg == "--out" && i + 1 < argc) {
      if (!std::freopen(argv[++i], "w", stdout)) return 4;
    } else if (arg == "--hold" && i + 1 < argc) {
      holdMs = std::atoi(argv[++i]);
    }
  }
  win::WindowHandle window = win::createWindow(
      [](win::WindowHandle w, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) -> std::intptr_t {
        // Lists are read at once, as a client must: their address is only valid for a while.
        if (message == UM_DVR_DRIVE_LIST) {
          auto* table = reinterpret_cast<const DriveHandleTable*>(lParam);
          std::printf("list %lu", static_cast<unsigned long>(wParam));
          for (unsigned n = 1; n < 27; ++n)
            if (table->entries[n]) std::printf(" %u", table->entries[n]);
          std::printf("\n");
        }
        // A HID list keeps its first handle.
        if (message == UM_DVR_HID_LIST)
          lParam = static_cast<std::intptr_t>(reinterpret_cast<const DeviceHandle*>(lParam)[0]);
        gInbox.push_back(win::Message{w, message, wParam, lParam, 0});
        return 0;
      });
  if (!window) return 2;

  std::uint32_t error = 0;
  dll::Library api = dll::Library::load("ZelAPI", &error);
  if (!api.valid()) {
    std::printf("load %u\n", error);
    return 3;
  }
  auto sendCommand =
      api.function<std::uint32_t (*)(std::uint32_t, std::uint32_t, std::uint32_t, std::uintptr_t*)>("zelSendCommand");
  auto sendString = api.function<std::uint32_t (*)(const char*, char*, std::uint32_t, std::uintptr_t)>("zelSendString");

  if (!steps.empty()) {
    std::size_t hidSeen = 0, buttonSeen = 0; // where the next HID list and button steps look from
    std::string hid = "0";
    const auto withHandle = [&](std::string text) {
      for (std::size_t at; (at = text.find("{hid}")) != std::string::npos;) text.replace(at, 5, hid);
      return text;
    };
    // Pumps until a message after `from` matches; its index, or none after 10 s.
    const auto awaitMessage = [](std::size_t from, auto match) -> std::optional<std::size_t> {
      std::optional<std::size_t> found;
      pumpUntil(
          [&] {
            for (std::size_t i = from; i < gInbox.size(); ++i)
              if (match(gInbox[i])) {
                found = i;
                return true;
              }
            return false;
          },
          10000ms);
      return found;
    };
    for (const Step& step : steps) {
      if (step.hidList >= 0) {
        const auto at = awaitMessage(hidSeen, [&](const win::Message& m) {
          return m.message == UM_DVR_HID_LIST && m.wParam == static_cast<std::uintptr_t>(step.hidList);
        });
        if (at) {
          hidSeen = *at + 1;
          hid = std::to_string(static_cast<DeviceHandle>(gInbox[*at].lParam));
          std::printf("hid %d %s\n", step.hidList, hid.c_str());
        } else {
          std::printf("hid none\n");
        }
        std::fflush(stdout);
        continue;
      }
      if (step.button >= 0) {
        std::printf("waiting button %d\n", step.button);
        std::fflush(stdout);
        const auto at = awaitMessage(buttonSeen, [&](const win::Message& m) {
          return m.message == UM_DVR_BUTTON_FIRST + static_cast<std::uint32_t>(step.button) && m.wParam == 1;
        });
        if (at) {
          buttonSeen = *at + 1;
          std::printf("button %d %lu %ld\n", step.button, static_cast<unsigned long>(gInbox[*at].wParam),
                      static_cast<long>(gInbox[*at].lParam));
        } else {
          std::printf("button %d none\n", step.button);
        }
        std::fflush(stdout);
        continue;
      }
      if (step.cleared) {
        const std::size_t from = gInbox.size();
        const bool seen = pumpUntil(
            [from] {
              for (std::size_t i = from; i < gInbox.size(); ++i)
                if (gInbox[i].message == UM_DVR_DRIVE_LIST && gInbox[i].wParam == 0)
                  for (std::size_t j = i + 1; j < gInbox.size(); ++j)
                    if (gInbox[j].message == UM_DVR_DRIVE_LIST) return true;
              return false;
            },
            10000ms);
        std::printf("cleared %d\n", seen ? 1 : 0);
        std::fflush(stdout);
        continue;
      }
      if (step.until) {
        std::uint32_t code = 0;
        const auto end = std::chrono::steady_clock::now() + 10s;
        const std::string text = withHandle(step.text);
        while ((code = sendString(text.c_str(), nullptr, 0, window)) != *step.until &&
               std::chrono::steady_clock::now() < end)
          pumpUntil([] { return false; }, 50ms);
        std::printf("send %u\n", code);
        std::fflush(stdout);
        continue;
      }
      if (!step.text.empty()) {
        std::printf("send %u\n", sendString(withHandle(step.text).c_str(), nullptr, 0, window));
        std::fflush(stdout);
        continue;
      }
      std::uint32_t count = 26, handles[26] = {};
      MCI_DVR_CONNECTED_PARMS connected{0, &count, handles};
      const std::uint32_t code = sendCommand(
          1, MCI_DVR_CONNECTED, MCI_WAIT | MCI_DVR_CONNECTED_MODE1 | MCI_DVR_CONNECTED_MODE2, &connected.dwCallback);
      std::printf("connected %u %u", code, count);
      for (std::uint32_t i = 0; i < count && code == 0; ++i) std::printf(" %u", handles[i]);
      std::printf("\n");
    }
    std::fflush(stdout);
    api.release();
    return 0;
  }

  std::printf("open %u\n", sendString("open QuenDev notify wait device change", nullptr, 0, window));
  pumpUntil([] { return find(UM_DVR_COMMAND_DONE, MCI_OPEN) != nullptr; }, 5000ms);
  if (const auto* done = find(UM_DVR_COMMAND_DONE, MCI_OPEN))
    std::printf("opendone %ld\n", static_cast<long>(done->lParam));

  std::uint32_t count = 26, handles[26] = {};
  MCI_DVR_CONNECTED_PARMS connected{0, &count, handles};
  std::uint32_t code = sendCommand(1, MCI_DVR_CONNECTED, MCI_WAIT | MCI_DVR_CONNECTED_MODE1, &connected.dwCallback);
  std::printf("connected %u %u\n", code, count);
  for (std::uint32_t i = 0; i < count && code == 0; ++i) {
    std::uint32_t kind = 0, size = 376;
    std::uint8_t rio[376];
    MCI_DVR_GETRIO_PARMS getrio{0, handles[i], &kind, &size, rio};
    std::printf("rio %u %u %u %u\n", handles[i], sendCommand(1, MCI_DVR_GETRIO, MCI_WAIT, &getrio.dwCallback), kind,
                size);
    // Without wait: the result arrives as the done message on the window.
    char author[17] = {};
    MCI_DVR_GETAUTHORID_PARMS getauthor{window, handles[i], author};
    std::uint32_t sent = sendCommand(1, MCI_DVR_GETAUTHORID, MCI_NOTIFY, &getauthor.dwCallback);
    gInbox.clear();
    pumpUntil([] { return find(UM_DVR_COMMAND_DONE, MCI_DVR_GETAUTHORID) != nullptr; }, 5000ms);
    const auto* done = find(UM_DVR_COMMAND_DONE, MCI_DVR_GETAUTHORID);
    std::printf("author %u %u %ld %s\n", handles[i], sent, done ? static_cast<long>(done->lParam) : -1L, author);
  }
  std::printf("refresh %u\n", sendString("refresh QuenDev wait", nullptr, 0, window));
  std::printf("address %u\n",
              sendString("getzel QuenDev devicehandle 5 bufferbytesize 4096 buffer 4096 wait", nullptr, 0, window));
  if (holdMs) std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
  std::printf("close %u\n", sendString("close QuenDev wait", nullptr, 0, window));
  std::printf("after %u\n", sendString("refresh QuenDev wait", nullptr, 0, window));
  std::fflush(stdout);
  api.release(); // the driver's threads are gone, but its module stays to the end of the process
  return 0;
}
