// For tests that bind the access libraries by name: an export looked up (a test failure when it is
// missing), a file read whole through the exports, and a DSS recorder's listing read whole.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/dll/library.h"
#include "usb/bkusb/bkusb.h"
#include "usb/kq70usb/kq70usb.h"

namespace quenbar::recusb::testing {

template <typename Fn> Fn entry(const dll::Library& lib, const char* name) {
  Fn fn = lib.function<Fn>(name);
  EXPECT_NE(fn, nullptr) << name;
  return fn;
}

// Opens a file through an access library's open export and reads it whole through its read export
// in 512-byte reads (TMXOpenFile and TMXReadFile, or OpenPH5File and ReadPH5File).
template <typename Open, typename Read>
void readWholeFile(Open open, Read read, int folder, std::uint16_t number, std::vector<std::uint8_t>& data) {
  TransferInfo info{};
  ASSERT_EQ(open(folder, number, 512, &info), RECUSB_OK);
  std::vector<std::uint8_t> chunk(512);
  while (!info.endFlag) {
    std::uint32_t got = 0;
    ASSERT_EQ(read(chunk.data(), &info, &got), RECUSB_OK);
    data.insert(data.end(), chunk.begin(), chunk.begin() + got);
  }
}

// Walks folders 1 to 3 of the open device, reads each file in 512-byte reads and compares it with
// `recordings(folder)[i].data`, the recorder's own recordings in listing order.
template <typename Recordings>
void expectDssFoldersRead(decltype(&GetDSSFileInfoFirst) first, decltype(&GetDSSFileInfoNext) next,
                          decltype(&OpenPH5File) open, decltype(&ReadPH5File) read, Recordings recordings) {
  for (int folder = 1; folder <= 3; ++folder) {
    auto expected = recordings(folder);
    DssFileInfo record{};
    std::size_t i = 0;
    for (int r = first(folder, &record); r == RECUSB_OK; r = next(folder, &record), ++i) {
      ASSERT_LT(i, expected.size());
      std::vector<std::uint8_t> data;
      ASSERT_NO_FATAL_FAILURE(readWholeFile(open, read, folder, record.fileNumber, data));
      EXPECT_EQ(data, expected[i].data);
    }
    EXPECT_EQ(i, expected.size());
  }
}

} // namespace quenbar::recusb::testing
