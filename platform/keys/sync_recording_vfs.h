// For tests: an SQLite file layer over the default one that records every sync of a file, so a test
// can tell whether a write reached the disk before a call returned. Header-only.
#pragma once

#include <sqlite3.h>

#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quenbar::keys {

// While it lives, the default file layer of the process (register it before the hives open, close
// them before it goes).
class SyncRecordingVfs {
public:
  // Copies the process's default file layer, renames the copy and swaps in open below, then
  // registers the copy as the new default, so every database opened afterward passes through this
  // object.
  SyncRecordingVfs() {
    real_ = sqlite3_vfs_find(nullptr);
    vfs_ = *real_;
    vfs_.zName = "quenbar-sync-recording";
    // Each file handle SQLite allocates must hold the File header and, right behind it, the real
    // layer's own file, which open places at shim + 1.
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.pAppData = this;
    vfs_.xOpen = &open;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~SyncRecordingVfs() {
    // Putting the saved layer back as default undoes the constructor; files still open through
    // this layer use methods_ in this object, so they must be closed before it goes.
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, 1);
  }
  SyncRecordingVfs(const SyncRecordingVfs&) = delete;
  SyncRecordingVfs& operator=(const SyncRecordingVfs&) = delete;

  // Syncs of files whose name ends in `suffix` since the last clear().
  int syncsOf(std::string_view suffix) const {
    // A name counts when it ends in suffix: with "a.db-wal" and "a.db" recorded, "-wal" gives 1
    // and an empty suffix counts both.
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const std::string& name : synced_)
      if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) ++n;
    return n;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    synced_.clear();
  }

private:
  // base comes first, so the sqlite3_file* SQLite passes in can be cast to File*; name keeps
  // SQLite's pointer, not a copy.
  struct File {
    sqlite3_file base;
    sqlite3_file* real;
    SyncRecordingVfs* owner;
    const char* name;
  };

  static sqlite3_file* realOf(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

  static int open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto* self = static_cast<SyncRecordingVfs*>(vfs->pAppData);
    File* shim = reinterpret_cast<File*>(file);
    // Zeroing leaves base.pMethods null, so if the real open sets no methods, SQLite sees none on
    // the shim either and makes no calls through it.
    std::memset(shim, 0, sizeof(File));
    shim->real = reinterpret_cast<sqlite3_file*>(shim + 1);
    shim->owner = self;
    shim->name = name;
    const int rc = self->real_->xOpen(self->real_, name, shim->real, flags, outFlags);
    if (shim->real->pMethods) {
      // One table serves every file opened through this layer; it is rewritten on each open from
      // the real file's table, then its close and sync are replaced.
      self->methods_ = *shim->real->pMethods;
      self->methods_.xClose = &close;
      self->methods_.xSync = &sync;
      // The rest forward to the real file's own methods.
      self->methods_.xRead = [](sqlite3_file* f, void* p, int n, sqlite3_int64 o) {
        return realOf(f)->pMethods->xRead(realOf(f), p, n, o);
      };
      self->methods_.xWrite = [](sqlite3_file* f, const void* p, int n, sqlite3_int64 o) {
        return realOf(f)->pMethods->xWrite(realOf(f), p, n, o);
      };
      self->methods_.xTruncate = [](sqlite3_file* f, sqlite3_int64 n) {
        return realOf(f)->pMethods->xTruncate(realOf(f), n);
      };
      self->methods_.xFileSize = [](sqlite3_file* f, sqlite3_int64* n) {
        return realOf(f)->pMethods->xFileSize(realOf(f), n);
      };
      self->methods_.xLock = [](sqlite3_file* f, int l) { return realOf(f)->pMethods->xLock(realOf(f), l); };
      self->methods_.xUnlock = [](sqlite3_file* f, int l) { return realOf(f)->pMethods->xUnlock(realOf(f), l); };
      self->methods_.xCheckReservedLock = [](sqlite3_file* f, int* r) {
        return realOf(f)->pMethods->xCheckReservedLock(realOf(f), r);
      };
      self->methods_.xFileControl = [](sqlite3_file* f, int op, void* a) {
        return realOf(f)->pMethods->xFileControl(realOf(f), op, a);
      };
      self->methods_.xSectorSize = [](sqlite3_file* f) { return realOf(f)->pMethods->xSectorSize(realOf(f)); };
      self->methods_.xDeviceCharacteristics = [](sqlite3_file* f) {
        return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f));
      };
      // Shared-memory members belong to tables of version 2 and up, fetch to version 3; the copied
      // iVersion tells SQLite which members it may call.
      if (self->methods_.iVersion >= 2) {
        self->methods_.xShmMap = [](sqlite3_file* f, int i, int sz, int ext, void volatile** p) {
          return realOf(f)->pMethods->xShmMap(realOf(f), i, sz, ext, p);
        };
        self->methods_.xShmLock = [](sqlite3_file* f, int o, int n, int fl) {
          return realOf(f)->pMethods->xShmLock(realOf(f), o, n, fl);
        };
        self->methods_.xShmBarrier = [](sqlite3_file* f) { realOf(f)->pMethods->xShmBarrier(realOf(f)); };
        self->methods_.xShmUnmap = [](sqlite3_file* f, int d) { return realOf(f)->pMethods->xShmUnmap(realOf(f), d); };
      }
      if (self->methods_.iVersion >= 3) {
        self->methods_.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
          return realOf(f)->pMethods->xFetch(realOf(f), o, n, p);
        };
        self->methods_.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) {
          return realOf(f)->pMethods->xUnfetch(realOf(f), o, p);
        };
      }
      shim->base.pMethods = &self->methods_;
    }
    return rc;
  }

  static int close(sqlite3_file* f) {
    const int rc = realOf(f)->pMethods->xClose(realOf(f));
    // The real close has run, so the shim drops its methods and is marked closed.
    f->pMethods = nullptr;
    return rc;
  }

  static int sync(sqlite3_file* f, int flags) {
    File* shim = reinterpret_cast<File*>(f);
    {
      std::lock_guard<std::mutex> lock(shim->owner->mutex_);
      // The sync is recorded before it is forwarded, so it counts even when the real sync fails; a
      // file opened without a name is recorded as "", which only an empty suffix matches.
      shim->owner->synced_.emplace_back(shim->name ? shim->name : "");
    }
    return realOf(f)->pMethods->xSync(realOf(f), flags);
  }

  sqlite3_vfs* real_ = nullptr;
  sqlite3_vfs vfs_{};
  sqlite3_io_methods methods_{};
  // mutex_ guards synced_, since sync runs on whatever thread writes a database while a test calls
  // syncsOf or clear.
  mutable std::mutex mutex_;
  std::vector<std::string> synced_;
};

} // namespace quenbar::keys
