// Registered message names: a table in the runtime folder, one "number<TAB>name" line a name,
// extended under an exclusive file lock. Names compare without regard to ASCII case. Numbers
// once given are cached for the life of the process.
#include "platform/win/registered_message.h"

#include <map>
#include <mutex>
#include <string>

#include "platform/base/ascii.h"
#include "platform/win/file_table.h"
#include "platform/win/messages.h"

namespace quenbar::win {
using namespace detail;

namespace {

std::string foldCase(std::string_view name) {
  std::string out;
  for (char c : name) out += base::asciiLower(c);
  return out;
}

struct Cache {
  std::mutex mutex;
  std::string root; // the folder the numbers came from; a new state root starts afresh
  std::map<std::string, std::uint32_t> numbers;
};

Cache& cache() {
  static Cache* c = new Cache;
  return *c;
}

std::uint32_t lookUpOrAdd(const std::filesystem::path& dir, const std::string& key, std::string_view name) {
  FileLock lock(dir / "messages.lock", true);
  if (!lock.locked()) return 0;
  auto lines = readLines(dir / "messages");
  if (!lines) return 0;
  std::uint32_t next = kFirstRegisteredMessage;
  for (const auto& line : *lines) {
    auto f = splitFields(line);
    if (f.size() != 2) continue;
    auto number = static_cast<std::uint32_t>(std::strtoul(f[0].c_str(), nullptr, 16));
    if (number < kFirstRegisteredMessage || number > kLastRegisteredMessage) continue;
    if (foldCase(unescapeField(f[1])) == key) return number;
    next = std::max(next, number + 1);
  }
  if (next > kLastRegisteredMessage) return 0;
  char hex[16];
  std::snprintf(hex, sizeof hex, "%04X", next);
  lines->push_back(std::string(hex) + '\t' + escapeField(name));
  return writeLines(dir / "messages", *lines) ? next : 0;
}

} // namespace

std::uint32_t registerWindowMessage(std::string_view name) {
  if (name.empty()) return 0;
  auto dir = windowStateDir();
  if (dir.empty()) return 0;
  std::string key = foldCase(name);
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  if (c.root != dir.native()) {
    c.root = dir.native();
    c.numbers.clear();
  }
  if (auto it = c.numbers.find(key); it != c.numbers.end()) return it->second;
  std::uint32_t number = lookUpOrAdd(dir, key, name);
  if (number != 0) c.numbers[key] = number;
  return number;
}

} // namespace quenbar::win
