// Resolves the suite's state folders from the environment.
#include "platform/base/state_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace quenbar::base {
namespace fs = std::filesystem;

namespace {

// An unset variable and one set to the empty string are treated alike, so an empty QUENBAR_ROOT
// falls through to the XDG folders.
const char* envOrNull(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v) ? v : nullptr;
}

fs::path homeDir() {
  if (const char* h = envOrNull("HOME")) return h;
  return "/tmp";
}

} // namespace

// Creation errors are ignored here; the lstat checks below decide whether the folder can be used.
fs::path ensurePrivateDir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  struct stat st {};
  // lstat rather than stat, so a symlink at dir is refused instead of followed to a folder it
  // could point anywhere.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  if (st.st_uid != ::geteuid()) return {};
  // Only a folder with group or other bits set is changed; one already 0700 or stricter is kept as
  // it is.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return {};
  return dir;
}

fs::path lastingDir() {
  // Each of the three choices passes through ensurePrivateDir, so any of them can come back as an
  // empty path.
  if (const char* root = envOrNull("QUENBAR_ROOT")) return ensurePrivateDir(fs::path(root) / "data");
  if (const char* xdg = envOrNull("XDG_DATA_HOME")) return ensurePrivateDir(fs::path(xdg) / "quenbar");
  return ensurePrivateDir(homeDir() / ".local/share/quenbar");
}

fs::path runtimeDir() {
  if (const char* root = envOrNull("QUENBAR_ROOT")) return ensurePrivateDir(fs::path(root) / "run");
  if (const char* xdg = envOrNull("XDG_RUNTIME_DIR")) return ensurePrivateDir(fs::path(xdg) / "quenbar");
  // The effective uid in the name keeps each user's fallback folder apart in the shared /tmp.
  return ensurePrivateDir(fs::path("/tmp") / ("quenbar-" + std::to_string(::geteuid())));
}

fs::path executableDir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // When the link cannot be read, the working directory stands in for the executable's folder.
  if (ec) return fs::current_path(ec);
  return exe.parent_path();
}

bool isInstalledTree(const fs::path& prefix) {
  std::error_code ec;
  return fs::is_directory(prefix / kPrivateLibFolder, ec);
}

namespace {
fs::path treeOfExecutable() {
  return executableDir().lexically_normal().parent_path();
}
} // namespace

fs::path suiteLibDir() {
  const fs::path tree = treeOfExecutable();
  return isInstalledTree(tree) ? tree / kPrivateLibFolder : tree / "lib";
}

fs::path suiteDataDir() {
  const fs::path tree = treeOfExecutable();
  return isInstalledTree(tree) ? tree / kDataFolder : tree;
}

} // namespace quenbar::base
