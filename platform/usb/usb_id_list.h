// Vendor and product id pairs of the recorders a driver takes, as its settings hold them:
// "0x1234:0x5678,0x1234:0x5679" (hexadecimal, the 0x optional, blanks around the commas allowed).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#pragma GCC visibility push(default)
namespace quenbar::usb {

struct UsbId {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  bool operator==(const UsbId&) const = default;
};

// One "VID:PID"; nullopt when it is not two hexadecimal numbers of 1 to 4 digits.
std::optional<UsbId> parseUsbId(std::string_view text);
// The whole list; an empty or blank text is the empty list. nullopt (and a message naming the
// entry) when one entry is malformed. Repeated pairs are kept once.
std::optional<std::vector<UsbId>> parseUsbIdList(std::string_view text, std::string* error = nullptr);
// "0x1234:0x5678,0x1234:0x5679" (lower-case, four digits each).
std::string formatUsbIdList(const std::vector<UsbId>& ids);

// Why `id` names no recorder: vendor 0 and product 0 are the ids of a device that reports none, so
// a rule or a driver taking them would take any such device. "" for an id a recorder can have.
std::string whyNoRecorderId(const UsbId& id);

// `text` in double quotes for a message, with line breaks, tabs, other control characters, quotes
// and backslashes escaped (\n, \t, \x1b, \", \\), so a malformed value cannot break the message's
// line or forge another.
std::string quotedForMessage(std::string_view text);

} // namespace quenbar::usb
#pragma GCC visibility pop
