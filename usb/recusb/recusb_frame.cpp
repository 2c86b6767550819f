// The frame shared by BKUSB and KQ70USB: see recusb_frame.h.
#include "usb/recusb/recusb_frame.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/win/post_message.h"
#include "proto/recorder_status.h"

namespace quenbar::recusb {
namespace {

using proto::kDriverEndOfData;
using proto::kDriverMoreData;

// Rounds up to a whole multiple of unit: 188 with unit 512 gives (188 + 511) / 512 * 512 = 512,
// while 1024 stays 1024.
std::uint32_t roundUp(std::uint32_t value, std::uint32_t unit) {
  return (value + unit - 1) / unit * unit;
}

// The caller's record is copied by bytes into size, position and end flag, so it needs no
// particular alignment; storeTransfer writes it back the same way.
TransferFields loadTransfer(const void* info) {
  TransferFields t;
  std::memcpy(&t, info, sizeof t);
  return t;
}

void storeTransfer(void* info, const TransferFields& t) {
  std::memcpy(info, &t, sizeof t);
}

} // namespace

// By default, devices open through the device namespace and sleep(0) yields the thread instead of
// pausing. State changes are posted as window messages with an lParam of 0. Tests replace all
// three through the setters.
Frame::Frame(const FamilyCodes& codes)
    : codes_(codes), opener_(deviceNamespaceOpener()), sleeper_([](unsigned ms) {
        if (ms == 0)
          std::this_thread::yield();
        else
          std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      }),
      poster_([](std::uintptr_t window, std::uint32_t message, std::uintptr_t wParam) {
        win::postMessage(window, message, wParam, 0);
      }) {}

Frame::~Frame() = default;

void Frame::setSleeper(Sleeper sleeper) {
  sleeper_ = std::move(sleeper);
}
void Frame::setPoster(Poster poster) {
  poster_ = std::move(poster);
}
void Frame::setHandleWatcher(HandleWatcher watcher) {
  watcher_ = std::move(watcher);
}
void Frame::setPeerLock(std::string name) {
  std::lock_guard lock(first_);
  peerLockName_ = std::move(name);
  // Closing the held lock makes the next lockPeers create one under the new name.
  peerLock_.close();
}

void Frame::lockPeers() {
  if (peerLockName_.empty()) return;
  // Made on first use, not at load: the state root may be set after the library loads. A lock
  // that cannot be made leaves the calls serialised within the process only.
  if (!peerLock_.valid()) peerLock_ = sync::NamedMutex::create(peerLockName_, false);
  if (!peerLock_.valid()) return;
  auto r = peerLock_.wait(sync::kInfinite);
  // An abandoned mutex is still owned after the wait, so it counts as locked; unlockPeers releases
  // only while this flag is set.
  peerLocked_ = r == sync::WaitResult::Signaled || r == sync::WaitResult::Abandoned;
}

void Frame::unlockPeers() {
  if (!peerLocked_) return;
  peerLocked_ = false;
  peerLock_.release();
}

// Resetting the table entries closes any handles still in them; scan moves them out first when the
// old handles must outlive the rescan.
void Frame::resetState() {
  current_ = nullptr;
  notifyWindow_ = 0;
  stateWord_ = 0;
  firstRead_ = false;
  playback_ = false;
  chunkSize_ = 0;
  std::memset(output_, 0, sizeof output_);
  std::memset(tableInfo_, 0, sizeof tableInfo_);
  for (auto& entry : table_) entry.reset();
}

void Frame::sleep(unsigned milliseconds) {
  if (sleeper_) sleeper_(milliseconds);
}

// Device names are the family prefix followed by the slot number, so slot 3 opens the prefix plus
// "3". Slots outside 0..kDeviceSlots-1 give nullptr.
std::unique_ptr<RecorderChannel> Frame::openDevice(int n) {
  if (!opener_ || n < 0 || n >= kDeviceSlots) return nullptr;
  return opener_(std::string(codes_.namePrefix) + std::to_string(n));
}

// Only CRC and aborted-operation errors get their own codes. Everything else, busy included,
// becomes RECUSB_WIN32_ERROR, so repeatWhileBusy looks at lastError_ instead.
int Frame::mapSystemError(std::uint32_t win32Error) {
  if (win32Error == kErrorCrc) return RECUSB_COMM_ERROR;
  if (win32Error == kErrorOperationAborted) return RECUSB_NO_RESPONSE;
  return RECUSB_WIN32_ERROR;
}

// Without mapCardResults, the no-card and invalid-card results are returned as the raw result
// byte. Any byte not listed becomes RECUSB_GENERAL_ERROR.
int Frame::mapDeviceResult(std::uint8_t result) const {
  switch (result) {
  case proto::kDeviceResultOk: return RECUSB_OK;
  case proto::kDeviceResultNoFile: return RECUSB_NO_FILE;
  case proto::kDeviceResultNoCard: return codes_.mapCardResults ? RECUSB_NO_CARD : proto::kDeviceResultNoCard;
  case proto::kDeviceResultCardInvalid:
    return codes_.mapCardResults ? RECUSB_CARD_INVALID : proto::kDeviceResultCardInvalid;
  case proto::kDeviceResultWriteProtected: return RECUSB_WRITE_PROTECTED;
  case proto::kDeviceResultCardFull: return RECUSB_CARD_FULL;
  case proto::kDeviceResultError261: return RECUSB_DEVICE_ERROR_261;
  case proto::kDeviceResultError259: return RECUSB_DEVICE_ERROR_259;
  default: return RECUSB_GENERAL_ERROR;
  }
}

// lastError_ is zeroed first so callers can later tell a failed system request (non-zero) from a
// recorder refusal found at the status step (zero). A null device means the current one, and
// *returned is set only on success.
int Frame::request(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                   std::uint32_t* returned, RecorderChannel* device) {
  lastError_ = 0;
  if (!device) device = current_;
  std::uint32_t got = 0;
  if (returned) *returned = 0;
  if (!device) {
    lastError_ = kErrorInvalidHandle;
    return RECUSB_GENERAL_ERROR;
  }
  std::uint32_t error = 0;
  if (!device->ioControl(code, in, inSize, out, outSize, &got, &error)) {
    // A failure reported without an error code is kept as a general failure, so lastError_ is
    // non-zero after every failed request.
    lastError_ = error ? error : kErrorGenFailure;
    return mapSystemError(lastError_);
  }
  if (returned) *returned = got;
  return RECUSB_OK;
}

int Frame::pollStatusOn(RecorderChannel* device, const std::uint32_t* timeoutMs, std::uint8_t* driverStatus) {
  std::uint8_t status[kStatusBytes] = {};
  bool valid = false;
  // Up to three status requests are made until one answer is full length and starts with a valid
  // marker. A failed request ends the poll at once with its mapped error.
  for (int i = 0; i < 3 && !valid; ++i) {
    std::uint8_t answer[kStatusBytes] = {};
    std::uint32_t got = 0;
    // A timeout, when given, travels as the 4-byte input of the status request.
    int r = request(codes_.status, timeoutMs, timeoutMs ? 4 : 0, answer, kStatusBytes, &got, device);
    if (r != RECUSB_OK) return r;
    // A short answer is no valid status.
    if (got == kStatusBytes && (answer[0] == proto::kStatusValid || answer[0] == proto::kStatusValidAlternate)) {
      std::memcpy(status, answer, sizeof status);
      valid = true;
    }
  }
  // After three invalid answers the state word is left unchanged.
  if (!valid) return RECUSB_NO_RESPONSE;
  int result = mapDeviceResult(status[1]);
  // Bytes 2 and 3 form a little-endian state word, e.g. 0x06, 0x01 gives 0x0106.
  notifyStateChange(static_cast<std::uint16_t>(status[2] | (status[3] << 8)));
  if (driverStatus) {
    std::uint8_t byte = 0;
    std::uint32_t got = 0;
    // The driver status byte is fetched only after a valid status; if that request fails, its
    // error replaces the device result.
    int r = request(codes_.driverStatus, nullptr, 0, &byte, 1, &got, device);
    if (r != RECUSB_OK) return r;
    *driverStatus = byte;
  }
  return result;
}

int Frame::pollStatus(std::uint8_t* driverStatus, RecorderChannel* device) {
  return pollStatusOn(device, nullptr, driverStatus);
}

int Frame::pollStatusWithTimeout(std::uint32_t milliseconds, std::uint8_t* driverStatus) {
  return pollStatusOn(nullptr, &milliseconds, driverStatus);
}

// Replies are requested in 64-byte units, at least 64: a length of 100 asks for 128, and 64 or
// less asks for 64. The size is capped at kMaxReplyBytes.
std::uint32_t Frame::replyRequestSize(std::uint32_t length) {
  if (length <= 64) return 64;
  return std::min<std::uint32_t>(roundUp(length, 64), kMaxReplyBytes);
}

int Frame::readReply(void* buffer, std::uint32_t length, std::uint8_t* driverStatus, RecorderChannel* device) {
  if (length > kMaxReplyBytes) return RECUSB_GENERAL_ERROR;
  std::uint32_t size = replyRequestSize(length);
  std::vector<std::uint8_t> reply(size);
  std::uint32_t got = 0;
  int r = request(codes_.reply, nullptr, 0, reply.data(), size, &got, device);
  if (r != RECUSB_OK) return r;
  // The driver must fill the whole padded request. Only the first length bytes are handed back,
  // and then the status that follows the reply is polled.
  if (got != size) return RECUSB_COMM_ERROR;
  if (buffer && length) std::memcpy(buffer, reply.data(), length);
  return pollStatus(driverStatus, device);
}

void Frame::notifyStateChange(std::uint16_t word) {
  if (word == stateWord_) return;
  if (notifyWindow_ && poster_) {
    // Bits 1 through 256 are compared with the last word: a cleared bit is posted with 0x8000
    // added, and a newly set bit is posted as itself. Going from 0x0003 to 0x0006 posts 0x8001 and
    // 0x0004, and nothing for bit 2.
    for (std::uint16_t bit = 1; bit <= 256; bit <<= 1) {
      bool was = stateWord_ & bit;
      bool now = word & bit;
      if (was && !now) poster_(notifyWindow_, UM_RECORDER_STATE, bit | 0x8000u);
      if (!was && now) poster_(notifyWindow_, UM_RECORDER_STATE, bit);
    }
  }
  // The word is stored even when no window or poster is set, so later changes compare against it.
  stateWord_ = word;
}

// A command is followed by its status; a reply is read only when the status is OK and replyLength
// is non-zero.
int Frame::dialogue(std::uint32_t code, const void* in, std::uint32_t inSize, void* reply, std::uint32_t replyLength) {
  if (!current_) return RECUSB_GENERAL_ERROR;
  int r = command(code, in, inSize);
  if (r != RECUSB_OK) return r;
  r = pollStatus();
  if (r != RECUSB_OK || replyLength == 0) return r;
  return readReply(reply, replyLength);
}

// Only a busy system error is retried, with a kBusyPauseMs pause in between, for at most
// kBusyRetries + 1 requests. The 4-byte output is discarded, and the result comes from the status
// poll.
int Frame::repeatWhileBusy(std::uint32_t code) {
  if (!current_) return RECUSB_GENERAL_ERROR;
  for (int attempt = 0;; ++attempt) {
    std::uint8_t out[4] = {};
    int r = request(code, nullptr, 0, out, sizeof out);
    if (r == RECUSB_OK) break;
    if (lastError_ != kErrorBusy) return r;
    if (attempt == kBusyRetries) return RECUSB_NO_RESPONSE;
    sleep(kBusyPauseMs);
  }
  return pollStatus();
}

int Frame::listFirst(std::uint32_t code, std::uint32_t folder, void* record, std::uint32_t length) {
  int r = dialogue(code, &folder, sizeof folder, record, length);
  // A general error here, including no open port, reads as RECUSB_NO_FILE. listNext turns
  // RECUSB_NO_FILE into RECUSB_END_OF_LIST so callers can stop iterating.
  return r == RECUSB_GENERAL_ERROR ? RECUSB_NO_FILE : r;
}

int Frame::listNext(std::uint32_t code, std::uint32_t folder, void* record, std::uint32_t length) {
  int r = dialogue(code, &folder, sizeof folder, record, length);
  return r == RECUSB_NO_FILE ? RECUSB_END_OF_LIST : r;
}

int Frame::fileCount(std::uint32_t code, int folder, std::uint32_t* count) {
  if (!count) return RECUSB_GENERAL_ERROR;
  *count = 0;
  std::uint32_t in = static_cast<std::uint32_t>(folder);
  std::uint16_t files = 0;
  int r = dialogue(code, &in, sizeof in, &files, sizeof files);
  *count = files;
  return r;
}

int Frame::deleteFile(std::uint32_t code, int folder, int number) {
  if (!current_) return RECUSB_GENERAL_ERROR;
  // The request carries the folder, the 16-bit file number and kDeleteTimeoutMs. The status poll
  // that follows sends kDeleteStatusTimeoutMs as its timeout.
  DeleteRequest in{static_cast<std::uint8_t>(folder), static_cast<std::uint16_t>(number), kDeleteTimeoutMs};
  int r = command(code, &in, sizeof in);
  if (r != RECUSB_OK) return r;
  return pollStatusWithTimeout(kDeleteStatusTimeoutMs);
}

int Frame::readBlock(std::uint32_t code, void* answer, std::uint32_t size) {
  if (!current_) return RECUSB_GENERAL_ERROR;
  std::uint32_t got = 0;
  int r = request(code, nullptr, 0, answer, size, &got);
  if (r != RECUSB_OK) return r;
  // A short read counts as a communication error even though the request succeeded.
  return got == size ? RECUSB_OK : RECUSB_COMM_ERROR;
}

int Frame::startStream(std::uint32_t startCode, const void* in, std::uint32_t inSize, std::uint32_t streamCode) {
  if (!current_) return RECUSB_GENERAL_ERROR;
  const int r = dialogue(startCode, in, inSize, nullptr, 0);
  // A request the system failed keeps its mapped error; a recorder that refused the start says
  // no more than that.
  if (r != RECUSB_OK) return lastError_ != 0 ? r : RECUSB_GENERAL_ERROR;
  return command(streamCode);
}

int Frame::startPlayback(std::uint32_t selectCode, int folder, int number, std::uint32_t startCode, int mode) {
  if (!current_) return RECUSB_GENERAL_ERROR;
  FileAddress in = fileAddress(folder, number);
  std::uint8_t dropped[4];
  // The select's 4-byte reply is read to finish the dialogue but not used.
  int r = dialogue(selectCode, &in, sizeof in, dropped, sizeof dropped);
  if (r != RECUSB_OK) return r;
  std::uint32_t playMode = static_cast<std::uint32_t>(mode);
  r = dialogue(startCode, &playMode, sizeof playMode, nullptr, 0);
  // firstRead_ makes the first playbackData call send the play request. playback_ follows the
  // start's outcome, so a failed start turns playback off.
  if (r == RECUSB_OK) firstRead_ = true;
  playback_ = r == RECUSB_OK;
  return r;
}

int Frame::openFile(std::uint32_t code, const void* in, std::uint32_t inSize, std::uint32_t chunk, void* info) {
  if (!info) return RECUSB_GENERAL_ERROR;
  if (!current_) return RECUSB_GENERAL_ERROR;
  std::uint32_t size = 0;
  // The reply's four bytes give the file size, e.g. 0x00,0x10,0,0 is 4096. With chunk 1024 the
  // record becomes {4096, 0, 0}, and transfers run in 1024-byte chunks.
  int r = dialogue(code, in, inSize, &size, sizeof size);
  if (r != RECUSB_OK) {
    // A failed open zeroes the caller's record, so reads and writes with that record are refused
    // until the next open.
    storeTransfer(info, {});
    endTransfer();
    return r;
  }
  storeTransfer(info, {size, 0, 0});
  beginTransfer(chunkFor(chunk, size));
  return r;
}

// Uploads read no reply: the caller's size stays, only position and end flag reset, and the chunk
// is fitted to that size.
int Frame::openUpload(std::uint32_t code, const void* in, std::uint32_t inSize, std::uint32_t chunk, void* info) {
  if (!info) return RECUSB_GENERAL_ERROR;
  if (!current_) return RECUSB_GENERAL_ERROR;
  int r = command(code, in, inSize);
  if (r == RECUSB_OK) r = pollStatus();
  if (r != RECUSB_OK) {
    storeTransfer(info, {});
    endTransfer();
    return r;
  }
  TransferFields t = loadTransfer(info);
  t.position = 0;
  t.endFlag = 0;
  storeTransfer(info, t);
  beginTransfer(chunkFor(chunk, t.size));
  return r;
}

int Frame::setClock(std::uint32_t code, unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                    unsigned second) {
  int r;
  {
    // The guard covers the command and, on success, the kClockWaitMs pause and the status poll.
    // The 12-character text comes from clockText.
    Guard lock(*this);
    if (!current_) return RECUSB_GENERAL_ERROR;
    char text[12];
    clockText(year, month, day, hour, minute, second, text);
    r = command(code, text, sizeof text);
    if (r == RECUSB_OK) {
      sleep(kClockWaitMs);
      return pollStatus();
    }
  }
  // The recorder needs the pause after a failed request too; other calls may run meanwhile.
  sleep(kClockWaitMs);
  return r;
}

// Probes every slot and keeps, in a packed table, each recorder that connects and returns its
// device information. count and array point at output_ once one is found.
int Frame::scan(std::uint32_t* count, void** array, bool keepOldHandles, bool connectNeedsStatus) {
  if (!count || !array) return RECUSB_GENERAL_ERROR;
  *count = 0;
  *array = nullptr;
  // The old handles either close now or, for the scan that keeps them, once the new table is built.
  std::vector<std::unique_ptr<RecorderChannel>> old;
  if (keepOldHandles)
    for (auto& entry : table_) old.push_back(std::move(entry));
  if (watcher_) watcher_(0, {});
  resetState();

  bool seen = false;
  int result = RECUSB_NOT_CONNECTED;
  std::uint32_t found = 0;
  for (int n = 0; n < kDeviceSlots; ++n) {
    std::unique_ptr<RecorderChannel> device = openDevice(n);
    if (!device) continue;
    seen = true;
    std::uint8_t info[kDeviceInfoBytes] = {};
    int r = RECUSB_GENERAL_ERROR;
    // When the family has a stopUnanswering code, the first scan of this frame allows a second
    // attempt that stops the recorder before connecting again.
    const int attempts = codes_.stopUnanswering && !scannedOnce_ ? 2 : 1;
    for (int attempt = 0; attempt < attempts && r != RECUSB_OK; ++attempt) {
      if (attempt > 0) {
        std::uint8_t out[4] = {};
        if (request(codes_.stopUnanswering, nullptr, 0, out, sizeof out, nullptr, device.get()) != RECUSB_OK) break;
        pollStatus(nullptr, device.get()); // the stop's own status
      }
      // Each connect is preceded by a 300 ms pause.
      sleep(300);
      r = request(codes_.connect, nullptr, 0, nullptr, 0, nullptr, device.get());
      // The connect's own status is read too (not only where connectNeedsStatus asks for its
      // result): a recorder that queues one status per command would otherwise answer every
      // later poll with the status of the request before.
      if (r == RECUSB_OK) {
        int status = pollStatus(nullptr, device.get());
        if (connectNeedsStatus) r = status;
      }
      if (r == RECUSB_OK) {
        sleep(0);
        // The device information request is followed by its status and then a reply of
        // kDeviceInfoBytes.
        r = request(codes_.deviceInfo, nullptr, 0, nullptr, 0, nullptr, device.get());
        if (r == RECUSB_OK) r = pollStatus(nullptr, device.get());
        if (r == RECUSB_OK) r = readReply(info, kDeviceInfoBytes, nullptr, device.get());
      }
    }
    // result ends as the outcome of the last slot that opened, whatever earlier slots gave.
    result = r;
    if (r != RECUSB_OK) continue; // the handle closes here
    // Entries are packed by the number found, not by slot number, so port index 0 is the first
    // recorder that answered. tableName_ keeps its device name for the watcher.
    std::memcpy(tableInfo_[found], info, kDeviceInfoBytes);
    std::memcpy(output_[found], info, kDeviceInfoBytes);
    table_[found] = std::move(device);
    tableName_[found] = std::string(codes_.namePrefix) + std::to_string(n);
    ++found;
    *count = found;
    *array = output_;
  }
  old.clear();
  scannedOnce_ = true;
  // RECUSB_NOT_CONNECTED is returned here only when no slot could be opened at all.
  if (!seen) {
    *count = 0;
    *array = nullptr;
    return RECUSB_NOT_CONNECTED;
  }
  return result;
}

// The index is a position in the packed table. The watcher is cleared and then pointed at the
// window and device name. Connect and status must both pass for the device to become current.
int Frame::portOpen(std::uintptr_t window, int index) {
  if (index < 0 || index >= kDeviceSlots || !table_[index]) return RECUSB_GENERAL_ERROR;
  RecorderChannel* device = table_[index].get();
  if (watcher_) {
    watcher_(0, {});
    watcher_(window, tableName_[index]);
  }
  int r = request(codes_.connect, nullptr, 0, nullptr, 0, nullptr, device);
  if (r != RECUSB_OK) return r;
  r = pollStatus(nullptr, device);
  if (r == RECUSB_OK) {
    current_ = device;
    notifyWindow_ = window;
  } else {
    // A failed status clears the current port, while a failed connect returns earlier and leaves
    // it as it was.
    current_ = nullptr;
    notifyWindow_ = 0;
  }
  return r;
}

int Frame::portClose(int index) {
  if (index < 0 || index >= kDeviceSlots || !table_[index]) return RECUSB_CLOSE_FAILED;
  // Closing the current device clears current_ but leaves notifyWindow_ set. The slot's tableInfo_
  // copy is zeroed, while output_ keeps its bytes.
  if (current_ == table_[index].get()) current_ = nullptr;
  table_[index].reset();
  std::memset(tableInfo_[index], 0, kDeviceInfoBytes);
  return RECUSB_OK;
}

// Opens namespace slot n afresh rather than a table entry, makes one status request and copies its
// first 4 bytes; the handle closes on return.
int Frame::debugInterruptIn(int n, void* out) {
  if (!out) return RECUSB_GENERAL_ERROR;
  std::unique_ptr<RecorderChannel> device = openDevice(n);
  if (!device) return RECUSB_GENERAL_ERROR;
  std::uint8_t status[kStatusBytes] = {};
  int r = request(codes_.status, nullptr, 0, status, kStatusBytes, nullptr, device.get());
  if (r == RECUSB_OK) std::memcpy(out, status, 4);
  return r;
}

std::uint32_t Frame::chunkFor(std::uint32_t requested, std::uint32_t size) {
  // File data comes in whole 512-byte blocks; a chunk in between would be refused by the driver.
  requested = requested / kBlockBytes * kBlockBytes;
  // For example, a request of 100 rounds to 0 and gives 512. A request of 2048 for a 1000-byte
  // file gives max(512, 512) = 512, and 1024 for 4096 bytes stays 1024.
  if (requested <= kBlockBytes) return kBlockBytes;
  if (size < requested) return std::max(kBlockBytes, size / kBlockBytes * kBlockBytes);
  return requested;
}

// Reads one chunk of an opened file into buffer, which must hold the full chunk even on the last
// read. The first read first sends the chunk size and its block count.
int Frame::readFile(std::uint32_t readFileCode, void* buffer, void* info, std::uint32_t* bytesRead, ChunkFixer* fixer) {
  if (bytesRead) *bytesRead = 0;
  if (!buffer || !info || !bytesRead || !current_) return RECUSB_GENERAL_ERROR;
  TransferFields t = loadTransfer(info);
  if (t.size == 0 || t.endFlag || chunkSize_ == 0 || t.position >= t.size) return RECUSB_GENERAL_ERROR;

  bool systemFailed = false;
  // firstRead_ is kept after a failed system request, so the next call sends the read command
  // again; any other outcome clears it.
  auto finish = [&](int r) {
    if (!systemFailed) firstRead_ = false;
    return r;
  };
  if (firstRead_) {
    std::uint32_t in[2] = {chunkSize_, chunkSize_ / kBlockBytes};
    int r = command(readFileCode, in, sizeof in);
    if (r == RECUSB_OK) r = pollStatus();
    if (lastError_) systemFailed = true;
    if (r != RECUSB_OK) return finish(r);
  }
  std::uint32_t remaining = t.size - t.position;
  // On the last chunk, chunkSize_ shrinks to the rest rounded up to blocks and stays so: 700 bytes
  // at position 512 leave 188, giving a 512 chunk.
  if (remaining < chunkSize_) chunkSize_ = roundUp(remaining, kBlockBytes);

  std::vector<std::uint8_t> data(chunkSize_);
  std::uint32_t got = 0;
  int r = request(codes_.fileData, nullptr, 0, data.data(), chunkSize_, &got);
  if (r != RECUSB_OK) {
    systemFailed = true;
    return finish(r);
  }
  if (got != chunkSize_) return finish(RECUSB_COMM_ERROR);

  std::uint32_t zeroed = 0;
  if (fixer) {
    // The fixer starts on the first chunk, told whether the data begins with 0xFF 0xD8. In picture
    // mode it reports how many trailing bytes it zeroed.
    if (firstRead_) fixer->begin(data.size() >= 2 && data[0] == 0xFF && data[1] == 0xD8);
    if (fixer->pictureMode()) zeroed = fixer->fix(data.data(), chunkSize_, std::min(remaining, chunkSize_));
  }
  std::memcpy(buffer, data.data(), chunkSize_);

  if (t.position + chunkSize_ < t.size) {
    *bytesRead = chunkSize_;
    t.position += chunkSize_;
    storeTransfer(info, t);
    return finish(RECUSB_OK);
  }
  *bytesRead = remaining - std::min(remaining, zeroed);
  t.position = t.size;
  std::uint8_t driverStatus = 0xFF;
  r = pollStatus(&driverStatus);
  if (lastError_) systemFailed = true;
  if (driverStatus == kDriverEndOfData) {
    t.endFlag = 1;
  } else {
    r = RECUSB_COMM_ERROR;
  }
  storeTransfer(info, t);
  return finish(r);
}

// Writes one chunk from buffer, polling no status for intermediate chunks. A failed command leaves
// the record unchanged.
int Frame::writeFile(std::uint32_t writeCode, const void* buffer, void* info) {
  if (!buffer || !info || !current_) return RECUSB_GENERAL_ERROR;
  TransferFields t = loadTransfer(info);
  if (t.size == 0 || t.endFlag || chunkSize_ == 0 || t.position >= t.size) return RECUSB_GENERAL_ERROR;
  firstRead_ = false;
  std::uint32_t remaining = t.size - t.position;
  int r;
  if (remaining < chunkSize_) {
    // The recorder takes whole blocks, but the caller's buffer holds only what remains: the tail
    // goes out from a zero-padded copy.
    chunkSize_ = roundUp(remaining, kBlockBytes);
    std::vector<std::uint8_t> tail(chunkSize_, 0);
    std::memcpy(tail.data(), buffer, remaining);
    r = command(writeCode, tail.data(), chunkSize_);
  } else {
    r = command(writeCode, buffer, chunkSize_);
  }
  if (r != RECUSB_OK) return r;
  if (t.position + chunkSize_ < t.size) {
    t.position += chunkSize_;
    storeTransfer(info, t);
    return RECUSB_OK;
  }
  // The last chunk's status decides the result, but the end flag is set regardless, so this record
  // accepts no further writes.
  r = pollStatus();
  t.endFlag = 1;
  t.position = t.size;
  storeTransfer(info, t);
  return r;
}

// Hands back one 512-byte block per call after a successful startPlayback; the first call sends
// the play request.
int Frame::playbackData(std::uint32_t playRequestCode, void* block) {
  if (!block) return RECUSB_GENERAL_ERROR;
  if (!playback_) return RECUSB_NO_DATA;
  if (!current_) return RECUSB_GENERAL_ERROR;
  if (firstRead_) {
    int r = command(playRequestCode);
    if (r == RECUSB_OK) r = pollStatus();
    if (r != RECUSB_OK) return r;
    firstRead_ = false;
  }
  std::uint8_t data[kBlockBytes];
  std::uint32_t got = 0;
  int r = request(codes_.fileData, nullptr, 0, data, kBlockBytes, &got);
  if (r != RECUSB_OK) return r;
  if (got != kBlockBytes) return RECUSB_COMM_ERROR;
  std::memcpy(block, data, kBlockBytes);
  std::uint8_t driverStatus = 0;
  r = request(codes_.driverStatus, nullptr, 0, &driverStatus, 1, &got);
  if (r != RECUSB_OK) return r;
  // More data and end of data both give RECUSB_DATA_READY for the block just copied. End of data
  // also polls the final status and ends playback. Any other driver status gives RECUSB_COMM_ERROR
  // with playback still on.
  if (driverStatus == kDriverMoreData) return RECUSB_DATA_READY;
  if (driverStatus != kDriverEndOfData) return RECUSB_COMM_ERROR;
  r = pollStatus();
  playback_ = false;
  return r == RECUSB_OK ? RECUSB_DATA_READY : r;
}

} // namespace quenbar::recusb
