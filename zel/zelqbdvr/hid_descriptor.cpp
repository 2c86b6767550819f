// The report-descriptor parser: short items (main, global, local) with push and pop, long items
// skipped; bit positions per report id.
#include "zel/zelqbdvr/hid_descriptor.h"

#include <map>

namespace quenbar::zel {
namespace {

struct Globals {
  std::uint16_t usagePage = 0;
  std::int32_t logicalMinimum = 0;
  std::int32_t logicalMaximum = 0;
  std::uint32_t reportSize = 0;
  std::uint32_t reportCount = 0;
  std::uint8_t reportId = 0;
};

struct Locals {
  std::vector<std::uint32_t> usages;
  std::optional<std::uint32_t> minimum;
  std::optional<std::uint32_t> maximum;
  void clear() { *this = Locals{}; }
};

constexpr std::uint32_t kMaxReportBits = 8 * 4096;

std::int32_t signedValue(std::uint32_t value, unsigned size) {
  if (size == 1) return static_cast<std::int8_t>(value);
  if (size == 2) return static_cast<std::int16_t>(value);
  return static_cast<std::int32_t>(value);
}

std::uint32_t extractBits(std::span<const std::uint8_t> data, std::uint64_t offset, std::uint32_t size) {
  std::uint32_t value = 0;
  for (std::uint32_t i = 0; i < size && i < 32; ++i) {
    const std::uint64_t bit = offset + i;
    if (bit / 8 >= data.size()) break;
    value |= static_cast<std::uint32_t>((data[bit / 8] >> (bit % 8)) & 1) << i;
  }
  return value;
}

} // namespace

std::size_t HidField::usageCount() const {
  return usages.empty() ? usageRange : usages.size();
}

std::optional<std::uint32_t> HidField::usageAt(std::uint64_t index) const {
  if (index >= usageCount()) return std::nullopt;
  if (!usages.empty()) return usages[static_cast<std::size_t>(index)];
  return static_cast<std::uint32_t>((usageMinimum + index) & 0xFFFF);
}

std::uint16_t HidReportLayout::buttonPage() const {
  for (const auto& field : inputs)
    if (field.isButton()) return field.usagePage;
  return 0;
}

bool HidReportLayout::hasButtons() const {
  for (const auto& field : inputs)
    if (field.isButton()) return true;
  return false;
}

std::optional<HidReportLayout> parseReportDescriptor(std::span<const std::uint8_t> descriptor) {
  HidReportLayout layout;
  Globals globals;
  std::vector<Globals> stack;
  Locals locals;
  int depth = 0;
  std::map<std::uint8_t, std::uint32_t> inputBits, outputBits;

  std::size_t at = 0;
  while (at < descriptor.size()) {
    const std::uint8_t prefix = descriptor[at++];
    if (prefix == 0xFE) { // long item: size, tag, data
      if (at + 2 > descriptor.size()) return std::nullopt;
      const std::size_t size = descriptor[at];
      at += 2 + size;
      if (at > descriptor.size()) return std::nullopt;
      continue;
    }
    const unsigned size = (prefix & 3) == 3 ? 4 : (prefix & 3);
    if (at + size > descriptor.size()) return std::nullopt;
    std::uint32_t value = 0;
    for (unsigned i = 0; i < size; ++i) value |= static_cast<std::uint32_t>(descriptor[at + i]) << (8 * i);
    at += size;
    const unsigned type = (prefix >> 2) & 3;
    const unsigned tag = prefix >> 4;

    if (type == 0) { // main
      if (tag == 0x8 || tag == 0x9 || tag == 0xB) {
        auto& bits = tag == 0x8 ? inputBits : (tag == 0x9 ? outputBits : inputBits);
        // In 64 bits: a size times a count may wrap to a small number in 32.
        const std::uint64_t total = std::uint64_t{globals.reportSize} * globals.reportCount;
        if (globals.reportSize > 32 || total > kMaxReportBits) return std::nullopt;
        // A field of no bits (Report Size 0 is also what a descriptor that never sets it has)
        // holds nothing: it is not kept, and its count is never walked.
        if (tag == 0x8 && total != 0) {
          HidField field;
          field.reportId = globals.reportId;
          field.bitOffset = bits[globals.reportId];
          field.bitSize = globals.reportSize;
          field.count = globals.reportCount;
          field.usagePage = globals.usagePage;
          field.logicalMinimum = globals.logicalMinimum;
          field.logicalMaximum = globals.logicalMaximum;
          field.constant = value & 1;
          field.variable = value & 2;
          std::optional<std::uint32_t> first;
          if (!locals.usages.empty()) {
            field.usages = locals.usages;
            first = field.usages.front();
          } else if (locals.minimum && locals.maximum && *locals.maximum >= *locals.minimum &&
                     *locals.maximum - *locals.minimum < 0x10000) {
            // Kept as a range: a descriptor of many fields each naming 65536 usages stays small.
            field.usageMinimum = *locals.minimum;
            field.usageRange = *locals.maximum - *locals.minimum + 1;
            first = field.usageMinimum;
          }
          // A full (32-bit) usage names its own page; keep the page of the first.
          if (first && *first > 0xFFFF) field.usagePage = static_cast<std::uint16_t>(*first >> 16);
          for (auto& usage : field.usages) usage &= 0xFFFF;
          layout.inputs.push_back(std::move(field));
        }
        if (tag != 0xB) {
          bits[globals.reportId] += static_cast<std::uint32_t>(total);
          if (bits[globals.reportId] > kMaxReportBits) return std::nullopt;
        }
        locals.clear();
      } else if (tag == 0xA) { // collection
        ++depth;
        locals.clear();
      } else if (tag == 0xC) { // end collection
        if (--depth < 0) return std::nullopt;
        locals.clear();
      }
    } else if (type == 1) { // global
      switch (tag) {
      case 0x0: globals.usagePage = static_cast<std::uint16_t>(value); break;
      case 0x1: globals.logicalMinimum = signedValue(value, size); break;
      case 0x2:
        // A maximum written without its sign bit set means what it says even when the minimum is 0.
        globals.logicalMaximum =
            globals.logicalMinimum >= 0 ? static_cast<std::int32_t>(value) : signedValue(value, size);
        break;
      case 0x7: globals.reportSize = value; break;
      case 0x8:
        if (value == 0 || value > 0xFF) return std::nullopt;
        globals.reportId = static_cast<std::uint8_t>(value);
        layout.usesReportIds = true;
        break;
      case 0x9: globals.reportCount = value; break;
      case 0xA: stack.push_back(globals); break;
      case 0xB:
        if (stack.empty()) return std::nullopt;
        globals = stack.back();
        stack.pop_back();
        break;
      default: break;
      }
    } else if (type == 2) { // local
      const std::uint32_t usage = size == 4 ? value : (static_cast<std::uint32_t>(globals.usagePage) << 16) | value;
      switch (tag) {
      case 0x0: locals.usages.push_back(usage); break;
      case 0x1: locals.minimum = usage; break;
      case 0x2: locals.maximum = usage; break;
      default: break;
      }
    } else {
      return std::nullopt; // reserved item type
    }
  }
  if (depth != 0) return std::nullopt;

  const std::uint32_t idByte = layout.usesReportIds ? 1 : 0;
  for (const auto& [id, bits] : inputBits)
    layout.inputReportLength = std::max(layout.inputReportLength, (bits + 7) / 8 + idByte);
  for (const auto& [id, bits] : outputBits)
    layout.outputReportLength = std::max(layout.outputReportLength, (bits + 7) / 8 + 1);
  return layout;
}

std::uint16_t pressedButtons(const HidReportLayout& layout, std::span<const std::uint8_t> report) {
  std::uint8_t reportId = 0;
  if (layout.usesReportIds) {
    if (report.empty()) return 0;
    reportId = report[0];
    report = report.subspan(1);
  }
  const std::uint16_t page = layout.buttonPage();
  std::uint16_t pressed = 0;
  const auto mark = [&](std::optional<std::uint32_t> usage) {
    if (usage && *usage >= 1 && *usage <= 16) pressed |= static_cast<std::uint16_t>(1u << (*usage - 1));
  };
  // Elements past the end of the report hold nothing: whatever count a field names, the walk
  // ends there.
  const std::uint64_t reportBits = std::uint64_t{report.size()} * 8;
  for (const auto& field : layout.inputs) {
    if (!field.isButton() || field.usagePage != page || field.reportId != reportId || field.bitSize == 0) continue;
    for (std::uint32_t i = 0; i < field.count; ++i) {
      const std::uint64_t offset = field.bitOffset + std::uint64_t{i} * field.bitSize;
      if (offset >= reportBits) break;
      const std::uint32_t value = extractBits(report, offset, field.bitSize);
      if (field.variable) {
        const std::size_t usages = field.usageCount();
        if (value != 0 && usages != 0) mark(field.usageAt(std::min<std::size_t>(i, usages - 1)));
      } else {
        // An array element holds the index of a pressed usage; out of range means none.
        const std::int64_t index = static_cast<std::int64_t>(value) - field.logicalMinimum;
        if (static_cast<std::int64_t>(value) < field.logicalMinimum ||
            static_cast<std::int64_t>(value) > field.logicalMaximum)
          continue;
        mark(field.usageAt(static_cast<std::uint64_t>(index)));
      }
    }
  }
  return pressed;
}

} // namespace quenbar::zel
