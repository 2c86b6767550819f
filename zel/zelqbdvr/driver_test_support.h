// Test support for the driver's dispatch and handlers: a storage library standing for a set of
// generic recorders, every entry scriptable and counted.
#pragma once

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "zel/zelqbdvr/storage_binding.h"

namespace quenbar::zel::testing {

inline DeviceHandle genericHandle(unsigned drive) {
  return drive;
}

// Recorders on the given drives answer like generic recorders; `script` replaces one entry's
// answer (by its export name) and `missing` makes an entry throw as an absent one does.
class ScriptedStorage final : public StorageLibrary {
public:
  std::vector<unsigned> drives;
  // Copied by getRio into identity byte 29.
  std::uint8_t supportClass = 0x0E;
  std::uint8_t rioButtonByte = 1; // identity byte 53: 0 when a BUTN object in `co` tells of polled buttons
  std::vector<std::uint8_t> zel;  // the configuration block getZel answers (host order)
  std::vector<std::uint8_t> co;
  // A scripted function returning a negative value falls through to the default work instead of
  // being returned.
  std::map<std::string, std::function<int()>> script; // answered before the default work
  std::vector<std::string> missing;
  std::string lastText;
  int lastLength = 0;
  std::vector<std::uint8_t> written; // the block of the last setZel/setCo

  // Counts are kept by enter under the same mutex, so this reads a consistent value. An entry
  // never entered gives 0.
  int count(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(name);
    return it == calls_.end() ? 0 : it->second;
  }

  int checkDrive(DriveHandleTable* table) override {
    if (auto r = enter("SPTICheckDrive")) return *r;
    // A drive listed twice just rewrites the same slot. The result is 1 when any drive is listed
    // and 0 otherwise.
    for (unsigned d : drives) table->entries[d] = genericHandle(d);
    return drives.empty() ? 0 : 1;
  }
  int getRio(DeviceHandle, int* kind, uint32_t* size, uint8_t* buffer) override {
    if (auto r = enter("SPTIGetRIO")) return *r;
    *kind = 0;
    // A buffer under 376 bytes gets the needed size back with the insufficient-buffer result, so
    // the caller can retry with a larger one.
    if (*size < 376) {
      *size = 376;
      return SPTIERR_INSUFFICIENT_BUFFER;
    }
    std::memset(buffer, 0, 376);
    std::memcpy(buffer + 12, "MODEL-01", 8);
    buffer[29] = supportClass;
    buffer[53] = rioButtonByte;
    *size = 376;
    return 0;
  }
  int getZel(DeviceHandle, uint32_t* size, uint8_t* buffer) override {
    if (auto r = enter("SPTIGetZEL")) return *r;
    return give(zel, size, buffer);
  }
  int setZel(DeviceHandle, uint32_t size, const uint8_t* block) override {
    if (auto r = enter("SPTISetZEL")) return *r;
    written.assign(block, block + size);
    return 0;
  }
  int getCo(DeviceHandle, uint32_t* size, uint8_t* buffer) override {
    if (auto r = enter("SPTIGetCO")) return *r;
    return give(co, size, buffer);
  }
  int setCo(DeviceHandle, uint32_t size, const uint8_t* block) override {
    if (auto r = enter("SPTISetCO")) return *r;
    written.assign(block, block + size);
    return 0;
  }
  int objectGet(const uint8_t* block, uint32_t tag, uint8_t* object) override {
    if (auto r = enter("ZelObjectGet")) return *r;
    std::uint16_t total, count;
    // The header's total length sits at offset 6 and its record count at offset 8, matching
    // makeBlock. The walk starts at offset 0, so the header counts as record 0, hence `i <=
    // count`. Example: one record with a 4-byte payload gives total 22 and count 1. i=0 reads the
    // 12-byte header, and i=1 reads the record at offset 12 with length 10.
    std::memcpy(&total, block + 6, 2);
    std::memcpy(&count, block + 8, 2);
    std::size_t at = 0;
    for (int i = 0; i <= count && at + 6 <= total; ++i) {
      std::uint32_t t;
      std::uint16_t length;
      std::memcpy(&t, block + at, 4);
      std::memcpy(&length, block + at + 4, 2);
      // A length under 6 would stop `at` from advancing, so the walk ends there.
      if (length < 6) break;
      if (t == tag) {
        std::memcpy(object, block + at, length);
        return 0;
      }
      at += length;
    }
    return SPTIERR_ZEL_NO_OBJECT;
  }
  int restoreDefault(DeviceHandle, uint32_t) override { return enter("SPTIRestoreDefault").value_or(0); }
  int setAuthorId(DeviceHandle, const char* text) override {
    // The text is kept before enter runs, so it is recorded even when the entry throws or is
    // scripted.
    lastText = text;
    return enter("SPTISetAuthorID").value_or(0);
  }
  int getAuthorId(DeviceHandle, char* buffer) override {
    if (auto r = enter("SPTIGetAuthorID")) return *r;
    std::strcpy(buffer, "AUTHOR0000000001");
    return 0;
  }
  int setSerialId(DeviceHandle, const char* text, int length) override {
    lastText = text;
    lastLength = length;
    return enter("SPTISetSerialID").value_or(0);
  }
  int setAdminSerialId(DeviceHandle, const char* text, int length) override {
    lastText = text;
    lastLength = length;
    return enter("SPTISetAdminSerialID").value_or(0);
  }
  int getSerialId(DeviceHandle handle, char* buffer, int* length) override {
    if (auto r = enter("SPTIGetSerialID")) return *r;
    // Example: handle 3 gives "SER3". With *length 2 this copies "SE", writes the terminator at
    // buffer[2] and sets *length to 2, so the buffer needs *length+1 bytes.
    std::string serial = "SER" + std::to_string(handle);
    int n = std::min<int>(*length, static_cast<int>(serial.size()));
    std::memcpy(buffer, serial.data(), static_cast<std::size_t>(n));
    buffer[n] = '\0';
    *length = n;
    return 0;
  }
  int getAdminSerialId(DeviceHandle handle, char* buffer, int* length) override {
    // Counted and scripted under "SPTIGetSerialID", not an admin name of its own.
    return getSerialId(handle, buffer, length);
  }
  int getFirmVersion(DeviceHandle, int* major, int* minor, uint16_t* reserved) override {
    if (auto r = enter("SPTIGetFirmVersion")) {
      // The library parses its zeroed text whatever the result, as a failed read leaves it.
      *major = *minor = 0;
      if (reserved) *reserved = 0;
      return *r;
    }
    *major = 2;
    *minor = 7;
    *reserved = 0;
    return 0;
  }
  int setDateAndTime(DeviceHandle) override { return enter("SPTISetDateAndTime").value_or(0); }
  int changeMode2(DeviceHandle, int) override { return enter("SPTIChangeMode2").value_or(0); }
  int getButtonInfo(DeviceHandle, ButtonInfo* info) override {
    if (auto r = enter("SPTIGetButtonInfo")) return *r;
    std::memset(info, 0, sizeof *info);
    return 0;
  }

private:
  // The call is counted before the missing check, so a throwing entry still shows up in count.
  std::optional<int> enter(const std::string& name) {
    std::function<int()> scripted;
    {
      std::lock_guard lock(mutex_);
      ++calls_[name];
      if (std::find(missing.begin(), missing.end(), name) != missing.end()) throw StorageEntryMissing{"scripted"};
      auto it = script.find(name);
      // The function is copied out so it runs after the lock is released. A script may therefore
      // call count without deadlocking on the mutex.
      if (it != script.end()) scripted = it->second;
    }
    if (scripted) {
      int r = scripted();
      if (r >= 0) return r;
    }
    return std::nullopt;
  }
  static int give(const std::vector<std::uint8_t>& block, uint32_t* size, uint8_t* buffer) {
    // Same retry contract as getRio: a short buffer receives only the required size.
    if (*size < block.size()) {
      *size = static_cast<uint32_t>(block.size());
      return SPTIERR_INSUFFICIENT_BUFFER;
    }
    std::memcpy(buffer, block.data(), block.size());
    *size = static_cast<uint32_t>(block.size());
    return 0;
  }

  mutable std::mutex mutex_;
  std::map<std::string, int> calls_;
};

// A configuration block: the header (QUEN) and the given records, each {tag, payload bytes}.
inline std::vector<std::uint8_t> makeBlock(std::uint32_t headerTag,
                                           const std::vector<std::pair<std::uint32_t, std::size_t>>& records) {
  // The 12-byte header holds the tag at 0, the header length 12 at 4, the total at 6 and the
  // record count at 8. Bytes 10–11 stay zero.
  std::vector<std::uint8_t> block(12);
  auto put16 = [](std::uint8_t* p, std::uint16_t v) { std::memcpy(p, &v, 2); };
  std::memcpy(block.data(), &headerTag, 4);
  put16(block.data() + 4, 12);
  for (auto [tag, payload] : records) {
    std::size_t at = block.size();
    // Payload bytes are filled with the tag's low byte, so tests can tell which record's bytes
    // were copied.
    block.resize(at + 6 + payload, static_cast<std::uint8_t>(tag & 0xFF));
    std::memcpy(block.data() + at, &tag, 4);
    put16(block.data() + at + 4, static_cast<std::uint16_t>(6 + payload));
  }
  put16(block.data() + 6, static_cast<std::uint16_t>(block.size()));
  put16(block.data() + 8, static_cast<std::uint16_t>(records.size()));
  return block;
}

} // namespace quenbar::zel::testing
