// The command handlers. Null addresses in a block are refused with MCIERR_MISSING_PARAMETER
// rather than written through.
#include "zel/zelqbdvr/handlers.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "zel/zelqbdvr/buttons.h"
#include "zel/zelqbdvr/device_tables.h"
#include "zel/zelqbdvr/folder_name.h"
#include "zel/zelqbdvr/volume_ops.h"

namespace quenbar::zel {
namespace {

// Turns a raw call word into a typed pointer, so a zero word becomes a null pointer; the handlers
// check for null before any write through it.
template <typename T> T* pointer(std::uintptr_t word) {
  return reinterpret_cast<T*>(word);
}

// memcpy reads the two bytes at any offset without needing alignment, and the value is taken in
// host byte order; readU32 and writeU16 work the same way.
std::uint16_t readU16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
std::uint32_t readU32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void writeU16(std::uint8_t* p, std::uint16_t v) {
  std::memcpy(p, &v, 2);
}

constexpr std::uint32_t kTagQuen = 0x5155454E; // QUEN
constexpr std::uint32_t kTagDeal = 0x4445414C; // DEAL

// Reads a whole configuration block: first into 512 bytes, and when the recorder's block is
// longer (a full configuration block is), again into a buffer of the size it asked for.
std::uint32_t readBlock(StorageLibrary& storage, DeviceHandle handle, bool second, std::vector<std::uint8_t>& block) {
  // The block starts as 512 zeroed bytes, and the library may overwrite size with the length it
  // actually needs. For example, a recorder whose block is 1500 bytes answers the first attempt
  // with insufficient-buffer and size 1500, and the second attempt reads into a 1500-byte buffer.
  block.assign(Handlers::kBlockSize, 0);
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto capacity = static_cast<std::uint32_t>(block.size());
    std::uint32_t size = capacity;
    std::uint32_t code = storageCall(
        [&] {
          return second ? storage.getCo(handle, &size, block.data()) : storage.getZel(handle, &size, block.data());
        },
        [&] { size = capacity; });
    // Any other code is returned as it is, and so is insufficient-buffer when it asks for no more
    // than was offered or for more than 0xFFFF bytes; only a larger request inside 16 bits leads
    // to a retry.
    if (code != MCIERR_SPTI_INSUFFICIENT_BUFFER || size <= capacity || size > 0xFFFF) return code;
    block.assign(size, 0);
  }
  // Reached only when the second attempt also asked for more than its buffer, so at most two reads
  // are made.
  return MCIERR_SPTI_INSUFFICIENT_BUFFER;
}

} // namespace

std::future<std::uint32_t> Handlers::startThread(std::function<std::uint32_t()> body) {
  // The promise is held in a shared_ptr that the thread's lambda captures, so it stays alive after
  // this call returns. The future is taken before the thread is started.
  auto promise = std::make_shared<std::promise<std::uint32_t>>();
  auto future = promise->get_future();
  // threads_ is guarded here and in joinThreads, so starting a thread and joining the threads
  // cannot touch the list at the same time.
  std::lock_guard lock(threadsMutex_);
  // Threads that have ended are dropped as new ones start.
  std::erase_if(threads_, [](std::jthread& t) { return !t.joinable(); });
  threads_.emplace_back([promise, body = std::move(body)] { promise->set_value(body()); });
  return future;
}

void Handlers::joinThreads() {
  std::list<std::jthread> threads;
  {
    std::lock_guard lock(threadsMutex_);
    // The list is swapped out under the lock and the threads are joined after the lock is
    // released, so a startThread call is not blocked while those threads finish.
    threads.swap(threads_);
  }
  threads.clear(); // joins
}

Handlers::Outcome Handlers::run(const CommandCall& call) {
  Outcome outcome;
  switch (call.message) {
  case MCI_DVR_CONNECTED: outcome.code = connected(call); break;
  case MCI_DVR_BUTTONENABLE: outcome.code = buttonEnable(ctx_, call); break;
  case MCI_DVR_BUTTONDISABLE:
    outcome.code = buttonDisable(ctx_, call);
    // A successful button disable is reported with the aborted status rather than the successful
    // one.
    if (outcome.code == 0) outcome.status = MCI_NOTIFY_ABORTED;
    break;
  // changeMode and flush build their own Outcome and return it here, so the adjustments below are
  // never applied to them.
  case MCI_DVR_CHANGEMODE: return changeMode(call);
  case MCI_DVR_FLUSH: return flush(call);
  case MCI_DVR_REFRESH: outcome.code = scanDrives(ctx_, 0); break;
  case MCI_DVR_GETZELOBJECT:
  case MCI_DVR_GETCOOBJECT: outcome.code = getObject(call, call.message == MCI_DVR_GETCOOBJECT); break;
  case MCI_DVR_GETZELOBJECT1:
  case MCI_DVR_GETCOOBJECT1: outcome.code = getObject1(call); break;
  case MCI_DVR_SETZELOBJECT:
  case MCI_DVR_SETCOOBJECT: outcome.code = setObject(call, call.message == MCI_DVR_SETCOOBJECT); break;
  case MCI_DVR_GETFOLDERNAME:
    outcome.code = readFolderName(ctx_, call.handle(), pointer<char>(call.words[2]), call.words[3]);
    break;
  case MCI_DVR_SETFOLDERNAME:
    outcome.code = writeFolderName(ctx_, call.handle(), call.text.c_str(), call.words[3]);
    break;
  default: outcome.code = simple(call); break;
  }
  // Any non-zero code overrides the status; the aborted status is only set when the code is 0, so
  // the two never meet.
  if (outcome.code != 0) outcome.status = MCI_NOTIFY_FAILURE;
  // The drive commands' notification always says "failure": their outcome is the done message's.
  if (call.message == MCI_DVR_CONNECTED || call.message == MCI_DVR_REFRESH) {
    outcome.status = MCI_NOTIFY_FAILURE;
    outcome.resultInDoneMessage = true;
  }
  return outcome;
}

// words[1] points to a count that is both input (the room in the handles array) and output, and
// words[2] points to that array. The count is checked before the array, so a call with a count
// that is too small fails before the array pointer is ever looked at.
std::uint32_t Handlers::connected(const CommandCall& call) {
  auto* count = pointer<std::uint32_t>(call.words[1]);
  auto* handles = pointer<std::uint32_t>(call.words[2]);
  if (!count) return MCIERR_MISSING_PARAMETER;
  std::uint32_t drives = 0, hidCount = 0;
  // hid is zero-filled, so when MODE2 is not set the copying loop further down finds no non-zero
  // handles and copies none.
  std::array<DeviceHandle, kSlotCount> hid{};
  if (call.flags & MCI_DVR_CONNECTED_MODE1)
    for (unsigned n = 1; n < kSlotCount; ++n) drives += (ctx_.cache.entries[n] & 0xFF) != 0;
  if (call.flags & MCI_DVR_CONNECTED_MODE2) {
    std::lock_guard lock(ctx_.hidMutex);
    hid = ctx_.hidHandles(&hidCount);
  }
  std::uint32_t total = drives + hidCount;
  // With nothing to report, the count is written as 0 and the call still fails with no-device.
  if (total == 0) {
    *count = 0;
    return MCIERR_NO_DEVICE;
  }
  // On insufficient-buffer the count is left as the caller gave it; the total needed is not
  // written back.
  if (*count < total) return MCIERR_INSUFFICIENT_BUFFER;
  if (!handles) return MCIERR_MISSING_PARAMETER;
  std::uint32_t copied = 0;
  // Counting uses any slot whose low byte is non-zero, but copying takes only slots whose low byte
  // equals the slot index, so the count written back is the number actually copied and can be
  // lower than total.
  if (call.flags & MCI_DVR_CONNECTED_MODE1)
    for (unsigned n = 1; n < kSlotCount; ++n)
      if ((ctx_.cache.entries[n] & 0xFF) == n) handles[copied++] = ctx_.cache.entries[n];
  for (DeviceHandle h : hid)
    if (h) handles[copied++] = h;
  *count = copied;
  return 0;
}

Handlers::Outcome Handlers::changeMode(const CommandCall& call) {
  Outcome outcome;
  auto fail = [&](std::uint32_t code) {
    outcome.code = code;
    outcome.status = MCI_NOTIFY_FAILURE;
    return outcome;
  };
  DeviceHandle handle = call.handle();
  // Slot indexes start at 1, so a findDrive result of 0 means no drive; only then are the HID
  // slots searched.
  auto mode = static_cast<std::uint32_t>(call.words[2]);
  if (handle == 0) return fail(MCIERR_INVALID_HANDLE);
  unsigned drive = ctx_.findDrive(handle);
  int hid = drive ? -1 : ctx_.findHid(handle);
  if (!drive && hid < 0) return fail(MCIERR_INVALID_HANDLE);
  // busy is the command mark of whichever slot matched, a drive or a HID.
  std::atomic<std::uint8_t>& busy = drive ? ctx_.drives[drive].commandBusy : ctx_.hids[hid].commandBusy;
  if (!ctx_.waitForSlot(busy, call.wait())) return fail(MCIERR_DEVICE_BUSY);

  if (drive) {
    DriveSlot& slot = ctx_.drives[drive];
    // Every bit of mode must also be set in the drive's usbSupportClass. For example, with class
    // 12 a mode of 4 passes, while a mode of 1 fails because bit 0 is not set in 12.
    if (slot.kind != DVRKIND_GENERIC || (mode & ~static_cast<std::uint32_t>(slot.usbSupportClass)) != 0)
      return fail(MCIERR_DEVICE_NOT_SUPPORTED);
    // Of the modes that pass this check, only 12 starts any work; any other returns success with
    // nothing done.
    if (mode != 12) return outcome;
    // The mode-change bit stays set after the command bit is cleared below, and only the thread
    // clears it once the sequence has ended.
    busy = kSlotCommandBusy | kSlotModeChangeBusy;
    stopDrivePoll(ctx_, drive);
    win::WindowHandle target = call.callback() ? call.callback() : ctx_.openWindow.load();
    std::uint32_t flags = call.flags;
    auto future = startThread([this, drive, target, flags, handle] {
      std::uint32_t code = modeChangeSequence(ctx_, drive, target);
      // A switched recorder's drive goes away (its volume was taken off); until its removal is
      // seen the drive is busy. A drive still there stayed: the switch leaves it as one that never
      // left, so commands on it are answered at once rather than held by a mark nothing clears.
      auto& mark = ctx_.drives[drive].commandBusy;
      // Drive slot n maps to the letter 'A' + n - 1, so slot 1 is 'A' and slot 3 is 'C'.
      if (code == 0 && !ctx_.volumes().present(static_cast<char>('A' + drive - 1))) mark |= kSlotLeaving;
      mark &= static_cast<std::uint8_t>(~kSlotModeChangeBusy);
      if (flags & MCI_NOTIFY) ctx_.postCommandDone(target, MCI_DVR_CHANGEMODE, code);
      (void)handle;
      return code;
    });
    outcome.doneFromThread = true;
    // With wait, the handler blocks on the thread's result and reports that code; without wait, it
    // returns code 0 and the done message carries the result.
    if (call.wait()) {
      outcome.code = future.get();
      if (outcome.code) outcome.status = MCI_NOTIFY_FAILURE;
    }
    // The command bit is cleared whether or not the handler waited, so further commands are kept
    // out only by the mode-change or leaving bits.
    busy &= static_cast<std::uint8_t>(~kSlotCommandBusy);
    return outcome;
  }

  // The HID mode is copied while hidMutex is held, and the check below uses that copy.
  std::uint8_t hidMode;
  {
    std::lock_guard lock(ctx_.hidMutex);
    hidMode = ctx_.hids[hid].mode;
  }
  if ((mode & ~static_cast<std::uint32_t>(hidMode)) != 0) return fail(MCIERR_DEVICE_NOT_SUPPORTED);
  // Only mode 2 does any work on a HID; afterwards busy is set to 0, which clears every mark on
  // the slot at once.
  if (mode == 2) {
    busy = kSlotCommandBusy;
    stopHidInput(ctx_, static_cast<unsigned>(hid));
    outcome.code = writeStorageModeReport(ctx_, static_cast<unsigned>(hid));
    busy = 0;
  }
  if (outcome.code) outcome.status = MCI_NOTIFY_FAILURE;
  return outcome;
}

Handlers::Outcome Handlers::flush(const CommandCall& call) {
  Outcome outcome;
  DeviceHandle handle = call.handle();
  unsigned drive = ctx_.findDrive(handle);
  if (!drive) {
    outcome.code = MCIERR_INVALID_HANDLE;
    outcome.status = MCI_NOTIFY_FAILURE;
    return outcome;
  }
  DriveSlot& slot = ctx_.drives[drive];
  if (slot.flushBusy.load() != 0) {
    // With notify a flush under way refuses the second; without, it is waited out.
    const bool idle = !call.notify() && ctx_.waitWhileBusy([&] { return slot.flushBusy.load() != 0; }, true);
    // idle is false straight away for a notify call, which fails with invalid-handle; a call
    // without notify fails with device-busy only if the wait ends while the flush is still
    // running.
    if (!idle) {
      outcome.code = call.notify() ? MCIERR_INVALID_HANDLE : MCIERR_DEVICE_BUSY;
      outcome.status = MCI_NOTIFY_FAILURE;
      return outcome;
    }
  }
  // The two bits are cleared apart from each other: the handler's bit when the handler returns,
  // and the thread's bit when the flush finishes. flushBusy stays non-zero until both have ended,
  // so a later flush sees the drive as busy until then.
  slot.flushBusy = kFlushHandlerBusy | kFlushThreadBusy;
  win::WindowHandle target = call.callback() ? call.callback() : ctx_.openWindow.load();
  std::uint32_t flags = call.flags;
  auto future = startThread([this, drive, handle, target, flags] {
    std::uint32_t code = flushVolume(ctx_, handle);
    if (flags & MCI_NOTIFY) ctx_.postCommandDone(target, MCI_DVR_FLUSH, code);
    // The done message is posted before the thread's bit is cleared.
    ctx_.drives[drive].flushBusy &= static_cast<std::uint8_t>(~kFlushThreadBusy);
    return code;
  });
  outcome.doneFromThread = true;
  if (call.wait()) {
    outcome.code = future.get();
    if (outcome.code) outcome.status = MCI_NOTIFY_FAILURE;
  }
  slot.flushBusy &= static_cast<std::uint8_t>(~kFlushHandlerBusy);
  return outcome;
}

// words[2] points to the buffer size, both input and output, words[3] to the buffer and words[4]
// holds the tag. The drive's block is read first, and the library then extracts the tagged record
// into a local 512-byte buffer.
std::uint32_t Handlers::getObject(const CommandCall& call, bool second) {
  auto* size = pointer<std::uint32_t>(call.words[2]);
  auto* buffer = pointer<std::uint8_t>(call.words[3]);
  auto tag = static_cast<std::uint32_t>(call.words[4]);
  if (!size || !buffer) return MCIERR_MISSING_PARAMETER;
  auto storage = ctx_.storage();
  std::vector<std::uint8_t> block;
  std::uint32_t code = readBlock(*storage, call.handle(), second, block);
  if (code) return code;
  std::uint8_t object[kBlockSize] = {};
  code = storageCall([&] { return storage->objectGet(block.data(), tag, object); });
  if (code) return code;
  // The record's length sits in bytes 4 and 5 and is capped at 512, the size of object, so the
  // copy never reads past it. For example, a stated length of 0x300 copies 512 bytes.
  std::uint16_t length = std::min<std::uint16_t>(readU16(object + 4), kBlockSize);
  // When the buffer is too small, *size is set to the length needed; on success *size is set to 0
  // rather than to the number of bytes copied.
  if (*size < length) {
    *size = length;
    return MCIERR_INSUFFICIENT_BUFFER;
  }
  std::memcpy(buffer, object, length);
  *size = 0;
  return 0;
}

std::uint32_t Handlers::getObject1(const CommandCall& call) {
  // This works like getObject, except that the block comes from the caller through words[2] and
  // nothing is read from the device.
  auto tag = static_cast<std::uint32_t>(call.words[1]);
  auto* block = pointer<const std::uint8_t>(call.words[2]);
  auto* size = pointer<std::uint32_t>(call.words[3]);
  auto* buffer = pointer<std::uint8_t>(call.words[4]);
  if (!block || !size || !buffer) return MCIERR_MISSING_PARAMETER;
  auto storage = ctx_.storage();
  std::uint8_t object[kBlockSize] = {};
  std::uint32_t code = storageCall([&] { return storage->objectGet(block, tag, object); });
  if (code) return code;
  std::uint16_t length = std::min<std::uint16_t>(readU16(object + 4), kBlockSize);
  if (*size < length) {
    *size = length;
    return MCIERR_INSUFFICIENT_BUFFER;
  }
  std::memcpy(buffer, object, length);
  *size = 0;
  return 0;
}

std::uint32_t Handlers::setObject(const CommandCall& call, bool second) {
  auto size = static_cast<std::uint32_t>(call.words[2]);
  auto* object = pointer<const std::uint8_t>(call.words[3]);
  auto tag = static_cast<std::uint32_t>(call.words[4]);
  if (!object) return MCIERR_MISSING_PARAMETER;
  // At least 6 bytes are needed for the tag and the 16-bit length at offsets 4 and 5 to be
  // readable.
  if (size < 6) return MCIERR_DATAFORMAT_ERROR;
  std::uint16_t objectLength = readU16(object + 4);
  // The record's stated length must fit within the size given and must cover its own 6-byte head.
  if (size < objectLength || objectLength < 6) return MCIERR_DATAFORMAT_ERROR;
  // The object must be the record it claims to replace, and never the block's header.
  if (readU32(object) != tag || tag == kTagQuen || tag == kTagDeal) return MCIERR_DATAFORMAT_ERROR;

  auto storage = ctx_.storage();
  DeviceHandle handle = call.handle();
  std::vector<std::uint8_t> oldBlock;
  std::uint32_t code = readBlock(*storage, handle, second, oldBlock);
  if (code) return code;
  const std::uint8_t* old = oldBlock.data();
  const std::size_t oldSize = oldBlock.size();

  // Header, then its count of records, each from the old block but the replaced one. The new
  // block may grow by the replacement's difference, but never past a block's 16-bit total.
  std::uint16_t headerLength = readU16(old + 4);
  // The record count is at offset 8. A header of at least 12 bytes covers the count and the total
  // length at offset 6 that is rewritten later.
  std::uint16_t count = readU16(old + 8);
  if (headerLength < 12 || headerLength > oldSize) return MCIERR_ZEL_NO_HEADER;
  // The fresh buffer is the old size plus the replacement plus 8, and at least 512. For example,
  // an old block of 512 and an object of 40 give 560, which is room for the replacement even if it
  // is longer than the record it replaces.
  const std::size_t freshSize = std::max<std::size_t>(kBlockSize, oldSize + objectLength + 8);
  std::vector<std::uint8_t> freshBlock(freshSize, 0);
  std::uint8_t* fresh = freshBlock.data();
  std::memcpy(fresh, old, headerLength);
  std::size_t in = headerLength, out = headerLength;
  bool replaced = false;
  // Each record must have its 6-byte head and its whole length inside the old block; otherwise the
  // call fails before anything is written.
  for (std::uint16_t i = 0; i < count; ++i) {
    if (in + 6 > oldSize) return MCIERR_DATAFORMAT_ERROR;
    std::uint16_t length = readU16(old + in + 4);
    if (length < 6 || in + length > oldSize) return MCIERR_DATAFORMAT_ERROR;
    const std::uint8_t* source = old + in;
    std::uint16_t copyLength = length;
    // Every record that carries the tag is replaced by the object, not just the first one found.
    if (readU32(old + in) == tag) {
      source = object;
      copyLength = objectLength;
      replaced = true;
    }
    // The running total is kept within 0xFFFF because it is stored as a 16-bit value at offset 6.
    if (out + copyLength > 0xFFFF) return MCIERR_DATAFORMAT_ERROR;
    std::memcpy(fresh + out, source, copyLength);
    out += copyLength;
    in += length;
  }
  // When no record matched, nothing is written to the device.
  if (!replaced) return MCIERR_ZEL_NO_OBJECT;
  writeU16(fresh + 6, static_cast<std::uint16_t>(out));
  // The write gets the new block's buffer size, at least the 512 of a short block.
  auto writeSize =
      static_cast<std::uint32_t>(std::min<std::size_t>(freshSize, std::max<std::size_t>(kBlockSize, out + 8)));
  // The write size is out + 8, at least 512, capped at the buffer size. For example, out 300 gives
  // 512, and out 600 with a 648-byte buffer gives 608.
  return storageCall(
      [&] { return second ? storage->setCo(handle, writeSize, fresh) : storage->setZel(handle, writeSize, fresh); });
}

std::uint32_t Handlers::simple(const CommandCall& call) {
  auto storage = ctx_.storage();
  DeviceHandle h = call.handle();
  const auto& w = call.words;
  switch (call.message) {
  case MCI_DVR_GETRIO: {
    auto* kind = pointer<int>(w[2]);
    auto* size = pointer<std::uint32_t>(w[3]);
    auto* buffer = pointer<std::uint8_t>(w[4]);
    if (!kind || !size || !buffer) return MCIERR_MISSING_PARAMETER;
    // The size as given is saved so that the restore callback passed to storageCall can put it
    // back.
    std::uint32_t given = *size;
    return storageCall([&] { return storage->getRio(h, kind, size, buffer); }, [&] { *size = given; });
  }
  case MCI_DVR_GETZEL:
  case MCI_DVR_GETCO: {
    auto* size = pointer<std::uint32_t>(w[2]);
    auto* buffer = pointer<std::uint8_t>(w[3]);
    if (!size || !buffer) return MCIERR_MISSING_PARAMETER;
    std::uint32_t given = *size;
    bool co = call.message == MCI_DVR_GETCO;
    return storageCall([&] { return co ? storage->getCo(h, size, buffer) : storage->getZel(h, size, buffer); },
                       [&] { *size = given; });
  }
  case MCI_DVR_SETZEL:
  case MCI_DVR_SETCO: {
    auto size = static_cast<std::uint32_t>(w[2]);
    auto* block = pointer<const std::uint8_t>(w[3]);
    if (!block) return MCIERR_MISSING_PARAMETER;
    bool co = call.message == MCI_DVR_SETCO;
    return storageCall([&] { return co ? storage->setCo(h, size, block) : storage->setZel(h, size, block); });
  }
  case MCI_DVR_RESTOREDEFAULT:
    return storageCall([&] { return storage->restoreDefault(h, static_cast<std::uint32_t>(w[2])); });
  case MCI_DVR_GETAUTHORID: {
    auto* buffer = pointer<char>(w[2]);
    if (!buffer) return MCIERR_MISSING_PARAMETER;
    return storageCall([&] { return storage->getAuthorId(h, buffer); });
  }
  case MCI_DVR_SETAUTHORID: return storageCall([&] { return storage->setAuthorId(h, call.text.c_str()); });
  case MCI_DVR_SETSERIALID:
  case MCI_DVR_SETADMINSERIALID: {
    // The length as given: the library refuses one it cannot store, and a length beyond the text
    // is what the recorder is to record.
    auto length = static_cast<int>(static_cast<std::uint32_t>(w[3]));
    bool admin = call.message == MCI_DVR_SETADMINSERIALID;
    return storageCall([&] {
      return admin ? storage->setAdminSerialId(h, call.text.c_str(), length)
                   : storage->setSerialId(h, call.text.c_str(), length);
    });
  }
  case MCI_DVR_GETSERIALID:
  case MCI_DVR_GETADMINSERIALID: {
    auto* buffer = pointer<char>(w[2]);
    auto* length = pointer<std::uint8_t>(w[3]);
    if (!buffer || !length) return MCIERR_MISSING_PARAMETER;
    // The length is a single byte, used as input and output; the library's count is narrowed back
    // to 8 bits when it is written to the caller.
    int wanted = *length;
    int n = wanted;
    bool admin = call.message == MCI_DVR_GETADMINSERIALID;
    std::uint32_t code = storageCall(
        [&] { return admin ? storage->getAdminSerialId(h, buffer, &n) : storage->getSerialId(h, buffer, &n); },
        [&] { n = wanted; });
    *length = static_cast<std::uint8_t>(n);
    return code;
  }
  case MCI_DVR_GETFIRMVERSION: {
    auto* major = pointer<std::uint16_t>(w[2]);
    auto* minor = pointer<std::uint16_t>(w[3]);
    auto* reserved = pointer<std::uint16_t>(w[4]);
    if (!major || !minor || !reserved) return MCIERR_MISSING_PARAMETER;
    int a = 0, b = 0;
    std::uint16_t c = 0;
    // answered is set only once the library call has actually run, so the caller's outputs are
    // written only after the library has filled them in; they are narrowed to 16 bits.
    bool answered = false;
    std::uint32_t code = storageCall([&] {
      const int result = storage->getFirmVersion(h, &a, &b, &c);
      answered = true;
      return result;
    });
    // The library sets the outputs whatever its result; they reach the caller likewise.
    if (answered) {
      *major = static_cast<std::uint16_t>(a);
      *minor = static_cast<std::uint16_t>(b);
      *reserved = c;
    }
    return code;
  }
  case MCI_DVR_SETDATEANDTIME: return storageCall([&] { return storage->setDateAndTime(h); });
  // Messages that no case handles succeed with code 0.
  default: return 0;
  }
}

} // namespace quenbar::zel
