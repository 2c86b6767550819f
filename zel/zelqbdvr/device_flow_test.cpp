// A recorder's way through the driver's threads: buttons polled in storage mode, the switch to HID
// mode, its HID interface arriving, HID buttons, the switch back and its return as a drive, which
// frees its HID slot. Fake storage and volumes, the simulated HID recorder.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "platform/base/wait_for.h"
#include "platform/os/device_events.h"
#include "sim/hid_recorder/hid_recorder.h"
#include "zel/zelqbdvr/device_test_support.h"
#include "zel/zelqbdvr/driver.h"
#include "zel/zelqbdvr/hid_device.h"

namespace quenbar::zel {
namespace {

using namespace std::chrono_literals;
using testing::FakeStorage;
using testing::FakeVolumes;
using testing::FastClock;
using testing::ManualClock;
using testing::RecordingWindow;

using testing::kDriveE;
// The only path OneRecorderBackend opens. The arrival event below names it.
constexpr char kHidPath[] = "/dev/hidraw-flow0";

// Each open of kHidPath gives a new host end of the one recorder. Any other path gives null.
class OneRecorderBackend final : public HidBackend {
public:
  explicit OneRecorderBackend(sim::HidRecorder& recorder) : recorder_(recorder) {}
  std::shared_ptr<HidDevice> open(const std::string& path) override {
    if (path != kHidPath) return nullptr;
    return hidDeviceOverFd(recorder_.openHostEnd(), recorder_.vendorId(), recorder_.productId(),
                           recorder_.descriptor());
  }

private:
  sim::HidRecorder& recorder_;
};

// base::waitFor's result is ignored, so callers check the size of what comes back.
std::vector<win::Message> waitFor(const RecordingWindow& window, std::uint32_t message, std::size_t count) {
  base::waitFor("message " + std::to_string(message) + " posted " + std::to_string(count) + " times",
                [&] { return window.only(message).size() >= count; });
  return window.only(message);
}

// Pairs of button index and lParam source.
std::vector<std::pair<unsigned, std::intptr_t>> buttonsOf(const RecordingWindow& window) {
  std::vector<std::pair<unsigned, std::intptr_t>> out;
  for (const auto& m : window.messages())
    if (m.message >= UM_DVR_BUTTON_FIRST && m.message <= UM_DVR_BUTTON_LAST)
      out.emplace_back(m.message - UM_DVR_BUTTON_FIRST, m.lParam);
  return out;
}

TEST(DeviceFlow, ARecorderGoesToHidModeAndComesBackAsADrive) {
  sim::HidRecorder recorder;
  auto storage = std::make_shared<FakeStorage>();
  // onCheckDrive reports drive E in entry 5 only while this is true. It turns false on the switch
  // to HID and true again when the test brings the recorder back.
  std::atomic<bool> storageMode{true};
  storage->onCheckDrive = [&](DriveHandleTable* table) {
    if (storageMode) table->entries[5] = kDriveE;
    return storageMode ? 1 : 0;
  };
  // The vendor and product ids come from the simulated recorder, so the HID slot reserved on the
  // mode change matches the interface that later arrives.
  storage->onGetRio = [&](DeviceHandle, int* kind, std::uint32_t*, std::uint8_t* rio) {
    std::memset(rio, 0, 376);
    std::memcpy(rio + 12, "DS-9000 ", 8);
    rio[29] = 0x0E; // the modes it offers: 2 (storage) and 12 (HID)
    const std::uint16_t vendor = recorder.vendorId(), product = recorder.productId();
    std::memcpy(rio + 30, &vendor, 2);
    std::memcpy(rio + 34, &product, 2);
    *kind = DVRKIND_GENERIC;
    return 0;
  };
  storage->onGetCo = [](DeviceHandle, std::uint32_t*, std::uint8_t*) { return 0; };
  storage->onObjectGet = [](const std::uint8_t*, std::uint32_t, std::uint8_t*) { return 0; }; // BUTN found
  // Seven bytes with no NUL; the length carries the size.
  storage->onGetSerialId = [](DeviceHandle, char* buffer, int* length) {
    std::memcpy(buffer, "SN-0042", 7);
    *length = 7;
    return 0;
  };
  // Every poll reads the same held button, so exactly one press is posted.
  storage->onGetButtonInfo = [](DeviceHandle, ButtonInfo* info) {
    info->bytes[0] = 0x10; // button 4 held
    return 0;
  };
  // Returns a transfer error, yet the CHANGEMODE below is still expected to return 0.
  storage->onChangeMode2 = [&](DeviceHandle handle, int mode) {
    EXPECT_EQ(handle, kDriveE);
    EXPECT_EQ(mode, 12);
    storageMode = false;
    // As the library reports it: the recorder left the bus before it answered.
    return SPTIERR_TRANS_ERROR;
  };

  // The manual clock drives only the fake volumes; the driver itself runs on FastClock.
  auto clock = std::make_shared<ManualClock>();
  DriverServices services;
  services.loadStorage = [storage] { return storage; };
  services.volumes = std::make_shared<FakeVolumes>(clock.get());
  services.hid = std::make_shared<OneRecorderBackend>(recorder);
  services.clock = std::make_shared<FastClock>();
  services.cacheProduct = "Quenbar\\DeviceFlow";
  Driver driver(std::move(services));
  RecordingWindow client;
  // Sends through driver.proc with device id 1 and the parameter block's address as the last word.
  const auto send = [&](std::uint32_t message, std::uint32_t flags, const void* block) {
    return driver.proc(1, 0, message, flags, reinterpret_cast<std::uintptr_t>(block));
  };

  MCI_OPEN_PARMS open{client.handle(), 0, "QuenDev", nullptr, "QuenDev"};
  // MCI_DVR_OPEN_DEVICECHANGE lets this opening handle device events.
  ASSERT_EQ(send(MCI_OPEN_DRIVER, MCI_WAIT | MCI_OPEN_ALIAS | MCI_DVR_OPEN_DEVICECHANGE, &open), 0u);

  // Storage mode: the poll reports the held button once.
  MCI_DVR_HANDLE_PARMS onDrive{client.handle(), kDriveE};
  ASSERT_EQ(send(MCI_DVR_BUTTONENABLE, MCI_WAIT, &onDrive), 0u);
  base::waitFor("the polled button", [&] { return !buttonsOf(client).empty(); });
  EXPECT_EQ(buttonsOf(client), (std::vector<std::pair<unsigned, std::intptr_t>>{{4, UM_DVR_BUTTON_SOURCE_POLL}}));

  // To HID mode: the poll stops, the volume is ejected, a HID slot waits for the interface.
  MCI_DVR_CHANGEMODE_PARMS toHid{client.handle(), kDriveE, 12};
  ASSERT_EQ(send(MCI_DVR_CHANGEMODE, MCI_WAIT, &toHid), 0u);
  // Cleared so the HID list waited for next is the arrival's.
  client.clear();
  // Raised as the platform would report the interface after the mode change.
  os::deviceEvents().raise(os::interfaceArrival(kHidInterfaceClass, kHidPath));
  const auto hidLists = waitFor(client, UM_DVR_HID_LIST, 1);
  ASSERT_EQ(hidLists.size(), 1u);
  ASSERT_EQ(hidLists[0].wParam, 1u);
  const DeviceHandle hidHandle = reinterpret_cast<const DeviceHandle*>(hidLists[0].lParam)[0];
  EXPECT_TRUE(isHidHandle(hidHandle));

  // count goes in as the array's capacity, 4, and comes back as the number found.
  std::uint32_t count = 4, handles[4] = {};
  MCI_DVR_CONNECTED_PARMS connected{0, &count, handles};
  // MODE2 alone lists the recorder in HID mode.
  ASSERT_EQ(send(MCI_DVR_CONNECTED, MCI_WAIT | MCI_DVR_CONNECTED_MODE2, &connected), 0u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(handles[0], hidHandle);

  // HID buttons.
  MCI_DVR_HANDLE_PARMS onHid{client.handle(), hidHandle};
  ASSERT_EQ(send(MCI_DVR_BUTTONENABLE, MCI_WAIT, &onHid), 0u);
  ASSERT_TRUE(recorder.press(1u << 1));
  base::waitFor("the HID button", [&] { return !buttonsOf(client).empty(); });
  EXPECT_EQ(buttonsOf(client), (std::vector<std::pair<unsigned, std::intptr_t>>{{1, UM_DVR_BUTTON_SOURCE_HID}}));

  // Back to storage mode: the output report, then the recorder comes back as drive E, whose
  // serial frees the HID slot.
  MCI_DVR_CHANGEMODE_PARMS toStorage{client.handle(), hidHandle, 2};
  ASSERT_EQ(send(MCI_DVR_CHANGEMODE, MCI_WAIT, &toStorage), 0u);
  // The switch back writes one output report to the recorder.
  EXPECT_EQ(recorder.outputReports(), (std::vector<std::vector<std::uint8_t>>{{0, 0xE2, 0x02, 0, 0, 0, 0, 0, 0}}));
  storageMode = true;
  client.clear();
  // A volume arrival makes the driver check drives again. The recorder then reports drive E, and
  // its serial frees the HID slot.
  os::deviceEvents().raise(os::volumeArrival(1u << 4));
  const auto lists = waitFor(client, UM_DVR_HID_LIST, 1);
  ASSERT_FALSE(lists.empty());
  EXPECT_EQ(lists.back().wParam, 0u);
  EXPECT_EQ(reinterpret_cast<const DeviceHandle*>(lists.back().lParam)[0], 0u);
  // Reset to the capacity, since the previous call overwrote it.
  count = 4;
  // Asking for both modes now finds only drive E.
  ASSERT_EQ(send(MCI_DVR_CONNECTED, MCI_WAIT | MCI_DVR_CONNECTED_MODE1 | MCI_DVR_CONNECTED_MODE2, &connected), 0u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(handles[0], kDriveE);

  MCI_GENERIC_PARMS close{client.handle()};
  // Closing resets every slot, stopping the threads the test started.
  ASSERT_EQ(send(MCI_CLOSE_DRIVER, MCI_WAIT, &close), 0u);
}

} // namespace
} // namespace quenbar::zel
