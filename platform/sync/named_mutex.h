// Named mutexes shared by the processes of one user, with the meaning the programs expect: the
// name exists while any process holds a handle, creation tells atomically whether it existed, a
// dying owner releases it and the next owner learns it was abandoned. "Global\" and "Local\"
// prefixes name the same object as the bare name.
//
// Threading: a handle may be used from several threads. Ownership belongs to the thread that
// acquired it and is recursive for that thread, as with Win32 mutexes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/win32_error.h"

#pragma GCC visibility push(default)
namespace quenbar::sync {

// Win32 error and wait codes the callers compare against.
using base::kErrorAccessDenied;
using base::kErrorAlreadyExists;
using base::kErrorFileNotFound;
using base::kErrorInvalidHandle;
using base::kErrorInvalidName;
using base::kErrorNotOwner;
using base::kErrorSuccess;

enum class WaitResult : std::uint32_t {
  Signaled = 0x00000000,  // WAIT_OBJECT_0: now owned
  Abandoned = 0x00000080, // WAIT_ABANDONED: now owned; the previous owner ended without releasing
  Timeout = 0x00000102,   // WAIT_TIMEOUT
  Failed = 0xFFFFFFFF,    // WAIT_FAILED
};

inline constexpr std::chrono::milliseconds kInfinite{-1};

class NamedMutex {
public:
  NamedMutex();
  ~NamedMutex(); // closes the handle (releasing ownership held through it, as abandonment)
  NamedMutex(NamedMutex&& other) noexcept;
  NamedMutex& operator=(NamedMutex&& other) noexcept;
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Opens the mutex `name`, creating it when absent. *error is kErrorAlreadyExists when the name
  // existed and kErrorSuccess when this call created it; that is decided atomically. With
  // initialOwner the calling thread owns the mutex it created; for a name that already existed
  // initialOwner is ignored, as with Win32. An empty or over-long name gives an invalid handle
  // with kErrorInvalidName.
  static NamedMutex create(std::string_view name, bool initialOwner, std::uint32_t* error = nullptr);

  // Opens an existing mutex; never creates. Invalid with kErrorFileNotFound when absent.
  static NamedMutex open(std::string_view name, std::uint32_t* error = nullptr);

  // Whether a mutex of this name exists now (some process holds a handle to it).
  static bool exists(std::string_view name);

  bool valid() const { return impl_ != nullptr; }
  const std::string& name() const;

  // Waits up to `timeout` (kInfinite: no limit; 0: just try) for ownership by the calling thread.
  WaitResult wait(std::chrono::milliseconds timeout = kInfinite);
  // Releases one level of the calling thread's ownership; false (kErrorNotOwner) when the calling
  // thread does not own it.
  bool release(std::uint32_t* error = nullptr);

  // Closes the handle. Ownership still held through it is given up as abandoned.
  void close();

  struct Impl;

private:
  explicit NamedMutex(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The file name (without folder) that holds the mutex `name`: prefixes "Global\" and "Local\"
// removed (without regard to case), then every byte outside [A-Za-z0-9_-] encoded as "%XX", so no
// name can reach outside the folder. Names compare with case, as Win32 object names do. Exposed for tests.
std::string mutexFileName(std::string_view name);

} // namespace quenbar::sync
#pragma GCC visibility pop
