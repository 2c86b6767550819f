// A small HID report-descriptor parser: enough of the item grammar to find a device's button
// fields, the lengths of its input and output reports, and the buttons pressed in an input report.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quenbar::zel {

inline constexpr std::uint16_t kHidButtonPage = 0x09;

struct HidField {
  std::uint8_t reportId = 0;
  std::uint32_t bitOffset = 0; // from the start of the report's data (after the id byte)
  std::uint32_t bitSize = 0;
  std::uint32_t count = 0;
  std::uint16_t usagePage = 0;
  // One per element (variable), or per index (array); full usages drop their page. A field that
  // names a range in place of a list has usageRange usages from usageMinimum.
  std::vector<std::uint32_t> usages;
  std::uint32_t usageMinimum = 0;
  std::uint32_t usageRange = 0;
  std::int32_t logicalMinimum = 0;
  std::int32_t logicalMaximum = 0;
  bool constant = false;
  bool variable = false;
  // What the platform counts as a button: one-bit variable data, or an array of selectors.
  bool isButton() const { return !constant && ((variable && bitSize == 1) || !variable); }
  // How many usages the field names, and the one at `index` (within the page; none past the end).
  std::size_t usageCount() const;
  std::optional<std::uint32_t> usageAt(std::uint64_t index) const;
};

struct HidReportLayout {
  std::vector<HidField> inputs;
  bool usesReportIds = false;
  // The longest report of each kind in bytes as hidraw moves it: an input report starts with its
  // id byte only when ids are used, an output report always does (0 when ids are unused).
  std::uint32_t inputReportLength = 0;
  std::uint32_t outputReportLength = 0;
  // The first button field's page (0 when there is none).
  std::uint16_t buttonPage() const;
  bool hasButtons() const;
};

// nullopt for a descriptor that breaks the item grammar (a truncated item, an unbalanced
// collection or pop, a report larger than the protocol allows). Fields of no bits are left out.
// Takes time in proportion to the descriptor's length.
std::optional<HidReportLayout> parseReportDescriptor(std::span<const std::uint8_t> descriptor);

// The usages 1..16 of the layout's button page pressed in `report` (as read, id byte first when
// ids are used), as bit u - 1. Only the report's own bytes are read: the time taken is bounded by
// the report's length and the layout's number of fields, whatever counts the fields name.
std::uint16_t pressedButtons(const HidReportLayout& layout, std::span<const std::uint8_t> report);

} // namespace quenbar::zel
