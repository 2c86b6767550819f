// Conversions between the 8-bit and 16-bit texts the recorders and files carry and UTF-8.
// Shift-JIS means Windows code page 932 (half-width katakana as single bytes 0xA1-0xDF).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#pragma GCC visibility push(default)
namespace quenbar::text {

// Shift-JIS bytes to UTF-8. Bytes that do not decode become U+FFFD; the result is always valid UTF-8.
std::string shiftJisToUtf8(std::string_view sjis);
// UTF-8 to Shift-JIS; nullopt when the input is not valid UTF-8 or holds a character CP932 lacks.
std::optional<std::string> utf8ToShiftJis(std::string_view utf8);
// As above, but characters CP932 lacks (and invalid input) become '?'.
std::string utf8ToShiftJisLossy(std::string_view utf8);

// UTF-16 (native order, surrogate pairs) to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(std::u16string_view utf16);
// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::u16string utf8ToUtf16(std::string_view utf8);

// Whether `s` is well-formed UTF-8.
bool isValidUtf8(std::string_view s);

// Whether iconv on this system knows "CP932" (the Shift-JIS writer depends on it).
bool shiftJisAvailable();

} // namespace quenbar::text
#pragma GCC visibility pop
