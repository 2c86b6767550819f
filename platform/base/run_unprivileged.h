// Runs part of a test as an unprivileged user, so that permission bits bind its subject also when
// the suite runs as root (as CI does). Header-only, for tests.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#pragma GCC visibility push(default)
namespace quenbar::base {

inline constexpr uid_t kUnprivilegedUser = 65534; // "nobody"
inline constexpr gid_t kUnprivilegedGroup = 65534;

// Runs `body` in a child process and returns its result (the child's exit status, 0-255), or -1
// when the child could not run. When this process is root, `tree` and everything in it are first
// given to the unprivileged user, the folders above it are opened for passing through for the
// child's length, and the child drops to that user before `body` runs. Results of `body` reach
// the caller only through its return value and the file system: checks belong after the call.
inline int runUnprivileged(const std::filesystem::path& tree, const std::function<int()>& body) {
  namespace fs = std::filesystem;
  const bool root = ::geteuid() == 0;
  std::vector<std::pair<fs::path, mode_t>> opened;
  if (root) {
    std::error_code ec;
    if (::lchown(tree.c_str(), kUnprivilegedUser, kUnprivilegedGroup) != 0) return -1;
    for (auto it = fs::recursive_directory_iterator(tree, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (::lchown(it->path().c_str(), kUnprivilegedUser, kUnprivilegedGroup) != 0) return -1;
    }
    if (ec) return -1;
    for (fs::path dir = tree.parent_path(); !dir.empty(); dir = dir.parent_path()) {
      struct stat st {};
      if (::stat(dir.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0) {
        ::chmod(dir.c_str(), (st.st_mode & 07777) | S_IXOTH);
        opened.emplace_back(dir, st.st_mode & 07777);
      }
      if (dir == dir.root_path()) break;
    }
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    if (root && (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedGroup) != 0 ||
                 ::setuid(kUnprivilegedUser) != 0)) {
      ::_exit(255);
    }
    ::_exit(body() & 0xff);
  }
  int status = 0;
  bool waited = pid > 0 && ::waitpid(pid, &status, 0) == pid;
  for (const auto& [dir, mode] : opened) ::chmod(dir.c_str(), mode);
  return waited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace quenbar::base
#pragma GCC visibility pop
