// The delete engine's folder loop and recorder calls.
#include "player/core/delete_engine.h"

#include <thread>

#include "platform/text/format.h"
#include "player/core/recorder_calls.h"
#include "player/res/player_string_ids.h"
#include "player/res/player_strings.h"

namespace quenbar::player {

namespace {

// Maps a request to its folder label string; any request other than A, B or C gets the S label.
unsigned folderLabelId(int request) {
  switch (request) {
  case kRequestA: return IDS_FOLDER_A;
  case kRequestB: return IDS_FOLDER_B;
  case kRequestC: return IDS_FOLDER_C;
  default: return IDS_FOLDER_S;
  }
}

} // namespace

// The kind is stored before any check, so later deletes and error sources use it even when the
// open fails; kinds other than DSS and WAV open nothing and succeed.
bool CFileDeleter::OpenPort(int kind) {
  m_nDeviceKind = kind;
  if (kind != RECORDER_KIND_DSS && kind != RECORDER_KIND_WAV) return true;
  if (!m_env.device) return false;
  return succeeded(openRecorderPort(*m_env.device, kind, m_env.mainWindow));
}

bool CFileDeleter::deleteRecording(std::uint16_t fileNumber) {
  if (!m_env.device) return false;
  if (m_nDeviceKind != RECORDER_KIND_DSS && m_nDeviceKind != RECORDER_KIND_WAV) return true;
  // A WAV delete waits wavDeleteDelay before every call, including each recording of a number
  // list.
  if (m_nDeviceKind == RECORDER_KIND_WAV) std::this_thread::sleep_for(m_env.wavDeleteDelay);
  return succeeded(recorderDeleteFile(*m_env.device, m_nDeviceKind, m_nFolder, fileNumber));
}

// Stores the failure for the caller to report; a later success does not clear it, so the latest
// failure is what remains.
bool CFileDeleter::succeeded(int result) {
  if (result == RECUSB_OK) return true;
  m_nErrorSource = errorSourceOf(m_nDeviceKind);
  m_nErrorCode = result;
  return false;
}

bool CFileDeleter::EndSession() {
  // Only a WAV session is stopped; other kinds, or a missing device, end at once with true.
  if (m_nDeviceKind != RECORDER_KIND_WAV || !m_env.device) return true;
  return succeeded(stopRecorder(*m_env.device, m_nDeviceKind));
}

CDeleteEngine::CDeleteEngine(int deviceKind, int request, DeleteEnvironment env, std::vector<std::uint16_t> fileNumbers)
    : m_env(std::move(env)), m_Deleter(m_env), m_nDeviceKind(deviceKind), m_nRequest(request),
      m_FileNumbers(std::move(fileNumbers)) {}

FileOpeJob CDeleteEngine::job() {
  return [this](IProgressSink& sink, const std::atomic<bool>& cancel) { return run(sink, cancel); };
}

// Cancel is disabled before the loop while m_bNoCancel is set (1 by default); EndSession runs even
// after a failed open or a stop, and its result does not change the returned code.
int CDeleteEngine::run(IProgressSink& sink, const std::atomic<bool>& cancel) {
  if (m_bNoCancel) sink.EnableCancel(false);
  DeleteLoop(sink, cancel);
  m_Deleter.EndSession();
  return m_bStopped ? kOpeStopped : kOpeDone;
}

void CDeleteEngine::DeleteLoop(IProgressSink& sink, const std::atomic<bool>& cancel) {
  m_bStopped = 0;
  if (!m_Deleter.OpenPort(m_nDeviceKind)) {
    m_bStopped = 1;
    return;
  }
  bool failed = false;
  const auto folders = folderList(m_nDeviceKind, m_nRequest);
  // This check comes after OpenPort, so the port is open when it stops the run, and run still
  // calls EndSession.
  if (!m_FileNumbers.empty() && m_nRequest == kRequestAll) {
    m_bStopped = 1; // numbers name recordings of one folder only
    return;
  }
  for (int request : folders) {
    // Cancel is checked only between folders, never between the recordings of one folder.
    if (cancel) {
      m_bStopped = 1;
      return;
    }
    m_Deleter.SelectFolder(libraryFolderNumber(m_nDeviceKind, request));
    sink.SetFolderText(
        text::substitute(playerStrings().load(IDS_DELETE_FROM_FOLDER), playerStrings().load(folderLabelId(request))));
    // Clears the previous folder's file text; no per-file text is set here.
    sink.SetFileText("");
    if (m_FileNumbers.empty()) {
      // An empty number list deletes the whole folder in one call; a failure is noted and the loop
      // goes on to the next folder.
      if (!m_Deleter.DeleteFolder()) failed = true;
    } else {
      for (std::uint16_t number : m_FileNumbers)
        if (!m_Deleter.deleteRecording(number)) failed = true;
    }
  }
  // One failed folder or recording anywhere makes the run end as kOpeStopped.
  if (failed) m_bStopped = 1;
}

} // namespace quenbar::player
