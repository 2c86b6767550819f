// Fuzz target: the user's window directory as another process of the user may have left it. The
// input is the directory file's content; the target looks windows up in it and changes it, which
// reads every entry back and rewrites the live ones.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/base/own_state_root.h"
#include "platform/win/file_table.h"
#include "platform/win/window_directory.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static std::unique_ptr<quenbar::base::OwnStateRoot> root; // the fuzzer's run: a state root of its own
  if (!std::getenv("QUENBAR_ROOT")) root = std::make_unique<quenbar::base::OwnStateRoot>("quenbar-fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quenbar::win;
  const std::filesystem::path dir = detail::windowStateDir();
  if (dir.empty()) return 0;
  const std::filesystem::path file = dir / "windows";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  enumerateWindows();
  findWindowInfo(1);
  findWindowsByClass("QuenbarPlayer");
  findWindowsByTitlePrefix("  rec");
  unregisterWindow(2);
  std::error_code ec;
  std::filesystem::remove(file, ec);
  return 0;
}
