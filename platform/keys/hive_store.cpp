// Opening, attaching and locking the hive databases, and mapping SQLite results to Win32 values.
#include "platform/keys/hive_store.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/base/state_root.h"

namespace quenbar::keys::detail {
namespace fs = std::filesystem;

namespace {

// One value serves two purposes: it is the SQLite busy timeout set on each connection, and it is
// the deadline for the retry loop below that switches a file to WAL.
constexpr int kBusyTimeoutMs = 15000;

// Per-hive state shared by every session of that hive in this process. The connection, the
// volatile file's path and identity, and the durable flag are only touched under `mutex`. The two
// report flags are atomic so that a message prints at most once even when reported from several
// places.
struct HiveFiles {
  HiveFiles(const char* l, const char* lasting, const char* vol) : label(l), lastingName(lasting), volatileName(vol) {}
  const char* label;
  const char* lastingName;
  const char* volatileName;
  std::mutex mutex;
  sqlite3* db = nullptr;
  fs::path volatilePath; // empty when volatile keys live in memory only
  // The device and inode of the volatile file at attach time. refreshVolatile compares them with a
  // fresh stat to detect a deleted or replaced file.
  dev_t volatileDev = 0;
  ino_t volatileIno = 0;
  std::atomic<bool> reported{false};
  std::atomic<bool> reportedNoRuntime{false};
  bool durable = false; // the synchronous level the connection's lasting file has now
};

// Read by each HiveSession constructor, so a change made through setDurableCommits reaches an open
// connection only at its next session.
std::atomic<bool> gDurableCommits{false};

// A function-local static, built once on first use. Index 0 is the machine hive and index 1 the
// user hive; syncAll and closeAll walk both by index.
HiveFiles* hives() {
  static HiveFiles all[2] = {
      {"HKEY_LOCAL_MACHINE", "machine.hive", "machine-volatile.hive"},
      {"HKEY_CURRENT_USER", "user.hive", "user-volatile.hive"},
  };
  return all;
}

HiveFiles& filesOf(Hive hive) {
  // Every value other than LocalMachine selects the user entry.
  return hives()[hive == Hive::LocalMachine ? 0 : 1];
}

void reportOnce(HiveFiles& f, const std::string& what) {
  // exchange returns the previous value, so only the first caller since the last closeAll prints.
  if (!f.reported.exchange(true)) {
    std::fprintf(stderr, "quenbar keys: the %s hive is not usable: %s\n", f.label, what.c_str());
  }
}

int exec(sqlite3* db, const char* sql) {
  // Errors come back only as the result code. The message must then be read with sqlite3_errmsg
  // before another statement replaces it.
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

std::string schema(const char* db) {
  // Every table and index name is prefixed with the schema name, e.g. "vol.keys". The unqualified
  // table in "ON keys(...)" is resolved by SQLite in that same schema, so one text serves both
  // main and vol.
  std::string s = "CREATE TABLE IF NOT EXISTS ";
  s += db;
  // keys: `path` is the folded full path and unique, `parent` is the parent's folded path, and
  // `name` is the component as given. For example, path "a\b" has parent "a".
  s += ".keys(id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL UNIQUE, parent TEXT NOT NULL,"
       " name TEXT NOT NULL);"
       "CREATE INDEX IF NOT EXISTS ";
  s += db;
  s += ".keys_parent ON keys(parent, path);"
       "CREATE TABLE IF NOT EXISTS ";
  s += db;
  // vals: `key_id` is a keys.id in the same database. The unique index on (key_id, fold) allows
  // one value per folded name per key, while `name` keeps the spelling given.
  s += ".vals(id INTEGER PRIMARY KEY AUTOINCREMENT, key_id INTEGER NOT NULL, fold TEXT NOT NULL,"
       " name TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL);"
       "CREATE UNIQUE INDEX IF NOT EXISTS ";
  s += db;
  s += ".vals_name ON vals(key_id, fold);";
  return s;
}

// Sets up one attached database (main or vol): WAL, then its tables in one write transaction.
// Switching a new file to WAL takes an exclusive lock and does not wait in the busy handler, so
// when several processes open a new hive at once the losers are told "busy" at once: retry.
int execRetryingBusy(sqlite3* db, const char* sql) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    int rc = exec(db, sql);
    // Masking with 0xFF reduces extended codes such as SQLITE_BUSY_SNAPSHOT to their primary code.
    if ((rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED) return rc;
    // Past the deadline, the last busy or locked code is returned to the caller unchanged.
    if (std::chrono::steady_clock::now() >= deadline) return rc;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Keeps the message of a failure in why. It must be read at once: the clean-up statements that
// follow (a rollback, a detach) replace it, with "not an error" when they succeed.
int keepMessage(sqlite3* db, int rc, std::string& why) {
  // A null db means there is no connection to ask, so the static text for the code is used
  // instead.
  why = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return rc;
}

int prepareSchema(sqlite3* db, const char* name, bool withRoot, std::string& why) {
  std::string wal = std::string("PRAGMA ") + name + ".journal_mode=WAL;";
  // Only this step is retried. Setting `synchronous` is per connection and needs no file lock.
  int rc = execRetryingBusy(db, wal.c_str());
  if (rc != SQLITE_OK) return keepMessage(db, rc, why);
  std::string sync = std::string("PRAGMA ") + name + ".synchronous=NORMAL;";
  if ((rc = exec(db, sync.c_str())) != SQLITE_OK) return keepMessage(db, rc, why);
  // IMMEDIATE takes the write lock before the CREATE statements run. Processes creating the tables
  // at once then queue in the busy timeout instead of failing mid-transaction.
  if ((rc = exec(db, "BEGIN IMMEDIATE")) != SQLITE_OK) return keepMessage(db, rc, why);
  std::string sql = schema(name);
  // Only the main database gets the root row (path ''). INSERT OR IGNORE against the unique path
  // makes this a no-op on later opens. In a new file the row gets id 1, which key.cpp's kRootId
  // relies on.
  if (withRoot) sql += "INSERT OR IGNORE INTO main.keys(path, parent, name) VALUES('', '', '');";
  rc = exec(db, sql.c_str());
  if (rc == SQLITE_OK) rc = exec(db, "COMMIT");
  // The message is kept before ROLLBACK runs, since ROLLBACK would overwrite it. If BEGIN
  // succeeded but a CREATE or COMMIT failed, the rollback releases the write lock.
  if (rc != SQLITE_OK) {
    keepMessage(db, rc, why);
    exec(db, "ROLLBACK");
  }
  return rc;
}

int attachVolatile(HiveFiles& f, std::string& why) {
  fs::path run = base::runtimeDir();
  // When the runtime folder is unknown, or its private "keys" folder comes back empty, the
  // volatile database is attached in memory.
  fs::path dir = run.empty() ? fs::path() : base::ensurePrivateDir(run / "keys");
  std::string target = ":memory:";
  // An empty path marks the in-memory case, which refreshVolatile then skips.
  f.volatilePath.clear();
  if (!dir.empty()) {
    f.volatilePath = dir / f.volatileName;
    target = f.volatilePath.string();
  } else if (!f.reportedNoRuntime.exchange(true)) {
    std::fprintf(stderr, "quenbar keys: no private runtime folder; volatile keys of %s are kept in memory\n", f.label);
  }
  sqlite3_stmt* st = nullptr;
  // The file name is bound as a parameter, so quotes in the path need no escaping.
  int rc = sqlite3_prepare_v2(f.db, "ATTACH DATABASE ? AS vol", -1, &st, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(st, 1, target.c_str(), -1, SQLITE_TRANSIENT);
    rc = sqlite3_step(st);
    // A successful ATTACH steps to SQLITE_DONE, which is folded into SQLITE_OK for the callers.
    rc = (rc == SQLITE_DONE) ? SQLITE_OK : rc;
  }
  // The message is read before finalize runs.
  if (rc != SQLITE_OK) keepMessage(f.db, rc, why);
  sqlite3_finalize(st);
  if (rc != SQLITE_OK) return rc;
  rc = prepareSchema(f.db, "vol", false, why);
  if (rc != SQLITE_OK) {
    // Detaching frees the name "vol" for the next attempt, which the next session makes through
    // refreshVolatile or openHive.
    exec(f.db, "DETACH DATABASE vol");
    return rc;
  }
  struct stat sb {};
  // The identity is taken after the tables exist, because by then the file has surely been
  // created.
  if (!f.volatilePath.empty() && ::stat(f.volatilePath.c_str(), &sb) == 0) {
    f.volatileDev = sb.st_dev;
    f.volatileIno = sb.st_ino;
  }
  return SQLITE_OK;
}

// The volatile file vanishes with the runtime folder; a fresh one is attached when it did.
int refreshVolatile(HiveFiles& f, std::string& why) {
  if (f.volatilePath.empty()) return SQLITE_OK;
  struct stat sb {};
  // The same device and inode mean the same file is still in place. A failed stat, or a new inode
  // after the folder was recreated, falls through to a fresh attach.
  if (::stat(f.volatilePath.c_str(), &sb) == 0 && sb.st_dev == f.volatileDev && sb.st_ino == f.volatileIno) {
    return SQLITE_OK;
  }
  // The detach result is ignored. attachVolatile then creates the file anew and sets up its
  // tables.
  exec(f.db, "DETACH DATABASE vol");
  return attachVolatile(f, why);
}

int openHive(HiveFiles& f, std::string& why) {
  fs::path dir = base::lastingDir();
  // No lasting folder means the hive cannot be opened. db stays null, so every later session tries
  // again.
  if (dir.empty()) {
    why = "no private state folder";
    return SQLITE_CANTOPEN;
  }
  fs::path file = dir / f.lastingName;
  int rc =
      sqlite3_open_v2(file.c_str(), &f.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  std::string message;
  if (rc != SQLITE_OK) {
    // The handle may be set even when opening fails, so keepMessage can read its message; it is
    // closed below.
    keepMessage(f.db, rc, message);
  } else {
    // From here on, statements wait up to the timeout for another process's lock instead of
    // failing at once with busy.
    sqlite3_busy_timeout(f.db, kBusyTimeoutMs);
    // Extended codes are turned off. mapResult and the busy checks mask to the primary code in any
    // case.
    sqlite3_extended_result_codes(f.db, 0);
    rc = prepareSchema(f.db, "main", true, message);
  }
  if (rc == SQLITE_OK) rc = attachVolatile(f, message);
  // prepareSchema left main at NORMAL, so false records that state. A session that wants FULL then
  // applies it.
  f.durable = false;
  if (rc != SQLITE_OK) {
    why = file.string() + ": " + message;
    // Closing also drops the attached vol database. The null db makes the next session call
    // openHive again.
    sqlite3_close(f.db);
    f.db = nullptr;
  }
  return rc;
}

Status mapResult(int rc) {
  // Step results pass through here too, so ROW and DONE count as success. Busy and locked become
  // kErrorBusy.
  switch (rc & 0xFF) {
  case SQLITE_OK:
  case SQLITE_DONE:
  case SQLITE_ROW: return kErrorSuccess;
  case SQLITE_BUSY:
  case SQLITE_LOCKED: return kErrorBusy;
  case SQLITE_NOMEM: return kErrorOutOfMemory;
  case SQLITE_CORRUPT:
  case SQLITE_NOTADB:
  case SQLITE_FORMAT:
  case SQLITE_SCHEMA: return kErrorRegistryCorrupt;
  default: return kErrorRegistryIoFailed;
  }
}

bool isHiveFault(Status s) {
  // Only a damaged or failing hive is reported on stderr; busy and out-of-memory results are not.
  return s == kErrorRegistryCorrupt || s == kErrorRegistryIoFailed;
}

} // namespace

// lock_ is initialised before the body runs. The hive's mutex is therefore held while the
// connection is opened or refreshed, and for the session's whole life.
HiveSession::HiveSession(Hive hive) : hive_(hive), lock_(filesOf(hive).mutex) {
  HiveFiles& f = filesOf(hive);
  std::string why;
  // The first session opens the hive. Later ones only check that the volatile file is still the
  // one attached.
  int rc = f.db ? refreshVolatile(f, why) : openHive(f, why);
  // Only the lasting file: volatile keys vanish with the session anyway.
  if (const bool durable = gDurableCommits; rc == SQLITE_OK && f.durable != durable) {
    rc = exec(f.db, durable ? "PRAGMA main.synchronous=FULL" : "PRAGMA main.synchronous=NORMAL");
    if (rc == SQLITE_OK)
      f.durable = durable;
    else
      keepMessage(f.db, rc, why);
  }
  // On failure status_ says why, and db() may be null. Callers test status() before using the
  // connection.
  if (rc != SQLITE_OK) {
    status_ = mapResult(rc);
    if (isHiveFault(status_)) reportOnce(f, why);
  }
}

HiveSession::~HiveSession() {
  // The destructor body runs before the lock_ member is destroyed, so this rollback still holds
  // the hive's mutex.
  if (inTransaction_) rollback();
}

sqlite3* HiveSession::db() const {
  return filesOf(hive_).db;
}

Status HiveSession::begin(bool write) {
  // A plain BEGIN takes no lock until the first read. BEGIN IMMEDIATE takes the write lock at
  // once, waiting within the busy timeout, so a write transaction cannot fail later for want of
  // it.
  int rc = exec(db(), write ? "BEGIN IMMEDIATE" : "BEGIN");
  if (rc != SQLITE_OK) return fail(rc);
  inTransaction_ = true;
  return kErrorSuccess;
}

Status HiveSession::commit() {
  int rc = exec(db(), "COMMIT");
  if (rc != SQLITE_OK) {
    // On a failed commit, rollback() also clears inTransaction_.
    const Status s = fail(rc); // before the rollback replaces the message
    rollback();
    return s;
  }
  inTransaction_ = false;
  return kErrorSuccess;
}

void HiveSession::rollback() {
  // db() is null when the session never opened the hive.
  if (db()) exec(db(), "ROLLBACK");
  inTransaction_ = false;
}

Status HiveSession::fail(int rc) {
  Status s = mapResult(rc);
  if (isHiveFault(s)) {
    HiveFiles& f = filesOf(hive_);
    // The message is taken from the connection's latest error, so fail must be called right after
    // the failing statement.
    reportOnce(f, f.db ? sqlite3_errmsg(f.db) : sqlite3_errstr(rc));
  }
  return s;
}

Statement::Statement(sqlite3* db, std::string_view sql) {
  // On a failed prepare, stmt_ stays null and step() returns this code. Errors therefore surface
  // where the caller checks step.
  prepareRc_ = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
}

Statement::~Statement() {
  // Finalising a null statement is a no-op, so a failed prepare needs no check here.
  sqlite3_finalize(stmt_);
}

void Statement::bind(int index, std::string_view text) {
  // An empty string_view may have a null data pointer, which SQLite would bind as SQL NULL and the
  // NOT NULL columns would reject. kEmpty makes it an empty text instead.
  static const char kEmpty[1] = {0};
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view may end before step().
  sqlite3_bind_text(stmt_, index, text.empty() ? kEmpty : text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void Statement::bind(int index, std::int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
}

void Statement::bindBlob(int index, const void* data, std::size_t size) {
  static const char kEmpty[1] = {0};
  // For the same reason, a zero-length blob is bound from kEmpty so it is stored as an empty blob
  // and not NULL.
  sqlite3_bind_blob(stmt_, index, size ? data : kEmpty, static_cast<int>(size), SQLITE_TRANSIENT);
}

int Statement::step() {
  return stmt_ ? sqlite3_step(stmt_) : prepareRc_;
}

std::int64_t Statement::columnInt(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

std::string Statement::columnText(int column) const {
  const unsigned char* t = sqlite3_column_text(stmt_, column);
  // A NULL column yields an empty string. The length comes from column_bytes, read after
  // column_text, so embedded NUL bytes are kept.
  return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(stmt_, column)) : std::string();
}

const void* Statement::columnBlob(int column) const {
  // The pointer is valid only until the next step or finalize. It is null for a zero-length blob.
  return sqlite3_column_blob(stmt_, column);
}

std::size_t Statement::columnBytes(int column) const {
  return static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
}

void setDurableCommits(bool durable) {
  gDurableCommits = durable;
}

bool durableCommits() {
  return gDurableCommits;
}

void syncAll() {
  // 2 is the number of entries in hives().
  for (int i = 0; i < 2; ++i) {
    HiveFiles& f = hives()[i];
    std::lock_guard<std::mutex> lock(f.mutex);
    if (!f.db) continue;
    // In WAL mode the journal is the log, which holds every commit not yet in the hive file.
    sqlite3_file* log = nullptr;
    // In WAL mode the journal pointer is the WAL file. The hive is skipped when the file is not
    // open yet (pMethods is null).
    if (sqlite3_file_control(f.db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK || !log || !log->pMethods)
      continue;
    // Syncing the log makes every commit so far durable, even under synchronous=NORMAL, without
    // running a checkpoint.
    if (const int rc = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL); rc != SQLITE_OK)
      std::fprintf(stderr, "quenbar keys: the %s hive's log could not be synced: %s\n", f.label, sqlite3_errstr(rc));
  }
}

void closeAll() {
  for (int i = 0; i < 2; ++i) {
    HiveFiles& f = hives()[i];
    // Holding the mutex means no session of this process uses the hive while it closes. A later
    // session reopens it.
    std::lock_guard<std::mutex> lock(f.mutex);
    sqlite3_close(f.db);
    f.db = nullptr;
    f.volatilePath.clear();
    // Clearing `reported` lets a failure after reopening be reported again.
    f.reported = false;
  }
}

} // namespace quenbar::keys::detail
