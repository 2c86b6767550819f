// Drive letters for removable volumes, from /proc/self/mounts and /sys/class/block, or from the
// tests' override table.
#include "platform/os/drives.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

namespace quenbar::os {
namespace fs = std::filesystem;

namespace {

std::mutex drivesMutex;
bool overridden = false;
std::map<char, fs::path> overrides;
// QUENBAR_DRIVE_MAP ("E=/folder;G=/other") seeds the override table once, read on first use, so
// that a test's child processes see the drives it set. The table is this shared library's alone:
// every program and library of a process uses the one copy.
bool environmentRead = false;
// Letters handed out to mounted volumes, keyed by "device mountpoint", kept while mounted.
std::map<std::string, char> assigned;

char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether the block device /dev/<name> (a disk or a partition of one) is removable.
bool isRemovableBlock(const std::string& devName) {
  std::error_code ec;
  fs::path sys = fs::canonical(fs::path("/sys/class/block") / devName, ec);
  if (ec) return false;
  // A partition's folder lies inside its disk's folder, and only the disk has "removable".
  for (const fs::path& p : {sys, sys.parent_path()}) {
    std::ifstream in(p / "removable");
    if (in) {
      int v = 0;
      in >> v;
      return v == 1;
    }
  }
  return false;
}

struct Mount {
  std::string device;
  fs::path point;
};

std::vector<Mount> removableMounts() {
  std::vector<Mount> out;
  std::ifstream in("/proc/self/mounts");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string source, target;
    if (!(fields >> source >> target)) continue;
    if (source.rfind("/dev/", 0) != 0) continue;
    std::string dev = unescapeMountField(source).substr(5);
    if (dev.find('/') != std::string::npos || !isRemovableBlock(dev)) continue;
    out.push_back({"/dev/" + dev, unescapeMountField(target)});
  }
  return out;
}

std::vector<Drive> realDrivesLocked() {
  std::vector<Mount> mounts = removableMounts();
  std::map<std::string, char> still;
  for (const Mount& m : mounts) {
    std::string key = m.device + " " + m.point.string();
    auto it = assigned.find(key);
    if (it != assigned.end()) still[key] = it->second;
  }
  assigned = still;
  for (const Mount& m : mounts) {
    std::string key = m.device + " " + m.point.string();
    if (assigned.count(key)) continue;
    for (char c = 'D'; c <= 'Z'; ++c) {
      bool taken = false;
      for (const auto& [k, letter] : assigned) taken = taken || letter == c;
      if (!taken) {
        assigned[key] = c;
        break;
      }
    }
  }
  std::map<char, fs::path> byLetter;
  for (const Mount& m : mounts) {
    auto it = assigned.find(m.device + " " + m.point.string());
    if (it != assigned.end() && !byLetter.count(it->second)) byLetter[it->second] = m.point;
  }
  std::vector<Drive> out;
  for (const auto& [letter, root] : byLetter) out.push_back({letter, root});
  return out;
}

void readEnvironmentLocked() {
  if (environmentRead) return;
  environmentRead = true;
  const char* map = std::getenv("QUENBAR_DRIVE_MAP");
  if (map == nullptr || *map == '\0') return;
  std::stringstream entries(map);
  std::string entry;
  while (std::getline(entries, entry, ';')) {
    if (entry.size() < 3 || entry[1] != '=') continue;
    char letter = upper(entry[0]);
    if (letter < 'A' || letter > 'Z') continue;
    overrides[letter] = entry.substr(2);
    overridden = true;
  }
}

} // namespace

std::string unescapeMountField(const std::string& s) {
  auto oct = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && oct(s[i + 1]) && oct(s[i + 2]) && oct(s[i + 3])) {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}


std::vector<Drive> drives() {
  std::lock_guard lock(drivesMutex);
  readEnvironmentLocked();
  if (overridden) {
    std::vector<Drive> out;
    for (const auto& [letter, root] : overrides) out.push_back({letter, root});
    return out;
  }
  return realDrivesLocked();
}

std::uint32_t logicalDriveMask() {
  std::uint32_t mask = 0;
  for (const Drive& d : drives()) mask |= 1u << (d.letter - 'A');
  return mask;
}

std::optional<fs::path> driveRoot(char letter) {
  letter = upper(letter);
  for (const Drive& d : drives()) {
    if (d.letter == letter) return d.root;
  }
  return std::nullopt;
}

unsigned driveType(char letter) {
  return driveRoot(letter) ? kDriveRemovable : kDriveNoRootDir;
}

void setDriveOverride(char letter, const fs::path& folder) {
  letter = upper(letter);
  if (letter < 'A' || letter > 'Z') return;
  std::lock_guard lock(drivesMutex);
  readEnvironmentLocked();
  overridden = true;
  if (folder.empty())
    overrides.erase(letter);
  else
    overrides[letter] = folder;
}

void clearDriveOverrides() {
  std::lock_guard lock(drivesMutex);
  environmentRead = true;
  overridden = false;
  overrides.clear();
}

} // namespace quenbar::os
