// The player's IMA ADPCM WAV files: their fixed layout, the recording qualities, and the writer
// that turns 16-bit PCM into such a file. One writer object serves one file being written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/audio/adpcm_stream.h"
#include "platform/audio/riff.h"
#include "platform/audio/wave_format.h"
#include "proto/bkusb_records.h"

namespace quenbar::player {

// Which recorder family a file record came from (the values of the player's recorder kinds).
enum class RecordFamily : int { Dss = 16, Wav = 17 };

// What a file being written is: a transfer's copy (the recorder keeps the original, so a left-over
// goes) or a direct recording (the only copy of live audio, so a left-over is recovered).
enum class WaveTempKind { Transfer, Recording };

// One recording quality code and the formats it selects.
struct AdpcmQuality {
  std::uint32_t samplesPerSec;
  std::uint32_t avgBytesPerSec;
  std::uint16_t blockAlign;
  std::uint16_t samplesPerBlock;
  std::uint32_t sourceBufferSize; // the most PCM bytes one call hands to the writer
  double indexScale;              // recorder index units to milliseconds
};

constexpr int kQualityStandard = 0;
constexpr int kQualityLongPlayDss = 1;
constexpr int kQualityHigh = 2;
constexpr int kQualityLongPlayWav = 3;

// nullptr for a code above 3.
const AdpcmQuality* adpcmQualityFor(int quality);

// Offsets of the fixed layout that every file the player writes has.
constexpr std::uint32_t kWaveFmtOffset = 12;
constexpr std::uint32_t kWaveFactOffset = 40;
constexpr std::uint32_t kWaveFactCountOffset = 48;
constexpr std::uint32_t kWaveDateOffset = 52;
constexpr std::uint32_t kWaveDateExtraOffset = 68;
constexpr std::uint32_t kWaveIndexOffset = 72;
constexpr std::uint32_t kWaveDataOffset = 120;
constexpr std::uint32_t kWaveHeaderSize = 128;
constexpr std::size_t kIndexMarkCount = 10;

using IndexMarks = std::array<std::int32_t, kIndexMarkCount>;

// The quality a file is written with: a record's mode byte replaces the argument, and a WAV-family
// record's long-play mode 1 is that family's long play, 3.
int effectiveQuality(const VoiceFileInfo* record, int quality, RecordFamily family);

// The record's index positions in milliseconds (truncated toward zero, held in 0..INT32_MAX);
// ten zeros unless the record's index count is 1 to 10 and the quality is known.
IndexMarks convertIndexMarks(const VoiceFileInfo& record, int quality);

// The "fact" sample count the player stores: one block more than the whole blocks of the data.
std::uint32_t factSampleCount(std::uint64_t dataSize, std::uint16_t blockAlign, std::uint16_t samplesPerBlock);

class AdpcmWaveWriter {
public:
  AdpcmWaveWriter() = default;
  AdpcmWaveWriter(const AdpcmWaveWriter&) = delete;
  AdpcmWaveWriter& operator=(const AdpcmWaveWriter&) = delete;
  ~AdpcmWaveWriter();

  // Before CreateAdpcmWaveFile: what the file is (a transfer's copy unless told otherwise).
  void setTempKind(WaveTempKind kind) { kind_ = kind; }
  // Whether moving the complete file into place syncs its folder too (the default). A caller that
  // places many files in a row syncs their folders itself, once, before anything relies on them.
  void setSyncFolderOnPlace(bool sync) { syncFolderOnPlace_ = sync; }

  // The steps, in this order. Each returns false on failure; the caller then closes and discards.
  bool SetPcmSourceFormat(const VoiceFileInfo* record, int quality, RecordFamily family);
  // Writes everything up to the open "data" chunk into a temporary file beside path; the file
  // appears under path only once it is complete (CloseAdpcmWaveFile). Fails when path is taken.
  // Without a record the date chunk takes the current local time.
  bool CreateAdpcmWaveFile(const std::filesystem::path& path, const VoiceFileInfo* record, int quality,
                           RecordFamily family);
  bool OpenAdpcmStream();
  // Allocates the source and destination buffers once for the file; destination, when given,
  // receives the codec output buffer (owned by the writer).
  bool PrepareAdpcmBuffers(std::span<std::uint8_t>* destination = nullptr);
  // Appends PCM; isLast converts what is pending, the final block padded. A failed conversion or
  // write fails this call and every later one for the file.
  bool ConvertAndWriteAdpcm(std::size_t byteCount, const void* pcm, bool isLast);
  // Fixes the chunk sizes and the header (as FixAdpcmWaveHeader, with writeDataSize), flushes and
  // closes the file, closes the stream, and moves the file into place without replacing anything:
  // under Path(), or the next free "name_N.ext" when that was taken meanwhile (Path() then names
  // it). False when the file could not be completed, or when any write of the file failed before;
  // the temporary file then stays for discardFile.
  bool CloseAdpcmWaveFile(bool writeDataSize = false);
  void freeAdpcmBuffers();
  // After a failed write or close: completes the file with the whole blocks that reached the disk
  // (chunk sizes, sample count and the date chunk's data size set from them) and moves it into
  // place as CloseAdpcmWaveFile does. False when no header was written (nothing to keep).
  bool keepWrittenBlocks();

  // Deletes the unfinished file this writer created (closing it first), and only when it is still
  // the same file.
  bool discardFile();

  bool isFileOpen() const { return file_.valid(); }
  // The system's error number of the file's last failed step (0 when none), so a caller can tell a
  // full disk from other failures.
  int lastError() const { return error_ ? error_ : file_.lastError(); }
  int quality() const { return quality_; }
  std::uint32_t recBytesPerSec() const { return m_nRecBytesPerSec; }
  std::uint32_t sourceBufferSize() const { return sourceBufferSize_; }
  const std::filesystem::path& Path() const { return path_; }
  // Where the file is written until it is complete.
  const std::filesystem::path& tempPath() const { return tempPath_; }

private:
  bool fail();
  bool publish();
  void releaseTemp();

  WaveTempKind kind_ = WaveTempKind::Transfer;
  bool syncFolderOnPlace_ = true;
  int quality_ = -1;
  std::uint32_t sourceBufferSize_ = 0;
  std::uint32_t m_nRecBytesPerSec = 0;
  quenbar::audio::PcmWaveFormat pcmFormat_{};
  quenbar::audio::ImaAdpcmWaveFormat adpcmFormat_{};
  std::optional<quenbar::audio::ImaAdpcmEncodeStream> stream_;
  std::vector<std::uint8_t> source_;
  std::size_t pending_ = 0;
  std::vector<std::uint8_t> destination_;

  quenbar::audio::RiffFile file_;
  quenbar::audio::RiffChunk riffChunk_;
  quenbar::audio::RiffChunk dataChunk_;
  std::filesystem::path path_;
  std::filesystem::path tempPath_;
  int lockFd_ = -1; // holds the temporary file's lock from its creation until it is moved or deleted
  int error_ = 0;
  bool created_ = false;
  std::uint64_t createdDev_ = 0;
  std::uint64_t createdIno_ = 0;
  bool writeFailed_ = false;
};

// Writes the "fact" sample count and, with writeDataSize, the data size into the date chunk's
// extra value. Only for files of the fixed layout; anything else is left unchanged.
bool FixAdpcmWaveHeader(const std::filesystem::path& path, bool writeDataSize);

// Whether a file name is one of the writer's temporary files (of either kind), and of which.
bool isWaveTempName(std::string_view name);
bool isRecordingTempName(std::string_view name);
// Removes the temporary files of transfers a writer left in folder when its process ended
// mid-file; a file that a live writer still holds, and every recording's, is left alone.
void removeLeftoverWaveFiles(const std::filesystem::path& folder);
// Recovers the temporary files of direct recordings left in folder when their process ended
// mid-file: each is completed with the whole blocks on disk and moved into place under its own
// name, or the next free "name_N.wav". One without a whole header holds no audio and is removed.
// A file a live writer holds is left alone; one with other names (hard links) is never written:
// its blocks are recovered from a copy. keepFree is a name no recovered file takes (the one a new
// recording is about to use). Returns the files made.
std::vector<std::filesystem::path> recoverLeftoverRecordings(const std::filesystem::path& folder,
                                                             const std::filesystem::path& keepFree = {});

} // namespace quenbar::player
