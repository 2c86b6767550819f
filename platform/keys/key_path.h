// Key and value names: splitting a key path at "\", checking names and folding them for
// comparison without regard to case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keys/status.h"

#pragma GCC visibility push(default)
namespace quenbar::keys {

inline constexpr std::size_t kMaxKeyNameLength = 255;     // characters in one key path component
inline constexpr std::size_t kMaxValueNameLength = 16383; // characters in a value name

// The comparison form of a name: ASCII letters lower-cased, every other byte kept.
std::string foldName(std::string_view name);

// Splits `path` into its components. "" names the key itself (no components) and one trailing
// "\" is allowed; an empty component, an embedded NUL or a component longer than
// kMaxKeyNameLength gives kErrorInvalidParameter. "/" is an ordinary character.
Status splitKeyPath(std::string_view path, std::vector<std::string_view>& parts);

// kErrorSuccess for a usable value name ("" is the key's default value), else kErrorInvalidParameter.
Status checkValueName(std::string_view name);

} // namespace quenbar::keys
#pragma GCC visibility pop
