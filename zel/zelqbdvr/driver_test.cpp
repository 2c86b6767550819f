// The driver's dispatch, front ends, threads and command handlers against a scripted storage
// library, with the client's window recording what is posted to it.
#include "zel/zelqbdvr/driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "platform/base/wait_for.h"
#include "platform/os/device_events.h"
#include "platform/os/session_events.h"
#include "zel/zelapi/command_table.h"
#include "zel/zelqbdvr/command_text.h"
#include "zel/zelqbdvr/device_test_support.h"
#include "zel/zelqbdvr/drive_cache.h"
#include "zel/zelqbdvr/driver_test_support.h"
#include "zel/zelqbdvr/zel_qbdvr.h"

namespace quenbar::zel {
namespace {

using testing::FastClock;
using testing::RecordingWindow;
using testing::ScriptedStorage;
using namespace std::chrono_literals;

// The posts of one message number, once at least `count` of them have come.
std::vector<win::Message> waitForMessages(const RecordingWindow& window, std::uint32_t message, std::size_t count = 1) {
  base::waitFor(
      "message " + std::to_string(message) + " posted " + std::to_string(count) + " times",
      [&] { return window.only(message).size() >= count; },
      [&] { return std::to_string(window.only(message).size()) + " of them"; });
  return window.only(message);
}

class DriverTest : public ::testing::Test {
protected:
  DriverTest() {
    storage->drives = {5, 6};
    storage->zel = testing::makeBlock(tagOf("QUEN"), {{tagOf("RMEN"), 30}, {tagOf("ALAM"), 10}, {tagOf("PMEN"), 4}});
    storage->co = testing::makeBlock(tagOf("DEAL"), {{tagOf("OPTD"), 8}});
  }

  std::unique_ptr<Driver> makeDriver() {
    DriverServices services;
    services.loadStorage = [s = storage] { return s; };
    services.clock = std::make_shared<FastClock>();
    services.cacheProduct = "Quenbar\\DriverTest";
    return std::make_unique<Driver>(std::move(services));
  }

  std::uint32_t send(std::uint32_t message, std::uint32_t flags, void* block) {
    return driver->proc(1, 0, message, flags, reinterpret_cast<std::uintptr_t>(block));
  }

  std::uint32_t open(std::uint32_t flags = MCI_WAIT | MCI_DVR_OPEN_DEVICECHANGE) {
    MCI_OPEN_PARMS parms{window.handle(), 0, "QuenDev", nullptr, "QuenDev"};
    return send(MCI_OPEN_DRIVER, flags | MCI_OPEN_ALIAS, &parms);
  }

  std::shared_ptr<ScriptedStorage> storage = std::make_shared<ScriptedStorage>();
  RecordingWindow window;
  std::unique_ptr<Driver> driver = makeDriver();
};

TEST_F(DriverTest, BeforeTheOpenCommandsFailAndUnknownMessagesSucceed) {
  MCI_DVR_REFRESH_PARMS refresh{window.handle()};
  EXPECT_EQ(send(MCI_DVR_REFRESH, MCI_NOTIFY, &refresh), 575u);
  ASSERT_FALSE(waitForMessages(window, UM_DVR_COMMAND_DONE).empty());
  EXPECT_EQ(window.only(UM_DVR_COMMAND_DONE)[0].wParam, static_cast<std::uintptr_t>(MCI_DVR_REFRESH));
  EXPECT_EQ(window.only(UM_DVR_COMMAND_DONE)[0].lParam, 575 | 0x20000);
  EXPECT_EQ(send(MCI_CLOSE_DRIVER, 0, nullptr), 575u);
  window.clear();
  EXPECT_EQ(send(0xC1E, MCI_NOTIFY, &refresh), 0u);
  EXPECT_EQ(send(DRV_LOAD, 0, nullptr), 1u);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(window.messages().empty());
  EXPECT_EQ(storage->count("SPTICheckDrive"), 0);
}

TEST_F(DriverTest, OpenRunsTheFirstScanAndRefusesASecondOpenOrUnknownFlags) {
  // What the cache holds when the open's end is announced: a reader woken by it finds the window.
  openCacheKey(driver->context()).deleteValue("hWnd");
  std::optional<std::uint32_t> hwndOnDone;
  window.onArrival([&](const win::Message& m) {
    if (m.message != UM_DVR_COMMAND_DONE || m.wParam != MCI_OPEN || hwndOnDone) return;
    std::uint32_t value = 0;
    if (openCacheKey(driver->context()).readDword("hWnd", value) == keys::kErrorSuccess)
      hwndOnDone = value;
    else
      hwndOnDone = 0;
  });
  MCI_OPEN_PARMS parms{window.handle(), 0, "QuenDev", nullptr, "QuenDev"};
  EXPECT_EQ(send(MCI_OPEN_DRIVER, 0x4 | MCI_OPEN_ALIAS, &parms), 273u);
  EXPECT_FALSE(driver->isOpen());
  ASSERT_EQ(send(MCI_OPEN_DRIVER, 0x12001 | MCI_OPEN_ALIAS, &parms), 0u);
  auto done = waitForMessages(window, UM_DVR_COMMAND_DONE);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].wParam, static_cast<std::uintptr_t>(MCI_OPEN));
  EXPECT_EQ(done[0].lParam, 0);
  EXPECT_EQ(hwndOnDone, static_cast<std::uint32_t>(window.handle())) << "the window was written after the announcement";
  auto lists = window.only(UM_DVR_DRIVE_LIST);
  ASSERT_FALSE(lists.empty());
  EXPECT_EQ(lists.back().wParam, 2u);
  auto* table = reinterpret_cast<const DriveHandleTable*>(lists.back().lParam);
  EXPECT_EQ(table->entries[5], 5u);
  EXPECT_EQ(table->entries[6], 6u);
  EXPECT_EQ(send(MCI_OPEN_DRIVER, MCI_OPEN_ALIAS, &parms), 265u);
  // The notified open leaves its window in the cache, beside the drive check.
  keys::Key cache = openCacheKey(driver->context());
  std::uint32_t value = 0;
  ASSERT_EQ(cache.readDword("hWnd", value), keys::kErrorSuccess);
  EXPECT_EQ(value, static_cast<std::uint32_t>(window.handle()));
  EXPECT_EQ(cache.readDword("CheckDrive", value), keys::kErrorSuccess);
  EXPECT_EQ(value, 1u);

  MCI_GENERIC_PARMS close{window.handle()};
  ASSERT_EQ(send(MCI_CLOSE_DRIVER, MCI_WAIT | MCI_NOTIFY, &close), 0u);
  EXPECT_FALSE(driver->isOpen());
  auto closes = waitForMessages(window, UM_DVR_COMMAND_DONE, 2);
  EXPECT_EQ(closes.back().wParam, static_cast<std::uintptr_t>(MCI_CLOSE));
  // The storage library is gone with the close: a missing library reads as the exception code.
  EXPECT_FALSE(guardedStorageCall([&] { return driver->context().storage()->setDateAndTime(5); }));

  // An open with wait answers the first scan's result; no recorder gives the transfer error.
  storage->drives.clear();
  EXPECT_EQ(open(), static_cast<std::uint32_t>(MCIERR_SPTI_TRANS_ERROR));
  // The caller takes that open as failed: the driver is closed again and a later open works.
  EXPECT_FALSE(driver->isOpen());
  storage->drives = {5};
  cache.deleteValue("hWnd");
  EXPECT_EQ(open(), 0u);
  EXPECT_NE(cache.readDword("hWnd", value), keys::kErrorSuccess) << "an open without notify leaves no window";
}

TEST_F(DriverTest, WithoutTheDeviceChangeFlagNoListsAreSentButCommandsWork) {
  ASSERT_EQ(open(MCI_WAIT | MCI_NOTIFY), 0u);
  MCI_DVR_REFRESH_PARMS refresh{};
  EXPECT_EQ(send(MCI_DVR_REFRESH, MCI_WAIT, &refresh), 0u);
  EXPECT_GE(storage->count("SPTICheckDrive"), 2);
  EXPECT_TRUE(window.only(UM_DVR_DRIVE_LIST).empty());
  EXPECT_TRUE(window.only(UM_DVR_HID_LIST).empty());
}

// A refresh asked while a scan is still at work (here reading the serial numbers, after it has
// posted its list) is refused as busy without wait, which a client must ask again; with wait it
// waits the scan out and then scans once more, so a recorder that arrived meanwhile is listed.
TEST_F(DriverTest, ARefreshDuringAScanIsBusyWithoutWaitAndScansAgainWithIt) {
  ASSERT_EQ(open(), 0u);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> reading{false};
  storage->script["SPTIGetSerialID"] = [&reading, released] {
    if (!reading.exchange(true)) released.wait_for(20s); // bounded, so a failing test still ends
    return -1;
  };
  MCI_DVR_REFRESH_PARMS refresh{window.handle()};
  ASSERT_EQ(send(MCI_DVR_REFRESH, MCI_NOTIFY, &refresh), 0u);
  ASSERT_TRUE(base::waitFor([&] { return reading.load(); })) << "the scan never read a serial number";
  storage->drives = {5, 6, 7}; // the scan is held past its drive check
  EXPECT_EQ(send(MCI_DVR_REFRESH, MCI_NOTIFY, &refresh), MCIERR_DEVICE_BUSY);
  release.set_value();
  EXPECT_EQ(send(MCI_DVR_REFRESH, MCI_WAIT, &refresh), 0u);
  const auto lastListHas7 = [&] {
    auto lists = window.only(UM_DVR_DRIVE_LIST);
    return !lists.empty() && reinterpret_cast<const DriveHandleTable*>(lists.back().lParam)->entries[7] == 7u;
  };
  EXPECT_TRUE(base::waitFor("the list with the recorder on G", lastListHas7));
  EXPECT_EQ(send(MCI_CLOSE_DRIVER, MCI_WAIT, nullptr), 0u);
}

TEST_F(DriverTest, StorageCallsRetryOnceAndMapTheirResults) {
  ASSERT_EQ(open(), 0u);
  std::uint8_t block[512];
  std::uint32_t size = sizeof block;
  MCI_DVR_GETZEL_PARMS getzel{0, 5, &size, block};

  storage->script["SPTIGetZEL"] = [] { return SPTIERR_SERVICE_ERROR; };
  EXPECT_EQ(send(MCI_DVR_GETZEL, MCI_WAIT, &getzel), 594u);
  EXPECT_EQ(storage->count("SPTIGetZEL"), 2);

  int calls = 0;
  storage->script["SPTIGetZEL"] = [&calls] { return calls++ == 0 ? SPTIERR_NO_RESPONSE : -1; };
  size = 100; // the retry gets the caller's size again, not what the first call left
  EXPECT_EQ(send(MCI_DVR_GETZEL, MCI_WAIT, &getzel), 0u);
  EXPECT_EQ(size, storage->zel.size());

  storage->script["SPTIGetZEL"] = [] { return SPTIERR_BUSY; };
  EXPECT_EQ(send(MCI_DVR_GETZEL, MCI_WAIT, &getzel), 576u);
  storage->script.erase("SPTIGetZEL");
  storage->missing = {"SPTIGetZEL"};
  EXPECT_EQ(send(MCI_DVR_GETZEL, MCI_WAIT, &getzel), 766u);

  // getrio into a small buffer: the size needed comes back.
  std::uint32_t kind = 0, rioSize = 16;
  MCI_DVR_GETRIO_PARMS getrio{0, 5, &kind, &rioSize, block};
  EXPECT_EQ(send(MCI_DVR_GETRIO, MCI_WAIT, &getrio), 578u);
  EXPECT_EQ(rioSize, 376u);
}

TEST(StorageResultMap, EveryResultHasItsCode) {
  const std::pair<int, std::uint32_t> cases[] = {
      {0, 0},     {1, 595},   {2, 593},   {3, 577},   {4, 576},   {17, 594},  {255, 766},    {512, 579}, {513, 580},
      {514, 581}, {517, 581}, {515, 578}, {516, 596}, {769, 531}, {770, 532}, {0x10FF, 767}, {5, 576},   {-1, 576},
  };
  for (auto [result, code] : cases) EXPECT_EQ(mapStorageResult(result), code) << result;
}

TEST_F(DriverTest, ObjectCommandsReadAndRebuildTheBlock) {
  ASSERT_EQ(open(), 0u);
  std::uint8_t object[64] = {};
  std::uint32_t size = 10;
  MCI_DVR_GETZELOBJECT_PARMS get{0, 5, &size, object, tagOf("RMEN")};
  EXPECT_EQ(send(MCI_DVR_GETZELOBJECT, MCI_WAIT, &get), 515u);
  EXPECT_EQ(size, 36u);
  size = sizeof object;
  EXPECT_EQ(send(MCI_DVR_GETZELOBJECT, MCI_WAIT, &get), 0u);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(std::memcmp(object, storage->zel.data() + 12, 36), 0);

  // The same lookup in a block the caller holds, without the recorder.
  int reads = storage->count("SPTIGetZEL");
  size = sizeof object;
  MCI_DVR_GETZELOBJECT1_PARMS get1{0, tagOf("ALAM"), storage->zel.data(), &size, object};
  EXPECT_EQ(send(MCI_DVR_GETZELOBJECT1, MCI_WAIT, &get1), 0u);
  EXPECT_EQ(object[6], static_cast<std::uint8_t>(tagOf("ALAM") & 0xFF));
  EXPECT_EQ(storage->count("SPTIGetZEL"), reads);

  // A replacement ALAM of 20 bytes: the block grows by 4 and keeps its order.
  std::uint8_t alam[20];
  std::memset(alam, 0xAB, sizeof alam);
  std::uint32_t tag = tagOf("ALAM");
  std::uint16_t length = sizeof alam;
  std::memcpy(alam, &tag, 4);
  std::memcpy(alam + 4, &length, 2);
  MCI_DVR_SETZELOBJECT_PARMS set{0, 5, 19, alam, tag};
  EXPECT_EQ(send(MCI_DVR_SETZELOBJECT, MCI_WAIT, &set), 530u);
  EXPECT_EQ(storage->count("SPTISetZEL"), 0);
  set.dwBufferByteSize = sizeof alam;
  ASSERT_EQ(send(MCI_DVR_SETZELOBJECT, MCI_WAIT, &set), 0u);
  ASSERT_EQ(storage->written.size(), 512u);
  std::uint16_t total;
  std::memcpy(&total, storage->written.data() + 6, 2);
  EXPECT_EQ(total, storage->zel.size() + 4);
  EXPECT_EQ(std::memcmp(storage->written.data() + 12, storage->zel.data() + 12, 36), 0); // RMEN kept
  EXPECT_EQ(std::memcmp(storage->written.data() + 48, alam, 20), 0);
  EXPECT_EQ(std::memcmp(storage->written.data() + 68, storage->zel.data() + 64, 10), 0); // PMEN after it

  // A record the block lacks, a header, another tag.
  struct Bad {
    std::uint32_t tag, objectTag;
    std::uint16_t length;
    std::uint32_t code;
  };
  const Bad bad[] = {{tagOf("COMM"), tagOf("COMM"), 20, 531},
                     {tagOf("QUEN"), tagOf("QUEN"), 20, 530},
                     {tagOf("ALAM"), tagOf("RMEN"), 20, 530}};
  for (const Bad& b : bad) {
    std::vector<std::uint8_t> record(b.length, 0);
    std::memcpy(record.data(), &b.objectTag, 4);
    std::memcpy(record.data() + 4, &b.length, 2);
    storage->written.clear();
    MCI_DVR_SETZELOBJECT_PARMS wrong{0, 5, b.length, record.data(), b.tag};
    EXPECT_EQ(send(MCI_DVR_SETZELOBJECT, MCI_WAIT, &wrong), b.code) << b.length;
    EXPECT_TRUE(storage->written.empty());
  }
}

// A full configuration block is longer than 512 bytes: it is read whole, and written whole.
TEST_F(DriverTest, ObjectCommandsHandleBlocksLongerThan512Bytes) {
  storage->zel = testing::makeBlock(tagOf("QUEN"), {{tagOf("ALAM"), 22},
                                                    {tagOf("COMM"), 206},
                                                    {tagOf("FOLD"), 86},
                                                    {tagOf("JOBD"), 326},
                                                    {tagOf("PMEN"), 18},
                                                    {tagOf("RMEN"), 27}});
  ASSERT_GT(storage->zel.size(), 512u);
  ASSERT_EQ(open(), 0u);
  std::uint8_t object[64] = {};
  std::uint32_t size = sizeof object;
  MCI_DVR_GETZELOBJECT_PARMS get{0, 5, &size, object, tagOf("RMEN")};
  ASSERT_EQ(send(MCI_DVR_GETZELOBJECT, MCI_WAIT, &get), 0u);
  EXPECT_EQ(std::memcmp(object, storage->zel.data() + storage->zel.size() - 33, 33), 0);
  object[10] ^= 0xFF;
  MCI_DVR_SETZELOBJECT_PARMS set{0, 5, 33, object, tagOf("RMEN")};
  ASSERT_EQ(send(MCI_DVR_SETZELOBJECT, MCI_WAIT, &set), 0u);
  ASSERT_GE(storage->written.size(), storage->zel.size());
  EXPECT_EQ(std::memcmp(storage->written.data(), storage->zel.data(), storage->zel.size() - 33), 0);
  EXPECT_EQ(std::memcmp(storage->written.data() + storage->zel.size() - 33, object, 33), 0);
}

TEST_F(DriverTest, ConnectedCountsAndCopiesTheHandles) {
  ASSERT_EQ(open(), 0u);
  std::uint32_t count = 0, handles[8] = {};
  MCI_DVR_CONNECTED_PARMS parms{0, &count, handles};
  EXPECT_EQ(send(MCI_DVR_CONNECTED, MCI_WAIT | MCI_DVR_CONNECTED_MODE1, &parms), 515u);
  EXPECT_EQ(count, 0u);
  count = 8;
  ASSERT_EQ(send(MCI_DVR_CONNECTED, MCI_WAIT | MCI_DVR_CONNECTED_MODE1 | MCI_DVR_CONNECTED_MODE2, &parms), 0u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(handles[0], 5u);
  EXPECT_EQ(handles[1], 6u);
  count = 8;
  EXPECT_EQ(send(MCI_DVR_CONNECTED, MCI_WAIT | MCI_DVR_CONNECTED_MODE2, &parms), 514u);
  EXPECT_EQ(count, 0u);
}

TEST_F(DriverTest, ChangeModeChecksTheHandleKindAndOfferedModes) {
  storage->supportClass = 0x06; // no bit 3: mode 12 is not offered
  ASSERT_EQ(open(), 0u);
  MCI_DVR_CHANGEMODE_PARMS parms{0, 5, 12};
  EXPECT_EQ(send(MCI_DVR_CHANGEMODE, MCI_WAIT, &parms), 533u);
  parms.dwDeviceHandle = 0;
  EXPECT_EQ(send(MCI_DVR_CHANGEMODE, MCI_WAIT, &parms), 517u);
  parms.dwDeviceHandle = 9;
  EXPECT_EQ(send(MCI_DVR_CHANGEMODE, MCI_WAIT, &parms), 517u);
  parms = {0, 5, 2}; // offered, and nothing to do on a drive
  EXPECT_EQ(send(MCI_DVR_CHANGEMODE, MCI_WAIT, &parms), 0u);
  EXPECT_EQ(storage->count("SPTIChangeMode2"), 0);
}

// A switch whose drive has gone (its removal not seen yet) leaves the drive busy until a rescan: a
// command waiting on it answers "busy", and the commands queued behind it run.
TEST_F(DriverTest, AWaitOnAModeChangeMarkNothingClearsEndsBusy) {
  ASSERT_EQ(open(), 0u);
  MCI_DVR_CHANGEMODE_PARMS toHid{0, 5, 12};
  ASSERT_EQ(send(MCI_DVR_CHANGEMODE, MCI_WAIT, &toHid), 0u);
  EXPECT_EQ(storage->count("SPTIChangeMode2"), 1);
  MCI_DVR_CHANGEMODE_PARMS again{0, 5, 2};
  EXPECT_EQ(send(MCI_DVR_CHANGEMODE, MCI_WAIT, &again), 516u);
  MCI_DVR_BUTTONENABLE_PARMS enable{window.handle(), 5};
  EXPECT_EQ(send(MCI_DVR_BUTTONENABLE, MCI_WAIT, &enable), 516u);
  char author[17] = {};
  MCI_DVR_GETAUTHORID_PARMS getauthor{0, 5, author};
  EXPECT_EQ(send(MCI_DVR_GETAUTHORID, MCI_WAIT, &getauthor), 0u);
  // The rescan clears the mark.
  MCI_DVR_REFRESH_PARMS refresh{};
  ASSERT_EQ(send(MCI_DVR_REFRESH, MCI_WAIT, &refresh), 0u);
  EXPECT_EQ(send(MCI_DVR_CHANGEMODE, MCI_WAIT, &again), 0u);
}

// After the switch a command waits for nothing: a drive gone is busy at once, a drive that stayed
// answers as one whose recorder never left. No poll for the mark is waited out in either case.
TEST_F(DriverTest, AfterASwitchTheDriveAnswersAtOnceWhetherItWentOrStayed) {
  for (const bool stays : {false, true}) {
    SCOPED_TRACE(stays ? "the drive stayed" : "the drive went");
    auto clock = std::make_shared<testing::ManualClock>();
    auto volumes = std::make_shared<testing::FakeVolumes>(clock.get());
    volumes->stays = stays;
    DriverServices services;
    services.loadStorage = [s = storage] { return s; };
    services.clock = clock;
    services.volumes = volumes;
    services.cacheProduct = "Quenbar\\DriverTest";
    driver = std::make_unique<Driver>(std::move(services));
    ASSERT_EQ(open(), 0u);
    MCI_DVR_CHANGEMODE_PARMS toHid{0, 5, 12};
    ASSERT_EQ(send(MCI_DVR_CHANGEMODE, MCI_WAIT, &toHid), 0u);

    const long long sleeps = clock->sleeps();
    MCI_DVR_CHANGEMODE_PARMS mode2{0, 5, 2};
    EXPECT_EQ(send(MCI_DVR_CHANGEMODE, MCI_WAIT, &mode2), stays ? 0u : 516u);
    MCI_DVR_BUTTONDISABLE_PARMS disable{0, 5};
    EXPECT_EQ(send(MCI_DVR_BUTTONDISABLE, MCI_WAIT, &disable), stays ? 533u : 516u) << "533: a drive without buttons";
    EXPECT_EQ(clock->sleeps(), sleeps) << "a poll waited for the mark";
    ASSERT_EQ(send(MCI_CLOSE_DRIVER, MCI_WAIT, nullptr), 0u);
  }
}

// A command waiting for a mode change still at work does not hold the worker against the close:
// the close lets it through with "busy", and the command queued behind it runs.
TEST_F(DriverTest, ACommandWaitingOnARunningModeChangeLetsTheOthersAndTheCloseThrough) {
  ASSERT_EQ(open(), 0u);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> switching{false};
  storage->script["SPTIChangeMode2"] = [&switching, released] {
    switching = true;
    released.wait_for(20s); // bounded, so a failing test still ends
    return 0;
  };
  MCI_DVR_CHANGEMODE_PARMS toHid{0, 5, 12};
  ASSERT_EQ(send(MCI_DVR_CHANGEMODE, 0, &toHid), 0u);
  ASSERT_TRUE(base::waitFor([&] { return switching.load(); }, 10s));

  auto waiting = std::async(std::launch::async, [&] {
    MCI_DVR_CHANGEMODE_PARMS mode2{0, 5, 2};
    return send(MCI_DVR_CHANGEMODE, MCI_WAIT, &mode2);
  });
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout) << "the running mode change was not waited for";
  // Queued behind it (without wait, so surely before the close).
  char author[17] = {};
  MCI_DVR_GETAUTHORID_PARMS getauthor{0, 5, author};
  ASSERT_EQ(send(MCI_DVR_GETAUTHORID, 0, &getauthor), 0u);
  auto closed = std::async(std::launch::async, [&] { return send(MCI_CLOSE_DRIVER, MCI_WAIT, nullptr); });
  ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready) << "the waiting command never ended";
  EXPECT_EQ(waiting.get(), 516u);
  EXPECT_TRUE(base::waitFor([&] { return storage->count("SPTIGetAuthorID") == 1; }, 20s))
      << "the command behind it never ran";
  release.set_value(); // the close waits for the mode change's thread
  EXPECT_EQ(closed.get(), 0u);
}

// An 8-bit caller's text in a buffer of the item's whole size, zero-filled: a set command tells the
// text's form by reading it as UTF-16 first.
std::string zeroFilledText(const char* text) {
  std::string buffer(64, '\0');
  buffer.replace(0, std::strlen(text), text);
  return buffer;
}

TEST_F(DriverTest, SetTextsAreCopiedBoundedAndFirmwareWordsWritten) {
  ASSERT_EQ(open(), 0u);
  const std::string alphabet = zeroFilledText("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), sn7 = zeroFilledText("SN7");
  MCI_DVR_SETAUTHORID_PARMS author{0, 5, alphabet.c_str()};
  ASSERT_EQ(send(MCI_DVR_SETAUTHORID, MCI_WAIT, &author), 0u);
  EXPECT_EQ(storage->lastText, "ABCDEFGHIJKLMNOPQRST");
  MCI_DVR_SETSERIALID_PARMS serial{0, 5, nullptr, 8};
  ASSERT_EQ(send(MCI_DVR_SETSERIALID, MCI_WAIT, &serial), 0u);
  EXPECT_EQ(storage->lastText, "");
  // The length goes on as given, also beyond the text: the recorder records it.
  serial = {0, 5, sn7.c_str(), 12};
  ASSERT_EQ(send(MCI_DVR_SETSERIALID, MCI_WAIT, &serial), 0u);
  EXPECT_EQ(storage->lastText, "SN7");
  EXPECT_EQ(storage->lastLength, 12);

  char buffer[16] = {};
  std::uint8_t length = 4;
  MCI_DVR_GETSERIALID_PARMS get{0, 5, buffer, &length};
  ASSERT_EQ(send(MCI_DVR_GETSERIALID, MCI_WAIT, &get), 0u);
  EXPECT_EQ(length, 4u);
  EXPECT_STREQ(buffer, "SER5");

  std::uint16_t major = 0, minor = 0, reserved = 9;
  MCI_DVR_GETFIRMVERSION_PARMS firm{0, 5, &major, &minor, &reserved};
  ASSERT_EQ(send(MCI_DVR_GETFIRMVERSION, MCI_WAIT, &firm), 0u);
  EXPECT_EQ(major, 2u);
  EXPECT_EQ(minor, 7u);
  EXPECT_EQ(reserved, 0u);

  // A failed read still hands on what the library set.
  storage->script["SPTIGetFirmVersion"] = [] { return SPTIERR_TRANS_ERROR; };
  major = minor = reserved = 9;
  EXPECT_EQ(send(MCI_DVR_GETFIRMVERSION, MCI_WAIT, &firm), static_cast<std::uint32_t>(MCIERR_SPTI_TRANS_ERROR));
  EXPECT_EQ(major, 0u);
  EXPECT_EQ(minor, 0u);
  EXPECT_EQ(reserved, 0u);

  MCI_DVR_GETRIO_PARMS nulls{0, 5, nullptr, nullptr, nullptr};
  EXPECT_EQ(send(MCI_DVR_GETRIO, MCI_WAIT, &nulls), 273u);
  EXPECT_EQ(send(MCI_DVR_GETRIO, MCI_WAIT, nullptr), 273u);
}

// Each set command takes its text in UTF-16 or in the 8-bit code page, and keeps at most its
// limit of bytes.
TEST_F(DriverTest, SetTextsComeInUtf16OrEightBit) {
  ASSERT_EQ(open(), 0u);
  const std::u16string wideId = u"DICTATOR01";
  const std::u16string wideLong = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const std::u16string wideKana = u"\u30D5\u30A9\u30EB\u30C0"; // four katakana, two bytes each in Shift-JIS
  const char eightBitKana[] = "\x83\x74\x83\x48\x83\x8B\x83\x5F";
  const std::string author8 = zeroFilledText("DICTATOR01"), admin8 = zeroFilledText("SN0042"),
                    kana8 = zeroFilledText(eightBitKana);
  const struct {
    std::uint32_t message;
    const void* text;
    std::string stored;
  } cases[] = {
      {MCI_DVR_SETAUTHORID, wideId.c_str(), "DICTATOR01"},
      {MCI_DVR_SETAUTHORID, author8.c_str(), "DICTATOR01"},
      {MCI_DVR_SETAUTHORID, wideLong.c_str(), "ABCDEFGHIJKLMNOPQRST"},
      {MCI_DVR_SETSERIALID, wideId.c_str(), "DICTATOR01"},
      {MCI_DVR_SETADMINSERIALID, wideId.c_str(), "DICTATOR01"},
      {MCI_DVR_SETADMINSERIALID, admin8.c_str(), "SN0042"},
      {MCI_DVR_SETFOLDERNAME, wideKana.c_str(), eightBitKana},
      {MCI_DVR_SETFOLDERNAME, kana8.c_str(), eightBitKana},
      {MCI_DVR_SETFOLDERNAME, wideLong.c_str(), "ABCDEFGHIJKLMNOP"},
  };
  for (const auto& c : cases) {
    if (c.message == MCI_DVR_SETFOLDERNAME) {
      // The folder name goes to the recorder's own file, not to the library: its copy is checked.
      EXPECT_EQ(commandText(c.text, 16, false), c.stored);
      continue;
    }
    storage->lastText = "(not called)";
    std::uintptr_t block[4] = {0, 5, reinterpret_cast<std::uintptr_t>(c.text), 10};
    ASSERT_EQ(send(c.message, MCI_WAIT, block), 0u) << c.stored;
    EXPECT_EQ(storage->lastText, c.stored);
  }
}

// Two callers waiting at once each get their own command's result.
TEST_F(DriverTest, WaitingCallersGetTheirOwnResults) {
  ASSERT_EQ(open(), 0u);
  storage->script["SPTIGetAuthorID"] = [] {
    std::this_thread::sleep_for(20ms);
    return SPTIERR_BAD_ID;
  };
  std::uint32_t first = 1, second = 1;
  std::thread other([&] {
    char id[17];
    MCI_DVR_GETAUTHORID_PARMS parms{0, 5, id};
    first = send(MCI_DVR_GETAUTHORID, MCI_WAIT, &parms);
  });
  MCI_DVR_SETDATEANDTIME_PARMS date{0, 6};
  second = send(MCI_DVR_SETDATEANDTIME, MCI_WAIT, &date);
  other.join();
  EXPECT_EQ(first, 579u);
  EXPECT_EQ(second, 0u);
}

TEST_F(DriverTest, NotifiedCommandsPostTheirDoneMessageAndStatus) {
  ASSERT_EQ(open(), 0u);
  window.clear();
  MCI_DVR_SETDATEANDTIME_PARMS date{window.handle(), 5};
  storage->script["SPTISetDateAndTime"] = [] { return SPTIERR_NO_DEVICE; };
  EXPECT_EQ(send(MCI_DVR_SETDATEANDTIME, MCI_NOTIFY, &date), 0u);
  waitForMessages(window, MM_MCINOTIFY);
  auto done = waitForMessages(window, UM_DVR_COMMAND_DONE);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].wParam, static_cast<std::uintptr_t>(MCI_DVR_SETDATEANDTIME));
  EXPECT_EQ(done[0].lParam, 595 | 0x20000);
  auto notify = window.only(MM_MCINOTIFY);
  ASSERT_EQ(notify.size(), 1u);
  EXPECT_EQ(notify[0].wParam, static_cast<std::uintptr_t>(MCI_NOTIFY_FAILURE));
  EXPECT_EQ(notify[0].lParam, 1);
}

// What a notified command returns and posts, by kind: the drive commands report "failure" to the
// platform whatever their outcome and, with notify, return 0 (their code only in the done message);
// a close reports only when it is waited for, "failure" too, and its device id reaches the open
// window when the close came without a block.
TEST_F(DriverTest, NotifiedCommandsReturnAndReportAsTheirKindDoes) {
  constexpr std::uint32_t kNone = 0xFFFFFFFF; // no platform notification expected
  struct Case {
    const char* what;
    std::uint32_t message;
    std::uint32_t flags;
    bool block;                   // the command comes with a block whose callback is the window
    std::vector<unsigned> drives; // what the next drive check finds
    std::uint32_t result;         // what the call returns
    std::intptr_t done;           // the done message's lParam
    std::uint32_t status;         // the platform notification's status
  };
  const std::uint32_t mode1 = MCI_DVR_CONNECTED_MODE1, mode2 = MCI_DVR_CONNECTED_MODE2;
  const Case cases[] = {
      {"connected finding drives",
       MCI_DVR_CONNECTED,
       MCI_NOTIFY | MCI_WAIT | mode1,
       true,
       {5},
       0,
       0,
       MCI_NOTIFY_FAILURE},
      {"connected finding none",
       MCI_DVR_CONNECTED,
       MCI_NOTIFY | MCI_WAIT | mode2,
       true,
       {5},
       0,
       514 | 0x20000,
       MCI_NOTIFY_FAILURE},
      {"connected without notify", MCI_DVR_CONNECTED, MCI_WAIT | mode2, true, {5}, 514, kNone, kNone},
      {"refresh finding drives", MCI_DVR_REFRESH, MCI_NOTIFY | MCI_WAIT, true, {5}, 0, 0, MCI_NOTIFY_FAILURE},
      {"refresh finding none", MCI_DVR_REFRESH, MCI_NOTIFY | MCI_WAIT, true, {}, 0, 577 | 0x20000, MCI_NOTIFY_FAILURE},
      {"refresh without notify", MCI_DVR_REFRESH, MCI_WAIT, true, {}, 577, kNone, kNone},
      {"another command", MCI_DVR_SETDATEANDTIME, MCI_NOTIFY | MCI_WAIT, true, {5}, 0, 0, MCI_NOTIFY_SUCCESSFUL},
      {"another command failing",
       MCI_DVR_SETDATEANDTIME,
       MCI_NOTIFY | MCI_WAIT,
       true,
       {},
       595,
       595 | 0x20000,
       MCI_NOTIFY_FAILURE},
      {"buttondisable", MCI_DVR_BUTTONDISABLE, MCI_NOTIFY | MCI_WAIT, true, {5}, 0, 0, MCI_NOTIFY_ABORTED},
      {"close waited for", MCI_CLOSE_DRIVER, MCI_NOTIFY | MCI_WAIT, true, {5}, 0, 0, MCI_NOTIFY_FAILURE},
      {"close not waited for", MCI_CLOSE_DRIVER, MCI_NOTIFY, true, {5}, 0, kNone, kNone},
      {"close without a block", MCI_CLOSE_DRIVER, MCI_NOTIFY | MCI_WAIT, false, {5}, 0, 0, MCI_NOTIFY_FAILURE},
      {"close without a block, not waited for", MCI_CLOSE_DRIVER, MCI_NOTIFY, false, {5}, 0, kNone, kNone},
      {"close without notify", MCI_CLOSE_DRIVER, 0, true, {5}, 0, kNone, kNone},
  };
  const std::uint32_t closeMessage = MCI_CLOSE;
  storage->rioButtonByte = 0; // polled buttons, so buttondisable has a drive to answer for
  storage->co = testing::makeBlock(tagOf("DEAL"), {{tagOf("OPTD"), 8}, {tagOf("BUTN"), 8}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    storage->drives = {5};
    ASSERT_EQ(open(MCI_WAIT | MCI_NOTIFY), 0u);
    storage->drives = c.drives;
    if (c.drives.empty()) storage->script["SPTISetDateAndTime"] = [] { return SPTIERR_NO_DEVICE; };
    window.clear();

    std::uint32_t count = 4, handles[4] = {};
    std::uintptr_t block[5] = {window.handle(), 0, 0, 0, 0};
    if (c.message == MCI_DVR_CONNECTED) {
      block[1] = reinterpret_cast<std::uintptr_t>(&count);
      block[2] = reinterpret_cast<std::uintptr_t>(handles);
    } else if (c.message != MCI_DVR_REFRESH && c.message != MCI_CLOSE_DRIVER) {
      block[1] = 5;
    }
    EXPECT_EQ(send(c.message, c.flags, c.block ? block : nullptr), c.result);
    const std::uint32_t posted = c.message == MCI_CLOSE_DRIVER ? closeMessage : c.message;
    // Everything is posted once the call returned with wait, or the close has ended.
    driver->waitForClose();
    const auto done = window.only(UM_DVR_COMMAND_DONE);
    const auto notify = window.only(MM_MCINOTIFY);
    if (c.done == kNone) {
      EXPECT_TRUE(done.empty());
      EXPECT_TRUE(notify.empty());
    } else {
      ASSERT_EQ(done.size(), 1u);
      EXPECT_EQ(done[0].wParam, posted);
      EXPECT_EQ(done[0].lParam, c.done);
      ASSERT_EQ(notify.size(), 1u);
      EXPECT_EQ(notify[0].wParam, c.status);
      EXPECT_EQ(notify[0].lParam, 1) << "the device id";
    }
    storage->script.erase("SPTISetDateAndTime");
    if (c.message != MCI_CLOSE_DRIVER) {
      ASSERT_EQ(send(MCI_CLOSE_DRIVER, MCI_WAIT, nullptr), 0u);
    }
    driver->waitForClose();
  }
}

TEST_F(DriverTest, EveryDriveLetterOfAnEventIsHandledAndEventsWaitForTheOpen) {
  os::deviceEvents().raise(os::volumeArrival(1u << 4));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(storage->count("SPTICheckDrive"), 0);
  ASSERT_EQ(open(), 0u);
  int checks = storage->count("SPTICheckDrive");
  int rios = storage->count("SPTIGetRIO");
  window.clear();
  // E and F arrive in one event: both get their identity read.
  os::deviceEvents().raise(os::volumeArrival((1u << 4) | (1u << 5)));
  EXPECT_TRUE(base::waitFor(
      "both identities read", [&] { return storage->count("SPTIGetRIO") >= rios + 2; },
      [&] { return std::to_string(storage->count("SPTIGetRIO") - rios) + " reads"; }));
  EXPECT_EQ(storage->count("SPTIGetRIO"), rios + 2);
  EXPECT_GE(storage->count("SPTICheckDrive"), checks + 2);

  // Both leave in one event: both leave the list.
  window.clear();
  os::deviceEvents().raise(os::volumeRemoval((1u << 4) | (1u << 5)));
  auto lists = waitForMessages(window, UM_DVR_DRIVE_LIST, 2);
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists.back().wParam, 0u);
  std::lock_guard lock(driver->context().deviceWork);
  EXPECT_EQ(driver->context().cache.entries[5], 0u);
  EXPECT_EQ(driver->context().cache.entries[6], 0u);
}

TEST_F(DriverTest, InTheBackgroundEveryMessageIsRefusedAndTheDeviceStaysOpen) {
  ASSERT_EQ(open(), 0u);
  os::sessionEvents().raise(os::SessionEvent::ConsoleDisconnect);
  ASSERT_TRUE(base::waitFor("the driver in the background", [&] { return driver->context().background.load(); }));
  EXPECT_EQ(send(MCI_CLOSE_DRIVER, MCI_WAIT, nullptr), 547u);
  EXPECT_TRUE(driver->isOpen());
  int checks = storage->count("SPTICheckDrive");
  os::sessionEvents().raise(os::SessionEvent::ConsoleConnect);
  // A second after the reconnect the tables are reset and rescanned.
  EXPECT_TRUE(base::waitFor("a rescan after the reconnect", [&] { return storage->count("SPTICheckDrive") > checks; }));
  EXPECT_GT(storage->count("SPTICheckDrive"), checks);
  EXPECT_EQ(send(MCI_CLOSE_DRIVER, MCI_WAIT, nullptr), 0u);
}

} // namespace
} // namespace quenbar::zel

namespace quenbar::zel {
namespace {

TEST(ErrorDefine, NamesByTheLowSixteenBitsIntoTheDocumentedBuffer) {
  const struct {
    std::uint32_t code;
    const char* name;
  } cases[] = {
      {MCIERR_INVALID_HANDLE | 0x10000, "MCIERR_INVALID_HANDLE"},
      {600, "No setting errcode"},
      {MCIERR_SPTI_DEVICE_NOT_SUPPORTED, "MCIERR_SPTI_DEVICE_NOT_SUPPORTED"}, // the longest
  };
  for (const auto& c : cases) {
    char name[ZEL_ERRDEFINE_BUFFER_SIZE + 1];
    std::memset(name, 0x7F, sizeof name);
    GetErrDefine(c.code, name);
    EXPECT_STREQ(name, c.name);
    EXPECT_EQ(name[ZEL_ERRDEFINE_BUFFER_SIZE], 0x7F) << c.name; // nothing past the documented size
  }
}

} // namespace
} // namespace quenbar::zel
