// Fuzz target: values of the user's hive read back whatever bytes they hold. The input's first
// byte picks the type the value is stored with (1 SZ, 3 binary, 4 DWORD, else the byte itself);
// the rest is the value's data, stored as it stands. Then every read: the size query, the raw
// query into buffers of exactly the size, one byte less and none, and the typed reads, the
// string read with capacities around the text's length. A successful read never reports more
// than its buffer holds, and a string read comes back without a NUL and within its capacity.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/base/own_state_root.h"
#include "platform/keys/key.h"

namespace {

using namespace quenbar::keys;

void check(bool holds) {
  if (!holds) std::abort();
}

const Key& fuzzKey() {
  static std::optional<quenbar::base::OwnStateRoot> own;
  static const Key key = [] {
    if (!std::getenv("QUENBAR_ROOT")) own.emplace("quenbar-fuzz");
    Key k;
    createKey(Hive::CurrentUser, "Software\\Quenbar\\Fuzz", Access::Write, k);
    return k;
  }();
  return key;
}

void readRaw(const Key& key, std::uint32_t bufferSize) {
  std::vector<std::uint8_t> buffer(bufferSize);
  std::uint32_t size = bufferSize;
  ValueType type{};
  const Status s = key.queryValue("v", &type, buffer.empty() ? nullptr : buffer.data(), &size);
  if (s == kErrorSuccess && !buffer.empty()) check(size <= bufferSize);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Key& key = fuzzKey();
  const std::uint8_t pick = data[0];
  const auto type = static_cast<ValueType>(pick % 4 == 1 ? 1 : pick % 4 == 2 ? 3 : pick % 4 == 3 ? 4 : pick);
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  if (key.setValue("v", type, bytes) != kErrorSuccess) return 0;

  std::uint32_t stored = 0;
  ValueType storedType{};
  check(key.queryValue("v", &storedType, nullptr, &stored) == kErrorSuccess);
  readRaw(key, stored);
  if (stored > 0) readRaw(key, stored - 1);
  readRaw(key, 0);

  std::uint32_t dword = 0;
  (void)key.readDword("v", dword);
  std::vector<std::uint8_t> binary;
  if (key.readBinary("v", binary) == kErrorSuccess) check(binary.size() == stored);
  for (const std::size_t capacity : {std::size_t{SIZE_MAX}, std::size_t{0}, std::size_t{1}, std::size_t{stored},
                                     std::size_t{stored} + 1, std::size_t{stored} / 2}) {
    std::string text;
    if (key.readString("v", text, capacity) != kErrorSuccess) continue;
    check(text.find('\0') == std::string::npos);
    check(capacity == SIZE_MAX || text.size() < capacity);
  }
  key.deleteValue("v");
  return 0;
}
