// The simulated vendor-class device through the device namespace, as the library reaches it.
#include "sim/rt5usb/rt5usb_device.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/base/wait_for.h"
#include "platform/device/device_file.h"
#include "proto/rt5usb.h"

namespace quenbar::sim {
namespace {

using namespace proto;

// Each test starts a host that serves only in this process (socket off), with model RT-X0, and
// opens a handle to it.
class Rt5usbTest : public ::testing::Test {
protected:
  void SetUp() override {
    Rt5usbOptions options;
    options.model = "RT-X0";
    options.socket = false;
    ASSERT_TRUE(host.start(options));
    file = device::DeviceFile::open(kRt5usbDeviceName);
    ASSERT_TRUE(file.valid());
  }

  // Sends one request. out receives only the bytes the device returned, because the buffer is cut
  // to got; error receives the error code the call reports.
  bool call(std::uint32_t code, std::vector<std::uint8_t> in, std::vector<std::uint8_t>* out = nullptr,
            std::uint32_t outSize = 0, std::uint32_t* error = nullptr) {
    std::vector<std::uint8_t> buffer(outSize);
    std::uint32_t got = 0, err = 0;
    bool ok =
        file.ioControl(code, in.data(), static_cast<std::uint32_t>(in.size()), buffer.data(), outSize, &got, &err);
    buffer.resize(got);
    if (out) *out = buffer;
    if (error) *error = err;
    return ok;
  }

  // Reads the 8-byte status, expects it valid, and returns byte 1, the result of the last
  // operation that set one.
  std::uint8_t result() {
    std::vector<std::uint8_t> s;
    EXPECT_TRUE(call(IOCTL_RT5USB_STATUS, {}, &s, 8));
    EXPECT_EQ(s.size(), 8u);
    EXPECT_EQ(s[0], kRt5usbStatusValid);
    return s[1];
  }

  // Four little-endian bytes, in the order the device's le32 reads them.
  static std::vector<std::uint8_t> u32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
  }

  // A chunk of `image` from `at`, padded with 0xFF to a multiple of 64.
  static std::vector<std::uint8_t> chunk(const std::vector<std::uint8_t>& image, std::size_t at, std::size_t n) {
    std::vector<std::uint8_t> c(image.begin() + at, image.begin() + at + n);
    // Rounds n up to the next multiple of 64: 488 becomes 512 and 24 becomes 64.
    c.resize((n + 63) / 64 * 64, 0xFF);
    return c;
  }

  Rt5usbHost host;
  device::DeviceFile file;
};

TEST_F(Rt5usbTest, ModelIdComesThroughAReadOfWholeUnits) {
  ASSERT_TRUE(call(IOCTL_RT5USB_OPEN, {}));
  EXPECT_EQ(result(), 0);
  ASSERT_TRUE(call(IOCTL_RT5USB_MODEL_ID, {}));
  std::vector<std::uint8_t> id;
  ASSERT_TRUE(call(IOCTL_RT5USB_READ, {}, &id, 64));
  ASSERT_EQ(id.size(), 64u);
  EXPECT_EQ(0, std::memcmp(id.data(), "RT-X0\0\0\0", 8));
  std::uint32_t error = 0;
  // An 8-byte output is not a whole read unit, so the request itself fails.
  EXPECT_FALSE(call(IOCTL_RT5USB_READ, {}, &id, 8, &error)); // not a whole unit
  EXPECT_EQ(error, 87u);
}

TEST_F(Rt5usbTest, UploadTakesBothImagesInPaddedChunksAfterTheGuard) {
  std::vector<std::uint8_t> image1(1000), image2(24);
  for (std::size_t i = 0; i < image1.size(); ++i) image1[i] = static_cast<std::uint8_t>(i);
  for (std::size_t i = 0; i < image2.size(); ++i) image2[i] = static_cast<std::uint8_t>(0x80 + i);

  ASSERT_TRUE(call(IOCTL_RT5USB_IMAGE1_LENGTH, u32(1000)));
  // Without an accepted guard, the device answers the length with an out-of-order result.
  EXPECT_NE(result(), 0) << "an image before the guard is refused";
  // A guard value one bit off still succeeds as a request but sets a non-zero result.
  ASSERT_TRUE(call(IOCTL_RT5USB_GUARD, u32(kRt5usbGuard ^ 1)));
  EXPECT_NE(result(), 0);

  ASSERT_TRUE(call(IOCTL_RT5USB_GUARD, u32(kRt5usbGuard)));
  EXPECT_EQ(result(), 0);
  ASSERT_TRUE(call(IOCTL_RT5USB_IMAGE1_LENGTH, u32(1000)));
  EXPECT_EQ(result(), 0);
  ASSERT_TRUE(call(IOCTL_RT5USB_WRITE_CHUNK, chunk(image1, 0, 512)));
  // The second chunk carries the last 488 bytes of image 1 and 24 bytes of 0xFF, which completes
  // the image.
  ASSERT_TRUE(call(IOCTL_RT5USB_WRITE_CHUNK, chunk(image1, 512, 488)));
  EXPECT_EQ(result(), 0);
  std::vector<std::uint8_t> header = u32(0xCAFE);
  std::vector<std::uint8_t> len2 = u32(24);
  header.insert(header.end(), len2.begin(), len2.end());
  ASSERT_TRUE(call(IOCTL_RT5USB_IMAGE2_HEADER, header));
  EXPECT_EQ(result(), 0);
  // Image 2's 24 bytes go in one 64-byte chunk with 40 bytes of 0xFF, which completes the upload.
  ASSERT_TRUE(call(IOCTL_RT5USB_WRITE_CHUNK, chunk(image2, 0, 24)));
  EXPECT_EQ(result(), 0);

  Rt5usbUpload up = host.device()->upload();
  EXPECT_TRUE(up.complete);
  EXPECT_EQ(up.image1, image1);
  EXPECT_EQ(up.image2, image2);
  EXPECT_EQ(up.value, 0xCAFEu);
  // Chunk sizes are recorded as sent, padding included.
  EXPECT_EQ(up.chunkSizes, (std::vector<std::uint32_t>{512, 512, 64}));

  std::uint32_t error = 0;
  EXPECT_FALSE(call(IOCTL_RT5USB_WRITE_CHUNK, std::vector<std::uint8_t>(100, 0xFF), nullptr, 0, &error));
  EXPECT_EQ(error, 87u) << "a chunk must be a multiple of 64";
}

TEST_F(Rt5usbTest, SectorsFaultsAndReset) {
  ASSERT_TRUE(call(IOCTL_RT5USB_PHYSICAL_SECTOR, u32(7)));
  std::vector<std::uint8_t> data;
  // The sector request queues the sector's pattern, and the next READ returns it.
  ASSERT_TRUE(call(IOCTL_RT5USB_READ, {}, &data, 576));
  ASSERT_EQ(data.size(), 576u);
  std::vector<std::uint8_t> want = Rt5usbDevice::sectorPattern(7, true);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), data.begin()));
  EXPECT_EQ(host.device()->readSizes().back(), 576u);

  // The injected failure takes the place of the next logical-sector request and is used up by it.
  host.device()->injectFailure(IOCTL_RT5USB_LOGICAL_SECTOR, device::kStatusCrcError);
  std::uint32_t error = 0;
  EXPECT_FALSE(call(IOCTL_RT5USB_LOGICAL_SECTOR, u32(1), nullptr, 0, &error));
  EXPECT_EQ(error, 23u);
  host.device()->injectInvalidStatus(2);
  std::vector<std::uint8_t> s;
  ASSERT_TRUE(call(IOCTL_RT5USB_STATUS, {}, &s, 8));
  // This is the first of the two readings marked not valid.
  EXPECT_NE(s[0], kRt5usbStatusValid);

  std::shared_ptr<Rt5usbDevice> before = host.device();
  ASSERT_TRUE(call(IOCTL_RT5USB_RESET, {0, 0, 0, 0}));
  EXPECT_EQ(before->resets(), 1);
  // The device re-enumerates: the old handle is dead, a new open reaches a fresh device.
  ASSERT_TRUE(host.waitServed(base::kWaitLimit));
  // waitServed can pass before the replug has even begun, because the hook runs only after the
  // reset is answered. So this waits for the device object to change, then for the new one to be
  // served.
  ASSERT_TRUE(base::waitFor("the re-enumerated device", [&] { return host.device() != before; }));
  ASSERT_TRUE(host.waitServed(base::kWaitLimit));
  EXPECT_NE(host.device(), before);
  // The handle opened before the reset fails even for OPEN.
  EXPECT_FALSE(call(IOCTL_RT5USB_OPEN, {}, nullptr, 0, &error));
  file = device::DeviceFile::open(kRt5usbDeviceName);
  ASSERT_TRUE(file.valid());
  EXPECT_TRUE(call(IOCTL_RT5USB_OPEN, {}));
}

} // namespace
} // namespace quenbar::sim
