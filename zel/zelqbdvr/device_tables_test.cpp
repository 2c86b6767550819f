// The drive scan with its cross-process cache, the table reset and the volume removal, against a
// fake storage library; two driver contexts stand for two processes sharing one scan.
#include "zel/zelqbdvr/device_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <map>

#include "platform/base/wait_for.h"
#include "platform/keys/key.h"
#include "platform/sync/named_mutex.h"
#include "zel/zelqbdvr/buttons.h"
#include "zel/zelqbdvr/device_test_support.h"
#include "zel/zelqbdvr/drive_cache.h"

namespace quenbar::zel {
namespace {

using testing::RecordingWindow;
using testing::TestDriver;

using testing::kDriveE;
// The low byte is the slot, since the fake check places each handle at entries[handle & 0xFF]; a
// high byte of zero is what the first test's serial fake takes as the generic kind.
constexpr DeviceHandle kDriveF = 0x0006;
// Same tag value the scan passes to objectGet; the fake object lookup checks that it arrives
// unchanged.
constexpr std::uint32_t kTagButn = 0x4255544E;

// Each test gets its own cache key, named after the test, so values one test leaves in the shared
// registry never feed another test's reader path.
std::string uniqueKey() {
  return std::string("Zel-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// A recorder's answers: identity, buttons, serial.
struct FakeRecorder {
  char model[9];
  std::uint16_t vendorId, productId;
  std::uint8_t supportClass;
  bool hasButtons;
  const char* serial;
};

// The map sits behind a shared_ptr so every fake entry point shares one copy that outlives this
// call; the fakes answer from it by handle.
void wireRecorders(TestDriver& driver, std::map<DeviceHandle, FakeRecorder> recorders) {
  auto table = std::make_shared<std::map<DeviceHandle, FakeRecorder>>(std::move(recorders));
  driver.storage->onCheckDrive = [table](DriveHandleTable* out) {
    for (const auto& [handle, recorder] : *table) out->entries[handle & 0xFF] = handle;
    // 1 is the only result the drive check counts as found; an empty map returns 0, which the scan
    // retries once and then reports as a transfer error.
    return table->empty() ? 0 : 1;
  };
  driver.storage->onGetRio = [table](DeviceHandle handle, int* kind, std::uint32_t* size, std::uint8_t* buffer) {
    // The scan presets kind from an all-ones unsigned cast to int, which is -1, and the size to
    // the block's full 376 bytes.
    EXPECT_EQ(*kind, -1);
    EXPECT_EQ(*size, 376u);
    const auto& r = table->at(handle);
    // Clearing the block also leaves byte 53 at zero, which is what sends readIdentity on to the
    // CO read.
    std::memset(buffer, 0, 376);
    // Only the 8 name bytes go in; the ninth char of model is the string's terminator and is not
    // part of the slot's name.
    std::memcpy(buffer + 12, r.model, 8);
    buffer[29] = r.supportClass;
    std::memcpy(buffer + 30, &r.vendorId, 2);
    std::memcpy(buffer + 34, &r.productId, 2);
    *kind = DVRKIND_GENERIC;
    return 0;
  };
  driver.storage->onGetCo = [table](DeviceHandle handle, std::uint32_t* size, std::uint8_t* buffer) {
    EXPECT_EQ(*size, 512u);
    // The fake marks hasButtons in the first CO byte so the fake object lookup can tell the two
    // recorders apart.
    buffer[0] = table->at(handle).hasButtons ? 1 : 0; // the fake object lookup reads this mark
    return 0;
  };
  driver.storage->onObjectGet = [](const std::uint8_t* block, std::uint32_t tag, std::uint8_t*) {
    EXPECT_EQ(tag, kTagButn);
    // The no-object result leaves the slot at kButtonsNone without any error; every other nonzero
    // result would count as a failure.
    return block[0] ? 0 : SPTIERR_ZEL_NO_OBJECT;
  };
  driver.storage->onGetSerialId = [table](DeviceHandle handle, char* buffer, int* length) {
    // 15 is the serial capacity the scan always offers, one byte short of its 16-byte buffer.
    EXPECT_EQ(*length, 15);
    const char* serial = table->at(handle).serial;
    *length = static_cast<int>(std::strlen(serial));
    std::memcpy(buffer, serial, static_cast<std::size_t>(*length));
    return 0;
  };
}

class ScanTest : public ::testing::Test {
protected:
  // ctx_ uses the per-test cache key, so the scan reads and writes only this test's values.
  ScanTest() : ctx_(servicesFor(driver_)) {}

  DriverServices servicesFor(TestDriver& driver) {
    auto services = driver.services();
    services.cacheKey = uniqueKey();
    return services;
  }

  // Loads the fake storage and points posts at client_, so sent lists and errors can be read back
  // from the recording window.
  void open(DriverContext& ctx) {
    ctx.loadStorage();
    ctx.notifyEnabled = true;
    ctx.deviceChangeFlag = true;
    ctx.openWindow = client_.handle();
  }

  // Opens the drive's shared registry key with ctx_'s services, the same key the scan writes.
  keys::Key driveKey(unsigned drive) { return openDriveKey(ctx_, drive); }

  TestDriver driver_;
  RecordingWindow client_;
  DriverContext ctx_;
};

const FakeRecorder kWithButtons{"DS-9000", 0x33D1, 0x0101, 0x0C, true, "SN-0042"};
const FakeRecorder kWithout{"DS-2000", 0x33D1, 0x0102, 0x04, false, "SN-7"};

// A vendor-class recorder, or a recorder's card in a reader, has no serial id: the library
// refuses the read for its kind, and the scan goes on without one.
TEST_F(ScanTest, ADriveWithoutASerialIdIsNoFailedScan) {
  // Slot 7 with a non-generic kind in the high byte; together with slot 8 below, the wrapped
  // serial fake refuses both while drive E still answers.
  constexpr DeviceHandle kRt5OnG = 7 | DVRKIND_RT5 << 8;
  constexpr DeviceHandle kCardOnH = 8 | DVRKIND_FOLDER << 8;
  wireRecorders(driver_, {{kDriveE, kWithButtons}, {kRt5OnG, kWithout}, {kCardOnH, kWithout}});
  auto serial = driver_.storage->onGetSerialId;
  driver_.storage->onGetSerialId = [serial](DeviceHandle handle, char* buffer, int* length) {
    // The refusal must come back from the scan as an empty serial: the test expects result 0, no
    // error post and a SerialLength of 0.
    if (((handle >> 8) & 0xFF) != DVRKIND_GENERIC) return SPTIERR_DEVICE_NOT_SUPPORTED;
    return serial(handle, buffer, length);
  };
  open(ctx_);
  EXPECT_EQ(resetDeviceTables(ctx_), 0u);
  EXPECT_TRUE(client_.only(UM_DVR_ERROR).empty());
  EXPECT_EQ(ctx_.cache.entries[7], kRt5OnG);
  EXPECT_EQ(ctx_.cache.entries[8], kCardOnH);
  std::vector<std::uint8_t> length;
  ASSERT_EQ(driveKey(7).readBinary("SerialLength", length), keys::kErrorSuccess);
  // A refused read still writes the key: the length becomes 0 and the scan stores that single zero
  // byte.
  EXPECT_EQ(length, std::vector<std::uint8_t>{0});
}

TEST_F(ScanTest, ScanFillsSlotsCacheAndRegistryAndSendsTheList) {
  wireRecorders(driver_, {{kDriveE, kWithButtons}, {kDriveF, kWithout}});
  open(ctx_);
  ASSERT_EQ(resetDeviceTables(ctx_), 0u);

  EXPECT_EQ(ctx_.cache.entries[5], kDriveE);
  EXPECT_EQ(ctx_.cache.entries[6], kDriveF);
  EXPECT_EQ(ctx_.drives[5].kind, DVRKIND_GENERIC);
  EXPECT_EQ(std::string(ctx_.drives[5].modelName, 8), std::string("DS-9000\0", 8));
  EXPECT_EQ(ctx_.drives[5].vendorId, 0x33D1);
  EXPECT_EQ(ctx_.drives[6].productId, 0x0102);
  EXPECT_EQ(ctx_.drives[5].usbSupportClass, 0x0C);
  EXPECT_EQ(ctx_.drives[5].buttonStatus, kButtonsAvailable);
  EXPECT_EQ(ctx_.drives[6].buttonStatus, kButtonsNone);
  EXPECT_EQ(ctx_.drives[7].kind, kEmptyKind);

  const auto lists = client_.only(UM_DVR_DRIVE_LIST);
  ASSERT_EQ(lists.size(), 1u);
  // wParam is the count of nonzero slots in the cache, two here for E and F.
  EXPECT_EQ(lists[0].wParam, 2u);
  EXPECT_EQ(reinterpret_cast<const DriveHandleTable*>(lists[0].lParam)->entries[6], kDriveF);
  // Each drive with a nonzero handle posts the HID list after its serial read (E and F), and the
  // reset posts once more: 2 + 1 = 3.
  EXPECT_EQ(client_.only(UM_DVR_HID_LIST).size(), 3u) << "one per serial read, one after the reset";
  EXPECT_TRUE(client_.only(UM_DVR_ERROR).empty());

  std::uint32_t value = 0;
  const auto root = openCacheKey(ctx_);
  ASSERT_EQ(root.readDword("CheckDrive", value), keys::kErrorSuccess);
  EXPECT_EQ(value, 1u);
  ASSERT_EQ(root.readDword("ErrCode", value), keys::kErrorSuccess);
  EXPECT_EQ(value, 0u);
  const auto e = driveKey(5);
  ASSERT_EQ(e.readDword("DeviceHandle", value), keys::kErrorSuccess);
  EXPECT_EQ(value, kDriveE);
  ASSERT_EQ(e.readDword("VenderID", value), keys::kErrorSuccess);
  EXPECT_EQ(value, 0x33D1u);
  ASSERT_EQ(e.readDword("ButtonStatus", value), keys::kErrorSuccess);
  // ButtonStatus holds the slot's buttonStatus, which for a recorder with the object is
  // kButtonsAvailable.
  EXPECT_EQ(value, 1u);
  std::vector<std::uint8_t> bytes;
  ASSERT_EQ(e.readBinary("DevType", bytes), keys::kErrorSuccess);
  // DevType is one byte holding the generic kind, which the fake set.
  EXPECT_EQ(bytes, std::vector<std::uint8_t>{0});
  std::uint8_t model[16];
  std::uint32_t size = sizeof model;
  keys::ValueType type{};
  ASSERT_EQ(e.queryValue("ModelName", &type, model, &size), keys::kErrorSuccess);
  EXPECT_EQ(type, keys::ValueType::Sz);
  // ModelName is written as 9 bytes: the 8 name bytes plus a zero terminator.
  EXPECT_EQ(size, 9u);
  size = sizeof model;
  ASSERT_EQ(e.queryValue("SerialID", &type, model, &size), keys::kErrorSuccess);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(model), size), "SN-0042") << "no NUL stored";
  ASSERT_EQ(e.readBinary("SerialLength", bytes), keys::kErrorSuccess);
  EXPECT_EQ(bytes, std::vector<std::uint8_t>{7});
}

TEST_F(ScanTest, CheckFindingNothingIsTriedTwiceThen577WithoutAList) {
  std::atomic<int> checks{0};
  // Every check finds nothing, so the loop runs both attempts with no exception error to stop it
  // early.
  driver_.storage->onCheckDrive = [&](DriveHandleTable*) { return ++checks, 0; };
  open(ctx_);
  EXPECT_EQ(scanDrives(ctx_, 0), static_cast<std::uint32_t>(MCIERR_SPTI_TRANS_ERROR));
  EXPECT_EQ(checks, 2);
  EXPECT_TRUE(client_.only(UM_DVR_DRIVE_LIST).empty());
  const auto errors = client_.only(UM_DVR_ERROR);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].lParam, MCIERR_SPTI_TRANS_ERROR);
  // The sentinel 9 makes a missing CheckDrive value fail the check instead of passing as 0.
  std::uint32_t value = 9;
  openCacheKey(ctx_).readDword("CheckDrive", value);
  EXPECT_EQ(value, 0u);
  openCacheKey(ctx_).readDword("ErrCode", value);
  EXPECT_EQ(value, static_cast<std::uint32_t>(MCIERR_SPTI_TRANS_ERROR));
  EXPECT_EQ(ctx_.scanBusy, 0);

  // With no entry the guarded call yields no result, which is the exception code; that error ends
  // the retry loop after one attempt.
  driver_.storage->onCheckDrive = nullptr; // the entry is missing: the guard's exception code
  EXPECT_EQ(scanDrives(ctx_, 0), static_cast<std::uint32_t>(MCIERR_SPTI_EXCEPTION_ERROR));
}

TEST_F(ScanTest, FirstDrivesFailureIsKeptAfterALaterSuccess) {
  wireRecorders(driver_, {{kDriveE, kWithButtons}, {kDriveF, kWithout}});
  auto rio = driver_.storage->onGetRio;
  driver_.storage->onGetRio = [rio](DeviceHandle h, int* kind, std::uint32_t* size, std::uint8_t* buffer) {
    // E's identity read fails while F's works; FirstError keeps E's mapped code even though F
    // comes later and succeeds.
    return h == kDriveE ? SPTIERR_TRANS_ERROR : rio(h, kind, size, buffer);
  };
  open(ctx_);
  EXPECT_EQ(scanDrives(ctx_, 0), static_cast<std::uint32_t>(MCIERR_SPTI_TRANS_ERROR));
  // kind is only set when the identity read succeeds, so E keeps the empty kind its reset gave it.
  EXPECT_EQ(ctx_.drives[5].kind, kEmptyKind);
  EXPECT_EQ(ctx_.drives[6].vendorId, 0x33D1) << "the second drive is still read";
  // Only the scan's final first error is posted: E's serial read still works and posts nothing.
  ASSERT_EQ(client_.only(UM_DVR_ERROR).size(), 1u);
  EXPECT_EQ(client_.only(UM_DVR_ERROR)[0].lParam, MCIERR_SPTI_TRANS_ERROR);
}

// The second poll that begins from now on is one for the mark of the step the other side is in
// now: the first may still be the last poll for the mark of the step before.
bool pollingForTheCurrentMark(const testing::ManualClock& polls) {
  // Two new sleeps: the first may belong to the previous mark, so only the second proves the other
  // side is polling for the current one.
  return polls.waitForSleeps(polls.sleeps() + 2);
}

TEST_F(ScanTest, SecondProcessReadsTheFirstsScanWithoutDeviceIo) {
  wireRecorders(driver_, {{kDriveE, kWithButtons}});
  TestDriver other;
  DriverContext reader(servicesFor(other));
  open(ctx_);
  open(reader);
  // The other process waits for a recorder that went to HID mode and is back as drive E.
  ASSERT_TRUE(reserveHidSlot(reader, 1, 0x33D1, 0x0101, "SN-0042\0\0\0\0\0\0\0\0", 0x0C));

  // The owner's device I/O in each step lasts until the other process is seen polling for the
  // step's mark; then, before the owner leaves the step, the other process's poll is held until
  // the owner has reached the next step's device I/O. So the other process finds each step's mark
  // and waits for it, however the two are scheduled.
  std::atomic<bool> betweenSteps{false};
  std::atomic<int> heldPolls{0};
  // Every poll of the reading process counts, and it is held while the owner sits between two
  // steps.
  other.clock->onSleep = [&] {
    ++heldPolls;
    base::waitFor([&] { return !betweenSteps; }, base::kWaitLimit, std::chrono::milliseconds(1));
  };
  // last is true only for the serial step: betweenSteps is cleared only at the start of the next
  // step's I/O, so holding after the last step would never let the poll go.
  const auto inStep = [&](bool last, auto io) {
    betweenSteps = false;
    pollingForTheCurrentMark(*other.clock);
    const int result = io();
    if (!last) {
      const int seen = heldPolls;
      betweenSteps = true;
      base::waitFor([&] { return heldPolls != seen; }, base::kWaitLimit, std::chrono::milliseconds(1));
    }
    return result;
  };
  auto check = driver_.storage->onCheckDrive;
  driver_.storage->onCheckDrive = [check, inStep](DriveHandleTable* table) {
    return inStep(false, [&] { return check(table); });
  };
  auto rio = driver_.storage->onGetRio;
  driver_.storage->onGetRio = [rio, inStep](DeviceHandle h, int* kind, std::uint32_t* size, std::uint8_t* buffer) {
    return inStep(false, [&] { return rio(h, kind, size, buffer); });
  };
  auto serial = driver_.storage->onGetSerialId;
  driver_.storage->onGetSerialId = [serial, inStep](DeviceHandle h, char* buffer, int* length) {
    return inStep(true, [&] { return serial(h, buffer, length); });
  };
  auto owner = std::async(std::launch::async, [&] { return scanDrives(ctx_, 0); });
  // The reader starts only once the owner holds the handle mutex, so it always takes the reader
  // role instead of racing for ownership.
  EXPECT_TRUE(base::waitFor("the owner's scan holding the handle mutex",
                            [] { return sync::NamedMutex::exists(kHandleMutex); }));
  const auto readResult = scanDrives(reader, 0);
  ASSERT_EQ(owner.get(), 0u);
  EXPECT_EQ(readResult, 0u);

  EXPECT_EQ(other.storage->calls, 0) << "no device I/O in the reading process";
  // The reader's table, read from DeviceHandle values, must match the owner's byte for byte.
  EXPECT_EQ(std::memcmp(&reader.cache, &ctx_.cache, sizeof reader.cache), 0);
  EXPECT_EQ(std::memcmp(reader.drives[5].modelName, ctx_.drives[5].modelName, 8), 0);
  EXPECT_EQ(reader.drives[5].vendorId, 0x33D1);
  EXPECT_EQ(reader.drives[5].usbSupportClass, 0x0C);
  EXPECT_EQ(reader.drives[5].buttonStatus, kButtonsAvailable);
  EXPECT_EQ(reader.hids[0].vendorId, 0u) << "the serial read from the cache released the HID slot";
}

// A reader keeps the mark while it reads: another process's next scan, which begins by resetting
// the values, waits for it instead of emptying them under it.
TEST_F(ScanTest, TheNextScanWaitsForTheReaderOfTheLastOne) {
  open(ctx_);
  openCacheKey(ctx_).setDword("CheckDrive", 1);
  openCacheKey(ctx_).setDword("ErrCode", 0);
  driveKey(5).setDword("DeviceHandle", kDriveE);
  // Owning the mark stands for a scan still at work, so the CacheStep below has to wait for it.
  auto lastScan = sync::NamedMutex::create(kHandleMutex, true); // its owner is still at work
  auto reading = std::async(std::launch::async, [&] { return std::make_unique<CacheStep>(ctx_, kHandleMutex); });
  // One sleep shows the step is polling for the mark before it is let go.
  ASSERT_TRUE(driver_.clock->waitForSleeps(driver_.clock->sleeps() + 1));
  lastScan.close();
  auto step = reading.get();
  ASSERT_EQ(step->role(), CacheRole::Reader);

  TestDriver other;
  wireRecorders(other, {{kDriveE, kWithButtons}, {kDriveF, kWithout}});
  DriverContext next(servicesFor(other));
  open(next);
  auto scan = std::async(std::launch::async, [&] { return scanDrives(next, 0); });
  // Two sleeps of the next scan show it is waiting for the reader's mark rather than resetting the
  // values.
  EXPECT_TRUE(other.clock->waitForSleeps(2)) << "the next scan waits for the reader";
  std::uint32_t handle = 0;
  driveKey(5).readDword("DeviceHandle", handle);
  EXPECT_EQ(handle, kDriveE) << "the values stay whole while they are read";
  // Releasing the reader's step lets the waiting scan in; it then reads the values as a reader.
  step.reset();
  EXPECT_EQ(scan.get(), 0u);
  EXPECT_EQ(next.cache.entries[5], kDriveE) << "the reader's values, read in turn";
}

// Another process holds every mark and has left damaged or missing values.
TEST_F(ScanTest, ReaderTakesDefaultsAndBoundsWhatTheRegistryHolds) {
  open(ctx_);
  const auto root = openCacheKey(ctx_);
  root.deleteValue("ErrCode");
  root.setDword("CheckDrive", 1);
  const auto e = driveKey(5);
  e.setDword("DeviceHandle", kDriveE);
  e.setDword("DevType", 7); // a DWORD where one byte belongs: ignored
  // The slot holds 8 bytes, so only the first 8 of this name are copied.
  e.setString("ModelName", "A-MODEL-NAME-FAR-TOO-LONG");
  e.setDword("VenderID", 0x33D1);
  e.setDword("ButtonStatus", 1);
  // 200 is clamped to the 15-byte capacity before SerialID is read.
  const std::uint8_t length[1] = {200};
  e.setBinary("SerialLength", length);
  e.setString("SerialID", "0123456789ABCDEFGHIJ");

  auto handleMark = sync::NamedMutex::create(kHandleMutex, true);
  auto infoMark = sync::NamedMutex::create(kInfoMutex, true);
  auto serialMark = sync::NamedMutex::create(kSerialMutex, true);
  auto scan = std::async(std::launch::async, [&] { return scanDrives(ctx_, 0); });
  // The marks go one after the other, each once the scan is seen polling for it.
  EXPECT_TRUE(pollingForTheCurrentMark(*driver_.clock)) << "the handle mark";
  handleMark.close();
  EXPECT_TRUE(pollingForTheCurrentMark(*driver_.clock)) << "the identity mark";
  infoMark.close();
  EXPECT_TRUE(pollingForTheCurrentMark(*driver_.clock)) << "the serial mark";
  serialMark.close();
  // With ErrCode missing, the reader keeps its default, MCIERR_SPTI_COMMAND.
  EXPECT_EQ(scan.get(), static_cast<std::uint32_t>(MCIERR_SPTI_COMMAND)) << "a missing ErrCode reads as 576";
  EXPECT_EQ(driver_.storage->calls, 0);
  EXPECT_EQ(ctx_.cache.entries[5], kDriveE);
  EXPECT_EQ(ctx_.drives[5].kind, kEmptyKind);
  EXPECT_EQ(std::string(ctx_.drives[5].modelName, 8), "A-MODEL-");
  EXPECT_EQ(ctx_.drives[5].vendorId, 0x33D1);
  // A stored 1 reads back as kButtonsAvailable; only the polling value is mapped to it.
  EXPECT_EQ(ctx_.drives[5].buttonStatus, kButtonsAvailable);
}

TEST_F(ScanTest, ReaderWithoutAnyValuesFindsNoDrives) {
  open(ctx_);
  // With CheckDrive missing the reader keeps 0, so nothing counts as found and no drive list is
  // sent.
  openCacheKey(ctx_).deleteValue("CheckDrive");
  openCacheKey(ctx_).deleteValue("ErrCode");
  auto mark = sync::NamedMutex::create(kHandleMutex, true);
  auto scan = std::async(std::launch::async, [&] { return scanDrives(ctx_, 0); });
  EXPECT_TRUE(driver_.clock->waitForSleeps(driver_.clock->sleeps() + 1)) << "the scan polls for the mark";
  mark.close();
  EXPECT_EQ(scan.get(), static_cast<std::uint32_t>(MCIERR_SPTI_COMMAND));
  EXPECT_TRUE(client_.only(UM_DVR_DRIVE_LIST).empty());
}

TEST_F(ScanTest, RemovalClearsTheDriveAndSendsTheChangedList) {
  wireRecorders(driver_, {{kDriveE, kWithButtons}, {kDriveF, kWithout}});
  open(ctx_);
  ASSERT_EQ(scanDrives(ctx_, 0), 0u);
  client_.clear();
  removeVolume(ctx_, 5);
  EXPECT_EQ(ctx_.cache.entries[5], 0u);
  EXPECT_EQ(ctx_.drives[5].kind, kEmptyKind);
  const auto lists = client_.only(UM_DVR_DRIVE_LIST);
  ASSERT_EQ(lists.size(), 1u);
  // After E goes, one drive is left, and the list was sent because the cache changed.
  EXPECT_EQ(lists[0].wParam, 1u);
  std::uint32_t value = 9;
  driveKey(5).readDword("DeviceHandle", value);
  EXPECT_EQ(value, 0u);
  std::vector<std::uint8_t> bytes;
  // The removal writes DeviceHandle 0 and deletes the identity values, so DevType is absent.
  EXPECT_EQ(driveKey(5).readBinary("DevType", bytes), keys::kErrorFileNotFound);

  // A second removal of the same drive changes nothing and sends nothing.
  removeVolume(ctx_, 5);
  // The cache already has slot 5 empty, so the before and after tables match and nothing is
  // posted.
  EXPECT_EQ(client_.only(UM_DVR_DRIVE_LIST).size(), 1u);
  EXPECT_EQ(ctx_.scanBusy, 0);
}

TEST_F(ScanTest, ReconnectRescanSendsAnEmptyListFirstAndKeepsHidSlots) {
  wireRecorders(driver_, {{kDriveE, kWithButtons}});
  open(ctx_);
  ASSERT_TRUE(reserveHidSlot(ctx_, 1, 0x1111, 0x2222, "OTHER\0\0\0\0\0\0\0\0\0\0", 0));
  // keepHid makes the reset skip releasing HID slots and makes the scan first post an empty list.
  ctx_.keepHid = true;
  ASSERT_EQ(resetDeviceTables(ctx_), 0u);
  const auto lists = client_.only(UM_DVR_DRIVE_LIST);
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0].wParam, 0u);
  EXPECT_EQ(reinterpret_cast<const DriveHandleTable*>(lists[0].lParam)->entries[5], 0u);
  EXPECT_EQ(lists[1].wParam, 1u);
  // The scan clears keepHid with its exchange, so the next reset releases HID slots again.
  EXPECT_FALSE(ctx_.keepHid);
  EXPECT_EQ(ctx_.hids[0].vendorId, 0x1111);

  ASSERT_EQ(resetDeviceTables(ctx_), 0u);
  EXPECT_EQ(ctx_.hids[0].vendorId, 0u) << "an open's reset clears the HID slots";
}

TEST_F(ScanTest, ConsoleDisconnectStopsThePollsAndReconnectAsksForTheRescan) {
  open(ctx_);
  ctx_.deviceChangeRunning = true;
  ctx_.cache.entries[5] = kDriveE;
  ctx_.drives[5].buttonStatus = kButtonsAvailable;
  driver_.storage->onGetButtonInfo = [](DeviceHandle, ButtonInfo*) { return 0; };
  CommandCall enable;
  enable.words[0] = client_.handle();
  enable.words[1] = kDriveE;
  ASSERT_EQ(buttonEnable(ctx_, enable), 0u);
  int rescans = 0;
  // Counts each call the connect handler makes to start the rescan timer.
  ctx_.rescanTimerHook = [&] { ++rescans; };

  // The device-change thread is marked running, so the disconnect stops every drive's poll under
  // deviceWork.
  onConsoleSession(ctx_, os::SessionEvent::ConsoleDisconnect);
  EXPECT_TRUE(ctx_.background);
  EXPECT_EQ(ctx_.drives[5].buttonStatus, kButtonsAvailable) << "the poll was stopped";
  EXPECT_FALSE(ctx_.drives[5].poll.joinable());
  EXPECT_EQ(rescans, 0);

  onConsoleSession(ctx_, os::SessionEvent::ConsoleConnect);
  EXPECT_FALSE(ctx_.background);
  // Connect sets keepHid so that the rescan it asks for posts an empty list first and keeps the
  // HID slots.
  EXPECT_TRUE(ctx_.keepHid);
  EXPECT_EQ(rescans, 1);
  EXPECT_EQ(ctx_.drives[5].buttonStatus, kButtonsAvailable) << "polls are not restarted";
}

} // namespace
} // namespace quenbar::zel
