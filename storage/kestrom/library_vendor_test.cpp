// The vendor-class family's USB device through its simulator in the device namespace: identify,
// firmware upload, sector reads and reset, with the status, read and failure paths.
#include "platform/base/wait_for.h"
#include "storage/kestrom/library.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/device/nt_status.h"
#include "proto/rt5usb.h"
#include "sim/rt5usb/rt5usb_device.h"
#include "storage/kestrom/roads.h"

namespace quenbar::kestrom {
namespace {

using namespace std::chrono_literals;

// recordProgress receives only the percent, so values gather in this global, which the upload test
// clears before checking.
std::vector<int> gProgress;
void recordProgress(int percent) {
  gProgress.push_back(percent);
}

class VendorDevice : public ::testing::Test {
protected:
  void serve(const char* model) {
    sim::Rt5usbOptions options;
    options.model = model;
    options.socket = false;
    ASSERT_TRUE(host.start(options));
  }
  // The library is built on first use, after any serve() call. Its sleep records each duration
  // instead of waiting, so the 1000 ms pause is checked without delay.
  Library& library() {
    if (!lib) {
      Environment env;
      env.vendor = makeVendorLink();
      env.sleep = [this](std::chrono::milliseconds ms) { sleeps.push_back(ms); };
      lib = std::make_unique<Library>(std::move(env));
    }
    return *lib;
  }
  std::shared_ptr<sim::Rt5usbDevice> device() { return host.device(); }

  sim::Rt5usbHost host;
  std::unique_ptr<Library> lib;
  std::vector<std::chrono::milliseconds> sleeps;
};

// A second open is busy, and rt5Close closes the device without a session. With "RT-6" the open
// reports SPTIERR_NO_DEVICE yet leaves the device open.
TEST_F(VendorDevice, OpensARecognisedModelOnceAndLeavesAWrongModelOpen) {
  serve("RT-X0");
  ASSERT_EQ(library().rt5OpenVendorClass(), 0);
  EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>{1000ms});
  EXPECT_EQ(library().rt5OpenVendorClass(), SPTIERR_BUSY);
  EXPECT_EQ(library().rt5Close(), 0);
  EXPECT_EQ(library().rt5OpenVendorClass(), 0);
  library().rt5Close();
  host.stop();

  serve("RT-6");
  EXPECT_EQ(library().rt5OpenVendorClass(), SPTIERR_NO_DEVICE);
  std::uint8_t sector[512];
  EXPECT_EQ(library().rt5SectorRead(false, 1, sector), 0); // still open
  EXPECT_EQ(library().rt5OpenVendorClass(), SPTIERR_BUSY);
}

// Without a simulator the open fails, and every call needing an open device answers busy.
TEST_F(VendorDevice, NoDeviceAndNotOpen) {
  EXPECT_EQ(library().rt5OpenVendorClass(), SPTIERR_BUSY);
  std::uint8_t buffer[528];
  const std::uint8_t image[4] = {};
  EXPECT_EQ(library().rt5SectorRead(true, 0, buffer), SPTIERR_BUSY);
  EXPECT_EQ(library().rt5UploadFirmware(image, 4, image, 4, 0, nullptr), SPTIERR_BUSY);
  EXPECT_EQ(library().rt5DeviceReset(), SPTIERR_BUSY);
}

TEST_F(VendorDevice, AFailedOpenStepClosesTheDevice) {
  serve("RT-5");
  device()->injectInvalidStatus(3); // the open's status never becomes valid
  EXPECT_EQ(library().rt5OpenVendorClass(), SPTIERR_NO_RESPONSE);
  std::uint8_t buffer[512];
  // The failed open closed the device, so reading is busy.
  EXPECT_EQ(library().rt5SectorRead(false, 0, buffer), SPTIERR_BUSY);
  // A valid status carrying 9 becomes the open's result. The next open succeeds, showing each
  // failure left the device reopenable.
  device()->injectResult(9);
  EXPECT_EQ(library().rt5OpenVendorClass(), 9);
  EXPECT_EQ(library().rt5OpenVendorClass(), 0);
}

TEST_F(VendorDevice, UploadSendsPaddedChunksAndReportsProgress) {
  serve("RT-5");
  ASSERT_EQ(library().rt5OpenVendorClass(), 0);
  std::vector<std::uint8_t> image1(1000), image2(24);
  for (std::size_t i = 0; i < image1.size(); ++i) image1[i] = std::uint8_t(i);
  for (std::size_t i = 0; i < image2.size(); ++i) image2[i] = std::uint8_t(200 - i);
  gProgress.clear();
  ASSERT_EQ(library().rt5UploadFirmware(image1.data(), 1000, image2.data(), 24, 0xCAFE, recordProgress), 0);
  // The expected values are 0 before any chunk, then 512, 1000 and 1024 of 1024 bytes, floored to
  // 50, 97 and 100.
  EXPECT_EQ(gProgress, (std::vector<int>{0, 50, 97, 100}));
  const sim::Rt5usbUpload upload = device()->upload();
  EXPECT_TRUE(upload.complete);
  EXPECT_EQ(upload.chunkSizes, (std::vector<std::uint32_t>{512, 512, 64}));
  EXPECT_EQ(upload.image1, image1);
  EXPECT_EQ(upload.image2, image2);
  EXPECT_EQ(upload.value, 0xCAFEu);

  // A failed chunk stops the upload with the mapped error.
  device()->injectFailure(proto::IOCTL_RT5USB_WRITE_CHUNK, device::kStatusCrcError);
  EXPECT_EQ(library().rt5UploadFirmware(image1.data(), 1000, image2.data(), 24, 0, nullptr), SPTIERR_TRANS_ERROR);
}

TEST_F(VendorDevice, SectorReadsAskForWholeUnitsAndHandOutTheSector) {
  serve("RT-5");
  ASSERT_EQ(library().rt5OpenVendorClass(), 0);
  // The buffer is prefilled and larger than a physical sector, so byte 528 staying 0xEE shows that
  // only the sector's bytes are copied out of the larger read area.
  std::vector<std::uint8_t> buffer(600, 0xEE);
  ASSERT_EQ(library().rt5SectorRead(true, 77, buffer.data()), 0);
  const auto physical = sim::Rt5usbDevice::sectorPattern(77, true);
  ASSERT_EQ(physical.size(), 528u);
  EXPECT_TRUE(std::equal(physical.begin(), physical.end(), buffer.begin()));
  EXPECT_EQ(buffer[528], 0xEE);
  ASSERT_EQ(library().rt5SectorRead(false, 78, buffer.data()), 0);
  const auto logical = sim::Rt5usbDevice::sectorPattern(78, false);
  EXPECT_TRUE(std::equal(logical.begin(), logical.end(), buffer.begin()));
  // The model id (8 bytes) was asked as 64, the sectors as 576 and 512.
  EXPECT_EQ(device()->readSizes(), (std::vector<std::uint32_t>{64, 576, 512}));

  struct Case {
    const char* what;
    std::function<void()> inject;
    int result;
  };
  // Each case injects one failure on the same open device. Short reads and CRC errors become
  // transport errors, a cancelled read becomes no response, and other failures become
  // SPTIERR_OTHER_WIN32_ERROR.
  const Case cases[] = {
      {"short read", [&] { device()->injectShortRead(); }, SPTIERR_TRANS_ERROR},
      {"CRC error", [&] { device()->injectFailure(proto::IOCTL_RT5USB_PHYSICAL_SECTOR, device::kStatusCrcError); },
       SPTIERR_TRANS_ERROR},
      {"aborted", [&] { device()->injectFailure(proto::IOCTL_RT5USB_READ, device::kStatusCancelled); },
       SPTIERR_NO_RESPONSE},
      {"other", [&] { device()->injectFailure(proto::IOCTL_RT5USB_READ, device::kStatusUnsuccessful); },
       SPTIERR_OTHER_WIN32_ERROR},
      {"invalid status", [&] { device()->injectInvalidStatus(3); }, SPTIERR_NO_RESPONSE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.inject();
    EXPECT_EQ(library().rt5SectorRead(true, 1, buffer.data()), c.result);
  }
  // Two invalid readings and then a valid one are waited out.
  device()->injectInvalidStatus(2);
  EXPECT_EQ(library().rt5SectorRead(true, 1, buffer.data()), 0);
}

TEST_F(VendorDevice, ResetClosesTheDeviceOnlyWhenItWorked) {
  serve("RT-5");
  ASSERT_EQ(library().rt5OpenVendorClass(), 0);
  // After a failed reset the read still works; after a successful reset it is busy.
  device()->injectFailure(proto::IOCTL_RT5USB_RESET, device::kStatusUnsuccessful);
  EXPECT_EQ(library().rt5DeviceReset(), SPTIERR_OTHER_WIN32_ERROR);
  std::uint8_t buffer[512];
  EXPECT_EQ(library().rt5SectorRead(false, 0, buffer), 0);
  EXPECT_EQ(library().rt5DeviceReset(), 0);
  EXPECT_EQ(library().rt5SectorRead(false, 0, buffer), SPTIERR_BUSY);
  // The device comes back after its reset and can be opened again.
  ASSERT_TRUE(host.waitServed(base::kWaitLimit));
  EXPECT_EQ(library().rt5OpenVendorClass(), 0);
}

} // namespace
} // namespace quenbar::kestrom
