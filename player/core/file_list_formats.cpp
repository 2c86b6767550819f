// File lists in the player's joined form and in the desktop's clipboard and drag formats.
#include "player/core/file_list_formats.h"

#include <cstring>

namespace quenbar::player {

namespace {

// Lines of `text`, each without its CR or LF.
std::vector<std::string_view> splitLines(std::string_view text) {
  // Because the loop runs while start <= size, text ending in '\n' leaves a last empty line, and
  // empty text gives one empty line. For example, "a\r\nb\n" gives "a", "b" and "". Callers skip
  // the empty lines.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// RFC 3986 unreserved characters and the path separator stand as they are.
bool keptInUri(unsigned char c) {
  // Every other byte is escaped, including space, '%', '?', '#' and every byte from 0x80 up.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

// Only `text` is lowered, so `prefix` must be lowercase ASCII.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[i]) return false;
  }
  return true;
}

std::string trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

} // namespace

// The result for {"/a"} is "/a\0\0". An empty list gives "" rather than a lone NUL.
std::string JoinFileList(const std::vector<std::string>& list) {
  std::string joined;
  for (const std::string& path : list) {
    joined += path;
    joined += '\0';
  }
  if (!joined.empty()) joined += '\0';
  return joined;
}

std::vector<std::string> splitFileList(std::string_view joined) {
  std::vector<std::string> list;
  std::size_t start = 0;
  while (start < joined.size()) {
    std::size_t end = joined.find('\0', start);
    if (end == std::string_view::npos) end = joined.size();
    // An empty entry is the closing NUL, so nothing after it is read. A last entry without its NUL
    // runs to the end.
    if (end == start) break;
    list.emplace_back(joined.substr(start, end - start));
    start = end + 1;
  }
  return list;
}

void CopyStringToBuffer(std::string_view text, char* buffer, std::size_t capacity) {
  if (capacity == 0 || buffer == nullptr) return;
  // With capacity 4, three bytes are copied and the terminator goes at index 3; bytes past it are
  // left untouched.
  std::size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// Only the single effects pass, so a combination such as 3 becomes copy.
int normalizeDropEffect(int effect) {
  switch (effect) {
  case kDropEffectCopy:
  case kDropEffectMove:
  case kDropEffectLink: return effect;
  default: return kDropEffectCopy;
  }
}

bool isCarriedFilePath(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  // The explicit length 3 keeps the NUL in the set; built from a C string, the set would end
  // before it.
  return path.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

std::string pathToFileUri(std::string_view path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (char ch : path) {
    auto c = static_cast<unsigned char>(ch);
    if (keptInUri(c)) {
      uri += ch;
    } else {
      uri += '%';
      // For example, a space (0x20) becomes "%20" and a UTF-8 byte 0xE9 becomes "%E9".
      uri += kHex[c >> 4];
      uri += kHex[c & 0xF];
    }
  }
  return uri;
}

std::string fileUriToPath(std::string_view uri) {
  if (!startsWithNoCase(uri, "file:")) return {};
  std::string_view rest = uri.substr(5);
  // The host runs up to the first '/' and must be empty or "localhost" in any case. The path keeps
  // that slash.
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return {};
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !(host.size() == 9 && startsWithNoCase(host, "localhost"))) return {};
    rest.remove_prefix(slash);
  }
  // Without "//", as in "file:relative.wav", the rest must still start with '/'.
  if (rest.empty() || rest.front() != '/') return {};
  // A query or fragment is no part of a file's path.
  if (rest.find_first_of("?#") != std::string_view::npos) return {};
  std::string path;
  path.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    // An escape needs two more characters, so a trailing "%4" fails.
    if (i + 2 >= rest.size()) return {};
    int high = hexValue(rest[i + 1]);
    int low = hexValue(rest[i + 2]);
    if (high < 0 || low < 0) return {};
    // Each escape is decoded once, so "%2520" yields a literal "%20".
    path += static_cast<char>(high * 16 + low);
    i += 2;
  }
  // The check comes after decoding, so %00 and %0A are rejected too.
  if (!isCarriedFilePath(path)) return {};
  return path;
}

std::string encodeUriList(const std::vector<std::string>& paths) {
  std::string text;
  for (const std::string& path : paths) {
    // Paths that cannot be carried are dropped without notice, so the list may hold fewer entries
    // than were given.
    if (!isCarriedFilePath(path)) continue;
    text += pathToFileUri(path);
    text += "\r\n";
  }
  return text;
}

std::vector<std::string> decodeUriList(std::string_view text) {
  std::vector<std::string> paths;
  for (std::string_view line : splitLines(text)) {
    std::string uri = trimmed(line);
    if (uri.empty() || uri.front() == '#') continue;
    std::string path = fileUriToPath(uri);
    if (!path.empty()) paths.push_back(std::move(path));
  }
  return paths;
}

std::string encodeGnomeCopiedFiles(int dropEffect, const std::vector<std::string>& paths) {
  // This tests the move bit, so copy|move (3) writes "cut".
  std::string text = (dropEffect & kDropEffectMove) ? "cut" : "copy";
  for (const std::string& path : paths) {
    if (!isCarriedFilePath(path)) continue;
    // The newline goes before each URI, so no newline follows the last one; with no paths, only
    // the verb is written.
    text += '\n';
    text += pathToFileUri(path);
  }
  return text;
}

GnomeCopiedFiles decodeGnomeCopiedFiles(std::string_view text) {
  GnomeCopiedFiles result;
  std::vector<std::string_view> lines = splitLines(text);
  if (lines.empty()) return result;
  std::string verb = trimmed(lines.front());
  if (verb == "copy") {
    result.dropEffect = kDropEffectCopy;
  } else if (verb == "cut") {
    result.dropEffect = kDropEffectMove;
  } else {
    return result;
  }
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string uri = trimmed(lines[i]);
    if (uri.empty()) continue;
    std::string path = fileUriToPath(uri);
    if (!path.empty()) result.paths.push_back(std::move(path));
  }
  return result;
}

std::string encodeRecorderFolders(const std::vector<std::string>& pseudoPaths) {
  std::string text;
  for (const std::string& path : pseudoPaths) {
    // Pseudo paths need not be absolute. Only empty ones and those holding NUL, CR or LF are
    // dropped, since these would break the lines apart.
    if (path.empty() || path.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos) continue;
    text += path;
    text += '\n';
  }
  return text;
}

std::vector<std::string> decodeRecorderFolders(std::string_view text) {
  std::vector<std::string> paths;
  for (std::string_view line : splitLines(text)) {
    // Skipping empty lines also drops the empty line that the final '\n' leaves.
    if (line.empty() || line.find('\0') != std::string_view::npos) continue;
    paths.emplace_back(line);
  }
  return paths;
}

} // namespace quenbar::player
