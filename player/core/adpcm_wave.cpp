// The ADPCM WAV writer and its header fix-up.
#include "player/core/adpcm_wave.h"
#include "platform/base/little_endian.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>

namespace audio = quenbar::audio;

namespace {

constexpr AdpcmQuality kQualities[] = {
    {11025, 5588, 256, 505, 2822, 127.26},
    {8000, 4055, 256, 505, 5504, 234.61},
    {22050, 11100, 512, 1017, 3708, 84.31},
    {8000, 4055, 256, 505, 3712, 234.61},
};

static_assert(audio::imaAvgBytesPerSec(11025, 256) == 5588);
static_assert(audio::imaAvgBytesPerSec(8000, 256) == 4055);
static_assert(audio::imaAvgBytesPerSec(22050, 512) == 11100);

constexpr std::uint32_t kFmt = audio::fourCc("fmt ");
constexpr std::uint32_t kFact = audio::fourCc("fact");
constexpr std::uint32_t kDate = audio::fourCc("cd  ");
constexpr std::uint32_t kIndx = audio::fourCc("indx");
constexpr std::uint32_t kData = audio::fourCc("data");

bool writeChunk(audio::RiffFile& f, std::uint32_t id, const void* data, std::uint32_t size) {
  audio::RiffChunk ck;
  ck.id = id;
  ck.size = size;
  return f.createChunk(ck) && f.write(data, size) && f.ascend(ck);
}

} // namespace

const AdpcmQuality* AdpcmQualityFor(int quality) {
  return quality >= 0 && quality <= 3 ? &kQualities[quality] : nullptr;
}

int EffectiveQuality(const VoiceFileInfo* record, int quality, RecordFamily family) {
  if (!record) return quality;
  int mode = record->RecordingMode;
  return family == RecordFamily::Wav && mode == kQualityLongPlayDss ? kQualityLongPlayWav : mode;
}

IndexMarks ConvertIndexMarks(const VoiceFileInfo& record, int quality) {
  IndexMarks marks{};
  const AdpcmQuality* q = AdpcmQualityFor(quality);
  if (!q || record.indexCount < 1 || record.indexCount > kIndexMarkCount) return marks;
  for (std::size_t i = 0; i < record.indexCount; ++i) {
    double ms = std::trunc(static_cast<double>(record.indexPositions[i]) * q->indexScale);
    marks[i] = static_cast<std::int32_t>(std::min<double>(ms, std::numeric_limits<std::int32_t>::max()));
  }
  return marks;
}

std::uint32_t FactSampleCount(std::uint64_t dataSize, std::uint16_t blockAlign, std::uint16_t samplesPerBlock) {
  if (blockAlign == 0) return 0;
  std::uint64_t count = (dataSize / blockAlign + 1) * samplesPerBlock;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

AdpcmWaveWriter::~AdpcmWaveWriter() {
  // A writer dropped with its file open leaves a file the caller never finished: close it only.
  if (file_.valid()) file_.close();
}

bool AdpcmWaveWriter::Fail() {
  writeFailed_ = true;
  return false;
}

bool AdpcmWaveWriter::SetPcmSourceFormat(const VoiceFileInfo* record, int quality, RecordFamily family) {
  quality = EffectiveQuality(record, quality, family);
  const AdpcmQuality* q = AdpcmQualityFor(quality);
  pcmFormat_ = audio::pcmMono16(q ? q->samplesPerSec : 0);
  return true;
}

bool AdpcmWaveWriter::CreateAdpcmWaveFile(const std::filesystem::path& path, const VoiceFileInfo* record, int quality,
                                          RecordFamily family) {
  if (file_.valid()) return false;
  quality = EffectiveQuality(record, quality, family);
  const AdpcmQuality* q = AdpcmQualityFor(quality);
  if (!q) return false; // an unknown quality would give a file no player can read
  quality_ = quality;
  adpcmFormat_ = audio::imaAdpcmMono(q->samplesPerSec, q->blockAlign);
  sourceBufferSize_ = q->sourceBufferSize;
  m_nRecBytesPerSec = q->avgBytesPerSec;
  writeFailed_ = false;
  created_ = false;
  path_ = path;

  file_ = audio::RiffFile::createExclusive(path);
  if (!file_.valid()) return false;
  // The identity of the file we opened, not of whatever the name points at a moment later.
  created_ = file_.identity(createdDev_, createdIno_);

  riffChunk_ = {};
  riffChunk_.formType = audio::fourCc("WAVE");
  if (!file_.createChunk(riffChunk_, audio::ChunkSearch::kRiff)) return Fail();
  if (!writeChunk(file_, kFmt, &adpcmFormat_, sizeof adpcmFormat_)) return Fail();
  const std::uint8_t placeholder[4] = {};
  if (!writeChunk(file_, kFact, placeholder, sizeof placeholder)) return Fail();

  std::uint8_t date[12] = {};
  if (record) {
    std::memcpy(date, record, 6);
    quenbar::base::writeLe32(date + 8, record->closingValue);
  } else {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    date[0] = static_cast<std::uint8_t>(local.tm_year + 1900 - 2000);
    date[1] = static_cast<std::uint8_t>(local.tm_mon + 1);
    date[2] = static_cast<std::uint8_t>(local.tm_mday);
    date[3] = static_cast<std::uint8_t>(local.tm_hour);
    date[4] = static_cast<std::uint8_t>(local.tm_min);
    date[5] = static_cast<std::uint8_t>(std::min(local.tm_sec, 59));
  }
  date[6] = static_cast<std::uint8_t>(quality);
  if (!writeChunk(file_, kDate, date, sizeof date)) return Fail();

  std::uint8_t index[40] = {};
  if (record) {
    IndexMarks marks = ConvertIndexMarks(*record, quality);
    for (std::size_t i = 0; i < kIndexMarkCount; ++i)
      quenbar::base::writeLe32(index + 4 * i, static_cast<std::uint32_t>(marks[i]));
  }
  if (!writeChunk(file_, kIndx, index, sizeof index)) return Fail();

  dataChunk_ = {};
  dataChunk_.id = kData;
  if (!file_.createChunk(dataChunk_)) return Fail();
  return true;
}

bool AdpcmWaveWriter::OpenAdpcmStream() {
  stream_ = audio::ImaAdpcmEncodeStream::open(pcmFormat_, adpcmFormat_);
  return stream_.has_value();
}

bool AdpcmWaveWriter::PrepareAdpcmBuffers(std::span<std::uint8_t>* destination) {
  if (!stream_ || sourceBufferSize_ == 0) return false;
  // Room for the largest call behind less than a block of pending PCM, so one pass takes it all.
  source_.assign(sourceBufferSize_ + stream_->sourceBlockBytes(), 0);
  destination_.assign(stream_->destinationSizeFor(source_.size()), 0);
  pending_ = 0;
  if (destination) *destination = destination_;
  return true;
}

bool AdpcmWaveWriter::ConvertAndWriteAdpcm(std::size_t byteCount, const void* pcm, bool isLast) {
  if (!file_.valid() || !stream_ || source_.empty() || writeFailed_) return false;
  if (byteCount > 0 && !pcm) return false;
  const auto* in = static_cast<const std::uint8_t*>(pcm);
  std::size_t left = byteCount;
  for (;;) {
    std::size_t take = std::min(left, source_.size() - pending_);
    if (take > 0) std::memcpy(source_.data() + pending_, in, take);
    in += take;
    left -= take;
    pending_ += take;

    const bool final = isLast && left == 0;
    if (!final && (pending_ < stream_->sourceBlockBytes())) {
      if (left == 0) return true;
      continue;
    }
    if (final && pending_ == 0) return true;
    auto r = stream_->convert(std::span(source_.data(), pending_), destination_,
                              final ? audio::kConvertEnd : audio::kConvertBlockAlign);
    if (!r.ok) return Fail();
    if (r.destinationUsed > 0 && !file_.write(destination_.data(), r.destinationUsed)) return Fail();
    std::memmove(source_.data(), source_.data() + r.sourceUsed, pending_ - r.sourceUsed);
    pending_ -= r.sourceUsed;
    if (final) return true;
  }
}

bool AdpcmWaveWriter::CloseAdpcmWaveFile() {
  bool ok = !writeFailed_;
  if (file_.valid()) {
    ok = file_.ascend(dataChunk_) && ok;
    ok = ok && file_.ascend(riffChunk_);
    ok = ok && file_.flush();
    ok = file_.close() && ok;
    if (!ok) writeFailed_ = true;
  }
  stream_.reset();
  return ok;
}

void AdpcmWaveWriter::FreeAdpcmBuffers() {
  std::vector<std::uint8_t>().swap(source_);
  std::vector<std::uint8_t>().swap(destination_);
  pending_ = 0;
}

bool AdpcmWaveWriter::DiscardFile() {
  if (file_.valid()) file_.close();
  if (!created_) return false;
  created_ = false;
  struct stat st {};
  if (::lstat(path_.c_str(), &st) != 0 || st.st_dev != createdDev_ || st.st_ino != createdIno_) return false;
  return ::unlink(path_.c_str()) == 0;
}

bool FixAdpcmWaveHeader(const std::filesystem::path& path, bool writeDataSize) {
  auto f = audio::RiffFile::openReadWrite(path);
  if (!f.valid()) return false;
  std::uint8_t h[kWaveHeaderSize];
  if (!f.readAt(0, h, sizeof h)) return false;
  auto chunkIs = [&](std::uint32_t at, std::uint32_t id, std::uint32_t size) {
    return quenbar::base::readLe32(h + at) == id && quenbar::base::readLe32(h + at + 4) == size;
  };
  if (!chunkIs(kWaveFmtOffset, kFmt, 20) || !chunkIs(kWaveFactOffset, kFact, 4) ||
      !chunkIs(kWaveDateOffset, kDate, 12) || !chunkIs(kWaveIndexOffset, kIndx, 40) ||
      quenbar::base::readLe32(h + kWaveDataOffset) != kData)
    return false;
  audio::ImaAdpcmWaveFormat fmt;
  std::memcpy(&fmt, h + 20, sizeof fmt);
  const std::uint64_t dataSize =
      std::min<std::uint64_t>(quenbar::base::readLe32(h + kWaveDataOffset + 4), f.size() - kWaveHeaderSize);
  bool ok = true;
  std::uint8_t field[4];
  if (dataSize != 0 && fmt.blockAlign != 0) {
    quenbar::base::writeLe32(field, FactSampleCount(dataSize, fmt.blockAlign, fmt.samplesPerBlock));
    ok = f.writeAt(kWaveFactCountOffset, field, sizeof field);
  }
  if (ok && writeDataSize) {
    quenbar::base::writeLe32(field, static_cast<std::uint32_t>(dataSize));
    ok = f.writeAt(kWaveDateExtraOffset, field, sizeof field);
  }
  ok = ok && f.flush();
  return f.close() && ok;
}
