// Direct recording from a connected recorder's live stream into a WAV file: the decisions the
// recording dialog takes (quality, time, space, warnings, level scale) as pure functions, and the
// worker that reads the stream, converts each block and writes it, posting level, time and its
// end to the dialog through a sink.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/ratefold/ratefold.h"
#include "player/core/adpcm_wave.h"
#include "player/core/device_error_report.h"
#include "player/core/recorders.h"
#include "player/core/resampling_fn.h"
#include "player/res/player_string_ids.h"

namespace quenbar::player {

// The radio index of the quality group.
inline constexpr int kRecQualityHq = 0;
inline constexpr int kRecQualitySp = 1;
inline constexpr int kRecQualityLp = 2;

struct RecordingMode {
  int mode = 0;                  // recorder mode, converter type and writer quality
  std::uint32_t bytesPerSec = 0; // of the WAV, for the remaining-time arithmetic
};
// Quality index to mode for a family (RECORDER_KIND_*); nullopt for an unknown index.
std::optional<RecordingMode> recordingModeFor(int quality, int kind);

// Milliseconds of audio one converted block adds, by mode (0 for an unknown mode).
int blockMilliseconds(int mode);

// How long the worker waits after its `emptyReads`-th read in a row that found no data (1 for
// the first): 1 ms, doubling with each further empty read up to a quarter of a block's audio.
// A recorder delivers a block only every `blockMs`, so reading each millisecond costs a core's
// share for nothing; the driver keeps what arrives meanwhile, so nothing is lost by waiting.
std::chrono::milliseconds idleReadWait(int emptyReads, int blockMs);

// Below this many free megabytes nothing is recorded.
inline constexpr std::uint64_t kRecordReserveMb = 20;
inline constexpr std::uint64_t kRecordReserveBytes = kRecordReserveMb * 1048576;

// Warnings given (m_nWarned).
inline constexpr std::uint16_t kWarnedFiveMinutes = 0x1;
inline constexpr std::uint16_t kWarnedThreeMinutes = 0x10;
inline constexpr std::uint16_t kWarnedThirtySeconds = 0x100;
inline constexpr std::uint16_t kWarnedDiskFull = 0x1111;

// wParam of UM_REC_SPACE_WARNING: 0 disk full, 3 or 5 minutes, 30 seconds, or kWarningFreeMb
// with the free megabytes.
inline constexpr int kWarningDiskFull = 0;
inline constexpr int kWarningFreeMb = 0xFFFF;

struct SpaceDecision {
  bool mayGoOn = true;      // false: stop the recording (or do not start it)
  int warning = -1;         // the warning to show (a UM_REC_SPACE_WARNING wParam), -1 none
  std::uint16_t warned = 0; // the flags afterwards
};
// The space check over the free bytes of the file's drive (nullopt: the query failed). Without
// `post` the flags are set but no warning is asked for (the check before a recording starts).
SpaceDecision checkRecordingSpace(std::optional<std::uint64_t> freeBytes, std::uint32_t bytesPerSec,
                                  std::uint16_t warned, bool post);

// The dialog's texts in the string table.
inline constexpr unsigned kStringEnterFileName = IDS_REC_ENTER_FILE_NAME;
inline constexpr unsigned kStringNameTooLong = IDS_REC_NAME_TOO_LONG;
inline constexpr unsigned kStringBadNameCharacters = IDS_NAME_HAS_FORBIDDEN_CHARS;
inline constexpr unsigned kStringFileExists = IDS_REC_FILE_EXISTS;
inline constexpr unsigned kStringDiskFull = IDS_REC_DISK_FULL;
inline constexpr unsigned kStringTimeLeft = IDS_REC_TIME_LEFT; // "%s" the duration below
inline constexpr unsigned kStringMinutes = IDS_REC_MINUTES;
inline constexpr unsigned kStringSeconds = IDS_REC_SECONDS;
inline constexpr unsigned kStringHours = IDS_REC_HOURS;
inline constexpr unsigned kStringHoursMinutes = IDS_REC_HOURS_MINUTES;

inline constexpr unsigned kStringStoppedDiskFull = IDS_REC_STOPPED_DISK_FULL;

// The message for a recording that could not start or ended on a file failure: the disk (source
// kErrorSourceDisk; `stopped` tells a recording that stopped from a start that failed) or another
// file error (kErrorSourceFile with the errno: what failed and why, in Japanese). "" for a recorder's failure,
// which the device-error reporter words.
std::string recordingFileErrorText(int source, int code, bool stopped);

// The text of a space warning (UTF-8), from the string table.
std::string spaceWarningText(int wParam, std::uint64_t freeMb, std::uint32_t bytesPerSec);

// The number the file-name proposal starts from, over the names of the recording folder's files
// (compared without regard to case, as the system's wildcards are).
int recordingStartNumber(const std::vector<std::string>& names);
// The first free proposal from `start` ("KQ_R%04d", then "KQ_R%04d_%d"), without ".wav";
// `exists` tells whether a file name (with ".wav") is taken. Empty when every name is taken.
std::string nextFreeRecordingName(int start, const std::function<bool(const std::string&)>& exists);
// The name edit's text without the characters a file name cannot hold; true when any was removed.
bool stripNameCharacters(std::string& name);
// Cuts a recording's name (UTF-8, with or without ".wav") at a character boundary so that its
// file name, ".wav" added when missing, fits the file system's 255 bytes; true when it was cut.
bool cutRecordingNameToFit(std::string& name);

// The level meter's value, 0 to 100, for a block's level in dB.
int meterValue(double levelDb);

// The dialog's elapsed-time counter, fed with the worker's ticks.
struct ElapsedTime {
  int hours = 0, minutes = 0, seconds = 0;
  // One UM_REC_TICK; true when a tenth minute was just completed (the free-megabytes warning).
  bool tick(std::uint32_t accumulatedMs);
  std::string text(bool running) const; // "%02dH%02dM%02dS", "00H00M00S" when not running
};

// The worker's running total of block milliseconds: what it posts with each tick, carried.
struct TickAccumulator {
  std::uint32_t ms = 0;
  // Adds a block; the value to post.
  std::uint32_t add(int blockMs);
};

// After a recording has stopped: waits 10 ms at a time, at most 200 times, while both families'
// sessions are still set. `sleep` stands in for the wait in tests.
void waitWhileRecordersBusy(CDssDeviceCtrl& device,
                            const std::function<void(std::chrono::milliseconds)>& sleep = nullptr);

// Where the worker's news goes; the implementation posts to the dialog and the main window and
// never touches a window itself. Called on the worker's thread.
class IRecordingSink {
public:
  virtual ~IRecordingSink() = default;
  virtual void postLevel(double levelDb, bool empty) = 0; // the meter; empty: no level
  virtual void postTick(std::uint32_t accumulatedMs) = 0; // UM_REC_TICK
  // The recording ended on its own: a device error (source 1 or 2 with the code), the disk
  // (source 4096, code 1) or another file error (kErrorSourceFile with the errno). UM_REC_ERROR.
  virtual void postError(int source, int code) = 0;
  // After a device error: the main window is to poll the recorders (WM_DEVICECHANGE, 7).
  virtual void postDeviceRescan() = 0;
};

struct RecordingEnvironment {
  CDssDeviceCtrl* device = nullptr;
  ResamplingFn resampling = nullptr;
  quenbar::win::WindowHandle mainWindow = quenbar::win::kNoWindow;
  // Free bytes of a path's file system; the default asks the system.
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> freeSpace;
};

// How a start ended.
struct RecordingStart {
  int source = kErrorSourceNone; // kErrorSourceNone: recording; else the error pair
  int code = 0;
  int fileError = 0; // errno when the file could not be made (source none, or the disk when full)
};

// One recording: start creates the file and starts the recorder and the worker; Stop ends the
// worker and finishes the file. One object per recording.
class CRecordWorker {
public:
  CRecordWorker(RecordingEnvironment env, IRecordingSink& sink);
  ~CRecordWorker();
  CRecordWorker(const CRecordWorker&) = delete;
  CRecordWorker& operator=(const CRecordWorker&) = delete;

  // kind RECORDER_KIND_*, quality the radio index. The file is created new (never replacing one);
  // on any failure nothing is left behind and the recorder is not left recording.
  RecordingStart start(int kind, int quality, const std::filesystem::path& wavPath);
  // Clears the run flag and waits for the worker; the file is finished when this returns (after a
  // write failure with every whole block that reached the disk).
  void Stop();
  void setPaused(bool paused) { m_bPaused = paused; }
  bool paused() const { return m_bPaused.load(); }
  bool running() const { return m_bRunning.load(); }
  // Whether the worker has ended (on its own or by Stop).
  bool ended() const { return m_bEnded.load(); }

  // After the worker ended.
  int errorSource() const { return m_nErrorSource; }
  int errorCode() const { return m_nErrorCode; }
  bool fileKept() const { return m_bFileKept; }
  // Where the file was put (its name, or the next free one when that was taken meanwhile).
  const std::filesystem::path& filePath() const { return m_Wav.Path(); }
  int fileError() const { return m_nFileError; } // errno of a failed write or close, 0 when none
  std::uint32_t blocksWritten() const { return m_nBlocksWritten.load(); }
  std::uint32_t blocksRead() const { return m_nBlocksRead.load(); }
  const RecordingMode& mode() const { return m_mode; }

private:
  void RecordThread();
  int readBlock(std::uint8_t* block);
  // Waits `ms`, or less when Stop is asked meanwhile.
  void Pause(std::chrono::milliseconds ms);
  std::optional<std::uint64_t> availableSpace(const std::filesystem::path& path) const;

  RecordingEnvironment m_env;
  IRecordingSink& m_sink;
  int m_nKind = 0;
  RecordingMode m_mode;
  std::filesystem::path m_wavPath;
  ResampleParams m_Resample{};
  AdpcmWaveWriter m_Wav;
  std::atomic<bool> m_bRunning{false};
  std::mutex m_wakeMutex; // with m_wake: Stop ends a pause at once
  std::condition_variable m_wake;
  std::atomic<bool> m_bPaused{false};
  std::atomic<bool> m_bEnded{false};
  std::atomic<std::uint32_t> m_nBlocksWritten{0};
  std::atomic<std::uint32_t> m_nBlocksRead{0};
  int m_nErrorSource = kErrorSourceNone;
  int m_nErrorCode = 0;
  int m_nFileError = 0;
  bool m_bFileKept = false;
  std::jthread m_thread;
};

} // namespace quenbar::player
