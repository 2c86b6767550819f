// Free disk space through statvfs.
#include "platform/os/free_space.h"

#include <sys/statvfs.h>

namespace quenbar::os {

std::optional<std::uint64_t> freeBytes(const std::filesystem::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  // f_bavail counts the blocks free to unprivileged users, in units of f_frsize; both are widened
  // to 64 bits before the multiply.
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

} // namespace quenbar::os
