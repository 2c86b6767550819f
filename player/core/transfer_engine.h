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
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "audio/ratefold/ratefold.h"
#include "player/core/adpcm_wave.h"
#include "player/core/device_error_report.h"
#include "player/core/file_ope_worker.h"
#include "player/core/recorders.h"
#include "player/core/resampling_fn.h"
#include "player/core/transfer_rules.h"

namespace quenbar::player {

// The bytes one read of a recording delivers during a transfer: whole 512-byte blocks, as many as
// the recorder's driver returns in one reply.
inline constexpr std::uint32_t kTransferReadChunk = 4096;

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
  void discardWav();
  void FreeBuffers();

  bool recorderFileOpen() const { return m_bRecorderFileOpen; }
  // The last PrepareFile opened a recording of no bytes: nothing to convert, no file made.
  bool emptyRecording() const { return m_bEmptyRecording; }
  // Ends the recorder's open file without reading it (its stop request); the recorder's result.
  int closeRecorderFile();
  bool wavOpen() const { return m_Wav.isFileOpen(); }
  const std::filesystem::path& localPath() const { return m_strLocalPath; }
  std::uint32_t size() const { return m_Info.size; }
  std::uint32_t position() const { return m_Info.position; }

  int m_nErrorSource = kErrorSourceNone;
  int m_nErrorCode = 2; // RECUSB_OK

private:
  void setWriteError();
  // The recording is read and converted on a thread of its own while this thread encodes and
  // writes what was converted before, so the recorder's latency, the rate conversion and the
  // encoding overlap. Each read delivers up to kReadChunk bytes (whole 512-byte blocks), so one
  // round trip to the recorder serves several blocks. The ring carries the converter's output,
  // one converter call a slot, in order.
  static constexpr std::uint32_t kReadChunk = kTransferReadChunk;
  static constexpr std::size_t kMaxPiece = 2752; // the most one converter call of the player's types writes
  struct Piece {
    std::array<std::int16_t, kMaxPiece> pcm{};
    std::uint32_t samples = 0;
    bool endOfBlock = false; // the last piece of a 512-byte block; info is the state after it
    bool flush = false;      // the converter's flush after the recording's last block
    TransferInfo info{};
    int result = RECUSB_OK; // a failed read: the library's code
    bool converterFailed = false;
  };
  // False (with the reason recorded) when its thread cannot be started.
  bool startReader();
  void stopReader();
  // From the state the open left; converts with m_Resample into m_Pcm, which are the reader's alone.
  void readAhead(std::stop_token stop, TransferInfo info);
  // The reader's side of the ring: the next free slot (nullptr once told to stop), then its hand-over.
  Piece* freePiece(const std::stop_token& stop, std::size_t tail);
  void putPiece(std::size_t& tail);

  const TransferEnvironment& m_env;
  int m_nDeviceKind = 0;
  int m_nFolder = 1;
  std::filesystem::path m_strLocalPath;
  bool m_bCreated = false;          // the WAV file of m_strLocalPath is ours and not complete
  bool m_bRecorderFileOpen = false; // a recording was opened on the recorder and not read to its end
  bool m_bEmptyRecording = false;
  std::array<std::int16_t, RESAMPLING_MAX_OUTPUT> m_Pcm{}; // the reader's converter output
  TransferInfo m_Info{};
  ResampleParams m_Resample{}; // the reader's while it runs
  AdpcmWaveWriter m_Wav;

  static constexpr std::size_t kRingSlots = 128;
  std::vector<Piece> m_Ring = std::vector<Piece>(kRingSlots);
  std::size_t m_nRingHead = 0;  // the next slot to write out
  std::size_t m_nRingCount = 0; // slots converted and not yet written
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
  int run(IProgressSink& sink, const std::atomic<bool>& cancel);
  // A FileOpeJob running this engine (the engine must outlive the worker).
  FileOpeJob job();

  int listedTotal() const { return m_nListedA + m_nListedB + m_nListedC + m_nListedS; }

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
  // The folders of the completed files synced, so that their names are on the disk; a failure
  // fails a transfer that would otherwise end done.
  void syncWrittenFolders();
  bool transferFolder(const TransferTarget& target, IProgressSink& sink, const std::atomic<bool>& cancel);
  bool listFolder(int libraryFolder, std::uint32_t count, std::vector<VoiceFileInfo>& records,
                  const std::atomic<bool>& cancel);
  std::string placeInFolder(const TransferTarget& target, const VoiceFileInfo& record);
  int onPcWhole(int libraryFolder, const VoiceFileInfo& record, const std::filesystem::path& file);
  // The names of a folder, read at its first use in this transfer and kept up to date with the
  // files it completes there.
  const FolderNames& folderNames(const std::filesystem::path& folder);
  void fail(int source, int code);

  std::optional<VoiceFileInfo> m_lastScheduled; // the record that chose m_strDateFolder
  std::string m_strDateFolder;
  std::set<std::string> m_Cleaned; // folders whose left-over temporary files this transfer removed
  std::map<std::filesystem::path, FolderNames> m_FolderNames;
};

} // namespace quenbar::player
