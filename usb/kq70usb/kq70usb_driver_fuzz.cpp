// Fuzz target: what the DSS recorder's driver answers KQ70USB. The input is a list of calls, each
// led by one byte that picks the export, followed by the driver's answers to the requests that call
// makes (usb/recusb/testing/input_device.h); a scan and a port open come first.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "usb/kq70usb/kq70usb.h"
#include "usb/kq70usb/kq70usb_module.h"
#include "usb/recusb/testing/input_device.h"

namespace {

using namespace quenbar;

// Set once in LLVMFuzzerInitialize and shared by every input; when it stays null, each input is
// skipped.
std::shared_ptr<recusb::testing::InputDevice> gDevice;

// Maps any byte onto folders 1 to 3; for example 7 gives 1 + 7 % 3 = 2.
int folder(std::uint8_t b) {
  return 1 + b % 3;
}

// op % 18 picks the export, and case 13 falls to the default. The bytes each case reads are taken
// from the same input that also feeds the driver's answers.
void call(std::uint8_t op) {
  auto& dev = *gDevice;
  switch (op % 18) {
  case 0: {
    std::uint32_t count = 0;
    GetDSSFileNum(folder(dev.byte()), &count);
    break;
  }
  case 1: {
    DssFileInfo record{};
    const int f = folder(dev.byte());
    // At most 16 next calls, so a driver that never ends the list cannot keep the input running.
    for (int i = 0, r = GetDSSFileInfoFirst(f, &record); r == RECUSB_OK && i < 16; ++i)
      r = GetDSSFileInfoNext(f, &record);
    break;
  }
  case 2: {
    FolderInfo* table = nullptr;
    GetFolderInfo(&table);
    break;
  }
  case 3: {
    // The chunk is 512 to 4096 bytes in steps of 512; a byte of 3 gives 512 * 4 = 2048.
    const std::uint32_t chunk = 512u * (1 + dev.byte() % 8);
    TransferInfo info{};
    if (OpenPH5File(folder(dev.byte()), dev.byte(), chunk, &info) != RECUSB_OK) break;
    std::vector<std::uint8_t> buffer(chunk);
    std::uint32_t got = 0;
    // Stops at the first error, at the end flag, or after 16 reads, whichever comes first.
    for (int i = 0; i < 16 && ReadPH5File(buffer.data(), &info, &got) == RECUSB_OK && !info.endFlag; ++i) {}
    break;
  }
  case 4: {
    std::uint32_t space = 0;
    GetDeviceFreeSpace(&space);
    break;
  }
  case 5: {
    RecorderInfo record{};
    GetRecoderInfo(&record);
    break;
  }
  case 6: {
    // 64 bytes is the most GetEncodeData copies, and only while a recording runs.
    std::uint8_t block[64];
    GetEncodeData(block);
    break;
  }
  case 7: {
    RecorderDatabase record{};
    DownloadDataBase(&record);
    break;
  }
  case 8: {
    RecorderDatabase2 record{};
    DownloadDataBase2(&record);
    break;
  }
  case 9: {
    if (PlayPH5Ex(folder(dev.byte()), dev.byte(), 0) != RECUSB_OK) break;
    std::uint8_t block[512];
    // Takes playback blocks until the answer is not RECUSB_DATA_READY, at most 16.
    for (int i = 0; i < 16 && GetEncodeDataEx(block) == RECUSB_DATA_READY; ++i) {}
    break;
  }
  case 10: StopPH5(); break;
  case 14: BusResetPH5(); break;
  case 15: DeletePH5File(folder(dev.byte()), dev.byte()); break;
  case 16: {
    if (StartDSSRecording(dev.byte() % 3, 1) != RECUSB_OK) break;
    std::uint8_t block[64];
    for (int i = 0; i < 4; ++i) GetEncodeData(block);
    break;
  }
  case 17: {
    const std::uint32_t chunk = 512u * (1 + dev.byte() % 4);
    // The record's first field is set to one to three chunks; with chunk 1024 and a byte of 1 it
    // is 2048.
    TransferInfo info{chunk * (1 + dev.byte() % 3), 0, 0};
    const DssUploadHeader header{};
    if (OpenDSSFileUP(folder(dev.byte()), chunk, &info, &header) != RECUSB_OK) break;
    // A fixed fill byte is enough here, because only the driver's answers come from the input.
    const std::vector<std::uint8_t> buffer(chunk, 0x5A);
    for (int i = 0; i < 8 && WriteDSSFile(buffer.data(), &info) == RECUSB_OK && !info.endFlag; ++i) {}
    break;
  }
  case 11: {
    std::uint32_t out = 0;
    // An odd byte asks for mode 10, which makes SetCOMPower report 0x0C on success.
    SetCOMPower(dev.byte() % 2 ? 10 : 0, &out);
    break;
  }
  case 12: {
    // The buffer is 1 to 16321 bytes; at 16321 the export reads it in pieces of 4096, 4096, 4096
    // and 4033.
    std::vector<std::uint8_t> buffer(1 + dev.byte() * 64u);
    DebugUSBBulkIN(0, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    break;
  }
  default: {
    std::uint8_t status[4];
    DebugUSBInterruptIN(0, status);
    break;
  }
  }
}

} // namespace

// A sleeper that does not sleep keeps busy retries and power waits from slowing the fuzzer, and a
// null poster means no change notice is posted.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kq70usb::frame().setSleeper([](unsigned) {});
  kq70usb::frame().setPoster(nullptr);
  gDevice = recusb::testing::serveInputDevice("PH50");
  return 0;
}

// Each input gets a fresh scan (the first byte's parity picks which one) and a port open, then up
// to 32 calls while input remains, and finally a port close.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!gDevice) return 0;
  gDevice->give(data, size);
  std::uint32_t count = 0;
  DeviceInfo* array = nullptr;
  if (gDevice->byte() % 2) {
    GetDeviceInfo2(&count, &array);
  } else {
    GetDeviceInfo(&count, &array);
  }
  InitUSBPortEx(0, 0);
  for (int calls = 0; calls < 32 && !gDevice->exhausted(); ++calls) call(gDevice->byte());
  CloseUSBPort(0);
  // Detaches the input, because libFuzzer's buffer is only valid during this call.
  gDevice->give(nullptr, 0);
  return 0;
}
