// String tables: id -> UTF-8 text.
#include "platform/text/string_table.h"

namespace quenbar::text {

StringTable::StringTable(std::span<const StringEntry> entries) {
  texts_.reserve(entries.size());
  // try_emplace keeps the first text of a repeated id. A null text is stored as an empty string,
  // so has() still reports that id.
  for (const StringEntry& e : entries) texts_.try_emplace(e.id, e.text ? e.text : "");
}

std::string StringTable::load(unsigned id) const {
  auto it = texts_.find(id);
  return it == texts_.end() ? std::string() : it->second;
}

bool StringTable::has(unsigned id) const {
  return texts_.count(id) != 0;
}

} // namespace quenbar::text
