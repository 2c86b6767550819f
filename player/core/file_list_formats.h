// File lists as the player exchanges them: the NUL-joined list of its shell operations, and the
// desktop's clipboard and drag formats (text/uri-list, x-special/gnome-copied-files) plus the
// private type that carries a recorder folder's pseudo path, which is no file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quenbar::player {

inline constexpr const char* kUriListMime = "text/uri-list";
inline constexpr const char* kGnomeCopiedFilesMime = "x-special/gnome-copied-files";
// A recorder folder dragged from the recorder tree ("KQ-70\DSS_FLDA"): one pseudo path a line.
inline constexpr const char* kRecorderFolderMime = "application/x-quenbar-recorder-folder";

// Drop effects, with the values of the desktop's drag and drop.
inline constexpr int kDropEffectNone = 0;
inline constexpr int kDropEffectCopy = 1;
inline constexpr int kDropEffectMove = 2;
inline constexpr int kDropEffectLink = 4;

// Every path followed by one NUL, the whole ending with a second NUL ("" for an empty list).
std::string JoinFileList(const std::vector<std::string>& list);
// The paths of a joined list; stops at the first empty entry (the closing NUL).
std::vector<std::string> splitFileList(std::string_view joined);

// Copies `text` and its terminator into `buffer` of `capacity` characters, truncating to fit;
// nothing when capacity is 0.
void CopyStringToBuffer(std::string_view text, char* buffer, std::size_t capacity);

// An effect that came from another program: copy, move or link as given, anything else copy.
int normalizeDropEffect(int effect);

// "file:///..." for an absolute path, reserved and non-ASCII bytes percent-encoded.
std::string pathToFileUri(std::string_view path);
// The local path of a "file:" URI ("file:///p" or "file://localhost/p"), percent-decoded; empty
// when the URI is of another scheme or host, relative, or decodes to a NUL or a bad escape.
std::string fileUriToPath(std::string_view uri);

// text/uri-list: one URI a line, CRLF-terminated. Only absolute paths are written.
std::string encodeUriList(const std::vector<std::string>& paths);
// The local paths of a uri-list; comment lines and URIs that are no local file are left out.
std::vector<std::string> decodeUriList(std::string_view text);

// x-special/gnome-copied-files: "copy" or "cut", then one URI a line. An effect with the move bit
// writes "cut".
std::string encodeGnomeCopiedFiles(int dropEffect, const std::vector<std::string>& paths);
struct GnomeCopiedFiles {
  int dropEffect = kDropEffectNone; // copy or move; none when the first line is neither
  std::vector<std::string> paths;
};
GnomeCopiedFiles decodeGnomeCopiedFiles(std::string_view text);

// The recorder-folder pseudo paths, one a line.
std::string encodeRecorderFolders(const std::vector<std::string>& pseudoPaths);
std::vector<std::string> decodeRecorderFolders(std::string_view text);

// A path the file formats can carry: absolute, without NUL, CR or LF.
bool isCarriedFilePath(std::string_view path);

} // namespace quenbar::player
