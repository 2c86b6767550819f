// The delete engine: erases every recording of one recorder folder, or of all the family's
// folders, on the connected recorder (one library call per folder). It runs on a progress
// dialog's worker (CFileOpeWorker) with Cancel disabled; a failing folder does not stop the others.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "player/core/file_ope_worker.h"
#include "player/core/recorders.h"
#include "player/core/device_error_report.h"
#include "player/core/transfer_rules.h"

namespace quenbar::player {

struct DeleteEnvironment {
  CDssDeviceCtrl* device = nullptr;
  quenbar::win::WindowHandle mainWindow = quenbar::win::kNoWindow;
  // The wait before each WAV-family delete (1000 ms); tests shorten it.
  std::chrono::milliseconds wavDeleteDelay{1000};
};

// The recorder calls of a deletion; each failure records the source and the code and gives false.
class CFileDeleter {
public:
  explicit CFileDeleter(const DeleteEnvironment& env) : m_env(env) {}

  bool OpenPort(int kind);
  void SelectFolder(int libraryFolder) { m_nFolder = libraryFolder; }
  bool DeleteFolder() { return deleteRecording(0xFFFF); }
  // One recording of the selected folder, by its number on the recorder.
  bool deleteRecording(std::uint16_t fileNumber);
  bool EndSession();

  int m_nErrorSource = kErrorSourceNone;
  int m_nErrorCode = 2; // RECUSB_OK

private:
  // RECUSB_OK is success; anything else is kept as the deleter's error, with the family as its source.
  bool succeeded(int result);
  const DeleteEnvironment& m_env;
  int m_nDeviceKind = 0;
  int m_nFolder = 1;
};

class CDeleteEngine {
  DeleteEnvironment m_env; // first: the deleter keeps a reference

public:
  // With fileNumbers (a single folder's request), only those recordings are deleted; without,
  // every recording of the requested folders.
  CDeleteEngine(int deviceKind, int request, DeleteEnvironment env, std::vector<std::uint16_t> fileNumbers = {});

  // The worker's run: Cancel disabled, every folder of the request deleted, the session ended.
  // kOpeDone when every folder was deleted, else kOpeStopped.
  int run(IProgressSink& sink, const std::atomic<bool>& cancel);
  FileOpeJob job();

  CFileDeleter m_Deleter;
  int m_bStopped = 0;
  int m_nDeviceKind;
  int m_nRequest;
  int m_bNoCancel = 1;
  std::vector<std::uint16_t> m_FileNumbers;

private:
  void DeleteLoop(IProgressSink& sink, const std::atomic<bool>& cancel);
};

} // namespace quenbar::player
