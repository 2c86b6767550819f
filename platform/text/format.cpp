// Literal placeholder substitution for texts from tables and files.
#include "platform/text/format.h"

namespace quenbar::text {
namespace {

// Length of the placeholder at p[0] == '%', or 0 when it is not one we substitute.
std::size_t placeholderLength(std::string_view rest) {
  static constexpr std::string_view kForms[] = {"%ld", "%lu", "%s", "%d", "%u", "%i"};
  for (std::string_view form : kForms) {
    if (rest.substr(0, form.size()) == form) return form.size();
  }
  return 0;
}

} // namespace

std::string substitute(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(pattern.size() + 32);
  auto next = args.begin();
  for (std::size_t i = 0; i < pattern.size();) {
    if (pattern[i] != '%') {
      out.push_back(pattern[i++]);
      continue;
    }
    std::string_view rest = pattern.substr(i);
    if (rest.substr(0, 2) == "%%") {
      out.push_back('%');
      i += 2;
      continue;
    }
    std::size_t len = placeholderLength(rest);
    if (len != 0 && next != args.end()) {
      out.append(*next++);
      i += len;
      continue;
    }
    out.push_back('%');
    ++i;
  }
  return out;
}

std::string substitute(std::string_view pattern, std::string_view arg) {
  return substitute(pattern, {arg});
}

} // namespace quenbar::text
