// Readers and fixers of the player's WAV files.
#include "player/core/adpcm_wave_reader.h"

#include <cmath>
#include <cstring>

#include "platform/audio/adpcm_stream.h"
#include "platform/audio/ima_adpcm.h"
#include "platform/base/little_endian.h"

namespace quenbar::player {

namespace audio = quenbar::audio;

namespace {

constexpr std::uint32_t kDate = audio::fourCc("cd  ");
constexpr std::uint32_t kIndx = audio::fourCc("indx");

} // namespace

WaveChunkFile WaveChunkFile::Open(const std::filesystem::path& path, bool readWrite, bool noFollow) {
  WaveChunkFile w;
  w.file_ = readWrite ? audio::RiffFile::openReadWrite(path, noFollow) : audio::RiffFile::openRead(path);
  if (!w.file_.valid()) return w;
  // The form must start the file.
  w.file_.seek(0);
  audio::RiffChunk form;
  if (!w.file_.descend(form, nullptr, audio::ChunkSearch::kNext) || form.id != audio::kRiffId || form.size < 4 ||
      form.formType != audio::fourCc("WAVE"))
    return w;
  w.form_ = form;
  w.valid_ = true;
  return w;
}

std::optional<audio::RiffChunk> WaveChunkFile::findChunk(std::uint32_t id) {
  if (!valid_) return std::nullopt;
  file_.seek(form_.dataOffset + 4);
  audio::RiffChunk ck;
  if (!file_.descend(ck, &form_, audio::ChunkSearch::kChunk, id)) return std::nullopt;
  return ck;
}

bool WaveChunkFile::readChunk(const audio::RiffChunk& chunk, std::uint32_t offset, std::span<std::uint8_t> out) {
  if (!valid_ || offset > chunk.size || out.size() > chunk.size - offset) return false;
  return file_.readAt(chunk.dataOffset + offset, out.data(), out.size());
}

bool WaveChunkFile::writeChunk(const audio::RiffChunk& chunk, std::uint32_t offset, std::span<const std::uint8_t> in) {
  if (!valid_ || offset > chunk.size || in.size() > chunk.size - offset) return false;
  return file_.writeAt(chunk.dataOffset + offset, in.data(), in.size());
}

std::optional<std::array<std::uint8_t, 12>> readDateChunk(const std::filesystem::path& path) {
  auto w = WaveChunkFile::Open(path);
  auto ck = w.findChunk(kDate);
  std::array<std::uint8_t, 12> date{};
  if (!ck || !w.readChunk(*ck, 0, date)) return std::nullopt;
  return date;
}

std::optional<IndexMarks> readIndexChunk(const std::filesystem::path& path) {
  auto w = WaveChunkFile::Open(path);
  auto ck = w.findChunk(kIndx);
  std::uint8_t bytes[40];
  if (!ck || !w.readChunk(*ck, 0, bytes)) return std::nullopt;
  IndexMarks marks{};
  for (std::size_t i = 0; i < kIndexMarkCount; ++i)
    marks[i] = static_cast<std::int32_t>(quenbar::base::readLe32(bytes + 4 * i));
  return marks;
}

AdpcmCodec systemAdpcmCodec() {
  AdpcmCodec c;
  c.encode = [](std::uint32_t rate, std::span<const std::int16_t> pcm, std::span<std::uint8_t> block) {
    auto stream = audio::ImaAdpcmEncodeStream::open(
        audio::pcmMono16(rate), audio::imaAdpcmMono(rate, static_cast<std::uint16_t>(block.size())));
    if (!stream) return false;
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(pcm.data()), pcm.size_bytes());
    const auto r = stream->convert(bytes, block, audio::kConvertBlockAlign);
    return r.ok && r.destinationUsed == block.size();
  };
  c.decode = [](std::span<const std::uint8_t> block, std::span<std::int16_t> pcm) {
    return audio::decodeImaBlock(block, pcm);
  };
  return c;
}

bool CheckAdpcmCodec(const AdpcmCodec& codec) {
  if (!audio::codecSupportsFormatTag(audio::kFormatTagImaAdpcm) || !codec.encode || !codec.decode) return false;
  // One block of the standard quality: 505 samples of a 1 kHz tone at 11025 Hz.
  constexpr std::uint32_t kRate = 11025;
  constexpr std::size_t kBlock = 256;
  constexpr std::size_t kSamples = audio::imaSamplesPerBlock(kBlock);
  std::array<std::int16_t, kSamples> tone{};
  for (std::size_t i = 0; i < kSamples; ++i)
    tone[i] = static_cast<std::int16_t>(8000.0 * std::sin(2.0 * 3.14159265358979 * 1000.0 * i / kRate));
  std::array<std::uint8_t, kBlock> block{};
  if (!codec.encode(kRate, tone, block)) return false;
  std::array<std::int16_t, kSamples> back{};
  if (codec.decode(block, back) != kSamples) return false;
  // The encoder starts at the smallest step and needs a few dozen samples to catch up with the
  // tone; from then on a working codec stays within a small part of the tone's swing.
  double error = 0, signal = 0;
  for (std::size_t i = 64; i < kSamples; ++i) {
    const double d = double(back[i]) - tone[i];
    error += d * d;
    signal += double(tone[i]) * tone[i];
  }
  return error < signal / 100; // better than 20 dB
}

bool MatchRecordingInfo(const std::filesystem::path& path, const VoiceFileInfo& record) {
  auto w = WaveChunkFile::Open(path);
  auto date = w.findChunk(kDate);
  if (!date || date->declaredSize != 12 || date->truncated()) return false;
  auto index = w.findChunk(kIndx);
  if (!index || index->declaredSize != 40 || index->truncated()) return false;
  std::uint8_t bytes[12];
  if (!w.readChunk(*date, 0, bytes)) return false;
  if (std::memcmp(bytes, &record, 6) != 0) return false;
  int quality = bytes[6] == kQualityLongPlayWav ? kQualityLongPlayDss : bytes[6];
  return quality == record.RecordingMode;
}

bool RepairIndexChunk(const std::filesystem::path& path) {
  // A link in the folder may point anywhere: the repair touches only the folder's own files.
  auto w = WaveChunkFile::Open(path, true, true);
  if (!w.valid()) return false;
  audio::RiffFile& f = w.file();
  // Walk every chunk to the end of the file, whatever the RIFF size says: an "indx" anywhere
  // means nothing is appended, so a file never gains a second one.
  const std::uint64_t fileSize = f.size();
  std::uint64_t pos = 12;
  bool padMissing = false;
  while (pos + 8 <= fileSize) {
    std::uint8_t header[8];
    if (!f.readAt(pos, header, sizeof header)) return false;
    if (quenbar::base::readLe32(header) == kIndx) return false;
    const std::uint32_t size = quenbar::base::readLe32(header + 4);
    const std::uint64_t next = pos + 8 + size + (size & 1);
    if (next > fileSize) {
      // Only a last odd chunk without its pad byte may end past the file; the pad is written.
      if (!(size & 1) || next != fileSize + 1) return false;
      padMissing = true;
    }
    pos = next;
  }
  if (!padMissing && pos != fileSize) return false; // trailing bytes that are no chunk

  std::uint8_t chunk[48] = {'i', 'n', 'd', 'x', 40, 0, 0, 0};
  std::uint64_t at = fileSize;
  const std::uint64_t riffSize = at + (padMissing ? 1 : 0) + sizeof chunk - 8;
  if (riffSize > 0xFFFFFFFFull) return false;
  std::uint8_t oldField[4];
  if (!f.readAt(4, oldField, sizeof oldField)) return false;
  // A repair that stops part way (a full disk, the file size limit) gives the file back as it was:
  // bytes left behind would start with an "indx" header, and the file could never be repaired.
  auto undo = [&] {
    f.truncate(fileSize);
    f.writeAt(4, oldField, sizeof oldField);
    f.flush();
    return false;
  };
  if (padMissing) {
    const std::uint8_t pad = 0;
    if (!f.writeAt(at++, &pad, 1)) return undo();
  }
  if (!f.writeAt(at, chunk, sizeof chunk)) return undo();
  std::uint8_t field[4];
  for (int i = 0; i < 4; ++i) field[i] = static_cast<std::uint8_t>(riffSize >> (8 * i));
  if (!f.writeAt(4, field, sizeof field) || !f.flush()) return undo();
  return f.close();
}

} // namespace quenbar::player
