// The decoder and feeder of the wave player.
#include "player/core/wave_player.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/audio/ima_adpcm.h"
#include "platform/audio/wave_format.h"

namespace quenbar::player {

using namespace quenbar::audio;

// With `feeder` true the thread starts at once and runs until a stop is requested. It captures
// `this`, so the player must stay where it is; copying is deleted.
WavePlayer::WavePlayer(WaveOutputFactory factory, bool feeder) : factory_(std::move(factory)) {
  if (feeder) feeder_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

// Stops and joins the feeder before any member is destroyed, so `run` never touches a destroyed
// mutex or output.
WavePlayer::~WavePlayer() {
  if (feeder_.joinable()) {
    feeder_.request_stop();
    feeder_.join();
  }
}

// Every 10 ms this pumps under the lock. The end notice is copied out only on the pump where
// `ended_` turns true, and it is called after the lock is released, so it fires once per
// play-through and may call back into the player.
void WavePlayer::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    std::function<void()> notify;
    {
      std::lock_guard lock(mutex_);
      bool wasEnded = ended_;
      pumpLocked();
      if (ended_ && !wasEnded) notify = endNotify_;
    }
    if (notify) notify();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

namespace {

// PCM is read this many frames at a time.
constexpr std::uint32_t kPcmBlockFrames = 2048;

} // namespace

bool WavePlayer::open(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  file_ = RiffFile::openRead(path);
  // Every open first drops the old output and stops playing. Each failure goes through `fail`,
  // which also drops the file, so a failed open leaves `isOpen` false.
  output_.reset();
  playing_ = false;
  auto fail = [this] {
    file_ = RiffFile();
    return false;
  };
  if (!file_.valid()) return fail();
  RiffChunk form, fmt, data;
  if (!file_.descend(form, nullptr, ChunkSearch::kRiff, fourCc("WAVE"))) return fail();
  const std::uint64_t inForm = file_.tell();
  if (!file_.descend(fmt, &form, ChunkSearch::kChunk, fourCc("fmt ")) || fmt.size < 16) return fail();
  ImaAdpcmWaveFormat f{};
  // Reads no more than the chunk holds, so a 16-byte fmt leaves the ADPCM-only fields zero. That
  // is why ADPCM requires at least 20 bytes below.
  if (!file_.readAt(fmt.dataOffset, &f, std::min<std::size_t>(fmt.size, sizeof f))) return fail();
  // Returns to the start of the form's contents, so the data chunk is found even when it comes
  // before fmt.
  file_.seek(inForm);
  if (!file_.descend(data, &form, ChunkSearch::kChunk, fourCc("data"))) return fail();
  // A zero rate is refused here. For PCM, a zero byte rate is refused below, so `paceNum_` is
  // never 0 when `msAt` divides by it.
  if (f.samplesPerSec == 0) return fail();
  if (f.formatTag == kFormatTagImaAdpcm) {
    if (fmt.size < 20 || f.channels != 1 || f.blockAlign < 5 || imaSamplesPerBlock(f.blockAlign) == 0) return fail();
    encoding_ = Encoding::kImaAdpcm;
    blockAlign_ = f.blockAlign;
    samplesPerBlock_ = imaSamplesPerBlock(f.blockAlign);
    // ADPCM is paced by its sample rate: frames per second = samplesPerSec / 1.
    paceNum_ = f.samplesPerSec;
    paceDen_ = 1;
  } else if (f.formatTag == kFormatTagPcm) {
    if ((f.bitsPerSample != 8 && f.bitsPerSample != 16) || (f.channels != 1 && f.channels != 2) ||
        f.blockAlign != f.channels * f.bitsPerSample / 8 || f.avgBytesPerSec == 0)
      return fail();
    encoding_ = f.bitsPerSample == 8 ? Encoding::kPcm8 : Encoding::kPcm16;
    frameBytes_ = f.blockAlign;
    // PCM is read 2048 frames at a time; for example, 16-bit stereo has frameBytes_ 4 and
    // blockAlign_ 8192.
    blockAlign_ = kPcmBlockFrames * frameBytes_;
    samplesPerBlock_ = kPcmBlockFrames;
    // Pace = avgBytesPerSec / frameBytes_, for example 176400 / 4 = 44100 frames a second. This
    // agrees with `lengthMs_`, which is worked out from the same byte rate.
    paceNum_ = f.avgBytesPerSec;
    paceDen_ = frameBytes_;
  } else {
    return fail();
  }
  channels_ = f.channels;
  dataOffset_ = data.dataOffset;
  dataSize_ = data.size;
  // For example, 88200000 data bytes at 176400 a second give 500000 ms. An ADPCM header with a
  // zero byte rate gives length 0.
  lengthMs_ = f.avgBytesPerSec ? dataSize_ * 1000 / f.avgBytesPerSec : 0;
  blockBytes_.resize(blockAlign_);
  pending_.resize(std::size_t{samplesPerBlock_} * channels_);
  output_ = factory_(f.samplesPerSec, channels_);
  if (!output_) return fail();
  if (encoding_ != Encoding::kImaAdpcm) output_->setNominalPace(f.avgBytesPerSec, frameBytes_);
  return true;
}

std::uint64_t WavePlayer::frameAt(std::uint64_t ms) const {
  // A 128-bit product keeps ms × rate from overflowing; the result is truncated. For example, 1500
  // ms at 44100/1 gives frame 66150.
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(ms) * paceNum_ / (paceDen_ * 1000));
}

std::uint64_t WavePlayer::msAt(std::uint64_t frame) const {
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(frame) * paceDen_ * 1000 / paceNum_);
}

void WavePlayer::close() {
  std::lock_guard lock(mutex_);
  output_.reset();
  file_ = RiffFile();
  playing_ = false;
}

bool WavePlayer::isOpen() const {
  std::lock_guard lock(mutex_);
  return output_ != nullptr;
}

// Seeks by block: block = frame / samplesPerBlock_, then frame % samplesPerBlock_ frames are
// skipped inside it, times `channels_` because the samples are interleaved. For example, frame
// 5000 with 2048-frame stereo blocks gives block 2, skipping 904 frames (1808 samples). The min
// guards a short last block.
bool WavePlayer::playFrom(std::uint64_t ms) {
  std::lock_guard lock(mutex_);
  if (!output_) return false;
  ms = std::min(ms, lengthMs_);
  const std::uint64_t frame = frameAt(ms);
  // Resetting the output restarts its frame count at zero. `positionMs` adds `startFrame_` to that
  // count.
  output_->reset();
  output_->setPaused(false);
  startFrame_ = frame;
  nextBlock_ = frame / samplesPerBlock_;
  pending_.clear();
  pendingAt_ = 0;
  decodedAll_ = false;
  ended_ = false;
  if (decodeNextBlock()) pendingAt_ = std::min<std::size_t>(frame % samplesPerBlock_ * channels_, pending_.size());
  playing_ = true;
  paused_ = false;
  pumpLocked();
  return true;
}

bool WavePlayer::pause() {
  std::lock_guard lock(mutex_);
  if (!output_ || !playing_) return false;
  output_->setPaused(true);
  paused_ = true;
  return true;
}

bool WavePlayer::resume() {
  std::lock_guard lock(mutex_);
  if (!output_ || !playing_ || !paused_) return false;
  output_->setPaused(false);
  paused_ = false;
  return true;
}

// Turns false once the end was heard, even though `playing_` stays set.
bool WavePlayer::playing() const {
  std::lock_guard lock(mutex_);
  return output_ && playing_ && !paused_ && !ended_;
}

std::uint64_t WavePlayer::positionMs() {
  std::lock_guard lock(mutex_);
  if (!output_) return 0;
  // After the end, the position is the full length, not the sum of the counts.
  if (ended_) return lengthMs_;
  const std::uint64_t frame = startFrame_ + output_->framesPlayed();
  return std::min(msAt(frame), lengthMs_);
}

std::uint64_t WavePlayer::lengthMs() const {
  std::lock_guard lock(mutex_);
  return lengthMs_;
}

void WavePlayer::setEndNotify(std::function<void()> notify) {
  std::lock_guard lock(mutex_);
  endNotify_ = std::move(notify);
}

audio::WaveOutput* WavePlayer::output() {
  std::lock_guard lock(mutex_);
  return output_.get();
}

bool WavePlayer::decodeNextBlock() {
  pending_.clear();
  pendingAt_ = 0;
  // For PCM the last block is cut down to whole frames. For example, with 10002 data bytes and
  // 8192-byte blocks, block 1 reads 1810 → 1808 bytes (452 frames). Block 2 starts past the end,
  // keeps 8192 bytes, and fails the bounds test, which marks everything as decoded.
  const std::uint64_t at = nextBlock_ * blockAlign_;
  std::uint64_t bytes = blockAlign_;
  if (encoding_ != Encoding::kImaAdpcm && at < dataSize_)
    bytes = std::min<std::uint64_t>(bytes, (dataSize_ - at) / frameBytes_ * frameBytes_);
  // Only whole blocks of ADPCM and whole frames of PCM: a torn end is not played.
  if (bytes == 0 || at + bytes > dataSize_ || !file_.readAt(dataOffset_ + at, blockBytes_.data(), bytes)) {
    decodedAll_ = true;
    return false;
  }
  switch (encoding_) {
  case Encoding::kImaAdpcm:
    pending_.resize(samplesPerBlock_);
    // The block is first sized for a full block, then cut to the count the decoder returns.
    pending_.resize(decodeImaBlock(blockBytes_, pending_));
    break;
  case Encoding::kPcm8:
    // Unsigned 8-bit around 128, widened to the 16-bit scale.
    pending_.resize(bytes);
    // For example, byte 0x00 becomes −32768, 0x80 becomes 0 and 0xFF becomes 32512.
    for (std::size_t i = 0; i < bytes; ++i) pending_[i] = static_cast<std::int16_t>((blockBytes_[i] ^ 0x80) << 8);
    break;
  case Encoding::kPcm16:
    pending_.resize(bytes / 2);
    for (std::size_t i = 0; i < pending_.size(); ++i)
      pending_[i] = static_cast<std::int16_t>(blockBytes_[2 * i] | blockBytes_[2 * i + 1] << 8);
    break;
  }
  // Moves on only after a successful read, so a failed block is never skipped over.
  ++nextBlock_;
  return true;
}

// The entry point for owners without a feeder thread, such as the fuzz target's loop.
bool WavePlayer::pump() {
  std::lock_guard lock(mutex_);
  return pumpLocked();
}

bool WavePlayer::pumpLocked() {
  if (!output_ || !playing_ || paused_ || ended_) return false;
  // Decodes a new block only once the current one has been written in full. `write` returns
  // frames, which are scaled back to samples. The loop stops early as soon as the output takes
  // less than is offered.
  while (!decodedAll_) {
    if (pendingAt_ >= pending_.size() && !decodeNextBlock()) break;
    // The output counts frames; the pending samples are interleaved.
    const std::size_t taken = output_->write(std::span(pending_).subspan(pendingAt_));
    pendingAt_ += taken * channels_;
    if (pendingAt_ < pending_.size()) break; // the output is full for now
  }
  // Once everything is decoded, `finish` is called on every pump until the output reports nothing
  // queued. Only then is the end marked and false returned.
  if (decodedAll_) output_->finish();
  if (decodedAll_ && output_->framesQueued() == 0) {
    ended_ = true;
    return false;
  }
  return true;
}

} // namespace quenbar::player
