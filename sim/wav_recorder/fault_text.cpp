// Reading the simulated recorder's faults from their text form.
#include "sim/wav_recorder/fault_text.h"

#include <charconv>
#include <sstream>
#include <vector>

namespace quenbar::sim {
namespace {

// Accepts a word only when from_chars consumes all of it and the value lies in [min, max]. "1e3"
// stops at 'e' and fails. out is left untouched on any failure.
bool number(std::string_view word, long min, long max, long& out) {
  long v = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
  if (ec != std::errc() || end != word.data() + word.size() || v < min || v > max) return false;
  out = v;
  return true;
}

// Splits on spaces, tabs and carriage returns, so CRLF text reads like LF text. Runs of separators
// yield no empty words. The views point into line, which must outlive them.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
    std::size_t from = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t' && line[at] != '\r') ++at;
    if (at > from) out.push_back(line.substr(from, at - from));
  }
  return out;
}

// One line into f; false when it is not understood.
bool applyLine(const std::vector<std::string_view>& w, Faults& f) {
  const std::string_view name = w[0];
  std::vector<long> n(w.size() - 1);
  // args checks the argument count before anything else, so n is only indexed when it has exactly
  // count slots. Word i+1 is checked against the i-th range.
  auto args = [&](std::size_t count, std::initializer_list<std::pair<long, long>> ranges) {
    if (w.size() - 1 != count) return false;
    std::size_t i = 0;
    for (auto [lo, hi] : ranges) {
      if (!number(w[i + 1], lo, hi, n[i])) return false;
      ++i;
    }
    return true;
  };
  constexpr long kMany = 1'000'000;
  if (name == "stall" || name == "silence" || name == "zero-length") {
    if (!args(2, {{0, 2}, {0, kMany}})) return false;
    // n[0] has already been bounded to 0..2 by the range check, so it is a valid index into the
    // 3-entry per-pipe tables.
    int* table = name == "stall" ? f.stall : name == "silence" ? f.silence : f.zeroLength;
    table[n[0]] = static_cast<int>(n[1]);
  } else if (name == "split") {
    if (!args(1, {{0, kMany}})) return false;
    f.splitBytes = static_cast<std::uint32_t>(n[0]);
  } else if (name == "invalid-status") {
    if (!args(1, {{0, kMany}})) return false;
    f.invalidStatus = static_cast<int>(n[0]);
  } else if (name == "result") {
    if (!args(1, {{0, 255}})) return false;
    f.result = static_cast<int>(n[0]);
  } else if (name == "no-ecc") {
    if (!args(0, {})) return false;
    f.eccFlag = false;
  } else if (name == "flip") {
    // The byte bound is kUnitSize - 1, so a flip can address any byte of one unit, spare area
    // included.
    if (!args(3, {{0, kMany}, {0, static_cast<long>(kUnitSize) - 1}, {0, 7}})) return false;
    f.flips.push_back({static_cast<std::size_t>(n[0]), static_cast<std::size_t>(n[1]), static_cast<int>(n[2])});
  } else if (name == "early-last") {
    if (!args(1, {{0, kMany}})) return false;
    f.earlyLastUnit = static_cast<int>(n[0]);
  } else if (name == "unplug-after-units") {
    if (!args(1, {{0, kMany}})) return false;
    f.unplugAfterUnits = static_cast<int>(n[0]);
  } else {
    return false;
  }
  return true;
}

} // namespace

// Lines are applied to a local Faults that starts at defaults. It is copied out only when every
// line was read, so on failure faults is unchanged, and on success it is replaced, not merged.
bool parseFaults(std::string_view text, Faults& faults, std::string* error) {
  Faults f;
  std::size_t lineNo = 0;
  while (!text.empty()) {
    auto eol = text.find('\n');
    auto line = text.substr(0, eol);
    // A final line without '\n' is still read. A trailing '\n' ends the loop without producing an
    // extra empty line.
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    ++lineNo;
    auto w = words(line);
    // words never yields an empty view, so w[0][0] is in range. Skipped blank and comment lines
    // still advance lineNo, so error messages count them.
    if (w.empty() || w[0][0] == '#') continue;
    if (!applyLine(w, f)) {
      if (error) *error = "line " + std::to_string(lineNo) + ": cannot read \"" + std::string(line) + "\"";
      return false;
    }
  }
  faults = f;
  return true;
}

} // namespace quenbar::sim
