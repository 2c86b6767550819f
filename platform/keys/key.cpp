// Key handles and their operations over the hive databases.
#include "platform/keys/key.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/keys/hive_store.h"
#include "platform/keys/key_path.h"

namespace quenbar::keys {

using detail::HiveSession;
using detail::Statement;

// Identifies an open key by hive, database (isVolatile), row id and folded path. checkAlive needs
// both the id and the path to match, so a key deleted and created again with a new id counts as
// gone.
struct Key::Impl {
  Hive hive;
  Access access;
  bool isVolatile;
  std::int64_t id;
  std::string path; // folded, components joined by "\"; "" is the hive's root

  // Guards the enumeration caches, since the const Key methods may be called from several threads
  // on one handle.
  std::mutex enumMutex;
  bool haveSubkeys = false;
  std::vector<std::string> subkeys;
  bool haveValues = false;
  std::vector<std::pair<std::string, ValueType>> values;

  Impl(Hive h, Access a, bool v, std::int64_t i, std::string p)
      : hive(h), access(a), isVolatile(v), id(i), path(std::move(p)) {}
};

namespace {

// Gates write access to the LocalMachine hive in open and create; it starts false.
std::atomic<bool> gMachineWritable{false};

constexpr std::int64_t kRootId = 1; // the root row is the first a hive file ever gets

const char* dbOf(bool isVolatile) {
  return isVolatile ? "vol" : "main";
}

// For example, sql("SELECT 1 FROM ", true, ".keys") gives "SELECT 1 FROM vol.keys".
std::string sql(const char* before, bool isVolatile, const char* after) {
  return std::string(before) + dbOf(isVolatile) + after;
}

std::string childPath(const std::string& base, const std::vector<std::string_view>& parts) {
  // Each part is folded and joined with "\". An empty base (the root) gets no leading separator,
  // and no parts returns the base itself.
  std::string path = base;
  for (std::string_view p : parts) {
    if (!path.empty()) path += '\\';
    path += foldName(p);
  }
  return path;
}

bool isValueType(ValueType t) {
  // Only these three types can be written; setValue refuses the rest.
  return t == ValueType::Sz || t == ValueType::Binary || t == ValueType::Dword;
}

// kErrorSuccess while the key behind `k` still exists (the same key, not one made again since).
Status checkAlive(HiveSession& s, const Key::Impl& k) {
  // This check runs against the key's own database only.
  Statement st(s.db(), sql("SELECT 1 FROM ", k.isVolatile, ".keys WHERE id=?1 AND path=?2"));
  st.bind(1, k.id);
  st.bind(2, k.path);
  int rc = st.step();
  if (rc == SQLITE_ROW) return kErrorSuccess;
  if (rc == SQLITE_DONE) return kErrorKeyDeleted;
  // Any other result is an SQLite error, mapped and reported by fail.
  return s.fail(rc);
}

// A transaction on the key's hive, once the key is known to be still there.
Status beginOnLiveKey(HiveSession& s, const Key::Impl& k, bool write) {
  // A non-success Status tests true, which these early returns rely on.
  if (s.status()) return s.status();
  if (Status b = s.begin(write)) return b;
  // The check runs inside the transaction so that its result holds for the work that follows in
  // it.
  return checkAlive(s, k);
}

struct Found {
  bool isVolatile = false;
  std::int64_t id = 0;
};

// SQLITE_ROW when `path` exists (filling `found`), SQLITE_DONE when not, else the error.
int findKey(HiveSession& s, const std::string& path, Found& found) {
  // main is searched before vol, so if a path were in both, the lasting key would win.
  for (bool vol : {false, true}) {
    Statement st(s.db(), sql("SELECT id FROM ", vol, ".keys WHERE path=?1"));
    st.bind(1, path);
    int rc = st.step();
    if (rc == SQLITE_ROW) {
      found = {vol, st.columnInt(0)};
      return rc;
    }
    if (rc != SQLITE_DONE) return rc;
  }
  return SQLITE_DONE;
}

// kErrorSuccess when `path` exists (filling `found`), kErrorFileNotFound when not, else the error.
Status findExisting(HiveSession& s, const std::string& path, Found& found) {
  int rc = findKey(s, path, found);
  if (rc == SQLITE_DONE) return kErrorFileNotFound;
  if (rc != SQLITE_ROW) return s.fail(rc);
  return kErrorSuccess;
}

// Reads one value's type and bytes.
Status readRaw(const Key::Impl& k, std::string_view name, ValueType& type, std::vector<std::uint8_t>& bytes) {
  // The key's existence is checked only when no value is found. This tells a deleted key
  // (kErrorKeyDeleted) from a missing value (kErrorFileNotFound) without an extra query on hits.
  if (Status v = checkValueName(name)) return v;
  HiveSession s(k.hive);
  if (s.status()) return s.status();
  if (Status b = s.begin(false)) return b;
  Statement st(s.db(), sql("SELECT type, data FROM ", k.isVolatile, ".vals WHERE key_id=?1 AND fold=?2"));
  st.bind(1, k.id);
  st.bind(2, foldName(name));
  int rc = st.step();
  if (rc == SQLITE_DONE) {
    Status alive = checkAlive(s, k);
    return alive ? alive : kErrorFileNotFound;
  }
  if (rc != SQLITE_ROW) return s.fail(rc);
  type = static_cast<ValueType>(st.columnInt(0));
  const auto* p = static_cast<const std::uint8_t*>(st.columnBlob(1));
  // A zero-length blob gives a null pointer, which yields empty bytes.
  bytes.assign(p, p + (p ? st.columnBytes(1) : 0));
  return kErrorSuccess;
}

// A delete below a key opened for writing: finds the subkey in a write transaction, runs `remove`
// on it (its full path and where it is), and commits when that succeeded.
template <typename Remove> Status deleteBelow(const Key::Impl& k, std::string_view subkey, Remove remove) {
  std::vector<std::string_view> parts;
  if (Status v = splitKeyPath(subkey, parts)) return v;
  // An empty subkey would name the key itself, which cannot be deleted this way.
  if (parts.empty()) return kErrorInvalidParameter;
  if (k.access != Access::Write) return kErrorAccessDenied;
  std::string target = childPath(k.path, parts);
  HiveSession s(k.hive);
  // On every early return below, the session's destructor rolls the write transaction back.
  if (Status b = beginOnLiveKey(s, k, true)) return b;
  Found f;
  if (Status found = findExisting(s, target, f)) return found;
  if (Status r = remove(s, target, f)) return r;
  return s.commit();
}

} // namespace

Key::Key() = default;
Key::~Key() = default;
Key::Key(Key&&) noexcept = default;
Key& Key::operator=(Key&&) noexcept = default;
Key::Key(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

bool Key::valid() const {
  return impl_ != nullptr;
}
void Key::close() {
  impl_.reset();
}

Status Key::open(std::string_view subkey, Access access, Key& out) const {
  if (!impl_) return kErrorInvalidHandle;
  std::vector<std::string_view> parts;
  // An empty subkey gives the key's own path, so the same key is opened again with the new access.
  if (Status v = splitKeyPath(subkey, parts)) return v;
  // Only machine-hive writes are gated; user-hive keys open for writing whatever this key's own
  // access is.
  if (impl_->hive == Hive::LocalMachine && access == Access::Write && !machineWritable()) return kErrorAccessDenied;
  std::string target = childPath(impl_->path, parts);
  HiveSession s(impl_->hive);
  if (Status b = beginOnLiveKey(s, *impl_, false)) return b;
  Found f;
  if (Status found = findExisting(s, target, f)) return found;
  // The new handle gets its own Impl, so its enumeration caches start empty.
  out = Key(std::make_unique<Impl>(impl_->hive, access, f.isVolatile, f.id, std::move(target)));
  return kErrorSuccess;
}

Status Key::create(std::string_view subkey, Access access, Key& out, Disposition* disposition,
                   Persistence persistence) const {
  if (!impl_) return kErrorInvalidHandle;
  std::vector<std::string_view> parts;
  if (Status v = splitKeyPath(subkey, parts)) return v;
  // Creating needs a parent opened for writing. The access of the returned key is independent of
  // it.
  if (impl_->access != Access::Write) return kErrorAccessDenied;
  if (impl_->hive == Hive::LocalMachine && !machineWritable()) return kErrorAccessDenied;
  HiveSession s(impl_->hive);
  if (Status b = beginOnLiveKey(s, *impl_, true)) return b;

  Found cur{impl_->isVolatile, impl_->id};
  std::string path = impl_->path;
  bool created = false;
  // The path is walked one component at a time. Existing keys are reused and each missing one is
  // inserted under the one before, in either database.
  for (std::string_view part : parts) {
    std::string parent = path;
    if (!path.empty()) path += '\\';
    path += foldName(part);
    Found f;
    int rc = findKey(s, path, f);
    if (rc == SQLITE_ROW) {
      cur = f;
      // created reflects only the last component. For "a\b" with "a" existing and "b" new, the
      // result is CreatedNew; if both exist, OpenedExisting.
      created = false;
      continue;
    }
    if (rc != SQLITE_DONE) return s.fail(rc);
    bool vol = persistence == Persistence::Volatile;
    // A lasting key may not sit under a volatile one, while a volatile one may sit under a lasting
    // one. Existing components keep whichever database they are in.
    if (!vol && cur.isVolatile) return kErrorChildMustBeVolatile;
    Statement ins(s.db(), sql("INSERT INTO ", vol, ".keys(path, parent, name) VALUES(?1, ?2, ?3)"));
    ins.bind(1, path);
    ins.bind(2, parent);
    // name keeps the spelling given, while path and parent hold folded text.
    ins.bind(3, part);
    if ((rc = ins.step()) != SQLITE_DONE) return s.fail(rc);
    // The new row's id comes from this connection's last insert, which is safe because the session
    // holds the hive's lock.
    cur = {vol, sqlite3_last_insert_rowid(s.db())};
    created = true;
  }
  if (Status c = s.commit()) return c;
  // disposition and out are set only after the commit succeeds.
  if (disposition) *disposition = created ? Disposition::CreatedNew : Disposition::OpenedExisting;
  out = Key(std::make_unique<Impl>(impl_->hive, access, cur.isVolatile, cur.id, std::move(path)));
  return kErrorSuccess;
}

Status Key::setValue(std::string_view name, ValueType type, std::span<const std::uint8_t> data) const {
  if (!impl_) return kErrorInvalidHandle;
  if (impl_->access != Access::Write) return kErrorAccessDenied;
  if (Status v = checkValueName(name)) return v;
  // The limit is INT_MAX because bindBlob casts the size to int.
  if (!isValueType(type) || data.size() > INT_MAX) return kErrorInvalidParameter;
  if (type == ValueType::Dword && data.size() != 4) return kErrorInvalidParameter;
  HiveSession s(impl_->hive);
  if (Status b = beginOnLiveKey(s, *impl_, true)) return b;
  std::string fold = foldName(name);
  // An update is tried first, then an insert when no row changed. On update the stored name keeps
  // its first spelling: setting "Foo" over an existing "foo" leaves the name "foo".
  Statement up(s.db(), sql("UPDATE ", impl_->isVolatile, ".vals SET type=?1, data=?2 WHERE key_id=?3 AND fold=?4"));
  up.bind(1, static_cast<std::int64_t>(type));
  up.bindBlob(2, data.data(), data.size());
  up.bind(3, impl_->id);
  up.bind(4, fold);
  int rc = up.step();
  if (rc != SQLITE_DONE) return s.fail(rc);
  if (sqlite3_changes(s.db()) == 0) {
    Statement ins(s.db(), sql("INSERT INTO ", impl_->isVolatile,
                              ".vals(key_id, fold, name, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"));
    ins.bind(1, impl_->id);
    ins.bind(2, fold);
    ins.bind(3, name);
    ins.bind(4, static_cast<std::int64_t>(type));
    ins.bindBlob(5, data.data(), data.size());
    if ((rc = ins.step()) != SQLITE_DONE) return s.fail(rc);
  }
  return s.commit();
}

Status Key::setString(std::string_view name, std::string_view text) const {
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  // Sz values are stored with their terminating NUL.
  bytes.push_back(0);
  return setValue(name, ValueType::Sz, bytes);
}

Status Key::setDword(std::string_view name, std::uint32_t value) const {
  std::uint8_t bytes[4];
  // The four bytes are copied in host byte order; readDword copies them back the same way.
  std::memcpy(bytes, &value, 4);
  return setValue(name, ValueType::Dword, bytes);
}

Status Key::setBinary(std::string_view name, std::span<const std::uint8_t> data) const {
  return setValue(name, ValueType::Binary, data);
}

Status Key::queryValue(std::string_view name, ValueType* type, void* data, std::uint32_t* size) const {
  if (!impl_) return kErrorInvalidHandle;
  // A buffer without a size is invalid. A size without a buffer asks only for the length.
  if (data && !size) return kErrorInvalidParameter;
  ValueType t;
  std::vector<std::uint8_t> bytes;
  if (Status r = readRaw(*impl_, name, t, bytes)) return r;
  if (type) *type = t;
  // With no size, only the type (if asked) is returned.
  if (!size) return kErrorSuccess;
  auto need = static_cast<std::uint32_t>(bytes.size());
  // For example, a 6-byte value with *size 4 sets *size to 6 and returns kErrorMoreData.
  if (data && *size < need) {
    *size = need;
    return kErrorMoreData;
  }
  if (data && need) std::memcpy(data, bytes.data(), need);
  *size = need;
  return kErrorSuccess;
}

Status Key::readString(std::string_view name, std::string& out, std::size_t capacity) const {
  if (!impl_) return kErrorInvalidHandle;
  ValueType t;
  std::vector<std::uint8_t> bytes;
  if (Status r = readRaw(*impl_, name, t, bytes)) return r;
  if (t != ValueType::Sz) return kErrorUnsupportedType;
  std::size_t len = 0;
  while (len < bytes.size() && bytes[len] != 0) ++len;
  // capacity counts the terminator, so "abcd" (length 4) needs a capacity of at least 5.
  if (len >= capacity) return kErrorMoreData;
  out.assign(reinterpret_cast<const char*>(bytes.data()), len);
  return kErrorSuccess;
}

Status Key::readDword(std::string_view name, std::uint32_t& out) const {
  if (!impl_) return kErrorInvalidHandle;
  ValueType t;
  std::vector<std::uint8_t> bytes;
  if (Status r = readRaw(*impl_, name, t, bytes)) return r;
  // The size check guards the 4-byte memcpy against a short stored value.
  if (t != ValueType::Dword || bytes.size() != 4) return kErrorUnsupportedType;
  std::memcpy(&out, bytes.data(), 4);
  return kErrorSuccess;
}

Status Key::readBinary(std::string_view name, std::vector<std::uint8_t>& out) const {
  if (!impl_) return kErrorInvalidHandle;
  ValueType t;
  std::vector<std::uint8_t> bytes;
  if (Status r = readRaw(*impl_, name, t, bytes)) return r;
  if (t != ValueType::Binary) return kErrorUnsupportedType;
  out = std::move(bytes);
  return kErrorSuccess;
}

Status Key::deleteValue(std::string_view name) const {
  if (!impl_) return kErrorInvalidHandle;
  if (impl_->access != Access::Write) return kErrorAccessDenied;
  if (Status v = checkValueName(name)) return v;
  HiveSession s(impl_->hive);
  if (Status b = beginOnLiveKey(s, *impl_, true)) return b;
  Statement del(s.db(), sql("DELETE FROM ", impl_->isVolatile, ".vals WHERE key_id=?1 AND fold=?2"));
  del.bind(1, impl_->id);
  del.bind(2, foldName(name));
  int rc = del.step();
  if (rc != SQLITE_DONE) return s.fail(rc);
  // When no value had that name, the returned status skips the commit and the destructor rolls the
  // transaction back.
  if (sqlite3_changes(s.db()) == 0) return kErrorFileNotFound;
  return s.commit();
}

Status Key::deleteKey(std::string_view subkey) const {
  if (!impl_) return kErrorInvalidHandle;
  return deleteBelow(*impl_, subkey, [](HiveSession& s, const std::string& target, const Found& f) -> Status {
    // A child in either database blocks the delete with kErrorAccessDenied; deleteTree removes a
    // key together with its children.
    Statement kids(s.db(), "SELECT 1 FROM main.keys WHERE parent=?1 UNION ALL SELECT 1 FROM vol.keys WHERE parent=?1");
    kids.bind(1, target);
    int rc = kids.step();
    if (rc == SQLITE_ROW) return kErrorAccessDenied;
    if (rc != SQLITE_DONE) return s.fail(rc);
    // The values are deleted first, then the key row, both in the key's own database.
    for (const char* what : {".vals WHERE key_id=?1", ".keys WHERE id=?1"}) {
      Statement del(s.db(), sql("DELETE FROM ", f.isVolatile, what));
      del.bind(1, f.id);
      if ((rc = del.step()) != SQLITE_DONE) return s.fail(rc);
    }
    return kErrorSuccess;
  });
}

Status Key::deleteTree(std::string_view subkey) const {
  if (!impl_) return kErrorInvalidHandle;
  return deleteBelow(*impl_, subkey, [](HiveSession& s, const std::string& target, const Found&) -> Status {
    // The subtree is the key and every path that continues it with "\" ("]" is the next byte).
    const char* range = " WHERE path=?1 OR (path>=?2 AND path<?3))";
    // Both databases are cleared because volatile keys can sit under a lasting one. Values go
    // before keys so the id subquery still finds the key rows. For target "a", the range covers
    // "a\b" but not "ab", since "b" sorts after "]".
    for (bool vol : {false, true}) {
      std::string vals =
          sql("DELETE FROM ", vol, ".vals WHERE key_id IN (SELECT id FROM ") + dbOf(vol) + ".keys" + range;
      std::string keys = sql("DELETE FROM ", vol, ".keys WHERE id IN (SELECT id FROM ") + dbOf(vol) + ".keys" + range;
      for (const std::string& q : {vals, keys}) {
        Statement del(s.db(), q);
        del.bind(1, target);
        del.bind(2, target + "\\");
        del.bind(3, target + "]");
        if (int rc = del.step(); rc != SQLITE_DONE) return s.fail(rc);
      }
    }
    return kErrorSuccess;
  });
}

Status Key::enumKey(std::uint32_t index, std::string& name) const {
  if (!impl_) return kErrorInvalidHandle;
  std::lock_guard<std::mutex> guard(impl_->enumMutex);
  // Index 0, or an empty cache, refreshes the list. Later indices read the cache, so changes made
  // during an enumeration are not seen until it restarts at 0.
  if (index == 0 || !impl_->haveSubkeys) {
    HiveSession s(impl_->hive);
    if (Status b = beginOnLiveKey(s, *impl_, false)) return b;
    // The path<>'' test leaves out the root row, whose parent '' would otherwise list it as its
    // own child. ORDER BY 2 sorts by path across both databases.
    Statement st(s.db(), "SELECT name, path FROM main.keys WHERE parent=?1 AND path<>'' "
                         "UNION ALL SELECT name, path FROM vol.keys WHERE parent=?1 ORDER BY 2");
    st.bind(1, impl_->path);
    std::vector<std::string> names;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) names.push_back(st.columnText(0));
    if (rc != SQLITE_DONE) return s.fail(rc);
    impl_->subkeys = std::move(names);
    impl_->haveSubkeys = true;
  }
  // An index past the cached list ends the enumeration.
  if (index >= impl_->subkeys.size()) return kErrorNoMoreItems;
  name = impl_->subkeys[index];
  return kErrorSuccess;
}

Status Key::enumValue(std::uint32_t index, std::string& name, ValueType* type) const {
  if (!impl_) return kErrorInvalidHandle;
  std::lock_guard<std::mutex> guard(impl_->enumMutex);
  if (index == 0 || !impl_->haveValues) {
    HiveSession s(impl_->hive);
    if (Status b = beginOnLiveKey(s, *impl_, false)) return b;
    // Values are listed in id order, which is their insertion order within the key's database.
    Statement st(s.db(), sql("SELECT name, type FROM ", impl_->isVolatile, ".vals WHERE key_id=?1 ORDER BY id"));
    st.bind(1, impl_->id);
    std::vector<std::pair<std::string, ValueType>> values;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW)
      values.emplace_back(st.columnText(0), static_cast<ValueType>(st.columnInt(1)));
    if (rc != SQLITE_DONE) return s.fail(rc);
    impl_->values = std::move(values);
    impl_->haveValues = true;
  }
  if (index >= impl_->values.size()) return kErrorNoMoreItems;
  name = impl_->values[index].first;
  if (type) *type = impl_->values[index].second;
  return kErrorSuccess;
}

Status Key::subkeyCount(std::uint32_t& count) const {
  if (!impl_) return kErrorInvalidHandle;
  HiveSession s(impl_->hive);
  if (Status b = beginOnLiveKey(s, *impl_, false)) return b;
  // The root row is left out here too, matching enumKey's count.
  Statement st(s.db(), "SELECT (SELECT count(*) FROM main.keys WHERE parent=?1 AND path<>'') + "
                       "(SELECT count(*) FROM vol.keys WHERE parent=?1)");
  st.bind(1, impl_->path);
  int rc = st.step();
  if (rc != SQLITE_ROW) return s.fail(rc);
  // count(*) is never negative, so the cast keeps the value as long as it fits in 32 bits.
  count = static_cast<std::uint32_t>(st.columnInt(0));
  return kErrorSuccess;
}

Status Key::valueCount(std::uint32_t& count) const {
  if (!impl_) return kErrorInvalidHandle;
  HiveSession s(impl_->hive);
  if (Status b = beginOnLiveKey(s, *impl_, false)) return b;
  Statement st(s.db(), sql("SELECT count(*) FROM ", impl_->isVolatile, ".vals WHERE key_id=?1"));
  st.bind(1, impl_->id);
  int rc = st.step();
  if (rc != SQLITE_ROW) return s.fail(rc);
  count = static_cast<std::uint32_t>(st.columnInt(0));
  return kErrorSuccess;
}

Status openKey(Hive hive, std::string_view path, Access access, Key& out) {
  // A temporary root handle: lasting, id kRootId and path "", with Write access so that create's
  // parent check passes. The machineWritable checks still apply.
  Key root(std::make_unique<Key::Impl>(hive, Access::Write, false, kRootId, std::string()));
  return root.open(path, access, out);
}

Status createKey(Hive hive, std::string_view path, Access access, Key& out, Disposition* disposition,
                 Persistence persistence) {
  Key root(std::make_unique<Key::Impl>(hive, Access::Write, false, kRootId, std::string()));
  return root.create(path, access, out, disposition, persistence);
}

void setMachineWritable(bool writable) {
  // This affects only later open and create calls; handles already open keep their access.
  gMachineWritable = writable;
}
bool machineWritable() {
  return gMachineWritable;
}

void setDurableWrites(bool durable) {
  detail::setDurableCommits(durable);
}
bool durableWrites() {
  return detail::durableCommits();
}

void syncHives() {
  // Syncs the lasting hives' logs; closeHives below closes the connections, and the next session
  // reopens them.
  detail::syncAll();
}

void closeHives() {
  detail::closeAll();
}

} // namespace quenbar::keys
