// The application object: the start-up in its fixed order, the single instance, the command line,
// and the player-wide state.
#include "player/windows/dictation_app.h"

#include <QGuiApplication>
#include <cctype>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/keys/key.h"
#include "platform/text/message_box.h"
#include "platform/win/post_message.h"
#include "platform/win/window_directory.h"
#include "player/core/adpcm_wave.h"
#include "player/core/device_error_report.h"
#include "player/core/settings_profile.h"
#include "player/res/player_string_ids.h"
#include "player/windows/automation_run.h"
#include "player/windows/device_tree_view.h"
#include "player/windows/main_frame.h"
#include "player/windows/picture_source.h"
#include "player/windows/player_messages.h"
#include "player/windows/splash_wnd.h"
#include "player/windows/system_startup_probe.h"
#include "player/windows/window_text.h"
#include "proto/recusb_result.h"

namespace quenbar::player {
namespace {

CDictationApp* theOne = nullptr;

bool isAutomationSwitch(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s == "-embedding" || s == "/embedding" || s == "-automation" || s == "/automation";
}

bool isFileOption(const std::string& a) {
  return a == "-O" || a == "-o" || a == "-P" || a == "-p";
}

std::string joined(std::vector<std::string>::const_iterator from, std::vector<std::string>::const_iterator to) {
  std::string text;
  for (auto it = from; it != to; ++it) text += (it == from ? "" : " ") + *it;
  return text;
}

// The command line's tail as the player reads it: "-O \"path\"" when an option leads. The
// arguments are the bytes the program was given: a path keeps every byte of its name.
std::string commandLineTail(const std::vector<std::string>& arguments) {
  if (arguments.size() >= 3 && isFileOption(arguments[1]))
    return arguments[1] + " \"" + joined(arguments.begin() + 2, arguments.end()) + "\"";
  return arguments.size() > 1 ? joined(arguments.begin() + 1, arguments.end()) : std::string();
}

// The file the shell request opens: the path of -O or -P, else the first argument that is no
// switch; "" for a new document.
std::string shellFileArgument(const std::vector<std::string>& arguments) {
  if (arguments.size() >= 3 && isFileOption(arguments[1])) return joined(arguments.begin() + 2, arguments.end());
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (!arguments[i].starts_with('-')) return arguments[i];
  }
  return "";
}

// The document reads nothing from its file, but the file must open: a regular file, readable.
bool opensAsDocument(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular;
}

} // namespace

CDictationApp* theApp() {
  return theOne;
}

CDictationApp::CDictationApp() {
  theOne = this;
  // The controller binds both recorder libraries and creates the session mutexes.
  m_DeviceCtrl = std::make_unique<CDssDeviceCtrl>();
}

CDictationApp::~CDictationApp() {
  m_pSessionMonitor.reset();
  m_pMainFrame.reset();
  m_pPowerMonitor.reset();
  if (theOne == this) theOne = nullptr;
}

bool CDictationApp::InitInstance(const std::vector<std::string>& arguments, IStartupProbe* probe) {
  // 1. The optional picture bundle from the suite's own lib folder.
  loadResourceBundle();
  // 2. The splash is off for an automated start.
  bool automated = false;
  for (std::size_t i = 1; i < arguments.size(); ++i) automated |= isAutomationSwitch(arguments[i]);
  CSplashWnd::EnableSplashScreen(!automated);

  // 3 and 4. One player per user: the name is created atomically; a second start brings the
  // first one's window forward and ends without a word.
  std::uint32_t error = 0;
  m_hInstanceMutex = sync::NamedMutex::create(kInstanceMutexName, false, &error);
  if (error == sync::kErrorAlreadyExists) {
    m_hInstanceMutex = sync::NamedMutex();
    std::string title = playerStrings().load(IDS_APP_TITLE);
    for (auto& c : title) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    win::WindowHandle first = win::kNoWindow;
    InstanceDecision d = decideInstance(true, CDssDeviceCtrl::FindWindowByTitle(title, &first) > 0);
    if (d == InstanceDecision::kSecondFoundWindow) win::postMessage(first, UM_RESTORE_WINDOW, 0, 0);
    m_nExitCode = 0;
    return false;
  }
  // The controller bound the recorder libraries when the object was built; only the first
  // instance says that the WAV family's library is missing or incomplete, once.
  reportWavBinding(m_DeviceCtrl->Wav().BindResult());

  // 5-12. The prerequisites, in order.
  SystemStartupProbe system(*this);
  StartupVerdict verdict = checkPrerequisites(probe ? *probe : system);
  for (const auto& m : verdict.messages) {
    text::showMessageBox(playerStrings().load(m.textId), playerStrings().load(m.captionId),
                         text::kMbOk | text::kMbIconError);
  }
  if (!verdict.proceed) {
    std::fprintf(stderr, "vsl: a prerequisite of the start is missing\n");
    m_nExitCode = 1;
    return false;
  }

  CommandLine line = parseCommandLine(commandLineTail(arguments));
  if (line.optionO || line.optionP) {
    m_bOptionO = line.optionO;
    m_bOptionP = line.optionP;
    m_strCurFolder = line.curFolder;
    m_strCurFile = line.curFile;
  }

  // 13 and 14.
  initDevices();
  // 15. The recent-file list.
  m_RecentFiles.Load();
  m_bRecentFilesLoaded = true;

  // 17. An automated start shows no window: the class is served until its last client lets go
  // or the session ends. A class that cannot be registered ends the start.
  if (automated) {
    m_pAutomation = AutomationRun::start();
    m_nExitCode = m_pAutomation ? 0 : 1;
    return m_pAutomation != nullptr;
  }
  // A file on the command line is opened as the document: it takes the file's name as its title
  // and goes to the top of the recent files. A file that does not open ends the start.
  if (const std::string file = shellFileArgument(arguments); !file.empty()) {
    if (!opensAsDocument(file)) {
      std::fprintf(stderr, "vsl: %s cannot be opened\n", file.c_str());
      m_nExitCode = 1;
      return false;
    }
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(file, error);
    path = (error ? std::filesystem::path(file) : path).lexically_normal();
    m_strDocTitle = path.filename().string();
    m_RecentFiles.add(path.string());
  }
  if (!createMainFrame()) {
    m_nExitCode = 1;
    return false;
  }
  m_pSessionMonitor = os::startSessionMonitor();
  m_pPowerMonitor = os::startPowerMonitor();
  return true;
}

bool CDictationApp::bindConverter() {
  m_hRatefold = dll::Library::load("ratefold.dll");
  if (!m_hRatefold.valid()) return false;
  m_pfnResampling = m_hRatefold.function<ResamplingFn>("Resampling");
  if (!m_pfnResampling) {
    m_hRatefold.free();
    return false;
  }
  return true;
}

void CDictationApp::initDevices() {
  m_DeviceCtrl->ResetDeviceStates(win::kNoWindow);
  m_pDssRecorder = &m_DeviceCtrl->Dss();
  m_pDssState = &m_DeviceCtrl->DssState();
  m_pWavRecorder = &m_DeviceCtrl->Wav();
  m_pWavState = &m_DeviceCtrl->WavState();
  m_nOsVersion = m_DeviceCtrl->OsGeneration();
  m_nOsVersionDetailed = m_DeviceCtrl->OsDetailed();
}

CMainFrame* CDictationApp::createMainFrame() {
  if (!m_pDssState) initDevices();
  m_pMainFrame = std::make_unique<CMainFrame>(*this);
  if (!m_pMainFrame->Create()) {
    m_pMainFrame.reset();
    return nullptr;
  }
  return m_pMainFrame.get();
}

int CDictationApp::ExitInstance() {
  m_pAutomation.reset();
  m_pMainFrame.reset();
  if (m_bRecentFilesLoaded) m_RecentFiles.save();
  // The settings are written cheaply while the player runs; its end is when they are done.
  keys::syncHives();
  ReleaseInstanceMutex();
  return m_nExitCode;
}

void CDictationApp::ReportDeviceError(int source, int code) {
  DeviceErrorContext context;
  context.wavConnected = m_pWavState && m_pWavState->connected.load();
  context.dssConnected = m_pDssState && m_pDssState->connected.load();
  context.wavModel = m_strWavModel;
  context.dssModel = m_strDssModel;
  context.osGeneration = m_nOsVersion ? m_nOsVersion : 1280;
  context.mainFrame = m_pMainFrame ? m_pMainFrame->hwnd() : win::kNoWindow;
  CMainFrame* frame = m_pMainFrame.get();
  context.endDeviceBusy = [frame] {
    if (frame) frame->handDeviceBack();
  };
  context.caption = playerStrings().load(IDS_APP_TITLE);
  player::ReportDeviceError(source, code, nullptr, context);
  if (code == RECUSB_NO_RESPONSE && frame && frame->deviceTree() &&
      (source == kErrorSourceWav || source == kErrorSourceDss))
    frame->deviceTree()->recorderStoppedAnswering(source == kErrorSourceWav ? kFamilyWav : kFamilyDss);
}

bool CDictationApp::AcquireInstanceMutex() {
  if (sync::NamedMutex::exists(kInstanceMutexName) && !m_hInstanceMutex.valid()) return false;
  if (!m_hInstanceMutex.valid()) m_hInstanceMutex = sync::NamedMutex::create(kInstanceMutexName, false);
  return true;
}

void CDictationApp::ReleaseInstanceMutex() {
  m_hInstanceMutex = sync::NamedMutex();
}

} // namespace quenbar::player
