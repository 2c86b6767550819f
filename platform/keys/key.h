// The registry stand-in: two hives (machine and current user) of keys holding typed values, shared
// by every thread and process of the user. Handles are RAII objects; every call returns a Win32
// error value (status.h) and nothing throws.
//
// Threads: a Key may be used from any thread; calls on one hive are serialised within a process,
// and processes meet through the hive's database (one transaction a write).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keys/status.h"

#pragma GCC visibility push(default)
namespace quenbar::keys {

enum class Hive { LocalMachine, CurrentUser };

enum class Access { Read, Write };

// Value types with their registry numbers.
enum class ValueType : std::uint32_t { Sz = 1, Binary = 3, Dword = 4 };

// What createKey found, with the registry's numbers.
enum class Disposition : std::uint32_t { CreatedNew = 1, OpenedExisting = 2 };

// A volatile key lives in the user's runtime folder and vanishes with it; a volatile key may only
// have volatile subkeys.
enum class Persistence { Lasting, Volatile };

class Key {
public:
  Key();
  ~Key();
  Key(Key&&) noexcept;
  Key& operator=(Key&&) noexcept;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  bool valid() const;
  void close();

  // Opens `subkey` below this key ("" opens this key again). kErrorFileNotFound when it is missing.
  Status open(std::string_view subkey, Access access, Key& out) const;
  // Opens `subkey`, creating it and any missing key on the way. Needs write access on this key.
  Status create(std::string_view subkey, Access access, Key& out, Disposition* disposition = nullptr,
                Persistence persistence = Persistence::Lasting) const;

  // Stores `data` as it stands (an SZ given this way keeps exactly these bytes, NUL or not).
  // A Dword must be 4 bytes.
  Status setValue(std::string_view name, ValueType type, std::span<const std::uint8_t> data) const;
  // Stores the text with a terminating NUL, counted in the size.
  Status setString(std::string_view name, std::string_view text) const;
  Status setDword(std::string_view name, std::uint32_t value) const;
  Status setBinary(std::string_view name, std::span<const std::uint8_t> data) const;

  // The raw query: `*size` holds the buffer's size and receives the value's size. With a null
  // `data` only the size (and type) is reported. kErrorMoreData when the buffer is too small.
  Status queryValue(std::string_view name, ValueType* type, void* data, std::uint32_t* size) const;
  // Typed reads; kErrorUnsupportedType for a value of another type (or a Dword not 4 bytes long).
  // An SZ is read up to its first NUL; `capacity` bounds it in bytes with the NUL, as a Win32
  // buffer would (kErrorMoreData when the text needs more).
  Status readString(std::string_view name, std::string& out, std::size_t capacity = SIZE_MAX) const;
  Status readDword(std::string_view name, std::uint32_t& out) const;
  Status readBinary(std::string_view name, std::vector<std::uint8_t>& out) const;

  Status deleteValue(std::string_view name) const;
  // Deletes `subkey` with its values; refused with kErrorAccessDenied while it has subkeys.
  Status deleteKey(std::string_view subkey) const;
  // Deletes `subkey` with everything below it.
  Status deleteTree(std::string_view subkey) const;

  // Enumeration by index. Index 0 takes a snapshot of the names that later indexes read, so
  // deleting (or adding) keys and values during a pass shifts nothing; a name deleted since the
  // snapshot is still reported. Subkeys come sorted without regard to case, values in the order
  // they were first written. kErrorNoMoreItems past the end.
  Status enumKey(std::uint32_t index, std::string& name) const;
  Status enumValue(std::uint32_t index, std::string& name, ValueType* type = nullptr) const;
  Status subkeyCount(std::uint32_t& count) const;
  Status valueCount(std::uint32_t& count) const;

  struct Impl;

private:
  explicit Key(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  friend Status openKey(Hive, std::string_view, Access, Key&);
  friend Status createKey(Hive, std::string_view, Access, Key&, Disposition*, Persistence);
};

// Opens or creates `path` below the hive's root. Write access to the machine hive is refused with
// kErrorAccessDenied unless this process allowed it (setMachineWritable).
Status openKey(Hive hive, std::string_view path, Access access, Key& out);
Status createKey(Hive hive, std::string_view path, Access access, Key& out, Disposition* disposition = nullptr,
                 Persistence persistence = Persistence::Lasting);

// Process-wide: programs see the machine hive read-only; only the install step turns this on.
void setMachineWritable(bool writable);
bool machineWritable();

// Process-wide: when on, a write returns only once its commit is on disk (the log is synced at
// each commit), so a program that reports a change never reports one a power cut takes back. Off
// by default: the player's frequent settings writes stay cheap, and a power cut may then roll the
// last of them back (the hive itself stays whole).
void setDurableWrites(bool durable);
bool durableWrites();

// Puts every commit of the lasting hives on the disk now (one sync of each open hive's log), for a
// program's end: the cheap writes of its session are then done. Opens nothing.
void syncHives();

// Closes this process's hive files; the next call reopens them from the current state root.
// For tests that change QUENBAR_ROOT; no call may be running.
void closeHives();

} // namespace quenbar::keys
#pragma GCC visibility pop
