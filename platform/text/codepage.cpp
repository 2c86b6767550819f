// Code page conversions: Shift-JIS through glibc's iconv ("CP932"), UTF-16 by hand.
#include "platform/text/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>

namespace quenbar::text {
namespace {

constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";

// One iconv descriptor per conversion; descriptors are not shared between threads.
class Iconv {
public:
  Iconv(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) ::iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts as much of `in` as possible, appending to `out`; returns the errno of the stop (0 at the end).
  int convert(std::string_view& in, std::string& out) {
    char buffer[512];
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    int err = 0;
    while (srcLeft > 0) {
      char* dst = buffer;
      std::size_t dstLeft = sizeof buffer;
      std::size_t r = ::iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
      out.append(buffer, dst);
      if (r == static_cast<std::size_t>(-1)) {
        if (errno == E2BIG) continue;
        err = errno;
        break;
      }
    }
    if (err == 0) {
      // Flush any shift state (none for these encodings, but cheap to do right).
      char* dst = buffer;
      std::size_t dstLeft = sizeof buffer;
      ::iconv(cd_, nullptr, nullptr, &dst, &dstLeft);
      out.append(buffer, dst);
    }
    in = std::string_view(src, srcLeft);
    return err;
  }

private:
  iconv_t cd_;
};

// Length of the UTF-8 sequence at the front of `s` and its code point; 0 when malformed.
std::size_t decodeUtf8(std::string_view s, char32_t* cp) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) return 0;
  unsigned c = b(0);
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  std::size_t len;
  char32_t v;
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    len = 2, v = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, v = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, v = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b(i) & 0x3F);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return len;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// UTF-8 to CP932; with `lossy`, characters that do not convert become '?', else the result is nullopt.
std::optional<std::string> toShiftJis(std::string_view utf8, bool lossy) {
  std::string out;
  out.reserve(utf8.size());
  Iconv cd("CP932", "UTF-8");
  if (!cd.ok()) {
    if (!lossy) return std::nullopt;
    // Without the converter only ASCII survives.
    for (char c : utf8) out.push_back(static_cast<unsigned char>(c) < 0x80 ? c : '?');
    return out;
  }
  std::string_view rest = utf8;
  while (!rest.empty()) {
    if (cd.convert(rest, out) == 0) break;
    if (!lossy) return std::nullopt;
    char32_t cp;
    std::size_t skip = decodeUtf8(rest, &cp);
    out.push_back('?');
    rest.remove_prefix(skip ? skip : 1);
  }
  return out;
}

} // namespace

bool shiftJisAvailable() {
  Iconv cd("CP932", "UTF-8");
  return cd.ok();
}

std::string shiftJisToUtf8(std::string_view sjis) {
  std::string out;
  out.reserve(sjis.size() * 3 / 2);
  Iconv cd("UTF-8", "CP932");
  std::string_view rest = sjis;
  if (!cd.ok()) {
    for (char c : sjis) {
      if (static_cast<unsigned char>(c) < 0x80)
        out.push_back(c);
      else
        out.append(kReplacementUtf8);
    }
    return out;
  }
  while (!rest.empty()) {
    if (cd.convert(rest, out) == 0) break;
    // An undecodable byte (or a lead byte cut off at the end): replace it and go on after it.
    out.append(kReplacementUtf8);
    rest.remove_prefix(1);
  }
  return out;
}

std::optional<std::string> utf8ToShiftJis(std::string_view utf8) {
  if (!isValidUtf8(utf8)) return std::nullopt;
  return toShiftJis(utf8, false);
}

std::string utf8ToShiftJisLossy(std::string_view utf8) {
  return *toShiftJis(utf8, true);
}

bool isValidUtf8(std::string_view s) {
  while (!s.empty()) {
    char32_t cp;
    std::size_t len = decodeUtf8(s, &cp);
    if (len == 0) return false;
    s.remove_prefix(len);
  }
  return true;
}

std::string utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size() * 3);
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    appendUtf8(out, c);
  }
  return out;
}

std::u16string utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    char32_t cp;
    std::size_t len = decodeUtf8(utf8, &cp);
    if (len == 0) {
      cp = 0xFFFD;
      len = 1;
    }
    utf8.remove_prefix(len);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

} // namespace quenbar::text
