// Name rules of the key store.
#include "platform/keys/key_path.h"

#include "platform/base/ascii.h"

namespace quenbar::keys {

namespace {

// Characters of a UTF-8 text (bytes that do not continue a sequence).
std::size_t charCount(std::string_view s) {
  std::size_t n = 0;
  // Counts every byte whose top two bits are not 10. A 3-byte UTF-8 sequence therefore counts as
  // one character.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

} // namespace

std::string foldName(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = base::asciiLower(c);
  return out;
}

Status splitKeyPath(std::string_view path, std::vector<std::string_view>& parts) {
  parts.clear();
  if (path.empty()) return kErrorSuccess;
  // The NUL check runs over the whole path before splitting, so no component can carry one.
  if (path.find('\0') != std::string_view::npos) return kErrorInvalidParameter;
  // Only one trailing separator is dropped. A path ending in two backslashes still ends in one
  // afterwards and yields an empty last component.
  if (path.back() == '\\') path.remove_suffix(1);
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find('\\', start);
    std::string_view part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // parts is cleared on failure, so the caller never sees a partial split. The views point into
    // path's storage and are valid only while it lives.
    if (part.empty() || charCount(part) > kMaxKeyNameLength) {
      parts.clear();
      return kErrorInvalidParameter;
    }
    parts.push_back(part);
    if (end == std::string_view::npos) return kErrorSuccess;
    start = end + 1;
  }
}

Status checkValueName(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return kErrorInvalidParameter;
  if (charCount(name) > kMaxValueNameLength) return kErrorInvalidParameter;
  return kErrorSuccess;
}

} // namespace quenbar::keys
