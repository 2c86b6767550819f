// Fuzz target: the folder-name file of a recorder's drive. The input's first byte picks the
// folder written (its value as it stands, so 0 and past 7 too), the next 12 bytes are the name
// written (no NUL needed), and the rest is the file as the volume holds it. Every folder's name is
// read into a buffer of exactly 12 bytes; after a successful write the folder reads back the new
// name and every other record is as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/base/own_state_root.h"
#include "platform/os/drives.h"
#include "zel/zelapi/zel_mci.h"
#include "zel/zelqbdvr/folder_name.h"

namespace {

namespace fs = std::filesystem;
using namespace quenbar::zel;

constexpr DeviceHandle kDriveE = 5;

void check(bool holds) {
  if (!holds) std::abort();
}

const fs::path& volume() {
  static std::optional<quenbar::base::OwnStateRoot> own;
  static const fs::path root = [] {
    if (!std::getenv("QUENBAR_ROOT")) own.emplace("quenbar-fuzz");
    fs::path r = fs::path(std::getenv("QUENBAR_ROOT")) / "volume";
    fs::create_directories(r / "DSS_FLDA");
    quenbar::os::setDriveOverride('E', r);
    return r;
  }();
  return root;
}

// The 12 bytes a folder's record holds as the file stands (0 past its end).
std::vector<char> recordOf(const std::vector<std::uint8_t>& file, std::uintptr_t folder) {
  std::vector<char> name(kFolderNameLength, 0);
  const std::size_t at = (folder - 1) * kFolderNameRecordSize;
  for (std::size_t i = 0; i < kFolderNameLength && at + i < file.size(); ++i) name[i] = static_cast<char>(file[at + i]);
  return name;
}

std::optional<std::vector<char>> readName(DriverContext& ctx, std::uintptr_t folder) {
  std::vector<char> buffer(kFolderNameLength);
  if (readFolderName(ctx, kDriveE, buffer.data(), folder) != MCIERR_NO_ERROR) return std::nullopt;
  return buffer;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 + kFolderNameLength) return 0;
  const fs::path file = volume() / "DSS_FLDA" / "FLD_NAME.DAT";
  const std::vector<std::uint8_t> before(data + 1 + kFolderNameLength, data + size);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(before.data()), static_cast<std::streamsize>(before.size()));
  }
  DriverContext ctx{DriverServices{}};
  for (std::uintptr_t folder = kFolderNameFirst; folder <= kFolderNameLast; ++folder) {
    const auto name = readName(ctx, folder);
    check(name && *name == recordOf(before, folder));
  }

  const std::uintptr_t written = data[0];
  std::vector<char> text(data + 1, data + 1 + kFolderNameLength);
  if (writeFolderName(ctx, kDriveE, text.data(), written) != MCIERR_NO_ERROR) {
    check(written < kFolderNameFirst || written > kFolderNameLast);
    return 0;
  }
  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> after{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::size_t kept = ::strnlen(text.data(), kFolderNameLength);
  std::fill(text.begin() + static_cast<std::ptrdiff_t>(kept), text.end(), 0);
  for (std::uintptr_t folder = kFolderNameFirst; folder <= kFolderNameLast; ++folder) {
    const auto name = readName(ctx, folder);
    check(name && *name == (folder == written ? text : recordOf(before, folder)));
    check(recordOf(after, folder) == *name);
  }
  return 0;
}
