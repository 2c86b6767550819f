// What a DeviceHandle and a caller's drive text name: the drive number and letter, the storage
// kind and the SCSI target, for the commands of every road.
#pragma once

#include "storage/kestrom/kestrom.h"

namespace quenbar::kestrom {

inline int driveNumber(DeviceHandle h) {
  return int(h & 0xFF);
}
inline int kindOf(DeviceHandle h) {
  return int((h >> 8) & 0xFF);
}
inline int targetOf(DeviceHandle h) {
  return int((h >> 16) & 0xFF);
}

// The drive letter of a handle, 0 when its drive number is not C..Z.
inline char letterOf(DeviceHandle h) {
  const int n = driveNumber(h);
  return n >= 3 && n <= 26 ? char('A' + n - 1) : '\0';
}

// The drive letter a caller's text names, upper case, 0 when it names none of C..Z.
inline char letterOf(const char* text) {
  if (text == nullptr) return '\0';
  char c = text[0];
  if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return c >= 'C' && c <= 'Z' ? c : '\0';
}

} // namespace quenbar::kestrom
