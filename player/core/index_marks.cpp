// The index mark rules and the in-place rewrite of the "indx" chunk.
#include "player/core/index_marks.h"

#include <algorithm>

#include "player/core/adpcm_wave_reader.h"

namespace quenbar::player {
namespace {

// Two marks closer than this many positions count as one: an insert within it is refused, and a
// delete takes a mark within it.
constexpr std::uint32_t kMarkNear = 1000;

// A negative entry reads as position 0 and an entry beyond the length reads as the length, so the
// comparisons below stay within 0..length.
std::uint32_t markAt(const IndexMarks& marks, int i, std::uint32_t length) {
  return marks[i] < 0 ? 0 : std::min(static_cast<std::uint32_t>(marks[i]), length);
}

// Limits a caller's count to 0..kIndexMarkCount before it indexes the array.
int slots(int count) {
  return std::clamp(count, 0, static_cast<int>(kIndexMarkCount));
}

} // namespace

// Refusals return the input unchanged with its own count. Example: marks {0, 5000}, count 2, p
// 3000 is more than 1000 from both, so 5000 shifts up a slot, 3000 goes in slot 1, and the result
// is {0, 3000, 5000}, count 3.
MarkEdit InsertMark(const IndexMarks& marks, int count, std::uint32_t p, std::uint32_t length) {
  MarkEdit e{marks, slots(count)};
  if (p > length) return {marks, count, MarkRefusal::kBeyondLength};
  for (int i = 0; i < e.count; ++i) {
    const std::uint32_t m = markAt(marks, i, length);
    if ((m > p ? m - p : p - m) <= kMarkNear) return {marks, count, MarkRefusal::kTooClose};
  }
  if (e.count >= static_cast<int>(kIndexMarkCount)) return {marks, count, MarkRefusal::kFull};
  if (e.count == 0) {
    e.marks.fill(0);
    // A lone mark at position 0 is stored as -1; a first slot of 0 stands for no mark.
    e.marks[0] = p == 0 ? -1 : static_cast<std::int32_t>(p);
    e.count = 1;
    return e;
  }
  // With a second mark added the lone-zero encoding is no longer needed, so -1 turns back into 0.
  if (e.marks[0] == -1) e.marks[0] = 0;
  int at = e.count;
  // The marks are kept ascending: larger marks shift up a slot until the place for p is found; the
  // full check above leaves room in slot `count`.
  while (at > 0 && static_cast<std::uint32_t>(e.marks[at - 1]) > p) {
    e.marks[at] = e.marks[at - 1];
    --at;
  }
  e.marks[at] = static_cast<std::int32_t>(p);
  ++e.count;
  return e;
}

// Takes the first mark within 1000 of p (or at p itself), clipped to the length; later slots shift
// down and the last one is zeroed. If the one mark left is 0 it gets the -1 encoding.
MarkEdit DeleteMark(const IndexMarks& marks, int count, std::uint32_t p, std::uint32_t length) {
  MarkEdit e{marks, slots(count)};
  const std::uint32_t low = p > kMarkNear ? p - kMarkNear : 0;
  const std::uint32_t high = std::min<std::uint64_t>(std::uint64_t{p} + kMarkNear, length);
  for (int i = 0; i < e.count; ++i) {
    if (marks[i] < 0) continue;
    const auto m = static_cast<std::uint32_t>(marks[i]);
    if (m != p && (m < low || m > high)) continue;
    for (int j = i; j + 1 < static_cast<int>(kIndexMarkCount); ++j) e.marks[j] = e.marks[j + 1];
    e.marks[kIndexMarkCount - 1] = 0;
    --e.count;
    if (e.count == 1 && e.marks[0] == 0) e.marks[0] = -1;
    return e;
  }
  // The loop skips the -1 entry, so a lone mark at 0 is removed here, and only when p is 0.
  if (e.count == 1 && marks[0] == -1 && p == 0) {
    e.marks[0] = 0;
    e.count = 0;
    return e;
  }
  return {marks, count, MarkRefusal::kNoMark};
}

// Returns the first mark after p (the marks are ascending), or the length when there is none.
// Example: marks {0, 3000, 5000}, p 3000 gives 5000; p 0 skips the mark at 0 and gives 3000.
std::uint32_t NextMark(const IndexMarks& marks, int count, std::uint32_t p, std::uint32_t length) {
  const int n = slots(count);
  if (p >= length) return length;
  if (n == 0 || (n == 1 && marks[0] == -1)) return length;
  if (p == 0) {
    std::uint32_t first = markAt(marks, 0, length);
    if (first == 0 && n > 1) first = markAt(marks, 1, length);
    return first;
  }
  for (int i = 0; i < n; ++i)
    if (markAt(marks, i, length) > p) return markAt(marks, i, length);
  return length;
}

// Returns the largest mark strictly before p, 0 when none, without relying on the order of the
// slots.
std::uint32_t previousMark(const IndexMarks& marks, int count, std::uint32_t p, std::uint32_t length) {
  std::uint32_t target = 0;
  for (int i = 0; i < slots(count); ++i) {
    const std::uint32_t m = markAt(marks, i, length);
    if (m < p) target = std::max(target, m);
  }
  return target;
}

// Writes every slot, used or not, as a 32-bit little-endian value at the start of the existing
// "indx" chunk, which must hold at least 40 bytes; -1 goes out as all-ones bytes. True only when
// the write, the flush and the close all succeed; each step runs only after the previous one
// succeeded.
bool WriteIndexChunk(const std::filesystem::path& path, const IndexMarks& marks) {
  auto w = WaveChunkFile::Open(path, true);
  if (!w.valid()) return false;
  auto chunk = w.findChunk(quenbar::audio::fourCc("indx"));
  if (!chunk || chunk->size < 40) return false;
  std::uint8_t bytes[40];
  for (std::size_t i = 0; i < kIndexMarkCount; ++i) {
    const auto v = static_cast<std::uint32_t>(marks[i]);
    for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<std::uint8_t>(v >> (8 * b));
  }
  return w.writeChunk(*chunk, 0, bytes) && w.file().flush() && w.file().close();
}

} // namespace quenbar::player
