// Formatting of texts that come from string tables or files. Such a text is never used as a
// printf format: its "%s" (or "%d") placeholders are replaced with the given arguments literally.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#pragma GCC visibility push(default)
namespace quenbar::text {

// Replaces each "%s" (and "%d", "%u", "%ld", "%lu", "%i") in `pattern` with the next argument,
// taken as it stands; "%%" becomes "%". Other '%' sequences are copied unchanged, as are
// placeholders left over when the arguments run out. Arguments are never scanned for placeholders.
std::string substitute(std::string_view pattern, std::initializer_list<std::string_view> args);

// One-argument shorthand.
std::string substitute(std::string_view pattern, std::string_view arg);

} // namespace quenbar::text
#pragma GCC visibility pop
