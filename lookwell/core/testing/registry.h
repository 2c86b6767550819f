// For the detector's tests: installation keys written into the machine hive, rows and values of
// the current user's hive read back in one line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/keys/key.h"

namespace quenbar::lookwell::testing {

// The machine hive is made writable only for this one write and closed again afterwards, so code
// running later in the test meets it read-only as before; createKey opens the key when it already
// exists and creates it otherwise.
inline void setMachineString(std::string_view path, std::string_view name, std::string_view value) {
  keys::setMachineWritable(true);
  keys::Key key;
  keys::createKey(keys::Hive::LocalMachine, path, keys::Access::Write, key);
  key.setString(name, value);
  keys::setMachineWritable(false);
}

inline void setMachineDword(std::string_view path, std::string_view name, std::uint32_t value) {
  keys::setMachineWritable(true);
  keys::Key key;
  keys::createKey(keys::Hive::LocalMachine, path, keys::Access::Write, key);
  key.setDword(name, value);
  keys::setMachineWritable(false);
}

// The subtree is removed only when its parent opens for writing; a missing parent leaves nothing
// to delete, and the hive is made read-only again in either case.
inline void deleteMachineTree(std::string_view parent, std::string_view sub) {
  keys::setMachineWritable(true);
  keys::Key key;
  if (keys::openKey(keys::Hive::LocalMachine, parent, keys::Access::Write, key) == keys::kErrorSuccess) key.deleteTree(sub);
  keys::setMachineWritable(false);
}

// Joins the row under the suite's user key with a backslash, e.g. rowKey("Row") gives
// SOFTWARE\Quenbar\Lookwell\Row.
inline std::string rowKey(std::string_view row) {
  return "SOFTWARE\\Quenbar\\Lookwell\\" + std::string(row);
}

// Writes to the current user's hive need no writability switch, unlike the machine writes above.
inline void setUserDword(std::string_view path, std::string_view name, std::uint32_t value) {
  keys::Key key;
  keys::createKey(keys::Hive::CurrentUser, path, keys::Access::Write, key);
  key.setDword(name, value);
}

inline void setUserString(std::string_view path, std::string_view name, std::string_view value) {
  keys::Key key;
  keys::createKey(keys::Hive::CurrentUser, path, keys::Access::Write, key);
  key.setString(name, value);
}

// Yields nullopt both when the key does not open and when the value cannot be read, so a caller
// cannot tell the two apart.
inline std::optional<std::uint32_t> userDword(std::string_view path, std::string_view name) {
  keys::Key key;
  std::uint32_t value = 0;
  if (keys::openKey(keys::Hive::CurrentUser, path, keys::Access::Read, key) != keys::kErrorSuccess) return std::nullopt;
  if (key.readDword(name, value) != keys::kErrorSuccess) return std::nullopt;
  return value;
}

inline std::optional<std::string> userString(std::string_view path, std::string_view name) {
  keys::Key key;
  std::string value;
  if (keys::openKey(keys::Hive::CurrentUser, path, keys::Access::Read, key) != keys::kErrorSuccess) return std::nullopt;
  if (key.readString(name, value) != keys::kErrorSuccess) return std::nullopt;
  return value;
}

// A key counts as present exactly when it opens for reading.
inline bool userKeyExists(std::string_view path) {
  keys::Key key;
  return keys::openKey(keys::Hive::CurrentUser, path, keys::Access::Read, key) == keys::kErrorSuccess;
}

} // namespace quenbar::lookwell::testing
