// A program's string resources: UTF-8 texts looked up by numeric id.
#pragma once

#include <span>
#include <string>
#include <unordered_map>

#pragma GCC visibility push(default)
namespace quenbar::text {

struct StringEntry {
  unsigned id;
  const char* text;
};

class StringTable {
public:
  // The entries are copied (a null text counts as ""); a later entry with an id already present
  // is ignored.
  StringTable() = default;
  explicit StringTable(std::span<const StringEntry> entries);

  // The text for `id`, or "" when the table has none.
  std::string load(unsigned id) const;
  bool has(unsigned id) const;
  std::size_t size() const { return texts_.size(); }

private:
  std::unordered_map<unsigned, std::string> texts_;
};

} // namespace quenbar::text
#pragma GCC visibility pop
