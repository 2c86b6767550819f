// The transfer's folder, naming, placement and space rules.
#include "player/core/transfer_rules.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "audio/ratefold/ratefold.h"
#include "platform/audio/adpcm_stream.h"
#include "platform/audio/riff.h"
#include "platform/base/little_endian.h"
#include "platform/os/free_space.h"
#include "player/core/adpcm_wave_reader.h"
#include "player/core/device_error_report.h"
#include "player/core/file_ope_worker.h"
#include "player/core/recorders.h"
#include "player/core/system_error_text.h"
#include "player/res/player_string_ids.h"
#include "player/res/player_strings.h"
#include "proto/adpcm3_block.h"

namespace quenbar::player {
namespace fs = std::filesystem;

// A single request yields itself, an all-folders request its kind's fixed order, and anything else
// nothing. For example, DSS with kRequestC gives an empty list, while WAV with kRequestC gives
// {kRequestC}.
std::vector<int> folderList(int kind, int request) {
  if (kind == RECORDER_KIND_DSS) {
    if (request == kRequestAll) return {kRequestA, kRequestB, kRequestS};
    // DSS has no folder C; the check below never sees that request.
    if (request == kRequestC) return {};
  } else if (kind == RECORDER_KIND_WAV) {
    if (request == kRequestAll) return {kRequestA, kRequestB, kRequestC, kRequestS};
  } else {
    // An unknown recorder kind covers no folder at all.
    return {};
  }
  // Negative or out-of-range requests, kRequestAll included, fall through to here only for a known
  // kind.
  if (request < kRequestA || request > kRequestS) return {};
  return {request};
}

int libraryFolderNumber(int kind, int request) {
  if (kind == RECORDER_KIND_DSS) {
    switch (request) {
    case kRequestA: return 1;
    case kRequestB: return 2;
    case kRequestS: return 3;
    default: return 0;
    }
  }
  // For WAV the number is the request plus one: A 1, B 2, C 3, S 4. kRequestAll and every other
  // value give 0, as for DSS's C.
  if (kind == RECORDER_KIND_WAV && request >= kRequestA && request <= kRequestS) return request + 1;
  return 0;
}

std::string localFileName(int request, std::uint16_t fileNumber) {
  static const char kLetters[] = {'A', 'B', 'C', 'S'};
  char name[32];
  // A request outside 0..3 borrows the letter 'A'. The "%04d" pads to four digits but does not
  // cut, so file number 65535 gives "KQ_A65535.wav", which still fits the 32-byte buffer.
  std::snprintf(name, sizeof name, "KQ_%c%04d.wav", kLetters[request >= 0 && request <= 3 ? request : 0],
                static_cast<int>(fileNumber));
  return name;
}

bool pathTaken(const fs::path& path) {
  struct stat st;
  // lstat does not follow links, so a dangling link still takes its name.
  if (::lstat(path.c_str(), &st) == 0) return true;
  // Only a name that is known to be free counts as free.
  return errno != ENOENT && errno != ENOTDIR;
}

fs::path MakeUniqueName(const fs::path& path) {
  if (!pathTaken(path)) return path;
  const std::string name = path.filename().string();
  // The last dot splits the name, so "a.b.wav" keeps the stem "a.b". A name without a dot gets
  // numbered with no extension.
  const auto dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  for (unsigned n = 1; n < 1000000; ++n) {
    fs::path candidate = path.parent_path() / (stem + "_" + std::to_string(n) + ext);
    if (!pathTaken(candidate)) return candidate;
  }
  // All 999999 numbered names are taken: the empty path tells the caller no name was found.
  return {};
}

FolderNames::FolderNames(const fs::path& folder) {
  // An empty folder path means the current directory.
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  // A folder that cannot be opened leaves the set empty, so every name counts as absent.
  if (!dir) return;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names_.emplace(name);
  }
  ::closedir(dir);
}

std::vector<std::string> FolderNames::startingWith(const std::string& prefix) const {
  std::vector<std::string> out;
  // The set is sorted, so every name with the prefix follows lower_bound as one run, and the loop
  // ends at the first name outside it.
  for (auto it = names_.lower_bound(prefix); it != names_.end() && it->compare(0, prefix.size(), prefix) == 0; ++it)
    out.push_back(*it);
  return out;
}

std::vector<fs::path> numberedNamesTaken(const fs::path& path) {
  return numberedNamesTaken(FolderNames(path.parent_path()), path);
}

std::vector<fs::path> numberedNamesTaken(const FolderNames& names, const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  // The prefix includes the underscore, so "KQ_A0001_3.wav" matches the stem "KQ_A0001_" and the
  // extension ".wav".
  const std::string stem = (dot == std::string::npos ? name : name.substr(0, dot)) + "_";
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  // By number: a name whose lower numbers were removed still counts.
  std::vector<std::pair<unsigned long, fs::path>> numbered;
  for (const std::string& entry : names.startingWith(stem)) {
    // Skips entries with nothing between the stem and the extension, and entries with another
    // extension. This also keeps digits non-empty for the check below.
    if (entry.size() <= stem.size() + ext.size() || entry.compare(entry.size() - ext.size(), ext.size(), ext) != 0)
      continue;
    const std::string digits = entry.substr(stem.size(), entry.size() - stem.size() - ext.size());
    // Leading zeros are refused, so "_01" is not the number 1, as MakeUniqueName never writes it.
    // At most nine digits keep stoul within range.
    if (digits.size() > 9 || digits[0] == '0' ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    numbered.emplace_back(std::stoul(digits), path.parent_path() / entry);
  }
  // A numeric sort puts "_2" before "_10", which the set's byte order would reverse.
  std::sort(numbered.begin(), numbered.end());
  std::vector<fs::path> out;
  // The unnumbered name is checked on the disk, not in names, and comes first when present.
  if (pathTaken(path)) out.push_back(path);
  for (auto& [n, p] : numbered) out.push_back(std::move(p));
  return out;
}

std::string dateFolderName(const VoiceFileInfo& record) {
  int year = 2000 + record.year;
  // A schedule date before the recording date lies in the next year. For example, recorded year
  // 24, 12/20, with schedule 1/5 gives year 2025 and "20250105".
  if (record.scheduleMonth < record.month || (record.scheduleMonth == record.month && record.scheduleDay < record.day))
    ++year;
  char name[16];
  // The % 100 keeps each field at two digits within the 16-byte buffer.
  std::snprintf(name, sizeof name, "%04d%02d%02d", year, record.scheduleMonth % 100, record.scheduleDay % 100);
  return name;
}

bool sameDateFolder(const VoiceFileInfo& a, const VoiceFileInfo& b) {
  // All five fields decide dateFolderName, so records equal in them share one folder.
  return a.year == b.year && a.month == b.month && a.day == b.day && a.scheduleMonth == b.scheduleMonth &&
         a.scheduleDay == b.scheduleDay;
}

VoiceFileInfo spreadDssRecord(const DssFileInfo& record) {
  // Every byte not copied below stays zero.
  VoiceFileInfo out{};
  auto* to = reinterpret_cast<std::uint8_t*>(&out);
  const auto* from = reinterpret_cast<const std::uint8_t*>(&record);
  // Three byte runs of the DSS record go to fixed offsets of the WAV record: 9 bytes at 0, 2 bytes
  // at 10 and 4 bytes at 359.
  std::memcpy(to, from, 9);
  std::memcpy(to + 10, from + 9, 2);
  std::memcpy(to + 359, from + 11, 4);
  return out;
}

bool alreadyTransferred(const fs::path& file, const VoiceFileInfo& record) {
  struct stat st;
  // A missing file, a directory or a link (lstat does not follow it) is never a match.
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return MatchRecordingInfo(file, record);
}

std::uint64_t convertedSampleCount(int resampleType, std::uint64_t bytes) {
  // The converter's rate factors (L/M) of the player's block types; it makes L samples of every
  // M it takes, and its flush completes the last group with silence.
  static constexpr std::uint64_t kFactors[][2] = {{83, 78}, {43, 21}, {103, 73}, {32, 23}};
  if (resampleType < 0 || resampleType > 3) return 0;
  const auto [l, m] = kFactors[resampleType];
  // A partial last block counts whole: 513 bytes make 2 blocks.
  const std::uint64_t blocks = (bytes + proto::kAdpcmBlockBytes - 1) / proto::kAdpcmBlockBytes;
  const std::uint64_t input = blocks * static_cast<std::uint64_t>(proto::kAdpcmLongCodes);
  // The input is rounded up to whole groups of M, each giving L samples. For type 0, an input of
  // 100 samples makes 2 groups of 78 and so 166 samples.
  return (input + m - 1) / m * l;
}

std::optional<ExpectedWave> expectedTransferredWave(int kind, const VoiceFileInfo& record, std::uint64_t bytes) {
  const auto family = kind == RECORDER_KIND_DSS ? RecordFamily::Dss : RecordFamily::Wav;
  const AdpcmQuality* q = adpcmQualityFor(effectiveQuality(&record, record.RecordingMode, family));
  const std::uint64_t samples = convertedSampleCount(resampleType(kind, record.RecordingMode), bytes);
  // Fails for an unknown quality, an unknown block type, or zero bytes.
  if (!q || samples == 0) return std::nullopt;
  ExpectedWave w;
  // Whole ADPCM blocks, the last one padded.
  w.dataSize = (samples + q->samplesPerBlock - 1) / q->samplesPerBlock * q->blockAlign;
  w.factCount = factSampleCount(w.dataSize, q->blockAlign, q->samplesPerBlock);
  return w;
}

bool wholeRecordingOnPc(const fs::path& file, int kind, const VoiceFileInfo& record, std::uint64_t bytes) {
  const auto want = expectedTransferredWave(kind, record, bytes);
  if (!want) return false;
  auto w = WaveChunkFile::Open(file);
  auto data = w.findChunk(audio::fourCc("data"));
  // The data chunk must be present, complete in the file, and declare exactly the expected size.
  if (!data || data->truncated() || data->declaredSize != want->dataSize) return false;
  auto fact = w.findChunk(audio::fourCc("fact"));
  std::uint8_t count[4];
  // The "fact" chunk's first four bytes hold its sample count, compared little-endian.
  if (!fact || !w.readChunk(*fact, 0, count)) return false;
  return base::readLe32(count) == want->factCount;
}

std::vector<std::uint8_t> leadingWaveData(int kind, const VoiceFileInfo& record, std::span<const std::uint8_t> head,
                                          bool whole, ResamplingFn resampling) {
  const auto family = kind == RECORDER_KIND_DSS ? RecordFamily::Dss : RecordFamily::Wav;
  const AdpcmQuality* q = adpcmQualityFor(effectiveQuality(&record, record.RecordingMode, family));
  // head must be a non-empty run of whole 512-byte blocks.
  if (!q || !resampling || head.empty() || head.size() % proto::kAdpcmBlockBytes != 0) return {};
  auto encoder = audio::ImaAdpcmEncodeStream::open(audio::pcmMono16(q->samplesPerSec),
                                                   audio::imaAdpcmMono(q->samplesPerSec, q->blockAlign));
  if (!encoder) return {};
  ResampleParams params{};
  // init makes the converter start afresh, as for each file the transfer makes.
  params.init = 1;
  params.type = static_cast<std::uint8_t>(resampleType(kind, record.RecordingMode));
  std::vector<std::int16_t> out(RESAMPLING_MAX_OUTPUT);
  std::vector<std::int16_t> pcm;
  auto convert = [&](const std::uint8_t* block) {
    // An output count outside 0..RESAMPLING_MAX_OUTPUT counts as a failure, so the copy never
    // reads past out.
    if (resampling(block, out.data(), &params) != 0 || params.out_count < 0 || params.out_count > RESAMPLING_MAX_OUTPUT)
      return false;
    pcm.insert(pcm.end(), out.begin(), out.begin() + params.out_count);
    return true;
  };
  // Every block as the transfer converts it: again while the converter has more of it, and after
  // the recording's last block the flush.
  for (std::size_t at = 0; at < head.size(); at += proto::kAdpcmBlockBytes) {
    do {
      if (!convert(head.data() + at)) return {};
    } while (params.pending);
  }
  // Clearing pending before the null block makes that call the converter's flush.
  if (whole) {
    params.pending = 0;
    if (!convert(nullptr)) return {};
  }
  // Whole blocks only unless this is the end: the last partial one depends on what follows.
  std::vector<std::uint8_t> lead(encoder->destinationSizeFor(pcm.size() * 2));
  const std::span source(reinterpret_cast<const std::uint8_t*>(pcm.data()), pcm.size() * 2);
  const auto r = encoder->convert(source, lead, whole ? audio::kConvertEnd : audio::kConvertBlockAlign);
  if (!r.ok) return {};
  lead.resize(r.destinationUsed);
  return lead;
}

bool waveDataBeginsWith(const fs::path& file, std::span<const std::uint8_t> lead) {
  if (lead.empty()) return false;
  auto w = WaveChunkFile::Open(file);
  auto data = w.findChunk(audio::fourCc("data"));
  std::vector<std::uint8_t> have(lead.size());
  // The file must hold at least lead.size() data bytes, and all of them must equal lead.
  return data && w.readChunk(*data, 0, have) && std::equal(have.begin(), have.end(), lead.begin());
}

bool enoughSpace(std::uint64_t freeBytes, std::uint64_t size) {
  // For example, a recording of 1 MiB needs 1 MiB plus kSpaceReserve free.
  return freeBytes >= size + kSpaceReserve;
}

std::optional<std::uint64_t> freeSpace(const fs::path& path) {
  return os::freeBytes(path);
}

int resampleType(int kind, std::uint8_t mode) {
  // Only the WAV family's mode 1 is remapped; DSS mode 1 stays type 1.
  if (kind == RECORDER_KIND_WAV && mode == 1) return 3;
  return mode;
}

std::string withTrailingSeparator(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.empty() || dir.back() != '/') dir.push_back('/');
  return dir;
}

bool sameFolder(const std::string& a, const std::string& b) {
  // An empty text never names the same folder, not even as another empty one.
  if (a.empty() || b.empty()) return false;
  // Normalising resolves "." and ".." lexically, without looking at the disk or links.
  return fs::path(withTrailingSeparator(a)).lexically_normal() == fs::path(withTrailingSeparator(b)).lexically_normal();
}

std::vector<TransferTarget> transferTargets(int kind, int request, int destination, const std::string& destPath,
                                            const std::string& downloadRoot, const std::string folderNames[4]) {
  const std::string root = withTrailingSeparator(downloadRoot);
  struct Fixed {
    const char* sub;
    int name;
  };
  const Fixed kA{"FolderA", 0}, kB{"FolderB", 1}, kC{"FolderC", 2}, kS{"Schedule", 3};
  std::vector<TransferTarget> out;
  // An all-folders request ignores destination and destPath: each folder goes to its fixed
  // subfolder of the download root.
  if (request == kRequestAll) {
    for (int r : folderList(kind, kRequestAll)) {
      const Fixed& f = r == kRequestA ? kA : r == kRequestB ? kB : r == kRequestC ? kC : kS;
      out.push_back({r, withTrailingSeparator(root + f.sub), folderNames[f.name]});
    }
    return out;
  }
  // A request the kind has no folder for, such as DSS C, gets no target.
  if (folderList(kind, request).empty()) return out;
  TransferTarget t{request, {}, {}};
  switch (destination) {
  case 0:
    if (destPath.empty()) return out; // never the file system's root
    t.folder = withTrailingSeparator(destPath);
    t.displayName = destPath;
    break;
  case 1: t = {request, withTrailingSeparator(root + kA.sub), folderNames[kA.name]}; break;
  case 2: t = {request, withTrailingSeparator(root + kB.sub), folderNames[kB.name]}; break;
  // Code 3 means Schedule for DSS, whose third folder is S, and FolderC for WAV.
  case 3:
    if (kind == RECORDER_KIND_DSS)
      t = {request, withTrailingSeparator(root + kS.sub), folderNames[kS.name]};
    else
      t = {request, withTrailingSeparator(root + kC.sub), folderNames[kC.name]};
    break;
  case 4: t = {request, withTrailingSeparator(root + kS.sub), folderNames[kS.name]}; break;
  default: return out;
  }
  out.push_back(t);
  return out;
}

bool offerDeleteAfterTransfer(int transferResult, bool deleteOption, bool deleteAfterDrop, int listedTotal) {
  // Offered only for result 1 with at least one recording listed, and only when the option or the
  // drop asks for it.
  return transferResult == 1 && (deleteOption || deleteAfterDrop) && listedTotal > 0;
}

TransferOutcome transferOutcomeMessage(int transferResult, int errorSource, int errorCode, bool failed) {
  // The tests run in order. A file error comes before the code-2 check because its errno 2 means a
  // missing file, not a stop.
  if (transferResult == kOpeDone) return {};
  // A file of the PC failed (its code is the errno, so 2 is no user's stop here).
  if (errorSource == kErrorSourceFile) return {TransferMessage::Failed, IDS_TRANSFER_FAILED};
  // Code 2 is the user's stop: only a failure the engine recorded is worth a message then.
  if (errorCode == 2) return failed ? TransferOutcome{TransferMessage::Failed, IDS_TRANSFER_FAILED} : TransferOutcome{};
  // Only source disk with code 1 means the PC's disk is too full.
  if (errorSource == kErrorSourceDisk && errorCode == 1) return {TransferMessage::DiskFull, IDS_TRANSFER_DISK_FULL};
  // A failure the device-error reporter has no words for never ends the transfer without one.
  if (failed && deviceErrorMessage(errorSource, errorCode).stringId == 0)
    return {TransferMessage::Failed, IDS_TRANSFER_FAILED};
  // Everything else is left for the device-error reporter to word from (source, code).
  return {TransferMessage::DeviceError, 0};
}

std::string transferFailureText(const TransferOutcome& outcome, int errorSource, int errorCode) {
  std::string shown = playerStrings().load(outcome.stringId);
  // The errno's text is added only for a file of the PC; other sources show the string alone.
  if (errorSource == kErrorSourceFile) shown += "\n" + systemErrorText(errorCode);
  return shown;
}

} // namespace quenbar::player
