// Libraries loaded by their Windows module name ("BKUSB.DLL", "Ratefold.dll", "ZelQbDVR") from the
// suite's own library folder only: never the search path, never the working folder. "Name.dll"
// and "Name" both mean lib<Name>.so there, the name matched without regard to case.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/win32_error.h"

#pragma GCC visibility push(default)
namespace quenbar::dll {

// Win32 error codes of a failed load or lookup (invalid name: a path, not a module name; bad
// format: found, but would not load).
using base::kErrorBadExeFormat;
using base::kErrorInvalidName;
using base::kErrorModNotFound;
using base::kErrorProcNotFound;

// A loaded library; unloads (one reference) when destroyed. Movable.
class Library {
public:
  Library() = default;
  ~Library();
  Library(Library&& other) noexcept;
  Library& operator=(Library&& other) noexcept;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Loads `moduleName`; an invalid Library with *error set when it cannot.
  static Library load(std::string_view moduleName, std::uint32_t* error = nullptr);

  bool valid() const { return handle_ != nullptr; }
  void* handle() const { return handle_; }
  const std::filesystem::path& path() const { return path_; }

  // The address of export `name`, nullptr (kErrorProcNotFound) when absent.
  void* symbol(const char* name, std::uint32_t* error = nullptr) const;
  template <typename Fn> Fn function(const char* name, std::uint32_t* error = nullptr) const {
    return reinterpret_cast<Fn>(symbol(name, error));
  }

  void free();
  // Gives up ownership of the handle (for freeLibrary later).
  void* release();

private:
  Library(void* handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}
  void* handle_ = nullptr;
  std::filesystem::path path_;
};

// Plain-function forms, for code that keeps a raw module handle.
void* loadLibrary(std::string_view moduleName, std::uint32_t* error = nullptr);
void* findSymbol(void* module, const char* name, std::uint32_t* error = nullptr);
void freeLibrary(void* module);

// The file in the library folder that `moduleName` maps to, without loading it; nullopt
// (kErrorInvalidName or kErrorModNotFound) when the name is refused or no such file exists.
std::optional<std::filesystem::path> resolveModule(std::string_view moduleName, std::uint32_t* error = nullptr);

// The folder libraries are loaded from: the override when set, else base::suiteLibDir().
std::filesystem::path libraryFolder();
// For tests: load from `folder` in place of the suite's folder; an empty path removes the override.
void setLibraryFolder(const std::filesystem::path& folder);

} // namespace quenbar::dll
#pragma GCC visibility pop
