// Special folders from the XDG conventions and the suite's own layout.
#include "platform/os/special_folders.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/base/state_root.h"

namespace quenbar::os {
namespace fs = std::filesystem;

namespace {

// An empty value counts as unset, so HOME="" makes home() fall back to "/".
const char* envOrNull(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v) ? v : nullptr;
}

fs::path home() {
  if (const char* h = envOrNull("HOME")) return h;
  return "/";
}

// XDG_DOCUMENTS_DIR from user-dirs.dirs: a line XDG_DOCUMENTS_DIR="$HOME/..." or "/abs/...".
fs::path fromUserDirs() {
  // XDG_CONFIG_HOME set but empty falls back to ~/.config as well. If the file is missing, the
  // read loop never runs and the result is empty.
  fs::path config = envOrNull("XDG_CONFIG_HOME") ? fs::path(envOrNull("XDG_CONFIG_HOME")) : home() / ".config";
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DOCUMENTS_DIR=";
  while (std::getline(in, line)) {
    std::size_t start = line.find_first_not_of(" \t");
    // Leading blanks are allowed. Any line not starting with the key is skipped, such as comments
    // and the other XDG_*_DIR entries.
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
    std::string value = line.substr(start + key.size());
    // The value must be quoted. Only the text between the first quote and the next one is kept, so
    // "$HOME/Docs" becomes $HOME/Docs.
    if (value.size() < 2 || value.front() != '"') continue;
    std::size_t close = value.find('"', 1);
    if (close == std::string::npos) continue;
    value = value.substr(1, close - 1);
    if (value.rfind("$HOME", 0) == 0) {
      // "$HOME/Docs" gives rest "Docs" and so home()/Docs. Dropping the slash matters because
      // joining an absolute rest would replace home() entirely.
      std::string rest = value.substr(5);
      if (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
      fs::path p = home() / rest;
      // "$HOME/" alone means the documents folder is disabled; the home folder stands in.
      return p;
    }
    // Any other value counts only when absolute. A relative one is skipped and the search goes on
    // to later lines.
    if (!value.empty() && value.front() == '/') return value;
  }
  return {};
}

} // namespace

fs::path personalFolder() {
  // The variable wins over user-dirs.dirs, but only when absolute. It is returned as given,
  // without normalizing.
  if (const char* d = envOrNull("XDG_DOCUMENTS_DIR")) {
    if (d[0] == '/') return d;
  }
  fs::path p = fromUserDirs();
  // Normalizing collapses dot segments and doubled separators left by the file's text.
  if (!p.empty()) return p.lexically_normal();
  return home() / "Documents";
}

fs::path tempFolder() {
  if (const char* t = envOrNull("TMPDIR")) {
    struct stat st {};
    // TMPDIR must be absolute and name an existing directory. A relative path, a missing path or a
    // plain file all give /tmp.
    if (t[0] == '/' && ::stat(t, &st) == 0 && S_ISDIR(st.st_mode)) return t;
  }
  return "/tmp";
}

fs::path installPrefix() {
  // Normalized before taking the parent so dot segments do not skew it. For example, /opt/q/bin
  // gives /opt/q.
  return base::executableDir().lexically_normal().parent_path();
}

fs::path programFolder(const fs::path& prefix) {
  // An installed tree keeps its programs in the private library folder. A build tree keeps them at
  // its top.
  return base::isInstalledTree(prefix) ? prefix / base::kPrivateLibFolder : prefix;
}

fs::path helpFolder(const fs::path& prefix) {
  // "help" is appended in both cases: prefix/help, or the data folder's help.
  return (base::isInstalledTree(prefix) ? prefix / base::kDataFolder : prefix) / "help";
}

fs::path helpFolder() {
  return helpFolder(installPrefix());
}

} // namespace quenbar::os
