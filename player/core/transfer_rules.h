// The transfer's rules that need no recorder: which folders a request covers and their numbers,
// where each recording goes on the PC and under which name, when a recording is already there,
// and whether it fits on the disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <set>
#include <string>
#include <vector>

#include "player/core/resampling_fn.h"
#include "proto/bkusb_records.h"
#include "proto/kq70usb_records.h"

namespace quenbar::player {

// The player's folder requests (and the order of an all-folders request).
inline constexpr int kRequestA = 0;
inline constexpr int kRequestB = 1;
inline constexpr int kRequestC = 2;
inline constexpr int kRequestS = 3;
inline constexpr int kRequestAll = 4;

// The disk space kept free beside a transfer.
inline constexpr std::uint64_t kSpaceReserve = 20971520;

// The folder requests that `request` covers for the recorder kind: one, or A, B, S (DSS) and
// A, B, C, S (WAV). Empty for a request the kind has no folder for (C on a DSS recorder).
std::vector<int> folderList(int kind, int request);
// The library folder number of a single request: DSS A 1, B 2, S 3; WAV A 1, B 2, C 3, S 4; 0 none.
int libraryFolderNumber(int kind, int request);
// "KQ_A0001.wav": the folder's prefix and the file number.
std::string localFileName(int request, std::uint16_t fileNumber);

// The first free name: `path` itself, else "name_1.ext", "name_2.ext", ... A name is taken when
// anything (a file, a directory, a dangling link) has it.
std::filesystem::path MakeUniqueName(const std::filesystem::path& path);
// True when anything has that name (never follows a link).
bool pathTaken(const std::filesystem::path& path);

// The names one folder holds, read once; a transfer adds the files it makes, so that finding a
// recording's numbered names never reads a large folder again for every recording.
class FolderNames {
public:
  FolderNames() = default;
  // Every name in the folder (none when it cannot be read).
  explicit FolderNames(const std::filesystem::path& folder);
  void add(const std::string& name) { names_.insert(name); }
  // The names that begin with prefix, in byte order.
  std::vector<std::string> startingWith(const std::string& prefix) const;

private:
  std::set<std::string> names_;
};

// The files that may hold the recording named by `path`: path itself and its numbered names
// ("name_1.ext", "name_2.ext", ... as MakeUniqueName gives them) that exist, in that order.
std::vector<std::filesystem::path> numberedNamesTaken(const std::filesystem::path& path);
// The same with the numbered names taken from `names`, the names of path's folder; path itself is
// looked up on the disk.
std::vector<std::filesystem::path> numberedNamesTaken(const FolderNames& names, const std::filesystem::path& path);

// The date folder of a folder-S recording: "%04d%02d%02d" of the schedule date, its year that of
// the recording, one more when the schedule month and day lie before the recording's.
std::string dateFolderName(const VoiceFileInfo& record);
// Whether two folder-S records share their date folder (same recording and schedule dates).
bool sameDateFolder(const VoiceFileInfo& a, const VoiceFileInfo& b);

// The DSS record spread into the WAV family's layout.
VoiceFileInfo spreadDssRecord(const DssFileInfo& record);

// A regular file of that name carries the recording's header (same date, time, mode). Whether it
// holds the whole recording is wholeRecordingOnPc's question, and whether its audio is the
// recording's that of waveDataBeginsWith.
bool alreadyTransferred(const std::filesystem::path& file, const VoiceFileInfo& record);

// The 16-bit PCM samples the converter makes of a recording of `bytes` on the recorder (its
// 512-byte blocks, the last one padded, then the flush); 0 for a block type other than 0-3.
std::uint64_t convertedSampleCount(int resampleType, std::uint64_t bytes);
// The data size and "fact" count the writer gives a transferred recording of `bytes`.
struct ExpectedWave {
  std::uint64_t dataSize = 0;
  std::uint32_t factCount = 0;
};
std::optional<ExpectedWave> expectedTransferredWave(int kind, const VoiceFileInfo& record, std::uint64_t bytes);
// The file holds the whole recording of `bytes`: its data chunk and "fact" count are those the
// transfer writes, and the file holds every data byte. A copy cut short, or a file left by a
// transfer that never finished, does not.
bool wholeRecordingOnPc(const std::filesystem::path& file, int kind, const VoiceFileInfo& record, std::uint64_t bytes);

// What identifies a recording's audio on the PC: the first data the transfer writes for a
// recording whose first bytes on the recorder are `head` (512-byte blocks as the recorder
// delivered them), that is the ADPCM blocks those bytes alone decide, or all of the data when
// `whole` says head is the whole recording. The converter starts afresh, as for every file it
// makes; its one stream must not be in use meanwhile. Empty when the converter or the encoder
// refuses.
std::vector<std::uint8_t> leadingWaveData(int kind, const VoiceFileInfo& record, std::span<const std::uint8_t> head,
                                          bool whole, ResamplingFn resampling);
// The file's data chunk begins with `lead`; never for an empty lead.
bool waveDataBeginsWith(const std::filesystem::path& file, std::span<const std::uint8_t> lead);

// The recording of `size` bytes fits beside the reserve.
bool enoughSpace(std::uint64_t freeBytes, std::uint64_t size);
// Free bytes for an unprivileged user on the file system of `path`; nullopt when unknown.
std::optional<std::uint64_t> freeSpace(const std::filesystem::path& path);

// The converter's block type for a record's mode: the mode itself, except the WAV family's long
// play 1, which is type 3.
int resampleType(int kind, std::uint8_t mode);

// "dir" with exactly one trailing separator.
std::string withTrailingSeparator(std::string dir);
// Whether two folder texts name the same folder (trailing separators aside).
bool sameFolder(const std::string& a, const std::string& b);

// Where a request's recordings go. Destination codes: 0 the given path, 1 FolderA, 2 FolderB,
// 3 Schedule (DSS) or FolderC (WAV), 4 Schedule.
struct TransferTarget {
  int request;             // kRequestA..kRequestS
  std::string folder;      // with a trailing separator
  std::string displayName; // for "'%s' へ"
};
// folderNames: the settings' display names of A, B, C and S.
std::vector<TransferTarget> transferTargets(int kind, int request, int destination, const std::string& destPath,
                                            const std::string& downloadRoot, const std::string folderNames[4]);

// Whether the frame offers to delete the transferred folders on the recorder: only after a
// transfer that ended done (every recording transferred or already on the PC) and listed at least
// one recording, with the delete option on or after a move-drop.
bool offerDeleteAfterTransfer(int transferResult, bool deleteOption, bool deleteAfterDrop, int listedTotal);

// What the frame tells the user after a transfer ended with `transferResult` (1: done) and the
// downloader's error (source, code); `failed`: the engine itself marked the transfer failed.
enum class TransferMessage {
  None,        // done, or stopped by the user with nothing failed
  Failed,      // stopped with a failure of the transfer's own: string 61587
  DiskFull,    // the PC's disk is too full: string 61789
  DeviceError, // the recorder's error, shown by the device-error reporter with (source, code)
};
struct TransferOutcome {
  TransferMessage message = TransferMessage::None;
  unsigned stringId = 0; // the text of Failed and DiskFull
};
TransferOutcome transferOutcomeMessage(int transferResult, int errorSource, int errorCode, bool failed);

// The box text of a Failed or DiskFull outcome: its string, and when a file of the PC failed, why
// (the system's text for the errno in `errorCode`) on a line of its own.
std::string transferFailureText(const TransferOutcome& outcome, int errorSource, int errorCode);

} // namespace quenbar::player
