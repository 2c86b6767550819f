// The decoder and feeder of the wave player.
#include "player/core/wave_player.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/audio/ima_adpcm.h"
#include "platform/audio/wave_format.h"

namespace quenbar::player {

using namespace quenbar::audio;

WavePlayer::WavePlayer(WaveOutputFactory factory, bool feeder) : factory_(std::move(factory)) {
  if (feeder) feeder_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

WavePlayer::~WavePlayer() {
  if (feeder_.joinable()) {
    feeder_.request_stop();
    feeder_.join();
  }
}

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

bool WavePlayer::open(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  file_ = RiffFile::openRead(path);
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
  if (!file_.descend(fmt, &form, ChunkSearch::kChunk, fourCc("fmt ")) || fmt.size < 20) return fail();
  ImaAdpcmWaveFormat f{};
  if (!file_.readAt(fmt.dataOffset, &f, sizeof f)) return fail();
  file_.seek(inForm);
  if (!file_.descend(data, &form, ChunkSearch::kChunk, fourCc("data"))) return fail();
  if (f.formatTag != kFormatTagImaAdpcm || f.channels != 1 || f.samplesPerSec == 0 || f.blockAlign < 5 ||
      imaSamplesPerBlock(f.blockAlign) == 0)
    return fail();
  rate_ = f.samplesPerSec;
  blockAlign_ = f.blockAlign;
  samplesPerBlock_ = imaSamplesPerBlock(f.blockAlign);
  dataOffset_ = data.dataOffset;
  dataSize_ = data.size;
  lengthMs_ = f.avgBytesPerSec ? dataSize_ * 1000 / f.avgBytesPerSec : 0;
  blockBytes_.resize(blockAlign_);
  pending_.resize(samplesPerBlock_);
  output_ = factory_(rate_, 1);
  if (!output_) return fail();
  return true;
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

bool WavePlayer::playFrom(std::uint64_t ms) {
  std::lock_guard lock(mutex_);
  if (!output_) return false;
  ms = std::min(ms, lengthMs_);
  const std::uint64_t frame = ms * rate_ / 1000;
  output_->reset();
  output_->setPaused(false);
  startFrame_ = frame;
  nextBlock_ = frame / samplesPerBlock_;
  pending_.clear();
  pendingAt_ = 0;
  decodedAll_ = false;
  ended_ = false;
  if (decodeNextBlock()) pendingAt_ = std::min<std::size_t>(frame % samplesPerBlock_, pending_.size());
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

bool WavePlayer::playing() const {
  std::lock_guard lock(mutex_);
  return output_ && playing_ && !paused_ && !ended_;
}

std::uint64_t WavePlayer::positionMs() {
  std::lock_guard lock(mutex_);
  if (!output_) return 0;
  if (ended_) return lengthMs_;
  const std::uint64_t frame = startFrame_ + output_->framesPlayed();
  return std::min(frame * 1000 / rate_, lengthMs_);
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
  // Only whole blocks: a torn last block is not played.
  if ((nextBlock_ + 1) * blockAlign_ > dataSize_ ||
      !file_.readAt(dataOffset_ + nextBlock_ * blockAlign_, blockBytes_.data(), blockAlign_)) {
    decodedAll_ = true;
    return false;
  }
  pending_.resize(samplesPerBlock_);
  pending_.resize(decodeImaBlock(blockBytes_, pending_));
  ++nextBlock_;
  return true;
}

bool WavePlayer::pump() {
  std::lock_guard lock(mutex_);
  return pumpLocked();
}

bool WavePlayer::pumpLocked() {
  if (!output_ || !playing_ || paused_ || ended_) return false;
  while (!decodedAll_) {
    if (pendingAt_ >= pending_.size() && !decodeNextBlock()) break;
    const std::size_t taken = output_->write(std::span(pending_).subspan(pendingAt_));
    pendingAt_ += taken;
    if (pendingAt_ < pending_.size()) break; // the output is full for now
  }
  if (decodedAll_) output_->finish();
  if (decodedAll_ && output_->framesQueued() == 0) {
    ended_ = true;
    return false;
  }
  return true;
}

} // namespace quenbar::player
