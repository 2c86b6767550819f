// Folder creation that survives a power cut: each new folder synced into its parent.
#include "player/core/durable_folders.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace quenbar::player {
namespace fs = std::filesystem;

namespace {

std::atomic<FolderSyncObserver> g_observer{nullptr};

// The path without trailing separators ("a/b/" names the folder b, whose parent is a).
fs::path folderPath(const fs::path& dir) {
  std::string text = dir.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

} // namespace

void setFolderSyncObserver(FolderSyncObserver observer) {
  g_observer.store(observer);
}

bool syncFolder(const fs::path& dir) {
  const fs::path folder = dir.empty() ? fs::path(".") : folderPath(dir);
  if (FolderSyncObserver observer = g_observer.load()) observer(folder);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // A file system that cannot sync a folder (EINVAL) keeps its entries by other means.
  const bool ok = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
  ::close(fd);
  return ok;
}

bool makeFolder(const fs::path& dir, std::error_code& ec) {
  const fs::path folder = folderPath(dir);
  if (!fs::create_directory(folder, ec) || ec) return false;
  syncFolder(folder.has_parent_path() ? folder.parent_path() : fs::path("."));
  return true;
}

bool makeFolders(const fs::path& dir, std::error_code& ec) {
  ec.clear();
  const fs::path folder = folderPath(dir);
  if (folder.empty()) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return false;
  }
  // The missing folders, deepest first; then made from the top down.
  std::vector<fs::path> missing;
  for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
    std::error_code statError;
    const auto st = fs::status(p, statError);
    if (fs::is_directory(st)) break;
    if (fs::exists(st)) {
      ec = std::make_error_code(std::errc::not_a_directory);
      return false;
    }
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    std::error_code made;
    if (makeFolder(*it, made)) continue;
    // Made by someone else meanwhile is as good.
    if (!fs::is_directory(*it, ec)) {
      ec = made ? made : std::make_error_code(std::errc::not_a_directory);
      return false;
    }
  }
  ec.clear();
  return true;
}

} // namespace quenbar::player
