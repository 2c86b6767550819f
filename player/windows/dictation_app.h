// The player's application object: start-up (prerequisites in their order, one instance per user,
// the command line), the player-wide state every window reads, and the device-error reporter.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dll/library.h"
#include "platform/os/power_monitor.h"
#include "platform/os/session_monitor.h"
#include "platform/qt/qt_visual_style.h"
#include "platform/sync/named_mutex.h"
#include "platform/win/ux_theme.h"
#include "player/core/recent_file_list.h"
#include "player/core/recorders.h"
#include "player/core/resampling_fn.h"
#include "player/core/settings.h"
#include "player/core/startup_rules.h"

namespace quenbar::player {

class AutomationRun;
class CMainFrame;

class CDictationApp {
public:
  CDictationApp();
  ~CDictationApp();
  CDictationApp(const CDictationApp&) = delete;
  CDictationApp& operator=(const CDictationApp&) = delete;

  // The start: true to run the event loop, false to end the process (exit code in exitCode()).
  // arguments: the program's arguments as the bytes it was given (argv), the program first;
  // probe: the system's answers (nullptr: the real system).
  bool InitInstance(const std::vector<std::string>& arguments, IStartupProbe* probe = nullptr);
  int ExitInstance();
  int exitCode() const { return m_nExitCode; }

  // Shows the device-error message of (source, code): source 1 DSS family, 2 WAV family.
  void ReportDeviceError(int source, int code);
  // The single-instance name, given up and taken back around a console disconnect.
  bool AcquireInstanceMutex();
  void ReleaseInstanceMutex();

  CMainFrame* mainFrame() const { return m_pMainFrame.get(); }
  // Start-up steps on their own, for the start and for tests that build the frame without the
  // checks: bind Ratefold's Resampling; reset the recorders' states and take the device pointers;
  // create the main frame.
  bool bindConverter();
  void initDevices();
  CMainFrame* createMainFrame();

  // The visual style: the Qt style in use, through the wrapper the windows ask.
  qt::QtVisualStyle m_VisualStyle;
  win::CUxThemeWrapper m_Theme{&m_VisualStyle};
  PlayerSettings m_Settings;
  std::unique_ptr<CDssDeviceCtrl> m_DeviceCtrl;
  usbclient::CKQ70USB* m_pDssRecorder = nullptr;
  DEVICESTATE* m_pDssState = nullptr;
  usbclient::CBKPCUSB* m_pWavRecorder = nullptr;
  DEVICESTATE* m_pWavState = nullptr;
  ResamplingFn m_pfnResampling = nullptr;

  std::string m_strWavModel, m_strDssModel;
  int m_nDeviceKind = 0;
  int m_nDeviceKindWord = 255; // the companion word reset with the kind
  int m_nDeviceFolder = 255;
  int m_bySelFolder = 0;
  int m_nActiveTree = 0;
  std::string m_strStatusText;
  std::string m_strCurFolder, m_strCurFile;
  // The document's title: the name of the file the command line opened ("" for a new document).
  std::string m_strDocTitle;
  RecentFileList m_RecentFiles;
  int m_bClosing = 0;
  int m_bOptionO = 0, m_bOptionP = 0;
  // The date the calendar chose for a date folder, and whether no folder of that date exists.
  int m_bNewDateFolder = 0;
  int m_nDateDay = 0, m_nDateMonth = 0, m_nDateYear = 0;
  int m_nTimeScale = 1;
  std::string m_strIEVersion; // the browser version: the play bar's tooltip style follows it
  // The time axis's window and marks, published for the position slider.
  int m_nAxisSliderMax = 0;
  std::uint32_t m_nAxisWindowLength = 0;
  std::int32_t m_nAxisWindowStart = 0;
  std::uint32_t m_nMarkTimes[10] = {}; // a lone mark at the start as 0
  int m_ptMarkTriangles[10][6] = {};   // apex, right corner, left corner
  int m_nHoverMark = -1;               // -1 none, 0-9 a mark, 20 over the slider off the marks
  int m_nOsVersion = 0, m_nOsVersionDetailed = 0;
  std::atomic<int> m_nCancelState{0};
  // The splash's minimum time (tests shorten it).
  int m_nSplashMinimumMs = 2000;

private:
  dll::Library m_hRatefold;
  sync::NamedMutex m_hInstanceMutex;
  std::unique_ptr<CMainFrame> m_pMainFrame;
  // The automated start's run (no main frame then).
  std::unique_ptr<AutomationRun> m_pAutomation;
  // Raises the console session's changes, which the main frame follows; none where the system
  // has no login manager.
  std::unique_ptr<os::SessionMonitor> m_pSessionMonitor;
  // Outlives the main frame, whose answer to a suspend query it may be waiting for.
  std::unique_ptr<os::PowerMonitor> m_pPowerMonitor;
  bool m_bRecentFilesLoaded = false;
  int m_nExitCode = 0;
};

// The one application object of the process (null before its construction).
CDictationApp* theApp();

} // namespace quenbar::player
