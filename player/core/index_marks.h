// Editing the index marks of a recording: insert and delete near a position, the target of an
// index skip either way, and writing the ten marks back into the file's "indx" chunk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "player/core/adpcm_wave.h"

namespace quenbar::player {

enum class MarkRefusal { kNone, kBeyondLength, kTooClose, kFull, kNoMark };

struct MarkEdit {
  IndexMarks marks{};
  int count = 0;
  MarkRefusal refused = MarkRefusal::kNone; // kNone: marks and count hold the result
};

// Inserts a mark at position p (ms) into a recording of the length.
MarkEdit InsertMark(const IndexMarks& marks, int count, std::uint32_t p, std::uint32_t length);
// Removes the mark within 1000 ms of p.
MarkEdit DeleteMark(const IndexMarks& marks, int count, std::uint32_t p, std::uint32_t length);
// Where an index skip forward from p lands; marks past the length count as the length.
std::uint32_t NextMark(const IndexMarks& marks, int count, std::uint32_t p, std::uint32_t length);
// Where an index skip back from p lands: the last mark before p, else the start.
std::uint32_t previousMark(const IndexMarks& marks, int count, std::uint32_t p, std::uint32_t length);

// Rewrites the 40 bytes of the file's "indx" chunk in place; nothing else of the file changes.
// False when the file has no intact "indx" chunk or the write fails.
bool WriteIndexChunk(const std::filesystem::path& path, const IndexMarks& marks);

} // namespace quenbar::player
