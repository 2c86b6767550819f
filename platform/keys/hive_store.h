// The database behind one hive: the lasting keys in an SQLite file under the state root, the
// volatile keys in a second file under the runtime folder, attached as "vol". Internal to the key
// store.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/keys/key.h"
#include "platform/keys/status.h"

#pragma GCC visibility push(default)
namespace quenbar::keys::detail {

// Holds the hive's in-process lock and an open connection for the length of one call.
class HiveSession {
public:
  explicit HiveSession(Hive hive);
  ~HiveSession();
  HiveSession(const HiveSession&) = delete;
  HiveSession& operator=(const HiveSession&) = delete;

  // kErrorSuccess when the connection is usable, else why not.
  Status status() const { return status_; }
  sqlite3* db() const;

  // One transaction; a write takes the hive's write lock at once. Rolled back unless committed.
  Status begin(bool write);
  Status commit();
  void rollback();

  // Maps an SQLite result to a status, reporting a damaged or unreadable hive once on stderr.
  Status fail(int rc);

private:
  Hive hive_;
  std::unique_lock<std::mutex> lock_;
  Status status_ = kErrorSuccess;
  bool inTransaction_ = false;
};

// A prepared statement that finalises itself.
class Statement {
public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  int prepareResult() const { return prepareRc_; }
  void bind(int index, std::string_view text);
  void bind(int index, std::int64_t value);
  void bindBlob(int index, const void* data, std::size_t size);
  // SQLITE_ROW, SQLITE_DONE or an error.
  int step();
  std::int64_t columnInt(int column) const;
  std::string columnText(int column) const;
  const void* columnBlob(int column) const;
  std::size_t columnBytes(int column) const;

private:
  sqlite3_stmt* stmt_ = nullptr;
  int prepareRc_;
};

void closeAll();
// Syncs the log of each open lasting hive.
void syncAll();

// Whether a commit of the lasting hives waits for its log to reach the disk (synchronous=FULL)
// or not (NORMAL, synced only at checkpoints). Applied to open connections at their next session.
void setDurableCommits(bool durable);
bool durableCommits();

} // namespace quenbar::keys::detail
#pragma GCC visibility pop
