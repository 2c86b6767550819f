// The transfer engine: copies recordings of a connected recorder's folders to WAV files in the
// PC transfer folders. It runs on a progress dialog's worker (CFileOpeWorker): it lists the
// folders, skips what is already on the PC, names each file, reads each recording in 512-byte
// blocks through the family's wrapper, converts every block and writes it with the WAV writer.
// After any stop the WAV file in progress is deleted; completed files stay.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "audio/ratefold/ratefold.h"
#include "player/core/adpcm_wave.h"
#include "player/core/file_ope_worker.h"
#include "player/core/recorders.h"
#include "player/core/resampling_fn.h"
#include "player/core/device_error_report.h"
#include "player/core/transfer_rules.h"

namespace quenbar::player {

// What a transfer needs from the application.
struct TransferEnvironment {
  CDssDeviceCtrl* device = nullptr;
  ResamplingFn resampling = nullptr; // Ratefold's Resampling
  std::string downloadPath;          // the settings' m_strDownloadPath
  std::string folderNames[4];        // display names of A, B, C, S (m_strFolderName)
  std::string curFolder;             // the folder the file list shows (m_strCurFolder)
  quenbar::win::WindowHandle mainWindow = quenbar::win::kNoWindow;
  // Called on the worker after it created a date folder of folder S, so the PC folder tree can
  // show it; the implementation posts.
  std::function<void(const std::filesystem::path&)> dateFolderCreated;
  // Free bytes on the file system of a folder; the default asks the system.
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> freeSpace;
};

// One transfer's request (the main frame's arguments).
struct TransferRequest {
  int deviceKind = 0;  // RECORDER_KIND_DSS or RECORDER_KIND_WAV
  int request = 0;     // kRequestA..kRequestAll
  int destination = 0; // 0 destPath, 1 FolderA, 2 FolderB, 3 Schedule/FolderC, 4 Schedule
  std::string destPath;
};

// The per-file machinery: open a recording, read, convert and write its blocks, finish or discard.
class CFileDownloader {
public:
  explicit CFileDownloader(const TransferEnvironment& env);
  ~CFileDownloader();
  CFileDownloader(const CFileDownloader&) = delete;
  CFileDownloader& operator=(const CFileDownloader&) = delete;

  // Names the file (a free name in folder), opens the recording on the recorder, checks the disk
  // space and creates the WAV file. The recording's size, or 0 on failure.
  std::uint32_t PrepareFile(int kind, int libraryFolder, const VoiceFileInfo& record, const std::string& localName,
                            const std::string& folder);
  // One block: 0 failure, 1 more to come, 2 the file is complete (and finished).
  int TransferBlock();
  // Completes the WAV file; false when it could not be written whole.
  bool FinishWav();
  // Deletes the WAV file this downloader created for the recording in progress, if any.
  void DiscardWav();
  void FreeBuffers();

  bool RecorderFileOpen() const { return m_bRecorderFileOpen; }
  bool WavOpen() const { return m_Wav.IsFileOpen(); }
  const std::filesystem::path& LocalPath() const { return m_strLocalPath; }
  std::uint32_t Size() const { return m_Info.size; }
  std::uint32_t Position() const { return m_Info.position; }

  int m_nErrorSource = kErrorSourceNone;
  int m_nErrorCode = 2; // RECUSB_OK

private:
  void SetWriteError();
  // The recording's reads run ahead of the conversion on a thread of their own, so the recorder's
  // latency and the conversion overlap; the ring holds the blocks read and not yet converted.
  struct ReadSlot {
    std::array<std::uint8_t, 512> block{};
    TransferInfo info{};
    int result = 0;
  };
  void StartReader();
  void StopReader();
  void ReadAhead(std::stop_token stop);
  int NextBlock();

  const TransferEnvironment& m_env;
  int m_nDeviceKind = 0;
  int m_nFolder = 1;
  std::filesystem::path m_strLocalPath;
  bool m_bCreated = false;          // the WAV file of m_strLocalPath is ours and not complete
  bool m_bRecorderFileOpen = false; // a recording was opened on the recorder and not read to its end
  std::array<std::uint8_t, 512> m_Block{};
  std::array<std::int16_t, RESAMPLING_MAX_OUTPUT> m_Pcm{};
  TransferInfo m_Info{};
  ResampleParams m_Resample{};
  AdpcmWaveWriter m_Wav;

  static constexpr std::size_t kReadAhead = 64;
  std::vector<ReadSlot> m_Ring = std::vector<ReadSlot>(kReadAhead);
  std::size_t m_nRingHead = 0;  // next slot to convert
  std::size_t m_nRingCount = 0; // slots read and not yet converted
  std::mutex m_RingMutex;
  std::condition_variable_any m_RingChanged;
  std::jthread m_Reader;
};

// The request, the folder loop and the results of one transfer.
class CTransferEngine {
  // First, because the downloader keeps a reference to the environment.
  TransferRequest m_req;
  TransferEnvironment m_env;

public:
  CTransferEngine(TransferRequest request, TransferEnvironment env);

  // The worker's whole run: the loop, then the clean-up of a stop (the recorder's stop request when
  // a recording was being read, the partial WAV file deleted). kOpeDone or kOpeStopped.
  int Run(IProgressSink& sink, const std::atomic<bool>& cancel);
  // A FileOpeJob running this engine (the engine must outlive the worker).
  FileOpeJob Job();

  int ListedTotal() const { return m_nListedA + m_nListedB + m_nListedC + m_nListedS; }

  // Results, read after the worker ended.
  CFileDownloader m_Downloader;
  int m_bStopped = 0;
  int m_bFailed = 0;
  int m_nListedA = 0, m_nListedB = 0, m_nListedC = 0, m_nListedS = 0; // DSS: A, B, S in the first three
  int m_bRefreshList = 0;
  std::string m_strTargetFolder;                                      // a single request's target
  std::string m_strTargetA, m_strTargetB, m_strTargetC, m_strTargetS; // an all-folders request's
  // Files this transfer completed, in order.
  std::vector<std::filesystem::path> m_Written;

private:
  void TransferLoop(IProgressSink& sink, const std::atomic<bool>& cancel);
  bool TransferFolder(const TransferTarget& target, IProgressSink& sink, const std::atomic<bool>& cancel);
  bool ListFolder(int libraryFolder, std::uint32_t count, std::vector<VoiceFileInfo>& records,
                  const std::atomic<bool>& cancel);
  std::string PlaceInFolder(const TransferTarget& target, const VoiceFileInfo& record);
  void Fail(int source, int code);

  std::optional<VoiceFileInfo> m_lastScheduled; // the record that chose m_strDateFolder
  std::string m_strDateFolder;
};

} // namespace quenbar::player
