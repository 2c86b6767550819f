// Fuzz target: values of the user's hive read back whatever bytes they hold. The input's first
// byte picks the type the value is stored with (1 SZ, 3 binary, 4 DWORD, else the byte itself),
// the second the length of the value's name (up to 63) and the name follows; the rest is the
// value's data, stored as it stands. Then every read, by the name and by the name in other case:
// the size query, the raw query into buffers of exactly the size, one byte less and none, and the
// typed reads, the string read with capacities around the text's length. A successful read never
// reports more than its buffer holds, and a string read comes back without a NUL and within its
// capacity.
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

void readRaw(const Key& key, const std::string& name, std::uint32_t bufferSize) {
  std::vector<std::uint8_t> buffer(bufferSize);
  std::uint32_t size = bufferSize;
  ValueType type{};
  const Status s = key.queryValue(name, &type, buffer.empty() ? nullptr : buffer.data(), &size);
  if (s == kErrorSuccess && !buffer.empty()) check(size <= bufferSize);
}

void readAll(const Key& key, const std::string& name, std::uint32_t stored) {
  std::uint32_t size = 0;
  ValueType type{};
  check(key.queryValue(name, &type, nullptr, &size) == kErrorSuccess && size == stored);
  readRaw(key, name, stored);
  if (stored > 0) readRaw(key, name, stored - 1);
  readRaw(key, name, 0);

  std::uint32_t dword = 0;
  (void)key.readDword(name, dword);
  std::vector<std::uint8_t> binary;
  if (key.readBinary(name, binary) == kErrorSuccess) check(binary.size() == stored);
  for (const std::size_t capacity : {std::size_t{SIZE_MAX}, std::size_t{0}, std::size_t{1}, std::size_t{stored},
                                     std::size_t{stored} + 1, std::size_t{stored} / 2}) {
    std::string text;
    if (key.readString(name, text, capacity) != kErrorSuccess) continue;
    check(text.find('\0') == std::string::npos);
    check(capacity == SIZE_MAX || text.size() < capacity);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const Key& key = fuzzKey();
  const std::uint8_t pick = data[0];
  const auto type = static_cast<ValueType>(pick % 4 == 1 ? 1 : pick % 4 == 2 ? 3 : pick % 4 == 3 ? 4 : pick);
  const std::size_t nameLength = std::min<std::size_t>(data[1] % 64, size - 2);
  const std::string name(reinterpret_cast<const char*>(data + 2), nameLength);
  const std::span<const std::uint8_t> bytes(data + 2 + nameLength, size - 2 - nameLength);
  if (key.setValue(name, type, bytes) != kErrorSuccess) return 0;

  std::uint32_t stored = 0;
  check(key.queryValue(name, nullptr, nullptr, &stored) == kErrorSuccess);
  readAll(key, name, stored);
  std::string otherCase = name;
  for (char& c : otherCase) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c >= 'A' && c <= 'Z' ? c + 32 : c);
  readAll(key, otherCase, stored);
  check(key.deleteValue(otherCase) == kErrorSuccess);
  return 0;
}
