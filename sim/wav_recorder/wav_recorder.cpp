// The simulated WAV-family recorder: command parser, status cadence, replies, file units and the
// recording stream, with the injected faults applied as transfers arrive.
#include "sim/wav_recorder/wav_recorder.h"

#include <algorithm>
#include <cstring>

#include "platform/base/little_endian.h"
#include "proto/ecc.h"
#include "proto/recorder_status.h"
#include "proto/recording_pace.h"
#include "proto/tmx_commands.h"

namespace quenbar::sim {
namespace {

namespace command = tmxusb::command;

using proto::kStatusNotYetValid;
using proto::kStatusValid;
constexpr std::uint8_t kResultOk = proto::kDeviceResultOk;
constexpr std::uint8_t kResultNoFile = proto::kDeviceResultNoFile;
constexpr std::uint8_t kResultDeviceError = proto::kDeviceResultError259;
// Unread recording data is capped at 64 blocks. Beyond that, the stream thread drops new blocks
// rather than letting data_ grow.
constexpr std::size_t kMaxStreamBacklog = 64 * kBlockSize;

} // namespace

// Fills the fields of the record that tests need: fixed date bytes, the number modulo 60 in byte
// 4, the mode in byte 8, and the number little-endian in bytes 10–11, which VoiceFile::number()
// reads back. For example, number 300 gives bytes 0x2C, 0x01 and 0 in byte 4.
VoiceFile makeVoiceFile(std::uint16_t number, std::vector<std::uint8_t> data, std::uint8_t mode) {
  VoiceFile f;
  f.info[0] = 6; // 2006-03-05 14:07:09 plus the number's minutes
  f.info[1] = 3;
  f.info[2] = 5;
  f.info[3] = 14;
  f.info[4] = static_cast<std::uint8_t>(number % 60);
  f.info[5] = 9;
  f.info[6] = 3;
  f.info[7] = 5;
  f.info[8] = mode;
  f.info[10] = static_cast<std::uint8_t>(number & 0xFF);
  f.info[11] = static_cast<std::uint8_t>(number >> 8);
  f.data = std::move(data);
  return f;
}

// The stream replays the first file, in ascending folder order, that holds at least one full
// block. Otherwise it replays one block of zeros, which keeps streamSource_ nonempty for the
// modulo in makeBlock.
WavRecorder::WavRecorder(RecorderContent content) : content_(std::move(content)) {
  streamSource_.assign(kBlockSize, 0);
  for (auto& [folder, files] : content_.folders)
    if (!files.empty() && files.front().data.size() >= kBlockSize) {
      streamSource_ = files.front().data;
      break;
    }
}

WavRecorder::~WavRecorder() {
  stopStream();
}

usb::DeviceDescriptor WavRecorder::descriptor() const {
  usb::DeviceDescriptor d;
  d.vendorId = 0xFFFF; // simulated: no real ids
  d.productId = 0x0001;
  d.manufacturer = "Quenbar";
  d.product = "Simulated WAV recorder";
  d.serialNumber = content_.idText;
  return d;
}

usb::Configuration WavRecorder::configuration() const {
  usb::Configuration c;
  // Entry order matches the pipe indices used throughout: 0 is the bulk IN data pipe, 1 the bulk
  // OUT command pipe, and 2 the interrupt IN status pipe, whose 8-byte packets hold one status.
  c.pipes = {{0x81, usb::EndpointType::Bulk, 64, 0},
             {0x02, usb::EndpointType::Bulk, 64, 0},
             {0x83, usb::EndpointType::Interrupt, 8, 10}};
  return c;
}

void WavRecorder::setFaults(const Faults& faults) {
  std::lock_guard lock(mutex_);
  faults_ = faults;
}
void WavRecorder::setBlockInterval(std::chrono::milliseconds interval) {
  std::lock_guard lock(mutex_);
  blockInterval_ = interval;
}

void WavRecorder::setClock(Clock clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}
void WavRecorder::setStateWord(std::uint16_t word) {
  std::lock_guard lock(mutex_);
  state_ = word;
}
void WavRecorder::setUnplugRequest(std::function<void()> request) {
  std::lock_guard lock(mutex_);
  unplugRequest_ = std::move(request);
}
void WavRecorder::setFaultObserver(std::function<void(const std::string&)> observer) {
  std::lock_guard lock(mutex_);
  faultObserver_ = std::move(observer);
}
std::uint32_t WavRecorder::pipeResets(std::size_t pipe) const {
  std::lock_guard lock(mutex_);
  // Pipes outside 0..2 read as 0 resets instead of indexing past the array.
  return pipe < 3 ? pipeResets_[pipe] : 0;
}
RecorderContent WavRecorder::content() const {
  std::lock_guard lock(mutex_);
  return content_;
}
std::vector<std::uint8_t> WavRecorder::uploaded() const {
  std::lock_guard lock(mutex_);
  return upload_;
}

// Faults are checked in a fixed order (stall, then silence, then zero-length), and each consumes
// one count for its pipe, so a transfer takes at most one fault. Command OUT blocks are acted on
// at once. IN transfers queue in waiting_ until serveLocked has a status or data for them.
void WavRecorder::transferSubmitted(usb::DeviceTransferPtr t) {
  std::unique_lock lock(mutex_);
  auto pipe = t->pipe();
  // Transfers on pipes above 2 are dropped here and never completed.
  if (pipe > 2) return;
  // While an unplug is pending, no fault or command runs; the transfer simply waits for
  // unplugged() to clear it.
  if (going_) {
    waiting_[pipe].push_back(std::move(t)); // ended by the unplug
    return;
  }
  if (faults_.stall[pipe] > 0) {
    --faults_.stall[pipe];
    if (faultObserver_) faultObserver_("stall " + std::to_string(pipe));
    t->stall();
    return;
  }
  if (faults_.silence[pipe] > 0) {
    --faults_.silence[pipe]; // never answered: the host's time-out ends it
    if (faultObserver_) faultObserver_("silence " + std::to_string(pipe));
    return;
  }
  if (t->isIn() && faults_.zeroLength[pipe] > 0) {
    --faults_.zeroLength[pipe];
    if (faultObserver_) faultObserver_("zero-length " + std::to_string(pipe));
    t->completeIn({});
    return;
  }
  if (pipe == kCommandPipe) {
    std::vector<std::uint8_t> block(t->outData().begin(), t->outData().end());
    // The OUT transfer completes with its full length before the block is parsed, so even a
    // command answered with an error reads as sent.
    t->completeOut(t->length());
    // During an upload, each command-pipe block is payload rather than a command, and only the
    // first uploadLeft_ bytes are kept. With 100 bytes left, a 64-byte block is kept whole,
    // leaving 36.
    if (uploadLeft_ > 0) {
      auto n = std::min<std::uint32_t>(uploadLeft_, static_cast<std::uint32_t>(block.size()));
      upload_.insert(upload_.end(), block.begin(), block.begin() + n);
      uploadLeft_ -= n;
      if (uploadLeft_ == 0) {
        // A finished upload becomes a new file only in folders 1–4. The chip table upload uses
        // folder 0 and stays in upload_ only.
        if (targetFolder_ >= 1 && targetFolder_ <= 4) {
          std::uint16_t next = 1;
          // The new number is one past the highest in the folder and at least 1. Numbers 3 and 7
          // give 8; an empty folder gives 1.
          for (auto& f : content_.folders[targetFolder_]) next = std::max<std::uint16_t>(next, f.number() + 1);
          content_.folders[targetFolder_].push_back(makeVoiceFile(next, upload_));
        }
        pushStatus(kResultOk);
      }
    } else if (!block.empty()) {
      // Empty blocks are ignored, since command reads b[0].
      command(block);
    }
  } else {
    waiting_[pipe].push_back(std::move(t));
  }
  // Serving after every submission lets a status or data produced by this command reach an IN
  // transfer that was already waiting.
  serveLocked();
}

// Matches by transfer id, so a withdrawn IN transfer is never completed later by serveLocked.
void WavRecorder::transferWithdrawn(const usb::DeviceTransfer& t, usb::TransferStatus) {
  std::lock_guard lock(mutex_);
  if (t.pipe() > 2) return;
  auto& w = waiting_[t.pipe()];
  w.erase(std::remove_if(w.begin(), w.end(), [&](auto& x) { return x->id() == t.id(); }), w.end());
}

void WavRecorder::pipeReset(std::size_t pipe) {
  std::lock_guard lock(mutex_);
  if (pipe < 3) ++pipeResets_[pipe];
}

// stopStream runs before the lock is taken because it locks on its own and joins the stream
// thread, which needs the mutex to finish.
void WavRecorder::unplugged() {
  stopStream();
  std::lock_guard lock(mutex_);
  for (auto& w : waiting_) w.clear();
  going_ = false; // off the bus: plugged in again, it answers again
}

usb::ControlAnswer WavRecorder::controlRequest(const usb::ControlSetup& setup, std::span<const std::uint8_t>,
                                               std::uint32_t) {
  // Only vendor requests are answered; every other request kind stalls.
  if ((setup.requestType & usb::kRequestTypeKindBits) != usb::kRequestTypeKindVendor)
    return {usb::TransferStatus::Stall, {}};
  // Stop (the stream, a file read or playback) and bus reset (back to the idle protocol state):
  // what the host left unread of the stopped operation goes with it; the stop's own status
  // follows, as the host polls it after every stop.
  if (setup.request == tmxusb::kVendorStop || setup.request == tmxusb::kVendorBusReset) {
    stopStream();
    std::lock_guard lock(mutex_);
    data_.clear();
    statuses_.clear();
    statusAfterData_ = false;
    uploadLeft_ = 0;
    // Only a bus reset forgets the per-folder cursors of the file-info walk; a plain stop keeps
    // them.
    if (setup.request == tmxusb::kVendorBusReset) cursor_.clear();
    pushStatus(kResultOk);
    serveLocked();
    return {};
  }
  return {usb::TransferStatus::Stall, {}};
}

// Returns a pointer into a folder's vector, so it is only usable until that vector changes by an
// upload or a delete.
VoiceFile* WavRecorder::findLocked(int folder, std::uint16_t number) {
  auto it = content_.folders.find(folder);
  if (it == content_.folders.end()) return nullptr;
  for (auto& f : it->second)
    if (f.number() == number) return &f;
  return nullptr;
}

// The caller holds mutex_. When invalidStatus is pending, two statuses are queued: first a
// not-yet-valid one with zero result and state bytes, then the real one. Bytes 2–3 carry state_
// little-endian.
void WavRecorder::pushStatus(std::uint8_t result) {
  std::array<std::uint8_t, 8> s{};
  s[0] = kStatusValid;
  if (faults_.invalidStatus > 0) {
    --faults_.invalidStatus;
    s[0] = kStatusNotYetValid;
    statuses_.push_back(s); // a not-yet-valid one first; the valid one follows
    s[0] = kStatusValid;
  }
  s[1] = result;
  s[2] = static_cast<std::uint8_t>(state_ & 0xFF);
  s[3] = static_cast<std::uint8_t>(state_ >> 8);
  statuses_.push_back(s);
}

void WavRecorder::pushReply(std::span<const std::uint8_t> reply) {
  // Replies are zero-padded to a multiple of 64 bytes, and at least 64. A 2-byte count takes 64
  // bytes; a 363-byte record takes (363+63)/64*64 = 384. statusAfterData_ queues a second status
  // once the host drains the reply.
  std::size_t padded = std::max<std::size_t>(64, (reply.size() + 63) / 64 * 64);
  data_.insert(data_.end(), reply.begin(), reply.end());
  data_.insert(data_.end(), padded - reply.size(), 0);
  statusAfterData_ = true;
}

void WavRecorder::queueUnits(const VoiceFile& file) {
  // An empty file still yields one unit, so a read always returns something. With 512-byte blocks,
  // 0 bytes gives n = 1 and 1000 bytes gives 2.
  std::size_t n = std::max<std::size_t>(1, (file.data.size() + kBlockSize - 1) / kBlockSize);
  for (std::size_t i = 0; i < n; ++i) {
    std::array<std::uint8_t, kUnitSize> u{};
    std::fill(u.begin() + proto::kUnitData + kBlockSize, u.end(), 0xFF); // erased spare area
    // The last-flag byte is 0 on the final unit and 1 otherwise. earlyLastUnit marks an earlier
    // unit as last, and the loop stops after it, so no later units are sent.
    bool last = i + 1 == n || static_cast<int>(i) == faults_.earlyLastUnit;
    u[proto::kUnitLastFlag] = last ? 0 : 1;
    u[proto::kUnitEccFlag] = faults_.eccFlag ? 1 : 0;
    auto from = i * kBlockSize;
    // The final unit copies only the bytes left; with 512-byte blocks, 1000 bytes puts 488 in unit
    // 1. The rest of its data area stays zero.
    auto count = std::min(kBlockSize, file.data.size() - std::min(from, file.data.size()));
    std::memcpy(u.data() + proto::kUnitData, file.data.data() + from, count);
    // Each half of the data block gets its own ECC. Flips are applied after the ECC is computed,
    // so a flipped bit disagrees with the stored ECC. The bit number is masked to 0–7.
    proto::CalculateECC(u.data() + proto::kUnitData, u.data() + proto::kUnitEccFirstHalf);
    proto::CalculateECC(u.data() + proto::kUnitData + 256, u.data() + proto::kUnitEccSecondHalf);
    for (auto& f : faults_.flips)
      if (f.unit == i && f.byte < kUnitSize) u[f.byte] ^= static_cast<std::uint8_t>(1u << (f.bit & 7));
    data_.insert(data_.end(), u.begin(), u.end());
    if (last) break;
  }
  // Flips and early-last apply to one read only, and are cleared even if their unit was never
  // reached. unitsSent_ restarts so the unplug fault counts only this read's bytes.
  faults_.flips.clear();
  faults_.earlyLastUnit = -1;
  unitsSent_ = 0;
  statusAfterData_ = true;
}

void WavRecorder::command(std::span<const std::uint8_t> b) {
  // A new command drops what the host left unread of the previous answer.
  data_.clear();
  statusAfterData_ = false;
  std::uint8_t cmd = b[0];
  // A forced result replaces the whole command: nothing else is done, and the fault fires only
  // once.
  if (faults_.result >= 0) {
    pushStatus(static_cast<std::uint8_t>(faults_.result));
    faults_.result = -1;
    return;
  }
  // Byte 1 is the folder, valid only as 1–4. folders[folder] below may create an empty entry for a
  // folder that has no files.
  int folder = b.size() > 1 ? b[1] : 0;
  bool folderOk = folder >= 1 && folder <= 4;
  switch (cmd) {
  case command::kConnect:     // connect
  case command::kSetLinkData: // link data
    pushStatus(kResultOk);
    return;
  case command::kGetDeviceInfo: { // device information
    std::uint8_t info[8] = {};
    std::memcpy(info, content_.idText.data(), std::min<std::size_t>(8, content_.idText.size()));
    pushStatus(kResultOk);
    pushReply(info);
    return;
  }
  case command::kGetFileNum: { // file count
    if (!folderOk) return pushStatus(kResultDeviceError);
    // The count is capped at 0xFFFF so it fits the 2-byte little-endian reply.
    auto n = static_cast<std::uint16_t>(std::min<std::size_t>(0xFFFF, content_.folders[folder].size()));
    std::uint8_t r[2] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)};
    pushStatus(kResultOk);
    pushReply(r);
    return;
  }
  case command::kVoiceFileInfoFirst:  // first voice file
  case command::kVoiceFileInfoNext: { // next voice file
    if (!folderOk) return pushStatus(kResultDeviceError);
    // Each folder keeps its own cursor. First restarts it at 0 and Next moves on; past the end,
    // the answer is no-file with no reply.
    auto& cur = cursor_[folder];
    if (cmd == command::kVoiceFileInfoFirst) cur = 0;
    auto& files = content_.folders[folder];
    if (cur >= files.size()) return pushStatus(kResultNoFile);
    pushStatus(kResultOk);
    pushReply(files[cur++].info);
    return;
  }
  case command::kPicFileInfoFirst:
  case command::kPicFileInfoNext: // pictures: this recorder holds none
    return pushStatus(kResultNoFile);
  case command::kSetTargetFile: { // target file
    if (!folderOk || b.size() < 4) return pushStatus(kResultDeviceError);
    targetFolder_ = folder;
    // The target is remembered even when no file matches it, so later read, playback or
    // start-playback commands answer no-file.
    targetNumber_ = base::readLe16(b.data() + 2);
    auto* f = findLocked(folder, targetNumber_);
    if (!f) return pushStatus(kResultNoFile);
    auto size = static_cast<std::uint32_t>(f->data.size());
    std::uint8_t r[4] = {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                         static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24)};
    pushStatus(kResultOk);
    pushReply(r);
    return;
  }
  case command::kReadFile:          // read the target file
  case command::kGetPlaybackData: { // playback data
    auto* f = findLocked(targetFolder_, targetNumber_);
    if (!f) return pushStatus(kResultNoFile);
    pushStatus(kResultOk);
    queueUnits(*f);
    return;
  }
  case command::kStartPlayback: // start playback
    return pushStatus(findLocked(targetFolder_, targetNumber_) ? kResultOk : kResultNoFile);
  case command::kStartRecording:
  case command::kStartMonitor:
  case command::kStartRecordingVariant: // recording, monitor; byte 1 the mode (monitor: standard)
    // Monitor always paces as mode 0. The recording commands take their mode from byte 1, or 0
    // when the block is one byte long.
    modePace_ = proto::recordingBlockDuration(true, b[0] != command::kStartMonitor && b.size() > 1 ? b[1] : 0);
    pushStatus(kResultOk);
    // startStream is entered with mutex_ held, as it requires.
    startStream();
    return;
  case command::kDeleteFile: { // delete a file, or the whole folder with number 0xFFFF
    if (!folderOk || b.size() < 4) return pushStatus(kResultDeviceError);
    auto number = base::readLe16(b.data() + 2);
    auto& files = content_.folders[folder];
    auto before = files.size();
    // Number 0xFFFF empties the folder and succeeds even if it was already empty. The cursor
    // restarts because indices shift after an erase.
    std::erase_if(files, [&](const VoiceFile& f) { return number == 0xFFFF || f.number() == number; });
    cursor_[folder] = 0;
    return pushStatus(files.size() != before || number == 0xFFFF ? kResultOk : kResultNoFile);
  }
  case command::kOpenUploadFile: { // open an upload: folder, then the header's 13 bytes
    if (!folderOk || b.size() < 15) return pushStatus(kResultDeviceError);
    targetFolder_ = folder;
    // The upload size is the little-endian 32-bit word at offset 10; needing 15 bytes guarantees
    // that offsets 2–14 exist. A size of 0 leaves no upload pending and stores nothing.
    uploadLeft_ = base::readLe32(b.data() + 2 + 8);
    upload_.clear();
    return pushStatus(kResultOk);
  }
  case command::kSetChipTable: { // chip table follows
    targetFolder_ = 0;
    // The next 512 command-pipe bytes are taken as the chip table, under folder 0, so no file is
    // made from them.
    uploadLeft_ = 512;
    upload_.clear();
    pushStatus(kResultOk);
    std::uint8_t r[4] = {};
    pushReply(r);
    // Cleared after pushReply set it: the chip table's status comes when its upload completes, not
    // when this reply drains.
    statusAfterData_ = false;
    return;
  }
  case command::kGetDeviceFreeSpace: {
    auto s = content_.freeSpace;
    std::uint8_t r[4] = {static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(s >> 8),
                         static_cast<std::uint8_t>(s >> 16), static_cast<std::uint8_t>(s >> 24)};
    pushStatus(kResultOk);
    pushReply(r);
    return;
  }
  case command::kSetPcTime: { // clock: 12 ASCII digits YYMMDDhhmmss
    // Bytes 1–12 must all be ASCII digits; the command byte itself is skipped.
    if (b.size() < 13 ||
        !std::all_of(b.begin() + 1, b.begin() + 13, [](std::uint8_t c) { return c >= '0' && c <= '9'; }))
      return pushStatus(kResultDeviceError);
    content_.clock.assign(b.begin() + 1, b.begin() + 13);
    return pushStatus(kResultOk);
  }
  default: return pushStatus(kResultDeviceError);
  }
}

void WavRecorder::serveLocked() {
  if (going_) return;
  // A status leaves the queue only once completeIn accepts it. Otherwise the transfer is dropped
  // and the status waits for the next transfer.
  while (!waiting_[kStatusPipe].empty() && !statuses_.empty()) {
    auto t = waiting_[kStatusPipe].front();
    waiting_[kStatusPipe].pop_front();
    if (t->completeIn(statuses_.front())) statuses_.pop_front();
  }
  while (!waiting_[kDataPipe].empty() && !data_.empty()) {
    auto t = waiting_[kDataPipe].front();
    waiting_[kDataPipe].pop_front();
    std::size_t n = std::min<std::size_t>(t->length(), data_.size());
    // splitBytes of 0 means no limit. A value of 100, for example, splits a 576-byte unit into
    // five 100-byte pieces and one of 76.
    if (faults_.splitBytes) n = std::min<std::size_t>(n, faults_.splitBytes);
    std::vector<std::uint8_t> chunk(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(n));
    if (!t->completeIn(chunk)) continue;
    data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(n));
    // Only file reads count toward the unplug fault. unitsSent_ counts bytes, so the threshold is
    // units times kUnitSize: 2 units fire after 1152 bytes.
    if (faults_.unplugAfterUnits >= 0 && !streaming_) {
      unitsSent_ += static_cast<std::uint32_t>(n);
      if (unitsSent_ >= static_cast<std::uint32_t>(faults_.unplugAfterUnits) * kUnitSize && unplugRequest_) {
        // The fault is spent before the request is made, and going_ leaves every later transfer
        // unanswered.
        faults_.unplugAfterUnits = -1;
        going_ = true;
        // Off the bus's thread: the unplug waits for that thread's callbacks.
        std::thread(unplugRequest_).detach();
        return;
      }
    }
    // When the last byte of a reply or file read is taken, its trailing status is queued.
    if (data_.empty()) afterDataDrainedLocked();
  }
}

void WavRecorder::afterDataDrainedLocked() {
  // While streaming, no status follows drained data, because the stream thread refills data_
  // itself.
  if (statusAfterData_ && !streaming_) {
    statusAfterData_ = false;
    pushStatus(kResultOk);
    // Serving again hands the new status to any waiting status transfer at once. statusAfterData_
    // was cleared first, so this cannot repeat.
    serveLocked();
  }
}

// Must be called with mutex_ held. It drops and retakes the lock only to join a finished stream
// thread, which also takes mutex_. A second start while streaming does nothing.
void WavRecorder::startStream() {
  if (streaming_.exchange(true)) return;
  if (stream_.joinable()) { // an ended stream's thread
    auto old = std::move(stream_);
    mutex_.unlock();
    old.join();
    mutex_.lock();
  }
  // A test clock, when set, replaces the steady clock for both begin and each elapsed reading.
  auto now = [this] { return clock_ ? clock_() : std::chrono::steady_clock::now().time_since_epoch(); };
  // The recording begins with the command, not when its thread first runs.
  const auto begin = now();
  stream_ = std::jthread([this, now, begin](std::stop_token st) {
    std::size_t at = 0;
    std::unique_lock lock(mutex_);
    auto stopped = [&] { return st.stop_requested() || !streaming_; };
    auto makeBlock = [&] {
      // A recorder whose host does not read drops what its buffer cannot hold.
      if (data_.size() < kMaxStreamBacklog) {
        // Bytes wrap around streamSource_, so the recording loops over its source.
        for (std::size_t i = 0; i < kBlockSize; ++i) data_.push_back(streamSource_[(at + i) % streamSource_.size()]);
        at = (at + kBlockSize) % streamSource_.size();
        // blocksSent_ counts only blocks actually queued, not ones dropped for backlog.
        blocksSent_++;
      }
    };
    std::int64_t made = 0;
    while (!stopped()) {
      // With a zero interval, a block is made only when data_ is empty and a data transfer waits,
      // so the stream runs as fast as the host reads. The condition is rechecked at least every
      // millisecond.
      if (blockInterval_ && blockInterval_->count() == 0) {
        streamWake_.wait_for(lock, std::chrono::milliseconds(1),
                             [&] { return stopped() || (data_.empty() && !waiting_[kDataPipe].empty()); });
        if (stopped()) break;
        if (!(data_.empty() && !waiting_[kDataPipe].empty())) continue;
        makeBlock();
        serveLocked();
        continue;
      }
      // Every block whose audio has been recorded by now, then a wait for the next one.
      const std::chrono::nanoseconds pace = blockInterval_ ? *blockInterval_ : modePace_;
      // A pace of zero or less leaves the loop without making any blocks.
      if (pace.count() <= 0) break;
      const auto elapsed = now() - begin;
      // Makes every block that is due. With a 100 ms pace and 350 ms elapsed, due is 3, so blocks
      // are made until made reaches 3; the wait is then 400 − 350 = 50 ms until the fourth.
      for (const std::int64_t due = elapsed / pace; made < due; ++made) makeBlock();
      serveLocked();
      // Under a test clock the wait is a 1 ms poll, because the computed wait is measured in
      // steady-clock time.
      if (clock_)
        streamWake_.wait_for(lock, std::chrono::milliseconds(1), stopped);
      else
        streamWake_.wait_for(lock, pace * (made + 1) - elapsed, stopped);
    }
  });
}

// The thread is moved out under the lock and joined outside it, because the stream loop needs the
// mutex to see streaming_ false and exit. The join is skipped when called from the stream thread
// itself.
void WavRecorder::stopStream() {
  std::jthread t;
  {
    std::lock_guard lock(mutex_);
    streaming_ = false;
    t = std::move(stream_);
    streamWake_.notify_all();
  }
  if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  std::lock_guard lock(mutex_);
  // Whatever the stream or an earlier reply left unread is discarded here.
  data_.clear();
}

} // namespace quenbar::sim
