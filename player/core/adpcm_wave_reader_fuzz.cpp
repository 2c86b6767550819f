// Fuzz target: a WAV file on the PC as the player reads it. The input is the whole file; it goes
// through every reader of its chunks (the listing's summary, the length, the date and index
// chunks, the same-recording and whole-recording tests, the data's first bytes), the index marks
// as playback reads, edits and skips over them, the writers that change a file in place (the
// index chunk's rewrite and repair, the header fix-up), the listing's document taking the file in
// (with its repair) and rewriting its marks, and last the recovery of a recording's left-over
// temporary file. A write the readers then do not see, a change beyond what a writer may change,
// or a recovered file whose sizes are not its whole blocks stops the run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/base/own_state_root.h"
#include "player/core/adpcm_wave.h"
#include "player/core/adpcm_wave_reader.h"
#include "player/core/dictation_doc.h"
#include "player/core/index_marks.h"
#include "player/core/play_ctrl.h"
#include "player/core/transfer_rules.h"
#include "usb/client/device_ctrl.h"

namespace {

namespace fs = std::filesystem;
using namespace quenbar::player;

// A folder of this process's own: the replay run has a state root; a fuzzer run makes one.
const fs::path& scratch() {
  static std::optional<quenbar::base::OwnStateRoot> own;
  static const fs::path dir = [] {
    if (!std::getenv("QUENBAR_ROOT")) own.emplace("quenbar-fuzz");
    fs::path d = fs::path(std::getenv("QUENBAR_ROOT")) / "wave-reader";
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

void put(const fs::path& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void check(bool holds) {
  if (!holds) std::abort();
}

std::vector<std::uint8_t> contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t le32At(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// The bytes of a and b differ at most in the 40 bytes from `at`.
bool sameBut40(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, std::uint64_t at) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && (i < at || i >= at + 40)) return false;
  return true;
}

// The index chunk's data offset, where there is one.
std::uint64_t indexOffset(const fs::path& path) {
  auto w = WaveChunkFile::Open(path);
  const auto ck = w.findChunk(quenbar::audio::fourCc("indx"));
  return ck ? ck->dataOffset : 0;
}

// The listing's document over the folder, with no window behind it.
class FolderHost : public IDocHost {
public:
  explicit FolderHost(std::string folder) : folder_(std::move(folder)) {}
  std::string curFolder() const override { return folder_; }
  int activeTree() const override { return 1; }
  int deviceKind() const override { return 0; }
  int selFolder() const override { return 0; }
  CDssDeviceCtrl* device() override { return nullptr; }
  quenbar::win::WindowHandle mainWindow() override { return 0; }
  void ReportDeviceError(int, int) override {}
  void closeCurrentFile() override {}
  bool closing() const override { return false; }

private:
  std::string folder_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path folder = scratch() / "files";
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directories(folder);
  const fs::path file = folder / "DS000001.wav";
  put(file, data, size);

  (void)readWaveFileSummary(file);
  const std::uint32_t length = waveLengthMs(file);
  const auto date = readDateChunk(file);

  // The marks as playback takes them, and the mark edits and skips over them.
  IndexMarks read{};
  const int count = CPlayCtrl::ReadIndexMarks(file, read, length);
  check(count >= 0 && count <= static_cast<int>(kIndexMarkCount));
  for (const std::uint32_t p : {0u, length / 3, length / 2, length}) {
    check(NextMark(read, count, p, length) <= length);
    check(previousMark(read, count, p, length) <= length);
    const MarkEdit inserted = InsertMark(read, count, p, length);
    if (inserted.refused == MarkRefusal::kNone) check(inserted.count == count + 1);
    const MarkEdit deleted = DeleteMark(read, count, p, length);
    if (deleted.refused == MarkRefusal::kNone) check(deleted.count == count - 1);
  }

  // A record made of the file's own date bytes, so that the comparison goes past the date.
  VoiceFileInfo record{};
  if (date) std::memcpy(&record, date->data(), 6);
  record.RecordingMode = date ? (*date)[6] : 0;
  (void)MatchRecordingInfo(file, record);
  (void)wholeRecordingOnPc(file, RECORDER_KIND_WAV, record, 4096);
  (void)waveDataBeginsWith(file, {data, std::min<std::size_t>(size, 16)});

  // Marks written into an intact chunk read back as written, and nothing else of the file changes;
  // a repaired file reads as empty marks and its RIFF size covers it; a header fix-up that refuses
  // leaves the file as it was.
  IndexMarks marks{};
  for (std::size_t i = 0; i < marks.size(); ++i) marks[i] = static_cast<std::int32_t>(1000 * i + size);
  auto bytes = contents(file);
  if (WriteIndexChunk(file, marks)) {
    check(readIndexChunk(file) == marks);
    check(sameBut40(bytes, contents(file), indexOffset(file)));
  }
  bytes = contents(file);
  if (RepairIndexChunk(file)) {
    check(readIndexChunk(file) == IndexMarks{});
    const auto repaired = contents(file);
    check(repaired.size() >= bytes.size() + 48 && le32At(repaired, 4) == repaired.size() - 8);
  }
  bytes = contents(file);
  if (!FixAdpcmWaveHeader(file, size % 2 == 0)) check(contents(file) == bytes);

  // The document's entry for the file (which repairs a dated file without marks) and its rewrite
  // of the marks.
  put(file, data, size);
  FolderHost host(folder.string());
  CDictationDoc doc(host);
  (void)doc.SetFileEntry(file);
  if (doc.WriteIndexChunk(file, marks)) check(readIndexChunk(file) == marks);

  // The same bytes as a recording's temporary file that its writer left behind.
  put(folder / ".DS000002.wav.quenbar-rec-0000abcd", data, size);
  // A recovered file holds whole blocks, and its sizes say so.
  for (const fs::path& made : recoverLeftoverRecordings(folder)) {
    const auto recovered = contents(made);
    check(recovered.size() >= kWaveHeaderSize);
    const std::uint32_t dataSize = le32At(recovered, kWaveDataOffset + 4);
    const std::uint16_t blockAlign = static_cast<std::uint16_t>(recovered[32] | recovered[33] << 8);
    check(le32At(recovered, 4) == recovered.size() - 8 && dataSize == recovered.size() - kWaveHeaderSize);
    check(blockAlign != 0 && dataSize % blockAlign == 0);
    (void)readIndexChunk(made);
  }
  fs::remove_all(folder, ec);
  return 0;
}
