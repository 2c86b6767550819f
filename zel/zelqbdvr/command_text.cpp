// Telling a UTF-16 text from an 8-bit one by the round trip through the code page.
#include "zel/zelqbdvr/command_text.h"

#include <cstdint>
#include <cstring>

#include "platform/text/codepage.h"

namespace quenbar::zel {

std::string commandText(const void* text, std::size_t limit, bool authorId) {
  if (!text) return {};
  const auto* bytes = static_cast<const std::uint8_t*>(text);
  // The UTF-16 reading ends at its NUL unit, so a UTF-16 text is never read past its end.
  std::u16string wide;
  for (std::size_t i = 0; i < limit; ++i) {
    const auto unit = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    if (unit == 0) break;
    wide.push_back(unit);
  }
  const std::string narrow = text::utf8ToShiftJisLossy(text::utf16ToUtf8(wide));
  const std::u16string back = text::utf8ToUtf16(text::shiftJisToUtf8(narrow));
  const bool same = authorId ? back == wide : wide.compare(0, back.size(), back) == 0;
  std::string copy;
  if (same)
    copy = authorId ? narrow.substr(0, back.size()) : narrow;
  else
    copy.assign(static_cast<const char*>(text), strnlen(static_cast<const char*>(text), limit));
  if (copy.size() > limit) copy.resize(limit);
  return copy;
}

} // namespace quenbar::zel
