// The ADPCM WAV writer and its header fix-up.
#include "player/core/adpcm_wave.h"
#include "platform/base/little_endian.h"
#include "player/core/durable_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <random>
#include <string>

namespace quenbar::player {

namespace audio = quenbar::audio;

namespace {

constexpr AdpcmQuality kQualities[] = {
    {11025, 5588, 256, 505, 2822, 127.26},
    {8000, 4055, 256, 505, 5504, 234.61},
    {22050, 11100, 512, 1017, 3708, 84.31},
    {8000, 4055, 256, 505, 3712, 234.61},
};

static_assert(audio::imaAvgBytesPerSec(11025, 256) == 5588);
static_assert(audio::imaAvgBytesPerSec(8000, 256) == 4055);
static_assert(audio::imaAvgBytesPerSec(22050, 512) == 11100);

constexpr std::uint32_t kFmt = audio::fourCc("fmt ");
constexpr std::uint32_t kFact = audio::fourCc("fact");
constexpr std::uint32_t kDate = audio::fourCc("cd  ");
constexpr std::uint32_t kIndx = audio::fourCc("indx");
constexpr std::uint32_t kData = audio::fourCc("data");

bool writeChunk(audio::RiffFile& f, std::uint32_t id, const void* data, std::uint32_t size) {
  audio::RiffChunk ck;
  ck.id = id;
  ck.size = size;
  return f.createChunk(ck) && f.write(data, size) && f.ascend(ck);
}

// A temporary file is ".<final name><marker><8 hex digits>": hidden, and without the ".wav" ending
// the listing looks for. The marker tells a transfer's copy from a recording. A final name too long
// for the file system's limit with the rest is cut (at a character boundary) and the whole name
// kept in an extended attribute, for a recovery that needs it.
constexpr std::string_view kTempMarker = ".quenbar-tmp-";
constexpr std::string_view kRecordingMarker = ".quenbar-rec-";
constexpr std::size_t kTempDigits = 8;
constexpr std::size_t kNameMax = 255; // NAME_MAX of the file systems we write to
constexpr std::size_t kTempNameRoom = kNameMax - 1 - kTempMarker.size() - kTempDigits;
constexpr const char* kNameAttribute = "user.quenbar.name";
static_assert(kTempMarker.size() == kRecordingMarker.size());

std::string_view markerFor(WaveTempKind kind) {
  return kind == WaveTempKind::Recording ? kRecordingMarker : kTempMarker;
}

// The final name as the temporary name holds it: cut short with its ending kept when too long.
std::string tempNamePart(const std::string& finalName) {
  if (finalName.size() <= kTempNameRoom) return finalName;
  const auto dot = finalName.rfind('.');
  const std::string ending = dot != std::string::npos && finalName.size() - dot <= 8 ? finalName.substr(dot) : "";
  std::size_t cut = kTempNameRoom - ending.size();
  while (cut > 0 && (static_cast<unsigned char>(finalName[cut]) & 0xC0) == 0x80) --cut;
  return finalName.substr(0, cut) + ending;
}

std::string tempNameFor(const std::string& finalName, WaveTempKind kind) {
  static std::atomic<std::uint32_t> counter{std::random_device{}()};
  const std::uint32_t n = counter.fetch_add(0x9E3779B9u) ^ static_cast<std::uint32_t>(::getpid());
  char digits[kTempDigits + 1];
  std::snprintf(digits, sizeof digits, "%08x", n);
  return "." + tempNamePart(finalName) + std::string(markerFor(kind)) + digits;
}

// The kind of a temporary name, if it is one.
std::optional<WaveTempKind> tempKindOf(std::string_view name) {
  for (auto kind : {WaveTempKind::Transfer, WaveTempKind::Recording}) {
    const auto marker = markerFor(kind);
    const auto at = name.rfind(marker);
    if (name.size() < 2 || name[0] != '.' || at == std::string_view::npos || at <= 1) continue;
    const auto digits = name.substr(at + marker.size());
    if (digits.size() == kTempDigits && std::all_of(digits.begin(), digits.end(), [](char c) {
          return std::isxdigit(static_cast<unsigned char>(c));
        }))
      return kind;
  }
  return std::nullopt;
}

// The final name a temporary file was made for: the attribute's whole name when the temporary
// name holds its cut form, else what the temporary name holds.
std::string finalNameOf(int fd, std::string_view tempName) {
  const auto at = tempName.rfind(markerFor(*tempKindOf(tempName)));
  std::string part(tempName.substr(1, at - 1));
  if (part == "." || part == "..") part = "recording.wav"; // never a name of the folder itself
  char whole[kNameMax + 1];
  const ssize_t n = ::fgetxattr(fd, kNameAttribute, whole, kNameMax);
  if (n > 0) {
    std::string name(whole, static_cast<std::size_t>(n));
    if (tempNamePart(name) == part && name.find('/') == std::string::npos && name.find('\0') == std::string::npos)
      return name;
  }
  return part;
}

// "name_<n>.ext" beside path, as the transfer numbers taken names.
std::filesystem::path numberedName(const std::filesystem::path& path, unsigned n) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  return path.parent_path() / (stem + "_" + std::to_string(n) + ext);
}

// Moves from to a free name to, never replacing a file: 0, or the errno (EEXIST when taken).
int moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  // A file system without the flag: a link fails on a taken name as the rename would not.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

// Moves a complete file from its temporary name to path, or the next free "name_N.ext" when path
// is taken or is the one to keep free (path then names it): 0, or the errno.
int placeWithoutReplacing(const std::filesystem::path& from, std::filesystem::path& path,
                          const std::filesystem::path& keepFree = {}, bool syncItsFolder = true) {
  for (unsigned n = path == keepFree ? 1 : 0; n < 1000000; ++n) {
    const auto target = n == 0 ? path : numberedName(path, n);
    const int error = moveNoReplace(from, target);
    if (error == EEXIST) continue;
    if (error != 0) return error;
    path = target;
    if (syncItsFolder) syncFolder(path.parent_path());
    return 0;
  }
  return EEXIST;
}

// Completes a recording's file from what reached the disk: the data keeps its whole blocks, and
// the chunk sizes, the sample count and the date chunk's data size are set from them. False when
// the file does not hold the whole header of the fixed layout.
bool completeFromBlocks(int fd) {
  struct stat st {};
  std::uint8_t h[kWaveHeaderSize];
  if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kWaveHeaderSize) ||
      ::pread(fd, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h))
    return false;
  auto chunkIs = [&](std::uint32_t at, std::uint32_t id, std::uint32_t size) {
    return quenbar::base::readLe32(h + at) == id && quenbar::base::readLe32(h + at + 4) == size;
  };
  if (quenbar::base::readLe32(h) != audio::fourCc("RIFF") || quenbar::base::readLe32(h + 8) != audio::fourCc("WAVE") ||
      !chunkIs(kWaveFmtOffset, kFmt, 20) || !chunkIs(kWaveFactOffset, kFact, 4) ||
      !chunkIs(kWaveDateOffset, kDate, 12) || !chunkIs(kWaveIndexOffset, kIndx, 40) ||
      quenbar::base::readLe32(h + kWaveDataOffset) != kData)
    return false;
  audio::ImaAdpcmWaveFormat fmt;
  std::memcpy(&fmt, h + 20, sizeof fmt);
  if (fmt.blockAlign == 0) return false;
  constexpr std::uint64_t kMaxData = 0xFFFFFFFFull - kWaveHeaderSize;
  std::uint64_t data = std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size) - kWaveHeaderSize, kMaxData);
  data -= data % fmt.blockAlign;
  std::uint8_t field[4];
  auto put = [&](std::uint32_t at, std::uint64_t value) {
    quenbar::base::writeLe32(field, static_cast<std::uint32_t>(value));
    return ::pwrite(fd, field, sizeof field, at) == static_cast<ssize_t>(sizeof field);
  };
  return ::ftruncate(fd, static_cast<off_t>(kWaveHeaderSize + data)) == 0 && put(4, kWaveHeaderSize - 8 + data) &&
         put(kWaveDataOffset + 4, data) &&
         put(kWaveFactCountOffset, data ? factSampleCount(data, fmt.blockAlign, fmt.samplesPerBlock) : 0) &&
         put(kWaveDateExtraOffset, data) && ::fsync(fd) == 0;
}

// The header fix-up on an open file of the fixed layout.
bool fixHeader(audio::RiffFile& f, bool writeDataSize) {
  std::uint8_t h[kWaveHeaderSize];
  if (!f.readAt(0, h, sizeof h)) return false;
  auto chunkIs = [&](std::uint32_t at, std::uint32_t id, std::uint32_t size) {
    return quenbar::base::readLe32(h + at) == id && quenbar::base::readLe32(h + at + 4) == size;
  };
  if (!chunkIs(kWaveFmtOffset, kFmt, 20) || !chunkIs(kWaveFactOffset, kFact, 4) ||
      !chunkIs(kWaveDateOffset, kDate, 12) || !chunkIs(kWaveIndexOffset, kIndx, 40) ||
      quenbar::base::readLe32(h + kWaveDataOffset) != kData)
    return false;
  audio::ImaAdpcmWaveFormat fmt;
  std::memcpy(&fmt, h + 20, sizeof fmt);
  const std::uint64_t dataSize =
      std::min<std::uint64_t>(quenbar::base::readLe32(h + kWaveDataOffset + 4), f.size() - kWaveHeaderSize);
  std::uint8_t field[4];
  if (dataSize != 0 && fmt.blockAlign != 0) {
    quenbar::base::writeLe32(field, factSampleCount(dataSize, fmt.blockAlign, fmt.samplesPerBlock));
    if (!f.writeAt(kWaveFactCountOffset, field, sizeof field)) return false;
  }
  if (writeDataSize) {
    quenbar::base::writeLe32(field, static_cast<std::uint32_t>(dataSize));
    if (!f.writeAt(kWaveDateExtraOffset, field, sizeof field)) return false;
  }
  return true;
}

} // namespace

const AdpcmQuality* adpcmQualityFor(int quality) {
  return quality >= 0 && quality <= 3 ? &kQualities[quality] : nullptr;
}

int effectiveQuality(const VoiceFileInfo* record, int quality, RecordFamily family) {
  if (!record) return quality;
  int mode = record->RecordingMode;
  return family == RecordFamily::Wav && mode == kQualityLongPlayDss ? kQualityLongPlayWav : mode;
}

IndexMarks convertIndexMarks(const VoiceFileInfo& record, int quality) {
  IndexMarks marks{};
  const AdpcmQuality* q = adpcmQualityFor(quality);
  if (!q || record.indexCount < 1 || record.indexCount > kIndexMarkCount) return marks;
  for (std::size_t i = 0; i < record.indexCount; ++i) {
    double ms = std::trunc(static_cast<double>(record.indexPositions[i]) * q->indexScale);
    marks[i] = static_cast<std::int32_t>(std::min<double>(ms, std::numeric_limits<std::int32_t>::max()));
  }
  return marks;
}

std::uint32_t factSampleCount(std::uint64_t dataSize, std::uint16_t blockAlign, std::uint16_t samplesPerBlock) {
  if (blockAlign == 0) return 0;
  std::uint64_t count = (dataSize / blockAlign + 1) * samplesPerBlock;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

AdpcmWaveWriter::~AdpcmWaveWriter() {
  // A file never finished is only ever the temporary one: it goes.
  discardFile();
}

bool AdpcmWaveWriter::fail() {
  writeFailed_ = true;
  return false;
}

bool AdpcmWaveWriter::SetPcmSourceFormat(const VoiceFileInfo* record, int quality, RecordFamily family) {
  quality = effectiveQuality(record, quality, family);
  const AdpcmQuality* q = adpcmQualityFor(quality);
  pcmFormat_ = audio::pcmMono16(q ? q->samplesPerSec : 0);
  return true;
}

bool AdpcmWaveWriter::CreateAdpcmWaveFile(const std::filesystem::path& path, const VoiceFileInfo* record, int quality,
                                          RecordFamily family) {
  if (file_.valid()) return false;
  quality = effectiveQuality(record, quality, family);
  const AdpcmQuality* q = adpcmQualityFor(quality);
  if (!q) return false; // an unknown quality would give a file no player can read
  quality_ = quality;
  adpcmFormat_ = audio::imaAdpcmMono(q->samplesPerSec, q->blockAlign);
  sourceBufferSize_ = q->sourceBufferSize;
  m_nRecBytesPerSec = q->avgBytesPerSec;
  writeFailed_ = false;
  created_ = false;
  error_ = 0;
  releaseTemp();
  path_ = path;

  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    error_ = EEXIST;
    return false;
  }
  if (errno != ENOENT) {
    error_ = errno;
    return false;
  }
  // The temporary file is locked from its creation on, so that the clean-up of another writer
  // never takes it for a left-over.
  for (int attempt = 0; attempt < 16 && !created_; ++attempt) {
    const auto temp = path.parent_path() / tempNameFor(path.filename().string(), kind_);
    const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      error_ = errno;
      return false;
    }
    struct stat own {};
    audio::RiffFile f;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &own) == 0) f = audio::RiffFile::openReadWrite(temp);
    // The identity of the file we made, not of whatever the name points at a moment later.
    if (f.valid() && f.identity(createdDev_, createdIno_) && createdDev_ == static_cast<std::uint64_t>(own.st_dev) &&
        createdIno_ == static_cast<std::uint64_t>(own.st_ino)) {
      file_ = std::move(f);
      tempPath_ = temp;
      lockFd_ = fd;
      created_ = true;
      const std::string name = path.filename().string();
      // Best effort: without it a recovery names the file by the part the temporary name holds.
      if (tempNamePart(name) != name) ::fsetxattr(fd, kNameAttribute, name.data(), name.size(), 0);
    } else {
      ::close(fd); // taken away at once by another writer's clean-up: another name
    }
  }
  if (!created_) {
    if (!error_) error_ = EIO;
    return false;
  }

  riffChunk_ = {};
  riffChunk_.formType = audio::fourCc("WAVE");
  if (!file_.createChunk(riffChunk_, audio::ChunkSearch::kRiff)) return fail();
  if (!writeChunk(file_, kFmt, &adpcmFormat_, sizeof adpcmFormat_)) return fail();
  const std::uint8_t placeholder[4] = {};
  if (!writeChunk(file_, kFact, placeholder, sizeof placeholder)) return fail();

  std::uint8_t date[12] = {};
  if (record) {
    std::memcpy(date, record, 6);
    quenbar::base::writeLe32(date + 8, record->closingValue);
  } else {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    date[0] = static_cast<std::uint8_t>(local.tm_year + 1900 - 2000);
    date[1] = static_cast<std::uint8_t>(local.tm_mon + 1);
    date[2] = static_cast<std::uint8_t>(local.tm_mday);
    date[3] = static_cast<std::uint8_t>(local.tm_hour);
    date[4] = static_cast<std::uint8_t>(local.tm_min);
    date[5] = static_cast<std::uint8_t>(std::min(local.tm_sec, 59));
  }
  date[6] = static_cast<std::uint8_t>(quality);
  if (!writeChunk(file_, kDate, date, sizeof date)) return fail();

  std::uint8_t index[40] = {};
  if (record) {
    IndexMarks marks = convertIndexMarks(*record, quality);
    for (std::size_t i = 0; i < kIndexMarkCount; ++i)
      quenbar::base::writeLe32(index + 4 * i, static_cast<std::uint32_t>(marks[i]));
  }
  if (!writeChunk(file_, kIndx, index, sizeof index)) return fail();

  dataChunk_ = {};
  dataChunk_.id = kData;
  if (!file_.createChunk(dataChunk_)) return fail();
  return true;
}

bool AdpcmWaveWriter::OpenAdpcmStream() {
  stream_ = audio::ImaAdpcmEncodeStream::open(pcmFormat_, adpcmFormat_);
  return stream_.has_value();
}

bool AdpcmWaveWriter::PrepareAdpcmBuffers(std::span<std::uint8_t>* destination) {
  if (!stream_ || sourceBufferSize_ == 0) return false;
  // Room for the largest call behind less than a block of pending PCM, so one pass takes it all.
  source_.assign(sourceBufferSize_ + stream_->sourceBlockBytes(), 0);
  destination_.assign(stream_->destinationSizeFor(source_.size()), 0);
  pending_ = 0;
  if (destination) *destination = destination_;
  return true;
}

bool AdpcmWaveWriter::ConvertAndWriteAdpcm(std::size_t byteCount, const void* pcm, bool isLast) {
  if (!file_.valid()) return false;
  // A call out of order also spoils the file: it must never be completed as if whole.
  if (!stream_ || source_.empty() || writeFailed_ || (byteCount > 0 && !pcm)) return fail();
  const auto* in = static_cast<const std::uint8_t*>(pcm);
  std::size_t left = byteCount;
  for (;;) {
    std::size_t take = std::min(left, source_.size() - pending_);
    if (take > 0) std::memcpy(source_.data() + pending_, in, take);
    in += take;
    left -= take;
    pending_ += take;

    const bool final = isLast && left == 0;
    if (!final && (pending_ < stream_->sourceBlockBytes())) {
      if (left == 0) return true;
      continue;
    }
    if (final && pending_ == 0) return true;
    auto r = stream_->convert(std::span(source_.data(), pending_), destination_,
                              final ? audio::kConvertEnd : audio::kConvertBlockAlign);
    if (!r.ok) return fail();
    if (r.destinationUsed > 0 && !file_.write(destination_.data(), r.destinationUsed)) return fail();
    std::memmove(source_.data(), source_.data() + r.sourceUsed, pending_ - r.sourceUsed);
    pending_ -= r.sourceUsed;
    if (final) return true;
  }
}

bool AdpcmWaveWriter::CloseAdpcmWaveFile(bool writeDataSize) {
  bool ok = !writeFailed_;
  if (file_.valid()) {
    ok = file_.ascend(dataChunk_) && ok;
    ok = ok && file_.ascend(riffChunk_);
    ok = ok && fixHeader(file_, writeDataSize);
    ok = ok && file_.flush();
    ok = file_.close() && ok;
    ok = ok && publish();
    if (!ok) writeFailed_ = true;
  }
  stream_.reset();
  return ok;
}

bool AdpcmWaveWriter::publish() {
  if (!created_) return false;
  const int error = placeWithoutReplacing(tempPath_, path_, {}, syncFolderOnPlace_);
  if (error != 0) {
    error_ = error;
    return false;
  }
  created_ = false;
  releaseTemp();
  return true;
}

void AdpcmWaveWriter::releaseTemp() {
  if (lockFd_ >= 0) ::close(lockFd_);
  lockFd_ = -1;
  tempPath_.clear();
}

void AdpcmWaveWriter::freeAdpcmBuffers() {
  std::vector<std::uint8_t>().swap(source_);
  std::vector<std::uint8_t>().swap(destination_);
  pending_ = 0;
}

bool AdpcmWaveWriter::discardFile() {
  if (file_.valid()) file_.close();
  stream_.reset();
  if (!created_) {
    releaseTemp();
    return false;
  }
  created_ = false;
  struct stat st {};
  const bool ours = ::lstat(tempPath_.c_str(), &st) == 0 && st.st_dev == createdDev_ && st.st_ino == createdIno_;
  const bool removed = ours && ::unlink(tempPath_.c_str()) == 0;
  releaseTemp();
  return removed;
}

bool FixAdpcmWaveHeader(const std::filesystem::path& path, bool writeDataSize) {
  auto f = audio::RiffFile::openReadWrite(path);
  if (!f.valid()) return false;
  bool ok = fixHeader(f, writeDataSize) && f.flush();
  return f.close() && ok;
}

bool isWaveTempName(std::string_view name) {
  return tempKindOf(name).has_value();
}

bool isRecordingTempName(std::string_view name) {
  return tempKindOf(name) == WaveTempKind::Recording;
}

namespace {

// Calls take(fd, name) for each temporary file of kind in folder that no live writer holds, with
// the file open for reading and writing and locked.
template <class Take> void forEachLeftover(const std::filesystem::path& folder, WaveTempKind kind, Take take) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const int dfd = ::dirfd(dir);
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir))
    if (tempKindOf(e->d_name) == kind) names.emplace_back(e->d_name);
  for (const auto& name : names) {
    const int fd = ::openat(dfd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {
    }, named{};
    // A live writer holds its lock; a dead one's went with its process.
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dfd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino)
      take(fd, dfd, name);
    ::close(fd);
  }
  ::closedir(dir);
}

} // namespace

void removeLeftoverWaveFiles(const std::filesystem::path& folder) {
  forEachLeftover(folder, WaveTempKind::Transfer,
                  [](int, int dfd, const std::string& name) { ::unlinkat(dfd, name.c_str(), 0); });
}

namespace {

// A copy of the left-over's bytes in a new temporary file of the folder, open and locked as a
// writer holds its own: the descriptor, or -1 (nothing is left behind then).
int copyToNewTemp(int fd, int dfd, const std::string& finalName, std::string& copyName) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    copyName = tempNameFor(finalName, WaveTempKind::Recording);
    const int out = ::openat(dfd, copyName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    bool ok = ::flock(out, LOCK_EX | LOCK_NB) == 0;
    std::uint8_t buffer[65536];
    for (off_t at = 0; ok;) {
      const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
      if (n <= 0) {
        ok = n == 0;
        break;
      }
      ok = ::write(out, buffer, static_cast<std::size_t>(n)) == n;
      at += n;
    }
    if (ok) return out;
    ::unlinkat(dfd, copyName.c_str(), 0);
    ::close(out);
    return -1;
  }
  return -1;
}

} // namespace

std::vector<std::filesystem::path> recoverLeftoverRecordings(const std::filesystem::path& folder,
                                                             const std::filesystem::path& keepFree) {
  std::vector<std::filesystem::path> made;
  forEachLeftover(folder, WaveTempKind::Recording, [&](int fd, int dfd, const std::string& name) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    std::filesystem::path path = folder / finalNameOf(fd, name);
    if (st.st_nlink != 1) {
      // Another name of the same file (a hard link made to a file elsewhere) is never written
      // through: the blocks are recovered from a copy, and only this name of the other file goes.
      std::string copyName;
      const int copy = copyToNewTemp(fd, dfd, path.filename().string(), copyName);
      if (copy < 0) {
        std::fprintf(stderr, "vsl: the left-over recording %s has other names and could not be copied; left as it is\n",
                     (folder / name).c_str());
        return;
      }
      if (completeFromBlocks(copy) && placeWithoutReplacing(folder / copyName, path, keepFree) == 0) {
        made.push_back(path);
        ::unlinkat(dfd, name.c_str(), 0);
      } else {
        ::unlinkat(dfd, copyName.c_str(), 0);
      }
      ::close(copy);
      return;
    }
    if (!completeFromBlocks(fd)) {
      ::unlinkat(dfd, name.c_str(), 0); // not even a whole header: no audio in it
      return;
    }
    if (placeWithoutReplacing(folder / name, path, keepFree) == 0) made.push_back(path);
  });
  return made;
}

bool AdpcmWaveWriter::keepWrittenBlocks() {
  if (!created_ || lockFd_ < 0) return false;
  if (file_.valid()) file_.close(); // what reached the disk is what is kept
  stream_.reset();
  struct stat st {};
  const bool ours = ::fstat(lockFd_, &st) == 0 && st.st_dev == createdDev_ && st.st_ino == createdIno_;
  if (!ours || !completeFromBlocks(lockFd_)) {
    if (!error_) error_ = EIO;
    return false;
  }
  return publish();
}

} // namespace quenbar::player
