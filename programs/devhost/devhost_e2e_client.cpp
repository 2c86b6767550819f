// A second client process for devhost's end-to-end tests (see DevhostE2e): "connect N" sends N
// connect requests to \\.\TMX0 and prints "ok"; "hold" prints "open", sends a status read with a
// 20 s time-out, closes its handle when a line arrives on standard input and prints the read's
// outcome ("ok" or "error N").
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <string>

#include "sim/devhost_testing/tmx_client.h"

using namespace quenbar::devhost::testing;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::uint32_t error = 0;
  auto file = quenbar::device::DeviceFile::open("\\\\.\\TMX0", &error);
  if (!file.valid()) {
    std::printf("cannot open: %u\n", error);
    return 1;
  }
  if (std::strcmp(argv[1], "connect") == 0 && argc == 3) {
    int n = std::atoi(argv[2]);
    for (int i = 0; i < n; ++i) {
      auto r = request(file, kConectConfirm);
      if (!r.ok) {
        std::printf("fail %d error %u\n", i, r.error);
        return 1;
      }
    }
    std::printf("ok\n");
    return 0;
  }
  if (std::strcmp(argv[1], "hold") == 0) {
    std::printf("open\n");
    std::fflush(stdout);
    auto pending = std::async(std::launch::async, [&] { return request(file, kGetLastStatus, u32Bytes(20000), 8); });
    std::string line;
    std::getline(std::cin, line);
    file.close();
    auto r = pending.get();
    if (r.ok)
      std::printf("ok\n");
    else
      std::printf("error %u\n", r.error);
    return 0;
  }
  return 2;
}
