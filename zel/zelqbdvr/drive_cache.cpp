// The cache keys and the owner/reader step.
#include "zel/zelqbdvr/drive_cache.h"

#include <vector>

#include "platform/sync/named_mutex.h"

namespace quenbar::zel {

struct CacheStep::Impl {
  sync::NamedMutex mutex;
};

std::string cacheKeyPath(const DriverContext& ctx) {
  return "Software\\" + ctx.services().cacheProduct + "\\" + ctx.services().cacheKey;
}

std::string driveKeyPath(const DriverContext& ctx, unsigned drive) {
  return cacheKeyPath(ctx) + "\\Drive" + static_cast<char>('A' + drive - 1);
}

namespace {

keys::Key createVolatile(const std::string& path) {
  keys::Key key;
  if (keys::createKey(keys::Hive::CurrentUser, path, keys::Access::Write, key, nullptr, keys::Persistence::Volatile) !=
      keys::kErrorSuccess)
    return keys::Key();
  return key;
}

} // namespace

keys::Key openCacheKey(const DriverContext& ctx) {
  return createVolatile(cacheKeyPath(ctx));
}

keys::Key openDriveKey(const DriverContext& ctx, unsigned drive) {
  return createVolatile(driveKeyPath(ctx, drive));
}

keys::Key existingCacheKey(const DriverContext& ctx) {
  keys::Key key;
  if (keys::openKey(keys::Hive::CurrentUser, cacheKeyPath(ctx), keys::Access::Read, key) != keys::kErrorSuccess)
    return keys::Key();
  return key;
}

keys::Key existingDriveKey(const DriverContext& ctx, unsigned drive, keys::Access access) {
  keys::Key key;
  if (keys::openKey(keys::Hive::CurrentUser, driveKeyPath(ctx, drive), access, key) != keys::kErrorSuccess)
    return keys::Key();
  return key;
}

CacheStep::CacheStep(DriverContext& ctx, const char* name) : role_(CacheRole::Failed), impl_(new Impl) {
  std::uint32_t error = 0;
  impl_->mutex = sync::NamedMutex::create(name, true, &error);
  if (!impl_->mutex.valid()) return;
  if (error != sync::kErrorAlreadyExists) {
    role_ = CacheRole::Owner;
    return;
  }
  // Another process does the work: wait for its mark to vanish, not for ownership. The reader
  // then holds the mark itself while it reads, so that no process starts the next scan's step
  // (which first resets the values) in the middle of the read; one that comes meanwhile reads too.
  for (;;) {
    impl_->mutex.close();
    while (sync::NamedMutex::exists(name)) ctx.clock().sleepFor(std::chrono::milliseconds(100));
    impl_->mutex = sync::NamedMutex::create(name, true, &error);
    if (!impl_->mutex.valid()) return;
    if (error != sync::kErrorAlreadyExists) break;
  }
  role_ = CacheRole::Reader;
}

CacheStep::~CacheStep() {
  delete impl_;
}

void readDword(const keys::Key& key, const char* name, std::uint32_t& out) {
  std::uint32_t value = 0;
  if (key.valid() && key.readDword(name, value) == keys::kErrorSuccess) out = value;
}

void readByte(const keys::Key& key, const char* name, std::uint8_t& out) {
  std::vector<std::uint8_t> value;
  if (key.valid() && key.readBinary(name, value) == keys::kErrorSuccess && value.size() == 1) out = value[0];
}

} // namespace quenbar::zel
