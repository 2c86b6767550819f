// Reading the player's WAV files: the chunk search the document and the playback control use,
// the suite's date and index chunks, the same-recording test and the index chunk repair. Every
// reader takes any file: chunks are found by id and bounded by the file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>

#include "platform/audio/riff.h"
#include "player/core/adpcm_wave.h"
#include "proto/bkusb_records.h"

namespace quenbar::player {

// A WAV file opened for chunk lookups: valid() when it is a RIFF "WAVE" file.
class WaveChunkFile {
public:
  // noFollow (with readWrite): a symbolic link of that name is not opened.
  static WaveChunkFile Open(const std::filesystem::path& path, bool readWrite = false, bool noFollow = false);

  bool valid() const { return valid_; }
  // The first chunk of that id in the WAVE form, its size bounded by the form and the file.
  std::optional<quenbar::audio::RiffChunk> findChunk(std::uint32_t id);
  // Reads out.size() bytes at offset within the chunk; false when they lie beyond its size.
  bool readChunk(const quenbar::audio::RiffChunk& chunk, std::uint32_t offset, std::span<std::uint8_t> out);
  bool writeChunk(const quenbar::audio::RiffChunk& chunk, std::uint32_t offset, std::span<const std::uint8_t> in);
  quenbar::audio::RiffFile& file() { return file_; }
  const quenbar::audio::RiffChunk& form() const { return form_; }

private:
  quenbar::audio::RiffFile file_;
  quenbar::audio::RiffChunk form_;
  bool valid_ = false;
};

// The 12 bytes of the "cd  " chunk; nullopt without one of at least 12 bytes.
std::optional<std::array<std::uint8_t, 12>> readDateChunk(const std::filesystem::path& path);
// The ten marks of the "indx" chunk; nullopt when it is missing or damaged (under 40 bytes).
std::optional<IndexMarks> readIndexChunk(const std::filesystem::path& path);

// The IMA ADPCM codec as the writer and playback use it: the writer's encoder stream and the
// block decoder.
struct AdpcmCodec {
  // Encodes one block of 16-bit mono PCM at the rate into block; false when the codec refuses.
  std::function<bool(std::uint32_t rate, std::span<const std::int16_t> pcm, std::span<std::uint8_t> block)> encode;
  // Decodes one block; the samples written.
  std::function<std::size_t(std::span<const std::uint8_t> block, std::span<std::int16_t> pcm)> decode;
};
AdpcmCodec systemAdpcmCodec();

// True when the IMA ADPCM codec is at hand and works: a block of a tone, encoded in the standard
// quality's format and decoded again, comes back as that tone.
bool CheckAdpcmCodec(const AdpcmCodec& codec = systemAdpcmCodec());

// True when the file holds the recording of record: its date chunk (exactly 12 bytes) has the
// record's six date and time bytes and its quality (3 counts as 1) is the record's mode, and it has
// an index chunk of exactly 40 bytes.
bool MatchRecordingInfo(const std::filesystem::path& path, const VoiceFileInfo& record);

// Appends an empty "indx" chunk to a WAV file that has none and fixes the RIFF size. Only a
// regular file named by path itself is changed, never one a symbolic link points at; a file that
// has one (even a damaged one), or whose chunks do not end cleanly at the end of the file, is left
// as it is. True when the chunk was appended. The caller closes the file in the player first and
// refreshes its entry afterwards.
bool RepairIndexChunk(const std::filesystem::path& path);

} // namespace quenbar::player
