// Tests of the DSS driver simulator's own rules, through the device namespace.
#include "sim/dss_driver/dss_driver.h"

#include <gtest/gtest.h>

#include "platform/device/device_file.h"
#include "proto/ph5_ioctl.h"

namespace quenbar::sim {
namespace {

using namespace quenbar::ph5;

// The outcome of one request: whether ioControl succeeded, the error it reported, and the number
// of bytes it returned.
struct Sent {
  bool ok;
  std::uint32_t error;
  std::uint32_t returned;
};

// Makes an output buffer of exactly outSize zeroed bytes, so the driver sees that output size, and
// hands over the input's own size. It copies the buffer to out even when the request fails. The
// input is taken by value so callers can pass brace lists.
Sent send(device::DeviceFile& file, std::uint32_t code, std::vector<std::uint8_t> in, std::uint32_t outSize,
          std::vector<std::uint8_t>* out = nullptr) {
  std::vector<std::uint8_t> buffer(outSize);
  Sent s{};
  s.ok = file.ioControl(code, in.data(), static_cast<std::uint32_t>(in.size()), buffer.data(), outSize, &s.returned,
                        &s.error);
  if (out) *out = buffer;
  return s;
}

// Every string is parsed into the same options object. The bad cases check only the false result,
// not what the object holds afterwards.
TEST(DssDriverOptions, Parse) {
  DssDriverOptions o;
  // Options are ';'-separated name=value pairs. An empty string is accepted.
  EXPECT_TRUE(parseDssDriverOptions("recorders=2;content=empty;socket=0;id=KQ-71", o));
  EXPECT_EQ(o.recorders, 2);
  EXPECT_FALSE(o.generated);
  EXPECT_FALSE(o.socket);
  EXPECT_EQ(o.id, "KQ-71");
  EXPECT_TRUE(parseDssDriverOptions("count-shortfall=1000;empty-recording=3", o));
  EXPECT_EQ(o.countShortfall, 1000);
  EXPECT_EQ(o.emptyRecordingFolder, 3);
  EXPECT_TRUE(parseDssDriverOptions("", o));
  for (const char* bad : {"recorders=17", "recorders=x", "content=odd", "colour=red", "recorders", "id=123456789",
                          "count-shortfall=65536", "count-shortfall=-1", "empty-recording=4", "empty-recording=A"})
    EXPECT_FALSE(parseDssDriverOptions(bad, o)) << bad;
}

// Size faults are expected to fail with error 87, and the two request codes the recorder does not
// know with error 1.
TEST(DssRecorderSim, RefusesWrongSizesAndUnknownRequests) {
  DssDriver driver;
  DssDriverOptions options;
  options.socket = false;
  ASSERT_TRUE(driver.start(options));
  // The device of recorder 0, opened through the device namespace as a client would open it.
  auto file = device::DeviceFile::open("\\\\.\\PH50");
  ASSERT_TRUE(file.valid());
  struct Case {
    std::uint32_t code;
    std::size_t inSize;
    std::uint32_t outSize;
    std::uint32_t error;
  } cases[] = {
      {IOCTL_PH5_GET_LAST_STATUS, 0, 4, 87},
      {IOCTL_PH5_GET_LAST_STATUS, 2, 8, 87},
      {IOCTL_PH5_GET_FILE_NUM, 2, 0, 87},
      {IOCTL_PH5_SET_TARGET_FILE, 3, 0, 87},
      {IOCTL_PH5_GET_DEV_DATA, 0, 8192, 87},
      {IOCTL_PH5_GET_ENCODE_DATA, 0, 64, 87},
      {IOCTL_PH5_STOP, 0, 0, 87},
      {IOCTL_PH5_SET_PC_TIME, 11, 0, 87},
      {ph5Code(0x802), 0, 0, 1},
      {0x98142100, 0, 0, 1},
  };
  // Each case sends inSize bytes, all 1, with the case's output size, and expects the failure and
  // its error.
  for (const auto& c : cases) {
    Sent s = send(file, c.code, std::vector<std::uint8_t>(c.inSize, 1), c.outSize);
    EXPECT_FALSE(s.ok) << std::hex << c.code;
    EXPECT_EQ(s.error, c.error) << std::hex << c.code;
  }
  // Folder 0 and 4 do not exist.
  for (std::uint8_t folder : {0, 4}) EXPECT_EQ(send(file, IOCTL_PH5_GET_FILE_NUM, {folder, 0, 0, 0}, 0).error, 87u);
  // File data before a read is out of sequence.
  EXPECT_FALSE(send(file, IOCTL_PH5_GET_FILE_DATA, {}, 512).ok);
  // A bad clock text is refused.
  std::string clock = "061305140709";
  // The only thing checked here is that setting the clock fails.
  EXPECT_FALSE(send(file, IOCTL_PH5_SET_PC_TIME, {clock.begin(), clock.end()}, 0).ok);
}

// After unplug(0), a handle opened before it fails its requests with 1167, and the name can no
// longer be opened.
TEST(DssRecorderSim, UnpluggedRecorderFailsItsHandles) {
  DssDriver driver;
  DssDriverOptions options;
  options.socket = false;
  ASSERT_TRUE(driver.start(options));
  auto file = device::DeviceFile::open("\\\\.\\PH50");
  ASSERT_TRUE(file.valid());
  driver.unplug(0);
  Sent s = send(file, IOCTL_PH5_CONNECT, {}, 0);
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.error, 1167u);
  EXPECT_FALSE(device::DeviceFile::open("\\\\.\\PH50").valid());
}

// This test drives DssRecorder directly, with no driver or device namespace. Every folder must
// hold recordings whose data is a whole number of 512-byte blocks, with a file number assigned.
TEST(DssRecorderSim, GeneratedContentIsWholeAdpcmBlocks) {
  DssRecorder recorder;
  recorder.addGeneratedContent();
  for (int folder = 1; folder <= 3; ++folder) {
    auto list = recorder.recordings(folder);
    ASSERT_FALSE(list.empty()) << folder;
    for (const auto& r : list) {
      EXPECT_GT(r.data.size(), 0u);
      EXPECT_EQ(r.data.size() % 512, 0u);
      std::uint16_t number = r.info.fileNumber;
      EXPECT_NE(number, 0);
    }
  }
}

} // namespace
} // namespace quenbar::sim
