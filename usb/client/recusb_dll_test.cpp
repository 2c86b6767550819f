// Both access libraries bound by name at run time, as the player and the detector bind them:
// KQ70USB against the DSS driver simulator, BKUSB against a scripted WAV-family device (both
// served through the device namespace's sockets); and KQ70USB's notice of a removed device to a
// window of its caller.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dll/library.h"
#include "platform/win/message_loop.h"
#include "platform/win/messages.h"
#include "platform/win/window.h"
#include "proto/tmx_ioctl.h"
#include "sim/dss_driver/dss_driver.h"
#include "usb/bkusb/bkusb.h"
#include "usb/recusb/testing/scripted_device.h"
#include "usb/kq70usb/kq70usb.h"
#include "usb/client/testing/library_by_name.h"

namespace {

using namespace quenbar;

using recusb::testing::entry;

// The simulator is started before binding so the scan finds its one recorder. Every entry is
// looked up by name, and all of them must resolve before any is called.
TEST(RecusbByName, Kq70usbEndToEndAgainstTheSimulator) {
  sim::DssDriver driver;
  ASSERT_TRUE(driver.start({}));
  auto recorder = driver.recorder(0);
  dll::Library lib = dll::Library::load("KQ70USB.DLL");
  ASSERT_TRUE(lib.valid());
  auto getDeviceInfo = entry<decltype(&GetDeviceInfo)>(lib, "GetDeviceInfo");
  auto initPort = entry<decltype(&InitUSBPortEx)>(lib, "InitUSBPortEx");
  auto closePort = entry<decltype(&CloseUSBPort)>(lib, "CloseUSBPort");
  auto first = entry<decltype(&GetDSSFileInfoFirst)>(lib, "GetDSSFileInfoFirst");
  auto next = entry<decltype(&GetDSSFileInfoNext)>(lib, "GetDSSFileInfoNext");
  auto open = entry<decltype(&OpenPH5File)>(lib, "OpenPH5File");
  auto read = entry<decltype(&ReadPH5File)>(lib, "ReadPH5File");
  auto del = entry<decltype(&DeletePH5File)>(lib, "DeletePH5File");
  auto setTime = entry<decltype(&SetPCTimeToPH5)>(lib, "SetPCTimeToPH5");
  auto startRec = entry<decltype(&StartDSSRecording)>(lib, "StartDSSRecording");
  auto encode = entry<decltype(&GetEncodeData)>(lib, "GetEncodeData");
  auto stop = entry<decltype(&StopPH5)>(lib, "StopPH5");
  ASSERT_TRUE(getDeviceInfo && initPort && closePort && first && next && open && read && del && setTime && startRec &&
              encode && stop);

  std::uint32_t count = 0;
  DeviceInfo* array = nullptr;
  ASSERT_EQ(getDeviceInfo(&count, &array), RECUSB_OK);
  ASSERT_EQ(count, 1u);
  // The first argument is the window that receives the removal notice in the next test; here it is
  // 0.
  ASSERT_EQ(initPort(0, 0), RECUSB_OK);

  // Each folder's listing and file contents are compared with what the simulator's recorder holds
  // in that folder.
  ASSERT_NO_FATAL_FAILURE(recusb::testing::expectDssFoldersRead(
      first, next, open, read, [&](int folder) { return recorder->recordings(folder); }));

  // The delete with 0xFFFF empties folder 2, as the recorder itself confirms.
  EXPECT_EQ(del(2, 0xFFFF), RECUSB_OK);
  EXPECT_TRUE(recorder->recordings(2).empty());
  RecorderSystemTime time{2006, 3, 0, 5, 14, 7, 9, 0};
  EXPECT_EQ(setTime(&time), RECUSB_OK);
  // The clock text is two digits each of year, month, day, hour, minute and second. 2006 gives 06,
  // month 3 gives 03, the fourth field 5 gives the day 05, then come 14, 07 and 09; the third
  // field, 0, does not appear.
  EXPECT_EQ(recorder->clockText(), "060305140709");

  ASSERT_EQ(startRec(1, 1), RECUSB_OK);
  std::vector<std::uint8_t> frame(64);
  int frames = 0;
  // RECUSB_NO_DATA only means no frame is ready yet. Any result other than that or
  // RECUSB_DATA_READY fails the test.
  while (frames < 16) {
    int r = encode(frame.data());
    ASSERT_TRUE(r == RECUSB_DATA_READY || r == RECUSB_NO_DATA) << r;
    if (r == RECUSB_DATA_READY) ++frames;
  }
  EXPECT_EQ(stop(), RECUSB_OK);
  // Stop must end the simulator's stream, not just return success.
  EXPECT_FALSE(recorder->streaming());
  EXPECT_EQ(closePort(0), RECUSB_OK);
}

// The library bound by name tells a window of its caller's process when the port's device goes:
// library and caller share one window table.
TEST(RecusbByName, Kq70usbTellsItsCallersWindowThatTheDeviceWasRemoved) {
  sim::DssDriver driver;
  ASSERT_TRUE(driver.start({}));
  dll::Library lib = dll::Library::load("KQ70USB.DLL");
  ASSERT_TRUE(lib.valid());
  auto getDeviceInfo = entry<decltype(&GetDeviceInfo)>(lib, "GetDeviceInfo");
  auto initPort = entry<decltype(&InitUSBPortEx)>(lib, "InitUSBPortEx");
  ASSERT_TRUE(getDeviceInfo && initPort);
  std::vector<std::uintptr_t> seen;
  const win::WindowHandle window =
      win::createWindow([&](win::WindowHandle, std::uint32_t m, std::uintptr_t wParam, std::intptr_t) {
        // The window records the wParam of each WM_DEVICECHANGE it receives.
        if (m == win::WM_DEVICECHANGE) seen.push_back(wParam);
        return std::intptr_t{0};
      });
  std::uint32_t count = 0;
  DeviceInfo* array = nullptr;
  ASSERT_EQ(getDeviceInfo(&count, &array), RECUSB_OK);
  // Passing the window here gives the library a window of the caller to notify when the device
  // goes.
  ASSERT_EQ(initPort(window, 0), RECUSB_OK);
  driver.unplug(0);
  win::Message m;
  while (seen.empty() && win::getMessageFor(m, std::chrono::seconds(10))) win::dispatchMessage(m);
  // Exactly one notice is expected: the remove-complete event.
  EXPECT_EQ(seen, std::vector<std::uintptr_t>{win::DBT_DEVICEREMOVECOMPLETE});
  win::destroyWindow(window);
}

// A WAV-family file as TMXUSB delivers it, for BKUSB bound by name.
TEST(RecusbByName, BkusbReadsAFileFromAScriptedDevice) {
  using namespace quenbar::tmxusb;
  auto device = std::make_shared<recusb::testing::ScriptedDevice>(IOCTL_TMX_GET_LAST_STATUS);
  auto served = device::serveDevice("TMX0", device);
  ASSERT_TRUE(served);
  std::vector<std::uint8_t> file(1300);
  // Byte i is i*7 modulo 256, so a chunk delivered from the wrong offset would compare unequal.
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 7);
  // The two GET_DEV_DATA answers are queued in order: first the 8-byte id that the scan reads,
  // then the length 1300 as le32 encodes it.
  device->script(IOCTL_TMX_GET_DEV_DATA, recusb::testing::bytesAnswer({'B', 'K', '-', '6', '1', '0', 'P', 'C'}));
  device->script(IOCTL_TMX_GET_DEV_DATA, recusb::testing::bytesAnswer(recusb::testing::le32(1300)));
  // The 1300 bytes give three 512-byte chunks at offsets 0, 512 and 1024. The last chunk carries
  // 276 file bytes and 236 zero bytes of padding.
  for (std::size_t at = 0; at < file.size(); at += 512) {
    std::vector<std::uint8_t> chunk(512, 0);
    std::memcpy(chunk.data(), file.data() + at, std::min<std::size_t>(512, file.size() - at));
    device->script(IOCTL_TMX_GET_FILE_DATA, recusb::testing::bytesAnswer(chunk));
  }
  // The status answer is a standing default rather than a queued one, so it serves any number of
  // status requests.
  device->setDefault(IOCTL_TMX_GET_DRIVER_STATUS, recusb::testing::bytesAnswer({0x80}));

  dll::Library lib = dll::Library::load("BKUSB.DLL");
  ASSERT_TRUE(lib.valid());
  auto scan = entry<decltype(&TMXGetDeviceInfo)>(lib, "TMXGetDeviceInfo");
  auto init = entry<decltype(&TMXInitUSBPort)>(lib, "TMXInitUSBPort");
  auto open = entry<decltype(&TMXOpenFile)>(lib, "TMXOpenFile");
  auto read = entry<decltype(&TMXReadFile)>(lib, "TMXReadFile");
  auto close = entry<decltype(&TMXCloseUSBPort)>(lib, "TMXCloseUSBPort");
  ASSERT_TRUE(scan && init && open && read && close);
  std::uint32_t count = 0;
  DeviceInfo* array = nullptr;
  ASSERT_EQ(scan(&count, &array), RECUSB_OK);
  EXPECT_EQ(std::string(array[0].id, 8), "BK-610PC");
  ASSERT_EQ(init(0, 0), RECUSB_OK);
  std::vector<std::uint8_t> data;
  ASSERT_NO_FATAL_FAILURE(recusb::testing::readWholeFile(open, read, 1, 1, data));
  // The data must equal exactly the 1300 file bytes, so the padding of the last chunk must not be
  // part of the result.
  EXPECT_EQ(data, file);
  EXPECT_EQ(close(0), RECUSB_OK);
  // Serving is stopped explicitly before the served handle and the device go out of scope.
  served->stop();
}

} // namespace
