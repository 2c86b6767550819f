// Direct recording: the dialog's rules and the recording worker.
#include "player/core/direct_recording.h"
#include "player/core/system_error_text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/text/format.h"
#include "player/core/recorder_calls.h"
#include "player/core/transfer_rules.h"
#include "player/res/player_strings.h"

namespace quenbar::player {
namespace fs = std::filesystem;

namespace {

// Formats up to two numbers into a 128-byte buffer; callers pass int values widened to long to
// match "%ld", and patterns with one conversion ignore `b`.
std::string format(const char* pattern, long a, long b = 0) {
  char text[128];
  std::snprintf(text, sizeof text, pattern, a, b);
  return text;
}

// A duration text of the string table with its numbers.
std::string duration(unsigned id, long a, long b = 0) {
  // Both numbers are substituted as decimal strings, so a one-number text gets a trailing "0"
  // argument it does not use.
  return text::substitute(playerStrings().load(id), {std::to_string(a), std::to_string(b)});
}

std::string remaining(const std::string& time) {
  return text::substitute(playerStrings().load(kStringTimeLeft), time);
}

} // namespace

// HQ and SP map to the same mode for both families, while LP depends on the family; bytesPerSec
// feeds the remaining-time arithmetic in checkRecordingSpace and spaceWarningText.
std::optional<RecordingMode> recordingModeFor(int quality, int kind) {
  switch (quality) {
  case kRecQualityHq: return RecordingMode{kQualityHigh, 11100};
  case kRecQualitySp: return RecordingMode{kQualityStandard, 5588};
  case kRecQualityLp: return RecordingMode{kind == RECORDER_KIND_WAV ? kQualityLongPlayWav : kQualityLongPlayDss, 4055};
  default: return std::nullopt;
  }
}

// An unknown mode gives 0, so TickAccumulator never advances and idleReadWait's cap falls to 1 ms.
int blockMilliseconds(int mode) {
  switch (mode) {
  case 0: return 130;
  case 1: return 346;
  case 2: return 86;
  case 3: return 232;
  default: return 0;
  }
}

std::chrono::milliseconds idleReadWait(int emptyReads, int blockMs) {
  // Example with blockMs 130: the cap is 32, so empty reads 1 to 6 wait 1, 2, 4, 8, 16 and 32 ms,
  // and every later empty read waits 32 ms; the loop stops doubling once the cap is reached.
  const int cap = std::max(1, blockMs / 4);
  int wait = 1;
  for (int i = 1; i < emptyReads && wait < cap; ++i) wait *= 2;
  return std::chrono::milliseconds(std::min(wait, cap));
}

SpaceDecision checkRecordingSpace(std::optional<std::uint64_t> freeBytes, std::uint32_t bytesPerSec,
                                  std::uint16_t warned, bool post) {
  SpaceDecision d;
  d.warned = warned;
  // A failed query stops the recording without any warning and leaves the flags unchanged.
  if (!freeBytes) {
    d.mayGoOn = false;
    return d;
  }
  const std::uint64_t free = *freeBytes;
  // Seconds left after the reserve; a zero rate or free space at or below the reserve gives 0,
  // which falls into the 30-second band.
  const std::uint64_t seconds =
      free > kRecordReserveBytes && bytesPerSec ? (free - kRecordReserveBytes) / bytesPerSec : 0;
  // The reserve is compared in whole megabytes; kWarnedDiskFull sets all three band bits, so no
  // band warning follows.
  if (free / 1048576 < kRecordReserveMb) {
    d.warned |= kWarnedDiskFull;
    d.warning = kWarningDiskFull;
    d.mayGoOn = false;
    return d;
  }
  // Bands are tested from shortest to longest, and each one also sets the longer bands' bits.
  // Example at 11100 B/s with 21 MB free: 1048576 / 11100 = 94 s, which gives warning 3 and flags
  // 0x11. With `post` false the same bits are set, so that band is never warned about later.
  if (seconds <= 30 && !(warned & kWarnedThirtySeconds)) {
    d.warned |= kWarnedThirtySeconds | kWarnedThreeMinutes | kWarnedFiveMinutes;
    if (post) d.warning = 30;
  } else if (seconds <= 180 && !(warned & kWarnedThreeMinutes)) {
    d.warned |= kWarnedThreeMinutes | kWarnedFiveMinutes;
    if (post) d.warning = 3;
  } else if (seconds <= 300 && !(warned & kWarnedFiveMinutes)) {
    d.warned |= kWarnedFiveMinutes;
    if (post) d.warning = 5;
  }
  return d;
}

std::string spaceWarningText(int wParam, std::uint64_t freeMb, std::uint32_t bytesPerSec) {
  if (wParam == 3 || wParam == 5) return remaining(duration(kStringMinutes, wParam));
  if (wParam == 30) return remaining(duration(kStringSeconds, 30));
  // Example: freeMb 120 at 11100 B/s gives 100 × 1048576 / 11100 = 9446 s. That is h = 2 and m =
  // 2246 / 60 = 37, so the text shows hours and minutes.
  if (wParam == kWarningFreeMb && freeMb > kRecordReserveMb && bytesPerSec) {
    const std::uint64_t s = (freeMb - kRecordReserveMb) * 1048576 / bytesPerSec;
    if (s < 60) return remaining(duration(kStringSeconds, static_cast<long>(s)));
    const long h = static_cast<long>(s / 3600), m = static_cast<long>(s % 3600 / 60);
    if (h == 0) return remaining(duration(kStringMinutes, m));
    return remaining(m > 0 ? duration(kStringHoursMinutes, h, m) : duration(kStringHours, h));
  }
  // Any other wParam, including kWarningDiskFull, a free amount at or below the reserve, or a zero
  // rate, yields the disk-full text.
  return playerStrings().load(kStringDiskFull);
}

std::string recordingFileErrorText(int source, int code, bool stopped) {
  if (source == kErrorSourceDisk) return playerStrings().load(stopped ? kStringStoppedDiskFull : kStringDiskFull);
  // A fixed message, chosen by whether the recording had already started, followed by the system's
  // text for the errno.
  if (source == kErrorSourceFile)
    return std::string(stopped ? "ﾌｧｲﾙに書き込めないため、録音を中止しました。" : "録音ﾌｧｲﾙを作成できませんでした。") +
           "\n" + systemErrorText(code);
  // Recorder failures get an empty string; the device-error reporter words those.
  return {};
}

namespace {

std::string lower(std::string s) {
  // The cast to unsigned char keeps UTF-8 bytes above 0x7F from reaching tolower as negative
  // values.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Whether some name matches "<prefix>*.wav".
bool anyMatch(const std::vector<std::string>& names, const std::string& prefix) {
  // An empty prefix matches any ".wav" name; the length test requires at least prefix plus ".wav",
  // so "KQ_R.wav" matches prefix "KQ_R".
  const std::string p = lower(prefix);
  for (const auto& n : names) {
    const std::string l = lower(n);
    if (l.size() >= p.size() + 4 && l.compare(0, p.size(), p) == 0 && l.compare(l.size() - 4, 4, ".wav") == 0)
      return true;
  }
  return false;
}

int highestDigit(const std::vector<std::string>& names, const std::string& prefix) {
  // Searches from 9 down and returns the first digit that matches; 0 is returned both for a match
  // on 0 and for no match at all.
  for (int d = 9; d >= 0; --d)
    if (anyMatch(names, prefix + std::to_string(d))) return d;
  return 0;
}

} // namespace

int recordingStartNumber(const std::vector<std::string>& names) {
  // With no ".wav" file at all, proposals start at 1.
  if (!anyMatch(names, "")) return 1;
  const int d1 = highestDigit(names, "KQ_R");
  const int d2 = highestDigit(names, format("KQ_R%01ld", d1));
  const int d3 = highestDigit(names, format("KQ_R%01ld%01ld", d1, d2));
  // Example: with KQ_R0012.wav and KQ_R0107.wav, d1 = 0, d2 = 1 and d3 = 0, so head is 10. The
  // last digit is 7, giving 107, so the proposal starts at 108.
  const int head = d1 * 100 + d2 * 10 + d3;
  int start = head * 10 + highestDigit(names, format("KQ_R%03ld", head));
  // 9999 is not incremented, so the proposal stays within four digits.
  if (start < 9999) ++start;
  return start;
}

std::string nextFreeRecordingName(int start, const std::function<bool(const std::string&)>& exists) {
  // The first pass tries every four-digit number once, wrapping from 9999 to 1; for example, start
  // 9998 tries 9998, 9999, 1 … 9997.
  start = std::clamp(start, 1, 9999);
  int n = start;
  do {
    std::string name = format("KQ_R%04ld", n);
    if (!exists(name + ".wav")) return name;
    n = n == 9999 ? 1 : n + 1;
  } while (n != start);
  // Only when all 9999 plain names are taken does it try the suffixes _1 to _99 for each number,
  // again from `start`.
  do {
    for (int k = 1; k <= 99; ++k) {
      std::string name = format("KQ_R%04ld_%ld", n, k);
      if (!exists(name + ".wav")) return name;
    }
    n = n == 9999 ? 1 : n + 1;
  } while (n != start);
  return {};
}

bool stripNameCharacters(std::string& name) {
  // Besides these characters, control bytes below 0x20 are removed; bytes of 0x80 and above stay,
  // so UTF-8 text survives.
  static constexpr std::string_view kForbidden = "\\/:,;*?\"<>|";
  const auto before = name.size();
  std::erase_if(name, [](char c) {
    return kForbidden.find(c) != std::string_view::npos || static_cast<unsigned char>(c) < 0x20;
  });
  return name.size() != before;
}

bool cutRecordingNameToFit(std::string& name) {
  constexpr std::size_t kNameMax = 255;
  auto fileNameSize = [](const std::string& n) {
    std::string tail = n.size() >= 4 ? n.substr(n.size() - 4) : "";
    for (auto& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The length counts four more bytes when the name lacks a ".wav" ending, compared without
    // regard to case.
    return n.size() + (tail == ".wav" ? 0 : 4);
  };
  if (fileNameSize(name) <= kNameMax) return false;
  // The name is cut to 251 bytes even when it ends in ".wav", so that ending is dropped and added
  // back later. Since the name is longer than 251 bytes here, name[cut] is in range.
  std::size_t cut = std::min(name.size(), kNameMax - 4);
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  name.resize(cut);
  return true;
}

int meterValue(double levelDb) {
  if (std::isnan(levelDb)) return 0;
  // Two linear pieces: -60 to -22 dB maps to 0 to 30, and -22 to -10 dB maps to 30 to 100. For
  // example, -16 dB gives 30 + 6 × 70 / 12 = 65, and -41 dB gives 15. Values above -10 dB clamp to
  // 100.
  if (levelDb > -22.0) {
    const double l = std::min(levelDb, -10.0);
    return 30 + static_cast<int>((l + 22.0) * 70.0 / 12.0);
  }
  const double l = std::max(levelDb, -60.0);
  return static_cast<int>((l + 60.0) * 30.0 / 38.0);
}

bool ElapsedTime::tick(std::uint32_t accumulatedMs) {
  // Each tick of at least 1000 ms counts one second; shorter ticks change nothing.
  if (accumulatedMs < 1000) return false;
  if (++seconds < 60) return false;
  seconds = 0;
  if (++minutes == 60) {
    minutes = 0;
    ++hours;
  }
  const int total = hours * 60 + minutes;
  // Only true at a minute rollover. For example, 0H09M59S plus one tick becomes 0H10M00S, total
  // 10, so it returns true.
  return total % 10 == 0;
}

std::string ElapsedTime::text(bool running) const {
  if (!running) return "00H00M00S";
  char text[32];
  std::snprintf(text, sizeof text, "%02dH%02dM%02dS", hours, minutes, seconds);
  return text;
}

std::uint32_t TickAccumulator::add(int blockMs) {
  ms += static_cast<std::uint32_t>(blockMs);
  // The total is returned before 1000 is taken off, so the block that crosses a second posts at
  // least 1000. For example, eight 130-ms blocks post 1040 and carry 40.
  const std::uint32_t posted = ms;
  if (ms >= 1000) ms -= 1000;
  return posted;
}

void waitWhileRecordersBusy(CDssDeviceCtrl& device, const std::function<void(std::chrono::milliseconds)>& sleep) {
  constexpr auto kStep = std::chrono::milliseconds(10);
  // Stops as soon as either session clears, after at most about two seconds.
  for (int i = 0; i < 200 && device.DssState().session && device.WavState().session; ++i) {
    if (sleep)
      sleep(kStep);
    else
      std::this_thread::sleep_for(kStep);
  }
}

// ---- worker ----------------------------------------------------------------------------------

CRecordWorker::CRecordWorker(RecordingEnvironment env, IRecordingSink& sink) : m_env(std::move(env)), m_sink(sink) {}

CRecordWorker::~CRecordWorker() {
  // Joins the worker so that its thread, which uses `this`, never outlives the members.
  Stop();
}

std::optional<std::uint64_t> CRecordWorker::availableSpace(const fs::path& path) const {
  // An injected query in the environment takes precedence over the system's.
  return m_env.freeSpace ? m_env.freeSpace(path) : freeSpace(path);
}

void CRecordWorker::Pause(std::chrono::milliseconds ms) {
  std::unique_lock lock(m_wakeMutex);
  // Stop clears the flag under this mutex, so a wakeup can't be lost between the predicate check
  // and the wait.
  m_wake.wait_for(lock, ms, [this] { return !m_bRunning.load(); });
}

RecordingStart CRecordWorker::start(int kind, int quality, const fs::path& wavPath) {
  auto mode = recordingModeFor(quality, kind);
  // A second start on the same object is refused because the thread is still joinable. This
  // refusal, like missing dependencies or an unknown family, returns source none with EINVAL as
  // the file error.
  if (!m_env.device || !m_env.resampling || !mode || m_thread.joinable() ||
      (kind != RECORDER_KIND_DSS && kind != RECORDER_KIND_WAV))
    return {kErrorSourceNone, 0, EINVAL};
  m_nKind = kind;
  m_mode = *mode;
  m_wavPath = wavPath;
  CDssDeviceCtrl& d = *m_env.device;
  if (int r = openRecorderPort(d, kind, m_env.mainWindow); r != RECUSB_OK) return {errorSourceOf(kind), r, 0};

  // The file first: a recorder started for a file that cannot be made would stay recording.
  // What an earlier recording into the folder left when its process ended becomes a file first,
  // never under the name this recording takes.
  recoverLeftoverRecordings(wavPath.parent_path(), wavPath);
  const auto family = kind == RECORDER_KIND_DSS ? RecordFamily::Dss : RecordFamily::Wav;
  m_Wav.setTempKind(WaveTempKind::Recording);
  // The writer steps run in this order, and the first failure skips the rest; the partial file and
  // buffers are dropped so nothing is left behind.
  if (!m_Wav.SetPcmSourceFormat(nullptr, m_mode.mode, family) ||
      !m_Wav.CreateAdpcmWaveFile(wavPath, nullptr, m_mode.mode, family) || !m_Wav.OpenAdpcmStream() ||
      !m_Wav.PrepareAdpcmBuffers()) {
    int error = m_Wav.lastError() ? m_Wav.lastError() : EIO;
    m_Wav.discardFile();
    m_Wav.freeAdpcmBuffers();
    // A full disk is reported as the disk source with code 1, as the worker does.
    if (error == ENOSPC) return {kErrorSourceDisk, 1, error};
    return {kErrorSourceNone, 0, error};
  }
  // The recorder starts only once the file is ready; if it refuses, the file is discarded again.
  const int r =
      kind == RECORDER_KIND_DSS ? d.Dss().StartRecording(m_mode.mode, 1) : d.Wav().StartRecording(m_mode.mode, 1);
  if (r != RECUSB_OK) {
    m_Wav.discardFile();
    m_Wav.freeAdpcmBuffers();
    return {errorSourceOf(kind), r, 0};
  }
  // The converter state is reset for each recording, and its type is set to the recording's mode.
  m_Resample = {};
  m_Resample.init = 1;
  m_Resample.measure = 1;
  m_Resample.type = static_cast<std::uint8_t>(m_mode.mode);
  // The flag is set before the thread starts so that the worker's loop does not end at once.
  m_bRunning = true;
  m_bEnded = false;
  m_thread = std::jthread([this] { RecordThread(); });
  return {};
}

void CRecordWorker::Stop() {
  {
    std::lock_guard lock(m_wakeMutex);
    // The flag is cleared under the wait mutex and then the worker is notified, which ends any
    // pause. A later call finds the thread no longer joinable and returns.
    m_bRunning = false;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

// One whole block of the stream into `block`: RECUSB_DATA_READY, 0 when told to stop first, or
// the failing status.
int CRecordWorker::readBlock(std::uint8_t* block) {
  CDssDeviceCtrl& d = *m_env.device;
  std::size_t fill = 0;
  int emptyReads = 0;
  const int blockMs = blockMilliseconds(m_mode.mode);
  while (m_bRunning) {
    DEVICESTATE* state = stateOf(&d, m_nKind);
    // The recorder vanished between reads: there is no status to wait for.
    if (!state || !state->connected) return RECUSB_NOT_CONNECTED;
    // A WAV-family read delivers a whole 512-byte block, while a DSS read appends 64 bytes at
    // `fill`, so eight DSS reads make one block.
    int r = m_nKind == RECORDER_KIND_WAV ? d.Wav().GetRecordingData(block) : d.Dss().GetRecordingData(block + fill);
    if (r == RECUSB_DATA_READY) {
      fill += m_nKind == RECORDER_KIND_WAV ? 512 : 64;
      if (fill >= 512) return RECUSB_DATA_READY;
      emptyReads = 0;
    } else if (r == RECUSB_NO_DATA) {
      Pause(idleReadWait(++emptyReads, blockMs));
    } else {
      // Status 0 is turned into a general error because 0 tells the caller that a stop was
      // requested.
      return r == 0 ? RECUSB_GENERAL_ERROR : r;
    }
  }
  // A stop request drops any partly filled block.
  return 0;
}

void CRecordWorker::RecordThread() {
  CDssDeviceCtrl& d = *m_env.device;
  std::uint8_t block[512] = {};
  std::vector<std::int16_t> pcm(RESAMPLING_MAX_OUTPUT, 0);
  bool deviceError = false, diskFull = false, writeFailed = false, anyWritten = false, first = true;
  TickAccumulator ticks;
  const auto blockMs = blockMilliseconds(m_mode.mode);

  while (m_bRunning) {
    const int r = readBlock(block);
    // 0 means Stop was requested: a normal end.
    if (r == 0) break;
    if (r != RECUSB_DATA_READY) {
      deviceError = true;
      m_nErrorSource = errorSourceOf(m_nKind);
      m_nErrorCode = r;
      break;
    }
    m_nBlocksRead++;
    // Read once per block, so a block is either written whole or skipped whole.
    const bool paused = m_bPaused;
    bool failed = false;
    // Repeats while the converter reports pending output; each round writes out_count 16-bit
    // samples, which is the reason for the ×2.
    do {
      if (m_env.resampling(block, pcm.data(), &m_Resample) != 0) {
        writeFailed = failed = true;
        break;
      }
      if (!paused) {
        auto free = availableSpace(m_wavPath.parent_path()); // the file itself appears only when complete
        // Free space below the writer's source buffer stops the recording as disk full before the
        // write.
        if (!free || *free < m_Wav.sourceBufferSize()) {
          diskFull = failed = true;
          break;
        }
        if (!m_Wav.ConvertAndWriteAdpcm(static_cast<std::size_t>(m_Resample.out_count) * 2, pcm.data(), false)) {
          writeFailed = failed = true;
          break;
        }
        anyWritten = true;
      }
      // The first block posts an empty level.
      m_sink.postLevel(first ? 0.0 : m_Resample.level, first);
      first = false;
    } while (m_Resample.pending);
    if (failed) break;
    if (!paused) m_nBlocksWritten++;
    // Gives Stop a chance between blocks; the pause ends early once running is cleared.
    Pause(std::chrono::milliseconds(5));
    // Ticks are posted only for written blocks, so paused time is not counted.
    if (!paused) m_sink.postTick(ticks.add(blockMs));
  }

  if (deviceError) {
    // The link has failed: no stop request; both families' sessions are given up so that the
    // rescan that follows is not refused.
    d.DssState().session = 0;
    d.WavState().session = 0;
    m_sink.postDeviceRescan();
  } else {
    // On a normal end the recorder is asked to stop.
    stopRecorder(d, m_nKind);
  }
  // After the space check stopped the recording the pending audio still fits: a block at most.
  if (anyWritten && !writeFailed) {
    // A null block flushes the converter's remaining output, which is written with the final flag
    // set.
    if (m_env.resampling(nullptr, pcm.data(), &m_Resample) != 0 ||
        !m_Wav.ConvertAndWriteAdpcm(static_cast<std::size_t>(m_Resample.out_count) * 2, pcm.data(), true))
      writeFailed = true;
  }
  if (writeFailed) m_nFileError = m_Wav.lastError() ? m_Wav.lastError() : EIO;
  // The close writes the data size into the date chunk and moves the complete file into place.
  // Live audio has no other copy: after a failed write, or a close that failed, the file keeps
  // every whole block that reached the disk.
  m_bFileKept = (!writeFailed && m_Wav.CloseAdpcmWaveFile(true)) || m_Wav.keepWrittenBlocks();
  // The file error is filled in only when neither finishing nor keeping the blocks succeeded and
  // no earlier error was recorded.
  if (!m_bFileKept && !m_nFileError) m_nFileError = m_Wav.lastError() ? m_Wav.lastError() : EIO;
  // Disk exhaustion takes precedence even over a device error already recorded.
  if (diskFull || m_nFileError == ENOSPC) {
    m_nErrorSource = kErrorSourceDisk;
    m_nErrorCode = 1;
  } else if (m_nFileError != 0 && m_nErrorSource == kErrorSourceNone) {
    m_nErrorSource = kErrorSourceFile;
    m_nErrorCode = m_nFileError;
  }
  m_Wav.freeAdpcmBuffers();
  // Cleared here as well, so running() turns false on an end the worker reached by itself.
  m_bRunning = false;
  if (m_nErrorSource != kErrorSourceNone) m_sink.postError(m_nErrorSource, m_nErrorCode);
  m_sink.postLevel(0.0, true);
  // Set last, after the result fields are written, so that ended() reads true only once they are
  // final.
  m_bEnded = true;
}

} // namespace quenbar::player
