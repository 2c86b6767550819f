// A second (or third) process for the end-to-end tests: binds BKUSB by name, opens the first
// WAV-family recorder and, for a number of rounds, either asks for the file count of every folder
// ("count") or also lists folder A and reads every recording in 512-byte chunks ("read"), checking
// each answer against the raw files the recorder was made from. Exit 0 when every answer came out
// exact, 1 (with the first difference on stderr) otherwise. "scan" only runs the process's first
// scan, as a player does at its start, and prints "devices N result R".
//
// usage: recusb_peer DIR ROUNDS count|read|scan   (DIR/A, B, C, S hold the recorder's folders as *.raw)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dll/library.h"
#include "usb/bkusb/bkusb.h"

namespace {

using namespace quenbar;
namespace fs = std::filesystem;

int fail(const char* what, int round, int value) {
  std::fprintf(stderr, "recusb_peer: %s (round %d, %d)\n", what, round, value);
  return 1;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const bool readFiles = std::string_view(argv[3]) == "read";
  std::uint32_t folderSizes[4] = {};
  for (int f = 0; f < 4; ++f)
    for ([[maybe_unused]] auto& e : fs::directory_iterator(fs::path(argv[1]) / std::string(1, "ABCS"[f])))
      ++folderSizes[f];
  std::vector<fs::path> names;
  for (auto& e : fs::directory_iterator(fs::path(argv[1]) / "A")) names.push_back(e.path());
  std::sort(names.begin(), names.end());
  std::vector<std::vector<std::uint8_t>> expected;
  for (auto& n : names) {
    std::ifstream in(n, std::ios::binary);
    expected.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const int rounds = std::atoi(argv[2]);

  dll::Library lib = dll::Library::load("BKUSB.DLL");
  if (!lib.valid()) return fail("BKUSB does not load", 0, 0);
  auto scan = lib.function<decltype(&TMXGetDeviceInfo)>("TMXGetDeviceInfo");
  auto init = lib.function<decltype(&TMXInitUSBPort)>("TMXInitUSBPort");
  auto count = lib.function<decltype(&TMXGetFileNum)>("TMXGetFileNum");
  auto first = lib.function<decltype(&TMXGetVoiceFileInfoFirst)>("TMXGetVoiceFileInfoFirst");
  auto next = lib.function<decltype(&TMXGetVoiceFileInfoNext)>("TMXGetVoiceFileInfoNext");
  auto open = lib.function<decltype(&TMXOpenFile)>("TMXOpenFile");
  auto read = lib.function<decltype(&TMXReadFile)>("TMXReadFile");
  auto close = lib.function<decltype(&TMXCloseUSBPort)>("TMXCloseUSBPort");
  if (!scan || !init || !count || !first || !next || !open || !read || !close) return fail("missing export", 0, 0);

  std::uint32_t devices = 0;
  DeviceInfo* array = nullptr;
  if (std::string_view(argv[3]) == "scan") {
    int r = scan(&devices, &array);
    std::printf("devices %u result %d\n", devices, r);
    return 0;
  }
  if (int r = scan(&devices, &array); r != RECUSB_OK || devices != 1) return fail("scan", 0, r);
  if (int r = init(0, 0); r != RECUSB_OK) return fail("port open", 0, r);
  for (int round = 0; round < rounds; ++round) {
    for (int folder = 1; folder <= 4; ++folder) {
      std::uint32_t files = 0;
      if (int r = count(folder, &files); r != RECUSB_OK || files != folderSizes[folder - 1])
        return fail("file count", round, r);
    }
    if (!readFiles) continue;
    VoiceFileInfo record{};
    std::size_t i = 0;
    int r = first(1, &record);
    for (; r == RECUSB_OK; r = next(1, &record), ++i) {
      if (i >= expected.size()) return fail("listing too long", round, static_cast<int>(i));
      TransferInfo info{};
      if (int o = open(1, record.fileNumber, 512, &info); o != RECUSB_OK || info.size != expected[i].size())
        return fail("open", round, o);
      std::vector<std::uint8_t> data, chunk(512);
      while (!info.endFlag) {
        std::uint32_t got = 0;
        if (int g = read(chunk.data(), &info, &got); g != RECUSB_OK) return fail("read", round, g);
        data.insert(data.end(), chunk.begin(), chunk.begin() + got);
      }
      if (data != expected[i]) return fail("data differ", round, static_cast<int>(i));
    }
    if (r != RECUSB_END_OF_LIST || i != expected.size()) return fail("listing end", round, r);
  }
  if (int r = close(0); r != RECUSB_OK) return fail("port close", 0, r);
  return 0;
}
