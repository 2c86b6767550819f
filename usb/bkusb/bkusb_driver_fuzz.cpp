// Fuzz target: what the WAV recorder's driver answers BKUSB. The input is a list of calls, each
// led by one byte that picks the export, followed by the driver's answers to the requests that call
// makes (usb/recusb/testing/input_device.h); a scan and a port open come first.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "usb/bkusb/bkusb.h"
#include "usb/bkusb/bkusb_module.h"
#include "usb/recusb/testing/input_device.h"

namespace {

using namespace quenbar;

// It is set once in LLVMFuzzerInitialize, and each call below also takes its argument bytes from
// this device's input.
std::shared_ptr<recusb::testing::InputDevice> gDevice;

// Maps any byte to a folder from 1 to 4; 6 gives 3.
int folder(std::uint8_t b) {
  return 1 + b % 4;
}

void call(std::uint8_t op) {
  auto& dev = *gDevice;
  // Only the low four bits choose the export, and 15 falls through to the default.
  switch (op % 16) {
  case 0: {
    std::uint32_t count = 0;
    TMXGetFileNum(folder(dev.byte()), &count);
    break;
  }
  case 1: {
    VoiceFileInfo record{};
    const int f = folder(dev.byte());
    // At most 16 Next calls follow First, ending at the first result that is not OK, so a list
    // that never ends cannot hang the run.
    for (int i = 0, r = TMXGetVoiceFileInfoFirst(f, &record); r == RECUSB_OK && i < 16; ++i)
      r = TMXGetVoiceFileInfoNext(f, &record);
    break;
  }
  case 2: {
    PictureFileInfo record{};
    for (int i = 0, r = TMXGetPictureFileInfoFirst(&record); r == RECUSB_OK && i < 16; ++i)
      r = TMXGetPictureFileInfoNext(&record);
    break;
  }
  case 3: {
    // The chunk is 512 to 4096 bytes, in steps of 512.
    const std::uint32_t chunk = 512u * (1 + dev.byte() % 8);
    TransferInfo info{};
    // The file number is a raw byte from 0 to 255, so out-of-range numbers reach the library too.
    if (TMXOpenFile(folder(dev.byte()), dev.byte(), chunk, &info) != RECUSB_OK) break;
    std::vector<std::uint8_t> buffer(chunk);
    std::uint32_t got = 0;
    for (int i = 0; i < 16 && TMXReadFile(buffer.data(), &info, &got) == RECUSB_OK && !info.endFlag; ++i) {}
    break;
  }
  case 4: {
    std::uint32_t space = 0;
    TMXGetDeviceFreeSpace(&space);
    break;
  }
  case 5: TMXConectConfirm(); break;
  case 6: {
    std::uint8_t block[512];
    TMXGetRecordingData(block);
    break;
  }
  case 7: {
    std::uint8_t block[512];
    PictureBlockInfo info{};
    TMXGetPictureData(block, &info);
    break;
  }
  case 8: {
    std::uint8_t audio[512], picture[512];
    PictureBlockInfo info{};
    TMXGetRecMonitorData(audio, picture, &info);
    break;
  }
  case 9: {
    if (TMXStartPlayback(folder(dev.byte()), dev.byte(), 0) != RECUSB_OK) break;
    std::uint8_t block[512];
    for (int i = 0; i < 16 && TMXGetPlaybackData(block) == RECUSB_DATA_READY; ++i) {}
    break;
  }
  case 10: TMXStop(); break;
  case 11: TMXBusReset(); break;
  case 12: TMXDeleteFile(folder(dev.byte()), dev.byte()); break;
  case 13: {
    // An odd byte starts the monitor and an even one starts recording in mode 0 to 2; any nonzero
    // return skips the data read.
    if (dev.byte() % 2 ? TMXStartMonitor() : TMXStartRecording(1, dev.byte() % 3, 0)) break;
    std::uint8_t block[512];
    TMXGetRecordingData(block);
    break;
  }
  case 14: {
    const std::uint32_t chunk = 512u * (1 + dev.byte() % 4);
    // The header's third field is 1 to 3 chunks long; the write loop stops after 8 calls, on a
    // failure, or at endFlag.
    UploadFileHeader header{0, 0, chunk * (1 + dev.byte() % 3), 1};
    TransferInfo info{};
    if (TMXOpenUploadFile(folder(dev.byte()), chunk, &info, &header) != RECUSB_OK) break;
    const std::vector<std::uint8_t> buffer(chunk, 0x5A);
    for (int i = 0; i < 8 && TMXWriteFile(buffer.data(), &info) == RECUSB_OK && !info.endFlag; ++i) {}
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

// Sleeps become no-ops so that retries cost no time, the poster is cleared, and one input-driven
// device is served as TMX0 for the whole run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  bkusb::frame().setSleeper([](unsigned) {});
  bkusb::frame().setPoster(nullptr);
  gDevice = recusb::testing::serveInputDevice("TMX0");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!gDevice) return 0;
  gDevice->give(data, size);
  std::uint32_t count = 0;
  DeviceInfo* array = nullptr;
  // The scan and the port open run for every input whatever their results, and consume the first
  // answers in the input.
  TMXGetDeviceInfo(&count, &array);
  TMXInitUSBPort(0, 0);
  // An input makes at most 32 calls and ends early once the device has used it up.
  for (int calls = 0; calls < 32 && !gDevice->exhausted(); ++calls) call(gDevice->byte());
  TMXCloseUSBPort(0);
  // The input is withdrawn because libFuzzer owns `data` only for the length of this call.
  gDevice->give(nullptr, 0);
  return 0;
}
