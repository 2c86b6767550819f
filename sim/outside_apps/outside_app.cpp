// The outside applications the detector starts, simulated: one program that plays the dictation
// program, the typist program, the album program, the player or the music utility by the file
// name it was started as (Quillpane.exe, Scribpane.exe, CVL.exe, VSL.exe, RT5Uty.exe), or holds an
// updater's mutex ("hold-mutex NAME"), or posts one message to the detector and ends
// ("post-detector MESSAGE WPARAM LPARAM", for the detector's tests of what other processes send).
// It registers a top-level window of its application's class,
// announces itself to the detector (found by title), and logs what it was given and told to the
// file named by QUENBAR_SIM_APP_LOG, one line an event:
//   start <argv[1..]>        on start
//   handover <code> <value>  the detector's hand-over message arrived
//   auto-transfer            (player) the automatic-transfer prompt, with Auto on in its settings
//   released                 on exit, after the release announcement
// With QUENBAR_SIM_APP_BUTTONS set, the dictation program is also a client of the command layer, as
// a dictation program that takes the recorder's buttons is: on the hand-over it opens the layer
// in its own process and enables the buttons of the recorder it was handed, and logs
//   buttons <result>         the result of buttonenable
//   button <n> <wParam> <lParam>  each button message (n from 0; wParam 1 press, 2 release)
// It ends on WM_CLOSE, or after QUENBAR_SIM_APP_SECONDS (default 30). The music utility writes
// RT5UtyRet (QUENBAR_SIM_UTILITY_RET, default 0) under the detector's key and ends at once.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "platform/base/ascii.h"
#include "platform/dll/library.h"
#include "platform/keys/key.h"
#include "platform/sync/named_mutex.h"
#include "platform/win/message_loop.h"
#include "platform/win/messages.h"
#include "platform/win/post_message.h"
#include "platform/win/timers.h"
#include "platform/win/window.h"
#include "platform/win/window_directory.h"
#include "proto/detector_messages.h"
#include "proto/shared_names.h"

namespace {

using namespace quenbar;

struct Role {
  const char* program;
  const char* windowClass;
  std::uint32_t ready, handOver, released;
};

constexpr Role kRoles[] = {
    {"Quillpane.exe", "Dictation", UM_DETECTOR_DICTATION_READY, UM_DETECTOR_HANDOVER_DICTATION,
     UM_DETECTOR_DICTATION_RELEASED},
    {"Scribpane.exe", "Typist", UM_DETECTOR_TYPIST_READY, UM_DETECTOR_HANDOVER_DICTATION, UM_DETECTOR_TYPIST_RELEASED},
    {"CVL.exe", "Corvalle", UM_DETECTOR_ALBUM_READY, UM_DETECTOR_HANDOVER_ALBUM, UM_DETECTOR_ALBUM_RELEASED},
    {"VSL.exe", proto::kPlayerWindowClass, UM_DETECTOR_PLAYER_READY, UM_DETECTOR_HANDOVER_PLAYER,
     UM_DETECTOR_PLAYER_RELEASED},
};

void logLine(const std::string& line) {
  const char* path = std::getenv("QUENBAR_SIM_APP_LOG");
  if (!path || !*path) return;
  std::ofstream(path, std::ios::app) << line << std::endl;
}

win::WindowHandle findDetector() {
  auto found = win::findWindowsByTitlePrefix(proto::kDetectorWindowTitle);
  return found.empty() ? win::kNoWindow : found.back().handle;
}

// The player's own rule: the prompt when its automatic-transfer option is on.
bool autoTransferOn() {
  keys::Key key;
  std::uint32_t value = 0;
  return keys::openKey(keys::Hive::CurrentUser, "Software\\Quenbar\\Vossdel\\Download", keys::Access::Read, key) ==
             keys::kErrorSuccess &&
         key.readDword("Auto", value) == keys::kErrorSuccess && value != 0;
}

// What a client program takes from the command layer's published interface (the layer's header
// is no part of a simulated peer): the command, its flag and block, and the button messages.
constexpr std::uint32_t kMciWait = 0x00000002;
constexpr std::uint32_t kMciDvrButtonEnable = 0x0C02;
constexpr std::uint32_t kMciErrOther = 575;
constexpr std::uint32_t kButtonFirst = 0x05F8; // + button number 0..18
constexpr std::uint32_t kButtonLast = 0x060A;
struct ButtonEnableBlock {
  std::uintptr_t callback;
  std::uintptr_t deviceHandle;
};

// The command layer loaded by name, open while the program runs.
class ButtonClient {
public:
  ~ButtonClient() {
    if (open_) sendString_("close q wait", nullptr, 0, 0);
    api_.release(); // kept to the end of the process, as a client keeps it
  }

  std::uint32_t enable(win::WindowHandle window, std::uint32_t device) {
    api_ = dll::Library::load("ZelAPI");
    sendCommand_ = api_.function<SendCommand>("zelSendCommand");
    sendString_ = api_.function<SendString>("zelSendString");
    if (!sendCommand_ || !sendString_) return kMciErrOther;
    if (std::uint32_t r = sendString_("open QuenDev alias q notify wait device change", nullptr, 0, window); r != 0)
      return r;
    open_ = true;
    ButtonEnableBlock enable{window, device};
    return sendCommand_(1, kMciDvrButtonEnable, kMciWait, reinterpret_cast<std::uintptr_t*>(&enable));
  }

private:
  using SendCommand = std::uint32_t (*)(std::uint32_t, std::uint32_t, std::uint32_t, std::uintptr_t*);
  using SendString = std::uint32_t (*)(const char*, char*, std::uint32_t, std::uintptr_t);
  dll::Library api_;
  SendCommand sendCommand_ = nullptr;
  SendString sendString_ = nullptr;
  bool open_ = false;
};

int runUtility() {
  keys::Key key;
  unsigned long ret = 0;
  if (const char* text = std::getenv("QUENBAR_SIM_UTILITY_RET")) ret = std::strtoul(text, nullptr, 10);
  if (keys::createKey(keys::Hive::CurrentUser, "SOFTWARE\\QUENBAR\\Lookwell", keys::Access::Write, key) ==
      keys::kErrorSuccess)
    key.setDword("RT5UtyRet", static_cast<std::uint32_t>(ret));
  return 0;
}

int runApplication(const Role& role) {
  bool isPlayer = std::string_view(role.windowClass) == proto::kPlayerWindowClass;
  const bool buttons = std::string_view(role.program) == "Quillpane.exe" && std::getenv("QUENBAR_SIM_APP_BUTTONS");
  ButtonClient client;
  bool enabled = false;
  win::WindowHandle self = win::createWindow(
      [&](win::WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
          std::intptr_t lParam) -> std::intptr_t {
        if (message == role.handOver) {
          logLine("handover " + std::to_string(wParam) + " " + std::to_string(lParam));
          if (isPlayer && autoTransferOn()) logLine("auto-transfer");
          if (buttons && !enabled) {
            enabled = true;
            logLine("buttons " + std::to_string(client.enable(window, static_cast<std::uint32_t>(lParam))));
          }
        } else if (message >= kButtonFirst && message <= kButtonLast) {
          logLine("button " + std::to_string(message - kButtonFirst) + " " + std::to_string(wParam) + " " +
                  std::to_string(lParam));
        } else if (message == win::WM_CLOSE || message == win::WM_TIMER) {
          win::postQuitMessage(0);
        }
        return 0;
      },
      {true, role.windowClass, role.windowClass});
  if (self == win::kNoWindow) return 2;
  unsigned seconds = 30;
  if (const char* text = std::getenv("QUENBAR_SIM_APP_SECONDS")) seconds = static_cast<unsigned>(std::atoi(text));
  win::setTimer(self, 1, seconds * 1000);
  win::WindowHandle detector = findDetector();
  if (detector != win::kNoWindow) win::postMessage(detector, role.ready, isPlayer ? self : 0, 0);
  int code = win::runMessageLoop();
  if (detector != win::kNoWindow) win::postMessage(detector, role.released, 0, 0);
  logLine("released");
  win::destroyWindow(self);
  return code;
}

} // namespace

int main(int argc, char** argv) {
  std::string args;
  for (int i = 1; i < argc; ++i) args += std::string(i > 1 ? " " : "") + argv[i];
  if (argc >= 3 && std::string_view(argv[1]) == "hold-mutex") {
    sync::NamedMutex held = sync::NamedMutex::create(argv[2], false);
    std::printf("holding\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(argc >= 4 ? std::atoi(argv[3]) : 30));
    return 0;
  }
  if (argc == 5 && std::string_view(argv[1]) == "post-detector") {
    win::WindowHandle detector = findDetector();
    return detector != win::kNoWindow &&
                   win::postMessage(detector, static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 0)),
                                    std::strtoull(argv[3], nullptr, 0), std::strtoll(argv[4], nullptr, 0))
               ? 0
               : 1;
  }
  std::string name = std::filesystem::path(argv[0]).filename().string();
  logLine("start " + name + (args.empty() ? "" : " " + args));
  if (base::equalNoCase(name, "RT5Uty.exe")) return runUtility();
  for (const Role& role : kRoles)
    if (base::equalNoCase(name, role.program)) return runApplication(role);
  std::fprintf(stderr, "outside_app: started as %s, which is no application it plays\n", name.c_str());
  return 2;
}
