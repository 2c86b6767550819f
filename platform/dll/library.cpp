// Loading libraries by Windows module name from the suite's own library folder.
#include "platform/dll/library.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <mutex>
#include <utility>

#include "platform/base/ascii.h"
#include "platform/base/state_root.h"

namespace quenbar::dll {
namespace fs = std::filesystem;
using base::equalNoCase;

namespace {

// folderMutex guards the override. A function-local static gives the path, empty meaning no
// override.
std::mutex folderMutex;
fs::path& folderOverride() {
  static fs::path p;
  return p;
}

// Every error pointer here may be null, and then nothing is written.
void setError(std::uint32_t* error, std::uint32_t value) {
  if (error) *error = value;
}

// The bare module name ("BKUSB" for "BKUSB.DLL"), or "" when the name is refused: no path
// separators, drive colons, NULs or leading dots, and only a ".dll" extension may be given.
std::string baseName(std::string_view moduleName) {
  // Empty names and names over 200 characters are refused before any scanning.
  if (moduleName.empty() || moduleName.size() > 200) return {};
  for (char c : moduleName) {
    // The cast makes every control character below 0x20 count, NUL included, whatever the
    // signedness of char.
    if (c == '/' || c == '\\' || c == ':' || c == '\0' || static_cast<unsigned char>(c) < 0x20) return {};
  }
  // This refuses ".", ".." and hidden names, and also a bare ".dll".
  if (moduleName.front() == '.') return {};
  std::string_view stem = moduleName;
  // The extension is stripped without regard to case, and only when something comes before it:
  // "BKUSB.DLL" gives "BKUSB". "a.b.dll" keeps "a.b" and is refused below, and so is "name.exe".
  if (stem.size() > 4 && equalNoCase(stem.substr(stem.size() - 4), ".dll")) stem.remove_suffix(4);
  if (stem.empty() || stem.find('.') != std::string_view::npos) return {};
  return std::string(stem);
}

} // namespace

// The lock is let go before suiteLibDir is called, so it is held only while the override is read.
fs::path libraryFolder() {
  {
    std::lock_guard lock(folderMutex);
    if (!folderOverride().empty()) return folderOverride();
  }
  return base::suiteLibDir();
}

void setLibraryFolder(const fs::path& folder) {
  std::lock_guard lock(folderMutex);
  folderOverride() = folder;
}

std::optional<fs::path> resolveModule(std::string_view moduleName, std::uint32_t* error) {
  std::string stem = baseName(moduleName);
  if (stem.empty()) {
    setError(error, kErrorInvalidName);
    return std::nullopt;
  }
  // "BKUSB" looks for "libBKUSB.so".
  const std::string wanted = "lib" + stem + ".so";
  fs::path folder = libraryFolder();
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    setError(error, kErrorModNotFound);
    return std::nullopt;
  }
  // An exact match wins over one that differs only in case.
  std::optional<fs::path> found;
  // The whole folder is read. An exact match stops the scan at once.
  while (dirent* e = ::readdir(dir)) {
    std::string_view entry = e->d_name;
    if (entry == wanted) {
      found = folder / entry;
      break;
    }
    // Only the first case-insensitive match in readdir order is kept, and a later exact match
    // still replaces it.
    if (!found && equalNoCase(entry, wanted)) found = folder / entry;
  }
  ::closedir(dir);
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file is accepted. Directories and missing
  // targets are refused.
  if (!found || ::stat(found->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    setError(error, kErrorModNotFound);
    return std::nullopt;
  }
  setError(error, 0);
  return found;
}

Library::~Library() {
  free();
}

// The moved-from object is left with a null handle, so its destructor unloads nothing.
Library::Library(Library&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

Library& Library::operator=(Library&& other) noexcept {
  if (this != &other) {
    // The current library is unloaded first, so taking the other's handle leaks no reference.
    free();
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

Library Library::load(std::string_view moduleName, std::uint32_t* error) {
  auto path = resolveModule(moduleName, error);
  if (!path) return {};
  // An absolute path: dlopen never consults the search path for it.
  void* handle = ::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    setError(error, kErrorBadExeFormat);
    return {};
  }
  setError(error, 0);
  return Library(handle, std::move(*path));
}

void* Library::symbol(const char* name, std::uint32_t* error) const {
  return findSymbol(handle_, name, error);
}

void Library::free() {
  // exchange nulls the handle first, so a second free, or the destructor after free, does nothing.
  if (handle_) ::dlclose(std::exchange(handle_, nullptr));
  path_.clear();
}

// The caller now owns the handle and must pass it to freeLibrary. Clearing the path keeps the
// object in the invalid state.
void* Library::release() {
  path_.clear();
  return std::exchange(handle_, nullptr);
}

void* loadLibrary(std::string_view moduleName, std::uint32_t* error) {
  // The temporary's destructor then finds a null handle and leaves the library loaded.
  return Library::load(moduleName, error).release();
}

void* findSymbol(void* module, const char* name, std::uint32_t* error) {
  if (!module || !name || !*name) {
    setError(error, kErrorProcNotFound);
    return nullptr;
  }
  ::dlerror();
  void* sym = ::dlsym(module, name);
  // A symbol whose address is null is reported as absent.
  if (!sym) {
    setError(error, kErrorProcNotFound);
    return nullptr;
  }
  setError(error, 0);
  return sym;
}

// A null module is ignored.
void freeLibrary(void* module) {
  if (module) ::dlclose(module);
}

} // namespace quenbar::dll
