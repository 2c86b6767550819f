// A storage recorder's buttons through the real roads: the command layer loaded by name, its
// driver and the storage library over SG_IO to an emulated SCSI recorder, which switches to HID
// mode, leaves the bus and comes back as an emulated hidraw node; the driver's watcher of /dev
// finds the node, its button reports arrive as notifications, the unplug takes it off the list,
// and plugged in again under the next node it arrives anew and its buttons work.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "platform/base/wait_for.h"
#include "platform/dll/library.h"
#include "platform/win/message_loop.h"
#include "platform/win/window.h"
#include "sim/hid_recorder/hid_recorder.h"
#include "sim/umockdev/hidraw_node.h"
#include "sim/umockdev/sg_testbed.h"
#include "storage/kestrom/kestrom.h"
#include "zel/zelapi/zel_mci.h"

namespace quenbar::sim::umockdev {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool shimLoaded() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("hidraw_poll_shim") != std::string::npos) return true;
  return false;
}

// The command layer loaded by name, with a window of this process for its notifications.
class Layer {
public:
  Layer() {
    window = win::createWindow([this](win::WindowHandle w, std::uint32_t message, std::uintptr_t wParam,
                                      std::intptr_t lParam) -> std::intptr_t {
      win::Message m{w, message, wParam, lParam, 0};
      // A list's address is valid only for a while: its first entry is kept.
      if (message == UM_DVR_HID_LIST || message == UM_DVR_DRIVE_LIST)
        m.lParam = static_cast<std::intptr_t>(
            reinterpret_cast<const DeviceHandle*>(lParam)[message == UM_DVR_HID_LIST ? 0 : firstDrive(lParam)]);
      inbox.push_back(m);
      return 0;
    });
    api = dll::Library::load("ZelAPI");
    sendCommand =
        api.function<std::uint32_t (*)(std::uint32_t, std::uint32_t, std::uint32_t, std::uintptr_t*)>("zelSendCommand");
    sendString = api.function<std::uint32_t (*)(const char*, char*, std::uint32_t, std::uintptr_t)>("zelSendString");
  }
  ~Layer() {
    // Left loaded to the end of the process, as a client keeps it.
    api.release();
    win::destroyWindow(window);
  }

  static int firstDrive(std::intptr_t table) {
    const auto* entries = reinterpret_cast<const DeviceHandle*>(table);
    for (int n = 1; n < 27; ++n)
      if (entries[n] != 0) return n;
    return 0;
  }

  std::uint32_t command(std::uint32_t message, std::uint32_t flags, void* block) {
    return sendCommand(1, message, flags, static_cast<std::uintptr_t*>(block));
  }
  std::uint32_t string(const char* text) { return sendString(text, nullptr, 0, window); }

  // Pumps this thread's messages until one matches (or `until` holds); that message.
  std::optional<win::Message> waitFor(const std::function<bool(const win::Message&)>& match,
                                      std::chrono::milliseconds limit = base::kWaitLimit) {
    std::optional<win::Message> found;
    pumpUntil(
        [&] {
          for (const auto& m : inbox) {
            if (!match(m)) continue;
            found = m;
            return true;
          }
          return false;
        },
        limit);
    return found;
  }
  bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = base::kWaitLimit) {
    return base::waitFor(done, limit, [] {
      win::Message m;
      if (win::getMessageFor(m, 10ms)) win::dispatchMessage(m);
    });
  }

  win::WindowHandle window = win::kNoWindow;
  bool open = false; // the device "q" is open
  std::vector<win::Message> inbox;
  dll::Library api;
  std::uint32_t (*sendCommand)(std::uint32_t, std::uint32_t, std::uint32_t, std::uintptr_t*) = nullptr;
  std::uint32_t (*sendString)(const char*, char*, std::uint32_t, std::uintptr_t) = nullptr;
};

bool isHidHandle(DeviceHandle h) {
  return (h & 0xFFFF) == 0xFF00 && (h >> 16) != 0;
}

TEST(HidrawButtons, AfterTheSwitchToHidModeTheButtonsArriveAndAReplugArrivesAnew) {
  if (!Testbed::active()) GTEST_SKIP() << "not under umockdev-wrapper: no emulated devices";
  if (!shimLoaded()) GTEST_SKIP() << "the poll shim is not preloaded";
  if (!privateMountProblem().empty()) GTEST_SKIP() << privateMountProblem();

  SgTestbed bed;
  StorageRecorderSettings settings;
  settings.identification = "QUENBAR DVR";
  ScsiLun lun;
  lun.recorder = std::make_shared<StorageRecorder>(settings);
  const std::string partition = bed.addLun(lun);
  const char* root = std::getenv("QUENBAR_ROOT");
  Volume volume(partition, (fs::path(root != nullptr ? root : "/tmp") / "volumes" / "sdb").string());
  ASSERT_TRUE(volume.mounted()) << volume.problem();

  Layer layer;
  ASSERT_TRUE(layer.sendCommand && layer.sendString);
  ASSERT_EQ(layer.string("open QuenDev alias q notify wait device change"), 0u);
  layer.open = true;
  std::uint32_t count = 4, handles[4] = {};
  MCI_DVR_CONNECTED_PARMS connected{0, &count, handles};
  ASSERT_EQ(layer.command(MCI_DVR_CONNECTED, MCI_WAIT | MCI_DVR_CONNECTED_MODE1, &connected), 0u);
  ASSERT_EQ(count, 1u);
  const DeviceHandle drive = handles[0];

  // In HID mode the recorder answers with the ids it gives in storage mode.
  std::uint32_t kind = 0, size = 376;
  std::uint8_t rio[376] = {};
  MCI_DVR_GETRIO_PARMS getrio{0, drive, &kind, &size, rio};
  ASSERT_EQ(layer.command(MCI_DVR_GETRIO, MCI_WAIT, &getrio), 0u);
  HidRecorderSettings ids;
  std::memcpy(&ids.vendorId, rio + 30, 2);
  std::memcpy(&ids.productId, rio + 34, 2);
  HidRecorder hid(ids);
  HidrawNode node(bed.testbed(), hid);
  // A test that fails half-way still closes the device, while the emulated nodes answer.
  struct Closer {
    Layer& layer;
    ~Closer() {
      if (layer.open) layer.string("close q wait");
    }
  } closer{layer};
  bed.onRecorderLeft([&](const ScsiLun&) { node.plug(); });

  MCI_DVR_CHANGEMODE_PARMS toHid{layer.window, drive, 12};
  ASSERT_EQ(layer.command(MCI_DVR_CHANGEMODE, MCI_WAIT, &toHid), 0u);
  const auto list = layer.waitFor([](const win::Message& m) { return m.message == UM_DVR_HID_LIST && m.wParam == 1; });
  ASSERT_TRUE(list) << "the HID recorder never arrived";
  const auto hidHandle = static_cast<DeviceHandle>(list->lParam);
  EXPECT_TRUE(isHidHandle(hidHandle)) << std::hex << hidHandle;

  MCI_DVR_BUTTONENABLE_PARMS enable{layer.window, hidHandle};
  ASSERT_EQ(layer.command(MCI_DVR_BUTTONENABLE, MCI_WAIT, &enable), 0u);
  ASSERT_TRUE(hid.press(1u << 1));
  const auto press = layer.waitFor([](const win::Message& m) { return m.message == UM_DVR_BUTTON_FIRST + 1; });
  ASSERT_TRUE(press);
  EXPECT_EQ(press->wParam, 1u);
  EXPECT_EQ(press->lParam, UM_DVR_BUTTON_SOURCE_HID);
  ASSERT_TRUE(hid.press(0));
  const auto release =
      layer.waitFor([](const win::Message& m) { return m.message == UM_DVR_BUTTON_FIRST + 1 && m.wParam == 2; });
  ASSERT_TRUE(release);

  // Unplugged: the node goes, the recorder leaves its slot (its reader ends) and the list goes out
  // without it; its handle is no longer one.
  layer.inbox.clear();
  node.unplug();
  ASSERT_TRUE(layer.waitFor([](const win::Message& m) { return m.message == UM_DVR_HID_LIST && m.wParam == 0; }))
      << "the unplugged recorder stayed listed";
  const int asked = node.callsAfterUnplug();
  EXPECT_LE(asked, 1) << "a reader kept asking the node that was gone";
  std::uint32_t count2 = 4, handles2[4] = {};
  MCI_DVR_CONNECTED_PARMS connected2{0, &count2, handles2};
  EXPECT_EQ(layer.command(MCI_DVR_CONNECTED, MCI_WAIT | MCI_DVR_CONNECTED_MODE2, &connected2),
            static_cast<std::uint32_t>(MCIERR_NO_DEVICE | ZEL_DRIVER_ERROR_BIT));
  EXPECT_EQ(count2, 0u);
  MCI_DVR_BUTTONDISABLE_PARMS disable{layer.window, hidHandle};
  EXPECT_EQ(layer.command(MCI_DVR_BUTTONDISABLE, MCI_WAIT, &disable),
            static_cast<std::uint32_t>(MCIERR_INVALID_HANDLE | ZEL_DRIVER_ERROR_BIT));

  // Plugged in again, the kernel gives it the next node: a new arrival with a new handle, whose
  // buttons work.
  HidrawNode again(bed.testbed(), hid, "hidraw1");
  again.plug();
  const auto back = layer.waitFor([](const win::Message& m) { return m.message == UM_DVR_HID_LIST && m.wParam == 1; });
  ASSERT_TRUE(back) << "the recorder plugged in again never arrived";
  const auto newHandle = static_cast<DeviceHandle>(back->lParam);
  EXPECT_TRUE(isHidHandle(newHandle)) << std::hex << newHandle;
  EXPECT_NE(newHandle, hidHandle);
  MCI_DVR_BUTTONENABLE_PARMS enableAgain{layer.window, newHandle};
  ASSERT_EQ(layer.command(MCI_DVR_BUTTONENABLE, MCI_WAIT, &enableAgain), 0u);
  ASSERT_TRUE(hid.press(1u << 4));
  const auto pressAgain = layer.waitFor([](const win::Message& m) { return m.message == UM_DVR_BUTTON_FIRST + 4; });
  ASSERT_TRUE(pressAgain) << "no button message from the recorder plugged in again";
  EXPECT_EQ(pressAgain->wParam, 1u);
  EXPECT_EQ(pressAgain->lParam, UM_DVR_BUTTON_SOURCE_HID);
  EXPECT_EQ(node.callsAfterUnplug(), asked) << "the old node was asked again";

  EXPECT_EQ(layer.string("close q wait"), 0u);
  layer.open = false;
}

} // namespace
} // namespace quenbar::sim::umockdev
