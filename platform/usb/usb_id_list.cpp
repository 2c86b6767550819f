// Parsing and writing the vendor:product id lists of driver settings.
#include "platform/usb/usb_id_list.h"

#include <charconv>
#include <cstdio>
#include <unordered_set>

namespace quenbar::usb {
namespace {

// Only spaces and tabs are trimmed. Any other whitespace, such as a line break, stays and makes
// the entry malformed.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<std::uint16_t> hex16(std::string_view s) {
  // The prefix is stripped only when digits follow it. "0x" alone stays as it is, from_chars reads
  // just its "0", and the end check below rejects it.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
  // At most four digits are allowed, so "12345" is refused here and the value always fits 16 bits.
  if (s.empty() || s.size() > 4) return std::nullopt;
  unsigned v = 0;
  // from_chars for an unsigned type takes no sign, so "-1" fails. Stopping short of the end, as at
  // the blank in "1 2", fails the end check.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

} // namespace

std::optional<UsbId> parseUsbId(std::string_view text) {
  text = trim(text);
  // Splits at the first colon, so a second colon lands in the product part and fails hex16.
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto vid = hex16(trim(text.substr(0, colon)));
  auto pid = hex16(trim(text.substr(colon + 1)));
  if (!vid || !pid) return std::nullopt;
  return UsbId{*vid, *pid};
}

std::optional<std::vector<UsbId>> parseUsbIdList(std::string_view text, std::string* error) {
  std::vector<UsbId> ids;
  if (trim(text).empty()) return ids;
  std::unordered_set<std::uint32_t> seen; // lists of thousands of pairs stay linear
  for (;;) {
    auto comma = text.find(',');
    // Takes the text up to the next comma, or all of it. A leading or trailing comma yields an
    // empty entry, which fails to parse and rejects the whole list.
    auto entry = text.substr(0, comma);
    auto id = parseUsbId(entry);
    if (!id) {
      if (error) *error = "not a VID:PID pair: " + quotedForMessage(trim(entry));
      return std::nullopt;
    }
    // The duplicate key is the pair packed into 32 bits, vendor in the high half. The first
    // occurrence keeps its place in the list.
    if (seen.insert(std::uint32_t{id->vendorId} << 16 | id->productId).second) ids.push_back(*id);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return ids;
}

std::string formatUsbIdList(const std::vector<UsbId>& ids) {
  std::string out;
  for (auto& id : ids) {
    char entry[32];
    // Each entry is at most 14 characters plus the terminator, well inside entry[32]. The comma is
    // written before every entry but the first.
    std::snprintf(entry, sizeof entry, "%s0x%04x:0x%04x", out.empty() ? "" : ",", id.vendorId, id.productId);
    out += entry;
  }
  return out;
}

std::string whyNoRecorderId(const UsbId& id) {
  // The vendor is checked first, so {0, 0} reports the vendor.
  if (id.vendorId == 0) return "vendor id 0 is no recorder's (it would take any device that reports vendor 0000)";
  if (id.productId == 0) return "product id 0 is no recorder's (it would take any device that reports product 0000)";
  return "";
}

std::string quotedForMessage(std::string_view text) {
  std::string out = "\"";
  // Iterating as unsigned char keeps bytes from 0x80 up, as in UTF-8 text, above 0x7f, so they are
  // copied unchanged.
  for (unsigned char c : text) {
    switch (c) {
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    default:
      // Other C0 controls and DEL become \xNN; for example, ESC gives \x1b. hex[8] holds those
      // four characters and the terminator.
      if (c < 0x20 || c == 0x7f) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        out += hex;
      } else {
        out += static_cast<char>(c);
      }
    }
  }
  return out + "\"";
}

} // namespace quenbar::usb
