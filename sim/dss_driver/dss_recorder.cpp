// The simulated DSS-family recorder: see dss_recorder.h.
#include "sim/dss_driver/dss_recorder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/base/little_endian.h"
#include "sim/recorder_audio/adpcm3_encoder.h"
#include "proto/ph5_ioctl.h"
#include "proto/recorder_status.h"
#include "proto/recording_pace.h"
#include "proto/recusb_result.h"

namespace quenbar::sim {
namespace {

using namespace quenbar::ph5;
using device::kStatusDeviceBusy;
using device::kStatusInvalidDeviceRequest;
using device::kStatusInvalidParameter;
using device::kStatusNotImplemented;
using device::kStatusSuccess;

constexpr std::uint8_t kResultOk = proto::kDeviceResultOk;
constexpr std::uint8_t kResultNoFile = proto::kDeviceResultNoFile;
constexpr std::uint8_t kResultOutOfSequence = 250; // no known device result: the library's general error
constexpr std::uint8_t kDriverEnd = proto::kDriverEndOfData;
// READ_FILE chunks and GET_FILE_DATA sizes must be multiples of this block size.
constexpr std::uint32_t kBlock = proto::kDataBlockBytes;

// Copies the object's raw in-memory bytes, so the reply uses the host's byte order.
std::vector<std::uint8_t> bytesOf(const void* p, std::size_t n) {
  auto b = static_cast<const std::uint8_t*>(p);
  return {b, b + n};
}

// Request folders are numbered 1 to 3. Index folder - 1 selects the internal lists.
bool validFolder(std::uint32_t folder) {
  return folder >= 1 && folder <= 3;
}

// A tone sweep of `seconds`, encoded in the recorders' 3-bit ADPCM blocks.
std::vector<std::uint8_t> generatedAudio(double seconds, double baseHz, unsigned seed) {
  // The output is 11025 samples per second, so 2.0 seconds gives 22050 samples. The pitch swings
  // 200 Hz either side of baseHz at 0.5 Hz, and seed shifts the phase of that swing.
  const double rate = 11025.0;
  std::vector<std::int16_t> pcm(static_cast<std::size_t>(seconds * rate));
  double phase = 0;
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    double hz = baseHz + 200.0 * std::sin(2 * M_PI * 0.5 * i / rate + seed);
    phase += 2 * M_PI * hz / rate;
    pcm[i] = static_cast<std::int16_t>(8000.0 * std::sin(phase));
  }
  return sim::encodeAdpcm3(pcm);
}

// The text is six two-digit fields. The first field, the year, is not range-checked. For example,
// "261215093000" passes, while "261315093000" fails because its month is 13. Day 31 is accepted
// for every month.
bool validClock(const std::vector<std::uint8_t>& text) {
  if (text.size() != 12) return false;
  int v[6];
  for (int i = 0; i < 6; ++i) {
    if (text[2 * i] < '0' || text[2 * i] > '9' || text[2 * i + 1] < '0' || text[2 * i + 1] > '9') return false;
    v[i] = (text[2 * i] - '0') * 10 + (text[2 * i + 1] - '0');
  }
  return v[1] >= 1 && v[1] <= 12 && v[2] >= 1 && v[2] <= 31 && v[3] < 24 && v[4] < 60 && v[5] < 60;
}

} // namespace

DssRecorder::DssRecorder(std::string id) : id_(std::move(id)) {
  // Two seconds of a 440 Hz sweep with seed 7, which streamFrame loops over.
  streamSource_ = generatedAudio(2.0, 440.0, 7);
}

// An out-of-range folder is silently ignored. A given number raises the next free number to one
// past it: with next number 3, adding number 7 makes the next automatic number 8. A number already
// present adds a second recording, and find returns the first match.
void DssRecorder::addRecording(int folder, DssRecording recording) {
  if (folder < 1 || folder > kFolders) return;
  std::lock_guard lock(mutex_);
  auto& slot = nextNumber_[folder - 1];
  if (recording.info.fileNumber == 0) recording.info.fileNumber = slot;
  slot = std::max<std::uint16_t>(slot, recording.info.fileNumber + 1);
  folders_[folder - 1].push_back(std::move(recording));
}

// Returns a copy of the list, taken under the lock.
std::vector<DssRecording> DssRecorder::recordings(int folder) const {
  std::lock_guard lock(mutex_);
  if (folder < 1 || folder > kFolders) return {};
  return folders_[folder - 1];
}

// Four recordings: two in folder 1, then one each in folders 2 and 3. They are timed 09:10:30 to
// 09:13:30, and each uses its own seed, starting at the caller's seed.
void DssRecorder::addGeneratedContent(unsigned seed) {
  struct Item {
    int folder;
    double seconds;
    double hz;
    std::uint8_t mode;
  } items[] = {{1, 3.0, 440, 0}, {1, 1.5, 660, 1}, {2, 2.0, 550, 2}, {3, 1.0, 330, 0}};
  std::uint8_t minute = 10;
  for (const auto& item : items) {
    DssRecording r;
    r.info.year = 26;
    r.info.month = 12;
    r.info.day = 15;
    r.info.hour = 9;
    r.info.minute = minute++;
    r.info.second = 30;
    if (item.folder == 3) {
      r.info.scheduleMonth = 12;
      r.info.scheduleDay = 24;
    }
    r.info.RecordingMode = item.mode;
    // minute has already been post-incremented, so the first item's closingValue is 0x01000000 +
    // 11.
    r.info.closingValue = 0x01000000u + minute;
    r.data = generatedAudio(item.seconds, item.hz, seed++);
    addRecording(item.folder, std::move(r));
  }
}

std::string DssRecorder::clockText() const {
  std::lock_guard lock(mutex_);
  return clock_;
}

std::uint32_t DssRecorder::recordedFrames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

std::vector<std::uint8_t> DssRecorder::streamSource() const {
  std::lock_guard lock(mutex_);
  return streamSource_;
}

bool DssRecorder::streaming() const {
  std::lock_guard lock(mutex_);
  return streaming_;
}

// Each of the next `count` STOP or BUS_RESET requests is answered as busy.
void DssRecorder::injectBusy(int count) {
  std::lock_guard lock(mutex_);
  busy_ = count;
}
void DssRecorder::setBusyForever(bool on) {
  std::lock_guard lock(mutex_);
  busyForever_ = on;
}
// Each of the next `count` status reads reports not-yet-valid.
void DssRecorder::injectInvalidStatus(int count) {
  std::lock_guard lock(mutex_);
  invalidStatus_ = count;
}
// Replaces the result of the next command only (see command()).
void DssRecorder::injectDeviceResult(std::uint8_t result) {
  std::lock_guard lock(mutex_);
  injectedResult_ = result;
}
// Halves the next GET_DEV_DATA or GET_FILE_DATA reply, whichever comes first.
void DssRecorder::injectShortReply() {
  std::lock_guard lock(mutex_);
  shortReply_ = true;
}
void DssRecorder::setCountShortfall(std::uint16_t n) {
  std::lock_guard lock(mutex_);
  countShortfall_ = n;
}
// A one-shot failure per code, which handle() consumes before any size check. Setting it again for
// the same code replaces the status.
void DssRecorder::injectFailure(std::uint32_t code, device::NtStatus status) {
  std::lock_guard lock(mutex_);
  failures_[code] = status;
}
void DssRecorder::setStateWord(std::uint16_t word) {
  std::lock_guard lock(mutex_);
  stateWord_ = word;
}
// With n > 0, every nth stream read answers no data.
void DssRecorder::setNoDataEvery(int n) {
  std::lock_guard lock(mutex_);
  noDataEvery_ = n;
}
void DssRecorder::setPaced(bool paced) {
  std::lock_guard lock(mutex_);
  paced_ = paced;
}
void DssRecorder::setClock(Clock clock) {
  std::lock_guard lock(mutex_);
  paceClock_ = std::move(clock);
}

// Reached only from handle() with mutex_ already held, so it takes no lock itself.
std::chrono::nanoseconds DssRecorder::now() const {
  return paceClock_ ? paceClock_() : std::chrono::steady_clock::now().time_since_epoch();
}

std::uint32_t DssRecorder::requestCount(std::uint32_t code) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(code);
  return it == counts_.end() ? 0 : it->second;
}

device::NtStatus DssRecorder::create(device::FileId) {
  return kStatusSuccess;
}

// done runs after the lock is released, so a completion may call back into the recorder.
void DssRecorder::ioControl(device::IoControlRequest request, device::IoControlCompletion done) {
  Answer answer;
  {
    std::lock_guard lock(mutex_);
    answer = handle(request);
  }
  done(answer.status, std::move(answer.output));
}

void DssRecorder::cancel(device::FileId, std::uint64_t) {} // every request completes at once

void DssRecorder::cleanup(device::FileId) {}

void DssRecorder::close(device::FileId) {}

// On a miss, the previous target stays and the result is "no file". On a hit, the reply becomes
// the recording's 4-byte size.
DssRecorder::Answer DssRecorder::target(std::uint8_t folder, std::uint16_t number) {
  DssRecording* r = find(folder, number);
  if (!r) return command(kResultNoFile);
  targetFolder_ = folder;
  targetNumber_ = number;
  std::uint32_t size = static_cast<std::uint32_t>(r->data.size());
  setReply(bytesOf(&size, 4));
  return command(kResultOk);
}

// Commands answer with an empty output; their outcome is kept in result_ for GET_LAST_STATUS to
// report. An injected result replaces this one command's result and is then cleared back to -1,
// meaning none.
DssRecorder::Answer DssRecorder::command(std::uint8_t result) {
  if (injectedResult_ >= 0) {
    result = static_cast<std::uint8_t>(injectedResult_);
    injectedResult_ = -1;
  }
  result_ = result;
  return {};
}

// The reply persists until the next setReply, so GET_DEV_DATA can read it repeatedly.
void DssRecorder::setReply(std::vector<std::uint8_t> reply) {
  reply_ = std::move(reply);
}

DssRecording* DssRecorder::find(int folder, std::uint16_t number) {
  if (folder < 1 || folder > kFolders) return nullptr;
  for (auto& r : folders_[folder - 1])
    if (r.info.fileNumber == number) return &r;
  return nullptr;
}

// The output is kEncodeDataBytes long: a 4-byte status, then one frame at offset 4. The source is
// read cyclically, wrapping by the modulo.
std::vector<std::uint8_t> DssRecorder::streamFrame() {
  std::vector<std::uint8_t> out(kEncodeDataBytes, 0);
  std::uint32_t status = RECUSB_NO_DATA;
  ++streamReads_;
  // Frames whose audio has been recorded by now; a block is eight of them.
  constexpr auto kFramesPerBlock = static_cast<std::int64_t>(proto::kAdpcmBlockBytes / kEncodeFrameBytes);
  // While paced, frame k is due once the elapsed time times 8 over the block duration exceeds k.
  // For example, after 2.5 block durations 20 frames are due, and the 21st read answers no data
  // until more time passes.
  const bool due = !paced_ || modePace_.count() <= 0 ||
                   static_cast<std::int64_t>(frames_) < (now() - streamBegin_) * kFramesPerBlock / modePace_;
  // With noDataEvery_ = 3, reads 3, 6, 9 and so on answer no data even when a frame is due.
  // frames_ does not advance on them, so no audio is skipped. streamReads_ also counts reads made
  // before streaming starts.
  if (streaming_ && due && !(noDataEvery_ > 0 && streamReads_ % noDataEvery_ == 0)) {
    status = RECUSB_DATA_READY;
    std::size_t at = (static_cast<std::size_t>(frames_) * kEncodeFrameBytes) % streamSource_.size();
    std::memcpy(out.data() + 4, streamSource_.data() + at, kEncodeFrameBytes);
    ++frames_;
  }
  std::memcpy(out.data(), &status, 4);
  return out;
}

// Every code is counted, including unknown ones and ones that fail.
DssRecorder::Answer DssRecorder::handle(const device::IoControlRequest& rq) {
  ++counts_[rq.code];
  const auto& in = rq.input;
  const std::uint32_t out = rq.outputSize;
  auto bad = [] { return Answer{kStatusInvalidParameter, {}}; };
  auto sized = [&](std::size_t inSize, std::uint32_t outSize) { return in.size() == inSize && out == outSize; };

  // An injected failure wins over validation and is consumed on first use.
  if (auto f = failures_.find(rq.code); f != failures_.end()) {
    device::NtStatus status = f->second;
    failures_.erase(f);
    return {status, {}};
  }

  switch (rq.code) {
  case IOCTL_PH5_GET_LAST_STATUS: {
    // The reply holds validity, result_ and the state word (low byte first), then four zero bytes.
    // result_ is not cleared, so repeated reads repeat the result.
    if ((in.size() != 0 && in.size() != 4) || out != proto::kStatusRecordBytes) return bad();
    std::uint8_t validity = proto::kStatusValid;
    if (invalidStatus_ > 0) {
      --invalidStatus_;
      validity = proto::kStatusNotYetValid;
    }
    return {kStatusSuccess,
            {validity, result_, static_cast<std::uint8_t>(stateWord_), static_cast<std::uint8_t>(stateWord_ >> 8), 0, 0,
             0, 0}};
  }
  case IOCTL_PH5_GET_DEV_DATA: {
    if (!in.empty() || out == 0 || out > 4096) return bad();
    // The stored reply is zero-padded or cut to the requested size. For example, a 4-byte file
    // size read with out = 8 gives the size followed by four zeros.
    std::vector<std::uint8_t> reply = reply_;
    reply.resize(out, 0);
    if (shortReply_) {
      shortReply_ = false;
      reply.resize(out / 2);
    }
    return {kStatusSuccess, std::move(reply)};
  }
  case IOCTL_PH5_GET_DRIVER_STATUS:
    // Reports 0 while a read is in progress and kDriverEnd once the last data has been handed out.
    if (!in.empty() || out != 1) return bad();
    return {kStatusSuccess, {driverStatus_}};
  case IOCTL_PH5_GET_DEVICE_INFO: {
    if (!sized(0, 0)) return bad();
    std::vector<std::uint8_t> id(8, 0);
    // The id is truncated or zero-padded to exactly 8 bytes.
    std::memcpy(id.data(), id_.data(), std::min<std::size_t>(8, id_.size()));
    setReply(std::move(id));
    return command(kResultOk);
  }
  case IOCTL_PH5_CONNECT:
    if (!sized(0, 0)) return bad();
    connected_ = true;
    return command(kResultOk);
  case IOCTL_PH5_SET_COM_POWER:
  case IOCTL_PH5_SET_PRIORITY:
    if (!sized(4, 0)) return bad();
    return command(kResultOk);
  case IOCTL_PH5_DSS_FILE_INFO_FIRST:
  case IOCTL_PH5_DSS_FILE_INFO_NEXT: {
    // Each folder has its own cursor. FIRST rewinds it, and the cursor advances only when an entry
    // is returned. Past the end the result is "no file". The reply is the raw DssFileInfo bytes.
    if (!sized(4, 0) || !validFolder(base::readLe32(in.data()))) return bad();
    std::size_t f = base::readLe32(in.data()) - 1;
    if (rq.code == IOCTL_PH5_DSS_FILE_INFO_FIRST) cursor_[f] = 0;
    if (cursor_[f] >= folders_[f].size()) return command(kResultNoFile);
    setReply(bytesOf(&folders_[f][cursor_[f]++].info, sizeof(DssFileInfo)));
    return command(kResultOk);
  }
  case IOCTL_PH5_GET_FILE_NUM: {
    if (!sized(4, 0) || !validFolder(base::readLe32(in.data()))) return bad();
    // The count is capped at 0xFFFF, then reduced by the shortfall with a floor of 0: 4 recordings
    // with a shortfall of 1 answer 3, and with a shortfall of 9 answer 0.
    std::uint16_t n =
        static_cast<std::uint16_t>(std::min<std::size_t>(folders_[base::readLe32(in.data()) - 1].size(), 0xFFFF));
    n = n > countShortfall_ ? static_cast<std::uint16_t>(n - countShortfall_) : 0;
    setReply(bytesOf(&n, 2));
    return command(kResultOk);
  }
  case IOCTL_PH5_SET_TARGET_FILE: {
    // The folder is byte 0 and the number is a little-endian 16-bit value at byte 1; the last four
    // bytes are not read. Any read or playback ends, even when the target is not found.
    if (!sized(7, 0) || !validFolder(in[0])) return bad();
    reading_ = playing_ = false;
    return target(in[0], base::readLe16(in.data() + 1));
  }
  case IOCTL_PH5_READ_FILE: {
    if (!sized(8, 0)) return bad();
    std::uint32_t chunk = base::readLe32(in.data());
    // The second word must equal the chunk's block count: a chunk of 2 × kBlock needs a count of
    // 2.
    if (chunk == 0 || chunk % kBlock != 0 || base::readLe32(in.data() + 4) != chunk / kBlock) return bad();
    if (!find(targetFolder_, targetNumber_)) return command(kResultOutOfSequence);
    chunk_ = chunk;
    offset_ = 0;
    reading_ = true;
    driverStatus_ = 0;
    return command(kResultOk);
  }
  case IOCTL_PH5_GET_FILE_DATA: {
    // Data flows only while a read is in progress, or during playback after PLAY_DATA_REQUEST. A
    // read may not ask for more than its chunk, and playback takes exactly one block.
    if (!in.empty() || out == 0 || out % kBlock != 0) return bad();
    const DssRecording* r = find(targetFolder_, targetNumber_);
    if (!r || !(reading_ || (playing_ && playRequested_))) return {kStatusInvalidDeviceRequest, {}};
    if (reading_ && out > chunk_) return bad();
    if (playing_ && out != kBlock) return bad();
    std::vector<std::uint8_t> data(out, 0);
    // Bytes past the recording's end are zero-filled. offset_ still advances by the full request,
    // so the read that reaches the size sets kDriverEnd and ends the read. The next request then
    // fails. An empty recording ends on its first read.
    if (offset_ < r->data.size())
      std::memcpy(data.data(), r->data.data() + offset_, std::min<std::size_t>(out, r->data.size() - offset_));
    offset_ += out;
    driverStatus_ = offset_ >= r->data.size() ? kDriverEnd : 0;
    if (driverStatus_ == kDriverEnd) reading_ = playing_ = false;
    if (shortReply_) {
      shortReply_ = false;
      data.resize(out / 2);
    }
    return {kStatusSuccess, std::move(data)};
  }
  // Targets the file like SET_TARGET_FILE but leaves any read or playback flags as they are.
  case IOCTL_PH5_SELECT_PLAY_FILE: {
    if (!sized(3, 0) || !validFolder(in[0])) return bad();
    return target(in[0], base::readLe16(in.data() + 1));
  }
  // Playback starts at offset 0 but delivers nothing until PLAY_DATA_REQUEST arrives.
  case IOCTL_PH5_START_PLAY:
    if (!sized(4, 0)) return bad();
    if (!find(targetFolder_, targetNumber_)) return command(kResultOutOfSequence);
    playing_ = true;
    playRequested_ = false;
    reading_ = false;
    offset_ = 0;
    return command(kResultOk);
  case IOCTL_PH5_PLAY_DATA_REQUEST:
    if (!sized(0, 0)) return bad();
    if (!playing_) return command(kResultOutOfSequence);
    playRequested_ = true;
    return command(kResultOk);
  case IOCTL_PH5_STOP:
  case IOCTL_PH5_BUS_RESET:
    // Busy answers take precedence. busy_ counts down once per refused attempt, and busyForever_
    // refuses every time. Success clears all activity, including a pending database write and the
    // upload target, but leaves result_ alone.
    if (!sized(0, 4)) return bad();
    if (busyForever_ || busy_ > 0) {
      if (busy_ > 0) --busy_;
      return {kStatusDeviceBusy, {}};
    }
    reading_ = playing_ = armed_ = streaming_ = false;
    expectWrite_ = 0;
    uploadFolder_ = 0;
    return {kStatusSuccess, std::vector<std::uint8_t>(4, 0)};
  case IOCTL_PH5_SET_PC_TIME:
    if (!sized(12, 0) || !validClock(in)) return bad();
    clock_.assign(in.begin(), in.end());
    return command(kResultOk);
  // Number 0xFFFF empties the folder and reports OK even if it was already empty. Any other number
  // removes every recording with that number, and the result is "no file" when none matched.
  case IOCTL_PH5_DELETE_FILE: {
    if (!sized(5, 0) || !validFolder(in[0])) return bad();
    auto& list = folders_[in[0] - 1];
    std::uint16_t number = base::readLe16(in.data() + 1);
    std::size_t before = list.size();
    if (number == 0xFFFF) {
      list.clear();
    } else {
      std::erase_if(list, [&](const DssRecording& r) { return r.info.fileNumber == number; });
    }
    return command(list.size() < before || (number == 0xFFFF) ? kResultOk : kResultNoFile);
  }
  case IOCTL_PH5_START_RECORDING:
    if (!sized(2, 0)) return bad();
    // Only mode bytes 0 to 2 are accepted; the second input byte is not read. Arming resets the
    // frame count and sets the per-block pace for that mode.
    if (in[0] > 2) return command(kResultOutOfSequence);
    armed_ = true;
    frames_ = 0;
    modePace_ = proto::recordingBlockDuration(false, in[0]);
    return command(kResultOk);
  case IOCTL_PH5_START_STREAM:
    if (!sized(0, 0)) return bad();
    // Streaming needs a prior START_RECORDING. Unlike commands, success here leaves result_
    // unchanged.
    if (!armed_) return {kStatusInvalidDeviceRequest, {}};
    streaming_ = true;
    streamBegin_ = now();
    return {};
  case IOCTL_PH5_GET_ENCODE_DATA:
    if (!sized(0, kEncodeDataBytes)) return bad();
    return {kStatusSuccess, streamFrame()};
  case IOCTL_PH5_GET_FOLDER_INFO: {
    if (!sized(4, 0) || !validFolder(base::readLe32(in.data()))) return bad();
    // The reply is the 4-byte folder number in host order, the folder's 8 stored bytes, then zeros
    // up to kFolderInfoReplyBytes.
    std::vector<std::uint8_t> reply(kFolderInfoReplyBytes, 0);
    std::uint32_t folder = base::readLe32(in.data());
    std::memcpy(reply.data(), &folder, 4);
    std::memcpy(reply.data() + 4, folderInfo_[folder - 1], 8);
    setReply(std::move(reply));
    return command(kResultOk);
  }
  case IOCTL_PH5_SET_FOLDER_INFO:
    if (!sized(9, 0) || !validFolder(in[0])) return bad();
    std::memcpy(folderInfo_[in[0] - 1], in.data() + 1, 8);
    return command(kResultOk);
  case IOCTL_PH5_OPEN_UPLOAD_FILE: {
    // The file info is copied from input byte 7 onward. Its file number is replaced by the
    // folder's next number, and the new recording becomes the target of later WRITE_DATA calls.
    if (!sized(kUploadOpenBytes, 0) || !validFolder(in[0])) return bad();
    DssRecording r;
    std::memcpy(&r.info, in.data() + 7, sizeof r.info);
    r.info.fileNumber = nextNumber_[in[0] - 1]++;
    uploadFolder_ = in[0];
    uploadNumber_ = r.info.fileNumber;
    folders_[in[0] - 1].push_back(std::move(r));
    return command(kResultOk);
  }
  case IOCTL_PH5_WRITE_DATA: {
    if (in.empty() || in.size() > 4096 || out != 0) return bad();
    // A pending database upload takes the write first. Its length must match the expected size
    // exactly, and the buffer is chosen by comparing that size with database_'s.
    if (expectWrite_) {
      std::uint8_t* target = expectWrite_ == sizeof database_ ? database_ : database2_;
      if (in.size() != expectWrite_) return bad();
      std::memcpy(target, in.data(), in.size());
      expectWrite_ = 0;
      return {};
    }
    if (DssRecording* r = find(uploadFolder_, uploadNumber_)) {
      r->data.insert(r->data.end(), in.begin(), in.end());
      return command(kResultOk);
    }
    return {}; // the debug path: taken and dropped
  }
  // The 64 bytes come back both directly and as the stored reply, and result_ is set to OK.
  case IOCTL_PH5_GET_RECORDER_INFO:
    if (!sized(0, 64)) return bad();
    setReply(bytesOf(recorderInfo_, 64));
    command(kResultOk);
    return {kStatusSuccess, bytesOf(recorderInfo_, 64)};
  case IOCTL_PH5_SET_RECORDER_INFO:
    if (!sized(64, 0)) return bad();
    std::memcpy(recorderInfo_, in.data(), 64);
    return command(kResultOk);
  case IOCTL_PH5_UPLOAD_DATABASE:
  case IOCTL_PH5_UPLOAD_DATABASE2:
    if (!sized(0, 0)) return bad();
    // The next WRITE_DATA is taken as this database, sized to match the chosen buffer.
    expectWrite_ = rq.code == IOCTL_PH5_UPLOAD_DATABASE ? sizeof database_ : sizeof database2_;
    return command(kResultOk);
  case IOCTL_PH5_DOWNLOAD_DATABASE:
    if (!sized(0, 0)) return bad();
    setReply(bytesOf(database_, sizeof database_));
    return command(kResultOk);
  case IOCTL_PH5_DOWNLOAD_DATABASE2:
    if (!sized(0, 0)) return bad();
    setReply(bytesOf(database2_, sizeof database2_));
    return command(kResultOk);
  case IOCTL_PH5_GET_DEVICE_FREE_SPACE:
    if (!sized(0, 0)) return bad();
    setReply(bytesOf(&freeSpace_, 4));
    return command(kResultOk);
  // Unknown codes have still been counted in counts_ above.
  default: return {kStatusNotImplemented, {}};
  }
}

} // namespace quenbar::sim
