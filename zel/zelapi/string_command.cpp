// The command-string parser. Words are runs of printable characters (bytes of 0x80 and above
// count as word characters, so UTF-8 text is not split); a keyword matches the text at a word's
// start over its own length, and must be followed by the end or a separator, so keywords with a
// blank ("device change") match two words separated by exactly one blank.
#include "zel/zelapi/string_command.h"

#include <cstring>
#include <limits>
#include <new>

#include "zel/zelapi/zel_mci.h"

namespace quenbar::zel {
namespace {

bool isWordChar(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte >= 0x80 || (byte > 0x20 && byte < 0x7F);
}

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

class Scanner {
public:
  Scanner(char* text, std::size_t length) : text_(text), length_(length) {}

  // The start of the next word, or false at the end.
  bool next(std::size_t& start, std::size_t& length) {
    while (pos_ < length_ && !isWordChar(text_[pos_])) ++pos_;
    if (pos_ >= length_) return false;
    start = pos_;
    std::size_t end = pos_;
    while (end < length_ && isWordChar(text_[end])) ++end;
    length = end - start;
    return true;
  }

  // Whether `keyword` matches at `start` followed by the end or a separator.
  bool matches(std::size_t start, std::string_view keyword) const {
    if (keyword.empty() || length_ - start < keyword.size()) return false;
    for (std::size_t i = 0; i < keyword.size(); ++i)
      if (lower(text_[start + i]) != lower(keyword[i])) return false;
    std::size_t after = start + keyword.size();
    return after == length_ || !isWordChar(text_[after]);
  }

  // Ends the matched text at start+length with a NUL and resumes after it.
  const char* take(std::size_t start, std::size_t length) {
    std::size_t after = start + length;
    if (after < length_) {
      text_[after] = '\0';
      pos_ = after + 1;
    } else {
      pos_ = length_;
    }
    return text_ + start;
  }

private:
  char* text_;
  std::size_t length_;
  std::size_t pos_ = 0;
};

bool equalNoCase(const char* a, std::string_view b) {
  if (std::strlen(a) != b.size()) return false;
  for (std::size_t i = 0; i < b.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool parseDecimal(const char* word, std::uintptr_t& value) {
  if (*word == '\0') return false;
  std::uint64_t n = 0;
  for (const char* p = word; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    n = n * 10 + static_cast<unsigned>(*p - '0');
    if (n > 0xFFFFFFFFu) return false;
  }
  value = static_cast<std::uintptr_t>(n);
  return true;
}

} // namespace

std::uint32_t parseCommandString(std::string_view text, std::span<const TableItem> table, const ParseOptions& options,
                                 ParsedCommand& out) {
  out = ParsedCommand{};
  // Zeros after the text: the driver tells a set command's text from UTF-16 by reading it as such,
  // up to twice its limit of bytes, and a text taken from the string must bear that.
  constexpr std::size_t kTextReadSlack = 64;
  if (text.size() > std::numeric_limits<std::size_t>::max() - kTextReadSlack) return MCIERR_OUT_OF_MEMORY;
  out.copy.reset(new (std::nothrow) char[text.size() + kTextReadSlack]());
  if (!out.copy) return MCIERR_OUT_OF_MEMORY;
  text.copy(out.copy.get(), text.size());
  Scanner scanner(out.copy.get(), text.size());

  std::size_t start = 0, length = 0;
  if (!scanner.next(start, length)) return MCIERR_MISSING_COMMAND_STRING;

  // Command lookup over the heads only.
  std::size_t head = table.size();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].type == ItemType::EndCommandList) break;
    if (table[i].type == ItemType::Command && scanner.matches(start, table[i].keyword)) {
      head = i;
      break;
    }
  }
  if (head == table.size()) return MCIERR_UNRECOGNIZED_COMMAND;
  scanner.take(start, table[head].keyword.size());
  out.message = table[head].value;
  out.open = out.message == MCI_OPEN;

  if (!scanner.next(start, length)) return MCIERR_MISSING_DEVICE_NAME;
  out.deviceName = scanner.take(start, length);
  if (!out.open && !equalNoCase(out.deviceName, options.alias)) return MCIERR_INVALID_DEVICE_NAME;

  // The command's items and the slot each value item fills.
  struct Entry {
    const TableItem* item;
    std::size_t slot;
    std::span<const TableItem> constants;
  };
  std::array<Entry, kStringBlockSlots> entries{};
  std::size_t entryCount = 0;
  std::size_t nextSlot = out.open ? 2 : 1;
  bool first = true;
  for (std::size_t i = head + 1; i < table.size() && table[i].type != ItemType::EndCommand; ++i) {
    const TableItem& item = table[i];
    if (first && item.type == ItemType::Return) {
      ++nextSlot;
      first = false;
      continue;
    }
    first = false;
    Entry entry{&item, 0, {}};
    if (item.type == ItemType::String || item.type == ItemType::Integer || item.type == ItemType::Constant) {
      if (nextSlot >= kStringBlockSlots) return MCIERR_PARSER_INTERNAL;
      entry.slot = nextSlot++;
    }
    if (item.type == ItemType::Constant) {
      std::size_t from = i + 1;
      std::size_t to = from;
      while (to < table.size() && table[to].type != ItemType::EndConstant) ++to;
      entry.constants = table.subspan(from, to - from);
      i = to; // the values take no slot and are no keywords
    }
    if (entryCount == entries.size()) return MCIERR_PARSER_INTERNAL;
    entries[entryCount++] = entry;
  }

  while (scanner.next(start, length)) {
    const Entry* found = nullptr;
    for (std::size_t e = 0; e < entryCount; ++e) {
      if (scanner.matches(start, entries[e].item->keyword)) {
        found = &entries[e];
        break;
      }
    }
    if (!found) return MCIERR_UNRECOGNIZED_KEYWORD;
    const TableItem& item = *found->item;
    const char* keyword = scanner.take(start, item.keyword.size());
    switch (item.type) {
    case ItemType::Flag: out.flags |= item.value; break;
    case ItemType::String: {
      out.flags |= item.value;
      if (!scanner.next(start, length)) {
        // An open's texts only name the device, so a last keyword names it by itself ("alias"
        // makes "alias" the alias). The set commands' texts are written to the recorder: a value
        // nobody gave would replace its ids or a folder name.
        if (!out.open) return MCIERR_MISSING_PARAMETER;
        out.slots[found->slot] = reinterpret_cast<std::uintptr_t>(keyword);
        break;
      }
      out.slots[found->slot] = reinterpret_cast<std::uintptr_t>(scanner.take(start, length));
      break;
    }
    case ItemType::Integer: {
      out.flags |= item.value;
      if (!scanner.next(start, length)) return MCIERR_BAD_INTEGER;
      std::uintptr_t value = 0;
      if (!parseDecimal(scanner.take(start, length), value)) return MCIERR_BAD_INTEGER;
      if (item.address && !options.allowAddresses) return MCIERR_BAD_INTEGER;
      out.slots[found->slot] = value;
      break;
    }
    case ItemType::Constant: {
      if (!scanner.next(start, length)) return MCIERR_BAD_CONSTANT;
      const TableItem* match = nullptr;
      for (const TableItem& value : found->constants) {
        if (scanner.matches(start, value.keyword)) {
          match = &value;
          break;
        }
      }
      if (!match) return MCIERR_BAD_CONSTANT;
      scanner.take(start, match->keyword.size());
      out.slots[found->slot] = match->value;
      break;
    }
    default: return MCIERR_UNRECOGNIZED_KEYWORD;
    }
  }

  if (out.open) {
    out.slots[2] = reinterpret_cast<std::uintptr_t>(out.deviceName);
    out.flags |= MCI_OPEN_TYPE;
  }
  return 0;
}

} // namespace quenbar::zel
