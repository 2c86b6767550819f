// The private 8-bit copy of a set command's text (author id, serial ids, folder name). Callers
// give the text in UTF-16 or in the 8-bit code page (Shift-JIS); the copy is the 8-bit form.
#pragma once

#include <cstddef>
#include <string>

namespace quenbar::zel {

// The text at `text` (null gives an empty text): its first `limit` UTF-16 units, up to a NUL
// unit, taken as UTF-16 when they survive the trip to Shift-JIS and back, else the bytes taken as
// 8-bit text. At most `limit` bytes are kept. `authorId` compares the whole round trip and keeps
// as many bytes as it has characters; the other texts compare over the round trip's length.
// The form is told by reading the text as UTF-16 first, so the caller's buffer must hold
// 2 x `limit` bytes, or the text must end in a NUL unit (two zero bytes): an 8-bit text is read
// past its own NUL otherwise.
std::string commandText(const void* text, std::size_t limit, bool authorId);

} // namespace quenbar::zel
