// The cross-process cache of what the recorders said: per-user volatile registry values under
// "Software\<product>\<key>" and its "Drive<letter>" subkeys, and the owner/reader protocol of the
// named mutexes that lets one process do the device I/O while the others wait and read.
#pragma once

#include <cstdint>
#include <string>

#include "platform/keys/key.h"
#include "zel/zelqbdvr/driver_context.h"

namespace quenbar::zel {

inline constexpr const char* kHandleMutex = "QuenbarDvrMciConHandleMutex";
inline constexpr const char* kInfoMutex = "QuenbarDvrMciConInfoMutex";
inline constexpr const char* kSerialMutex = "QuenbarDvrMciConSerialMutex";

// "Software\Quenbar\Lookwell\Zel" and "...\Zel\DriveE" for the context's names.
std::string cacheKeyPath(const DriverContext& ctx);
std::string driveKeyPath(const DriverContext& ctx, unsigned drive);

// The cache keys, created volatile when missing; an invalid key when the store refuses.
keys::Key openCacheKey(const DriverContext& ctx);
keys::Key openDriveKey(const DriverContext& ctx, unsigned drive);
keys::Key existingCacheKey(const DriverContext& ctx);
// The drive's key when it exists (readers never create keys); an invalid key otherwise.
keys::Key existingDriveKey(const DriverContext& ctx, unsigned drive, keys::Access access = keys::Access::Read);

// What the protocol made of this process for one step.
enum class CacheRole { Owner, Reader, Failed };

// Creates `name` as its initial owner. Owner: the caller does the work. Reader: the call has
// already waited (every 100 ms) until the name vanished, and holds the name again until the step
// ends, so the values stay whole while the caller reads them. Failed: the mutex could not be
// created (MCIERR_OTHER_WIN32_ERROR).
class CacheStep {
public:
  CacheStep(DriverContext& ctx, const char* name);
  ~CacheStep(); // the owner's handle is closed without a release, so the name vanishes
  CacheStep(const CacheStep&) = delete;
  CacheStep& operator=(const CacheStep&) = delete;
  CacheRole role() const { return role_; }

private:
  struct Impl;
  CacheRole role_;
  Impl* impl_;
};

// Typed reads that leave `out` alone for a missing value or one of another type.
void readDword(const keys::Key& key, const char* name, std::uint32_t& out);
void readByte(const keys::Key& key, const char* name, std::uint8_t& out);

} // namespace quenbar::zel
