#include "platform/posix/registry_store.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "platform/errors.h"
#include "platform/machine.h"
#include "platform/posix/faults.h"
#include "platform/posix/immortal.h"
#include "platform/posix/sqlite_statement.h"
#include "platform/text.h"

namespace platform {

namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    "  id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL,"
    "  UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS vals("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER NOT NULL, name TEXT NOT NULL,"
    "  fold TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, fold));"
    "INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES"
    "  (1, 0, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'), (2, 0, 'HKEY_USERS', 'HKEY_USERS');";

LONG StoreError(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ERROR_SHARING_VIOLATION;
    case SQLITE_NOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_FULL: return ERROR_DISK_FULL;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return ERROR_REGISTRY_CORRUPT;
    case SQLITE_READONLY:
    case SQLITE_PERM: return ERROR_ACCESS_DENIED;
    default: return ERROR_CANTWRITE;
  }
}

// Follows a key path ('\\'-separated, empty parts skipped) down from parent, one key a part,
// with find ("SELECT id FROM keys WHERE parent=?1 AND fold=?2;"). A part that is missing is
// handed to missing(at, part), which makes it (moving at to the new key) or ends the walk
// with its error. id is the last key reached.
template <typename Missing>
LONG WalkKeyPath(Statement& find, KeyId parent, std::string_view path, KeyId& id, Missing missing) {
  id = parent;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('\\', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    find.Reset();
    find.Bind(1, id);
    find.Bind(2, ToUpperAscii(part));
    const int rc = find.Step();
    if (rc == SQLITE_ROW) {
      id = find.Int(0);
      continue;
    }
    if (rc != SQLITE_DONE) return StoreError(rc);
    if (const LONG error = missing(id, part); error != ERROR_SUCCESS) return error;
  }
  return ERROR_SUCCESS;
}

// A cached statement in use: reset when the use ends, so that it holds no read.
class InUse {
 public:
  explicit InUse(Statement& statement) : statement_(statement) { statement_.Reset(); }
  ~InUse() { statement_.Reset(); }
  InUse(const InUse&) = delete;
  InUse& operator=(const InUse&) = delete;
  Statement* operator->() { return &statement_; }

 private:
  Statement& statement_;
};

struct StoreSlot {
  std::mutex mutex;
  unsigned generation = 0;
  std::shared_ptr<RegistryStore> store;
};

StoreSlot& Slot() {
  static StoreSlot slot;
  return slot;
}

// Every store, current or still held by an open key, so a forked child can drop all their
// connections.
struct LiveStores {
  std::mutex mutex;
  std::set<RegistryStore*> stores;
};

}  // namespace

RegistryStore::RegistryStore(std::string path) : path_(std::move(path)) {
  LiveStores& live = Immortal<LiveStores>();
  std::lock_guard lock(live.mutex);
  live.stores.insert(this);
}

RegistryStore::~RegistryStore() {
  {
    LiveStores& live = Immortal<LiveStores>();
    std::lock_guard lock(live.mutex);
    live.stores.erase(this);
  }
  DropCached();
  sqlite3_close_v2(db_);
}

void RegistryStore::DropCached() {
  for (std::unique_ptr<Statement>& statement : cached_) statement.reset();
}

Statement& RegistryStore::Cached(CachedStatement which) {
  static constexpr const char* kSql[kCachedStatements] = {
      "SELECT id FROM keys WHERE parent=?1 AND fold=?2;", "SELECT 1 FROM keys WHERE id=?1;",
      "SELECT type, data FROM vals WHERE key=?1 AND fold=?2;", "PRAGMA data_version;"};
  std::unique_ptr<Statement>& statement = cached_[which];
  if (!statement) statement = std::make_unique<Statement>(db_, kSql[which]);
  return *statement;
}

void RegistryStore::DropConnections() {
  LiveStores& live = Immortal<LiveStores>();
  std::lock_guard liveLock(live.mutex);
  for (RegistryStore* store : live.stores) {
    std::lock_guard lock(store->mutex_);
    store->DropCached();
    if (store->db_ == nullptr) continue;
    // No checkpoint, no removal of the log: the child holds none of the locks that would
    // make that safe, and the parent still reads them.
    sqlite3_db_config(store->db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, static_cast<int*>(nullptr));
    sqlite3_close_v2(store->db_);
    store->db_ = nullptr;
    store->readOpen_ = false;
    store->writable_ = false;
    // Listings cached against the old connection's version are not trusted again.
    ++store->localWrites_;
  }
}

// One write: rolled back when it ends without a commit that held, however it ends.
class RegistryStore::Transaction {
 public:
  explicit Transaction(RegistryStore& store) : store_(store) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() {
    if (open_) store_.Rollback();
  }
  LONG Begin() {
    const LONG error = store_.Begin();
    open_ = error == ERROR_SUCCESS;
    return error;
  }
  LONG Commit() {
    const LONG error = store_.Commit();
    open_ = error != ERROR_SUCCESS;
    return error;
  }

 private:
  RegistryStore& store_;
  bool open_ = false;
};

LONG RegistryStore::Open(const std::string& path, std::shared_ptr<RegistryStore>& store) {
  store.reset(new RegistryStore(path));
  return store->Connect();
}

LONG RegistryStore::Connect() {
  if (db_ != nullptr) return ERROR_SUCCESS;
  // A store that is there is read through a read-only connection; one that is not yet is
  // made by the read-write one.
  struct stat st {};
  if (::lstat(path_.c_str(), &st) != 0) return ConnectToWrite();
  sqlite3* db = OpenStoreToRead(path_);
  if (db == nullptr) return ERROR_CANTOPEN;
  db_ = db;
  {
    Statement roots(db_, "SELECT COUNT(*) FROM keys WHERE id IN (1, 2);");
    if (roots.ok() && roots.Step() == SQLITE_ROW && roots.Int(0) == 2) return ERROR_SUCCESS;
  }
  // Not made whole yet.
  return ConnectToWrite();
}

void RegistryStore::Disconnect() {
  EndRead();
  DropCached();
  sqlite3_close_v2(db_);
  db_ = nullptr;
  writable_ = false;
  // Listings cached against the old connection's version are not trusted again.
  ++localWrites_;
}

LONG RegistryStore::ConnectToWrite() {
  if (db_ != nullptr && writable_) return ERROR_SUCCESS;
  if (db_ != nullptr) Disconnect();
  // A machine root not made yet (the default one, ~/.harrowind/machine) is made with every
  // missing level: without it the registry could not be opened at all.
  const std::string folder = path_.substr(0, path_.rfind('/'));
  for (std::size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1))
    ::mkdir(folder.substr(0, slash).c_str(), 0700);
  ::mkdir(folder.c_str(), 0777);
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(db);
    return ERROR_CANTOPEN;
  }
  db_ = db;
  writable_ = true;
  // Several processes share the store: wait for each other's writes rather than fail.
  sqlite3_busy_timeout(db, 30000);
  KeepLogFiles(db);
  const LONG error = [&] {
    if (EnableWriteAheadLog(db) != SQLITE_OK) return static_cast<LONG>(ERROR_CANTOPEN);
    // Only how often the log is synced to disk; the default (FULL) is as safe, and slower.
    (void)Exec("PRAGMA synchronous=NORMAL;");
    // The kept log is emptied when the last connection closes.
    (void)Exec("PRAGMA journal_size_limit=0;");
    // Made once, by the first process: the others only read that it is there, so opening
    // the store writes nothing.
    if (Statement roots(db_, "SELECT COUNT(*) FROM keys WHERE id IN (1, 2);");
        roots.ok() && roots.Step() == SQLITE_ROW && roots.Int(0) == 2) {
      return static_cast<LONG>(ERROR_SUCCESS);
    }
    Transaction transaction(*this);
    if (LONG begun = transaction.Begin(); begun != ERROR_SUCCESS) return begun;
    if (LONG made = Exec(kSchema); made != ERROR_SUCCESS) return made;
    return transaction.Commit();
  }();
  // Tried again on the next use.
  if (error != ERROR_SUCCESS) Disconnect();
  return error;
}

LONG RegistryStore::OpenForWriting() {
  std::lock_guard lock(mutex_);
  return ConnectToWrite();
}

std::shared_ptr<RegistryStore> RegistryStore::Current() {
  StoreSlot& slot = Slot();
  std::lock_guard lock(slot.mutex);
  const unsigned generation = MachineGeneration();
  if (slot.store == nullptr || slot.generation != generation) {
    std::shared_ptr<RegistryStore> store;
    if (LONG error = Open(MachineRoot() + "/registry.db", store); error != ERROR_SUCCESS) {
      SetLastError(static_cast<DWORD>(error));
      return nullptr;
    }
    slot.store = std::move(store);
    slot.generation = generation;
  }
  return slot.store;
}

LONG RegistryStore::Exec(const char* sql) {
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? ERROR_SUCCESS : StoreError(rc);
}

LONG RegistryStore::Begin() {
  EndRead();
  // A change needs the read-write connection: statements of the read-only one are gone.
  if (LONG error = ConnectToWrite(); error != ERROR_SUCCESS) return error;
  return Exec("BEGIN IMMEDIATE;");
}

RegistryStore::ReadBatch::ReadBatch(RegistryStore& store) : store_(store) {
  std::lock_guard lock(store_.mutex_);
  if (store_.batchDepth_ > 0 && store_.batchOwner_ != std::this_thread::get_id()) return;
  store_.batchOwner_ = std::this_thread::get_id();
  ++store_.batchDepth_;
  joined_ = true;
}

RegistryStore::ReadBatch::~ReadBatch() {
  if (!joined_) return;
  std::lock_guard lock(store_.mutex_);
  if (--store_.batchDepth_ > 0) return;
  store_.EndRead();
  store_.batchOwner_ = std::thread::id();
}

void RegistryStore::BeginRead() {
  if (batchDepth_ == 0) return;
  if (batchOwner_ != std::this_thread::get_id()) {
    EndRead();
    return;
  }
  // Deferred: the first read takes the log's read lock, held until EndRead.
  if (!readOpen_) readOpen_ = Exec("BEGIN;") == ERROR_SUCCESS;
}

void RegistryStore::EndRead() {
  if (!readOpen_) return;
  readOpen_ = false;
  // A failed read may have ended the transaction already.
  if (db_ != nullptr && sqlite3_get_autocommit(db_) == 0) (void)Exec("COMMIT;");
}

LONG RegistryStore::Commit() {
  ++localWrites_;
  return Exec("COMMIT;");
}

std::uint64_t RegistryStore::Version() {
  std::lock_guard lock(mutex_);
  if (Connect() != ERROR_SUCCESS) return localWrites_;
  BeginRead();
  InUse version(Cached(kDataVersion));
  const std::uint64_t others = version->Step() == SQLITE_ROW ? static_cast<std::uint64_t>(version->Int(0)) : 0;
  return (others << 32) ^ localWrites_;
}

void RegistryStore::Rollback() { sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr); }

LONG RegistryStore::FindKey(KeyId parent, std::string_view name, KeyId& id) {
  std::lock_guard lock(mutex_);
  if (LONG error = Connect(); error != ERROR_SUCCESS) return error;
  BeginRead();
  InUse find(Cached(kFindKey));
  if (!find->ok()) return ERROR_CANTREAD;
  find->Bind(1, parent);
  find->Bind(2, ToUpperAscii(name));
  const int rc = find->Step();
  if (rc == SQLITE_ROW) {
    id = find->Int(0);
    return ERROR_SUCCESS;
  }
  return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : StoreError(rc);
}

LONG RegistryStore::CreateKey(KeyId parent, std::string_view name, KeyId& id, bool& created) {
  std::lock_guard lock(mutex_);
  if (LONG error = Connect(); error != ERROR_SUCCESS) return error;
  BeginRead();
  created = false;
  // A key that is there is only read: opening it takes no writer's lock.
  {
    Statement find(db_, "SELECT id FROM keys WHERE parent=?1 AND fold=?2;");
    find.Bind(1, parent);
    find.Bind(2, ToUpperAscii(name));
    if (find.Step() == SQLITE_ROW) {
      id = find.Int(0);
      return ERROR_SUCCESS;
    }
  }
  Transaction transaction(*this);
  if (LONG error = transaction.Begin(); error != ERROR_SUCCESS) return error;
  {
    Statement parentRow(db_, "SELECT 1 FROM keys WHERE id=?1;");
    parentRow.Bind(1, parent);
    if (parentRow.Step() != SQLITE_ROW) return ERROR_KEY_DELETED;
    Statement insert(db_, "INSERT OR IGNORE INTO keys(parent, name, fold) VALUES(?1, ?2, ?3);");
    insert.Bind(1, parent);
    insert.Bind(2, name);
    insert.Bind(3, ToUpperAscii(name));
    if (const int rc = insert.Step(); rc != SQLITE_DONE) return StoreError(rc);
    created = sqlite3_changes(db_) > 0;
    Statement find(db_, "SELECT id FROM keys WHERE parent=?1 AND fold=?2;");
    find.Bind(1, parent);
    find.Bind(2, ToUpperAscii(name));
    if (find.Step() != SQLITE_ROW) return ERROR_CANTWRITE;
    id = find.Int(0);
  }
  return transaction.Commit();
}

LONG RegistryStore::KeyExists(KeyId id) {
  std::lock_guard lock(mutex_);
  if (LONG error = Connect(); error != ERROR_SUCCESS) return error;
  BeginRead();
  InUse find(Cached(kKeyExists));
  find->Bind(1, id);
  const int rc = find->Step();
  if (rc == SQLITE_ROW) return ERROR_SUCCESS;
  return rc == SQLITE_DONE ? ERROR_KEY_DELETED : StoreError(rc);
}

LONG RegistryStore::GetParent(KeyId id, KeyId& parent, std::string& foldedName) {
  std::lock_guard lock(mutex_);
  if (LONG error = Connect(); error != ERROR_SUCCESS) return error;
  BeginRead();
  Statement find(db_, "SELECT parent, fold FROM keys WHERE id=?1;");
  find.Bind(1, id);
  const int rc = find.Step();
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? ERROR_KEY_DELETED : StoreError(rc);
  parent = find.Int(0);
  foldedName = find.Text(1);
  return ERROR_SUCCESS;
}

LONG RegistryStore::GetValue(KeyId key, std::string_view name, DWORD& type, std::vector<BYTE>& data) {
  std::lock_guard lock(mutex_);
  if (LONG error = Connect(); error != ERROR_SUCCESS) return error;
  BeginRead();
  InUse find(Cached(kGetValue));
  find->Bind(1, key);
  find->Bind(2, ToUpperAscii(name));
  const int rc = find->Step();
  if (rc == SQLITE_ROW) {
    type = static_cast<DWORD>(find->Int(0));
    data = find->Blob(1);
    return ERROR_SUCCESS;
  }
  return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : StoreError(rc);
}

LONG RegistryStore::SetValue(KeyId key, std::string_view name, DWORD type, const BYTE* data, std::size_t size) {
  std::lock_guard lock(mutex_);
  if (LONG error = Connect(); error != ERROR_SUCCESS) return error;
  Transaction transaction(*this);
  if (LONG error = transaction.Begin(); error != ERROR_SUCCESS) return error;
  {
    Statement keyRow(db_, "SELECT 1 FROM keys WHERE id=?1;");
    keyRow.Bind(1, key);
    if (keyRow.Step() != SQLITE_ROW) return ERROR_KEY_DELETED;
    // An existing value keeps its place in the enumeration order.
    Statement upsert(db_, "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
                          " ON CONFLICT(key, fold) DO UPDATE SET type=excluded.type, data=excluded.data;");
    upsert.Bind(1, key);
    upsert.Bind(2, name);
    upsert.Bind(3, ToUpperAscii(name));
    upsert.Bind(4, static_cast<std::int64_t>(type));
    upsert.BindBlob(5, data, size);
    if (const int rc = upsert.Step(); rc != SQLITE_DONE) return StoreError(rc);
  }
  return transaction.Commit();
}

LONG RegistryStore::CreateKeyWithValues(KeyId parent, std::string_view path, const std::vector<RegistryValue>& values,
                                        bool& created) {
  std::lock_guard lock(mutex_);
  if (LONG error = Connect(); error != ERROR_SUCCESS) return error;
  BeginRead();
  created = false;
  KeyId id = parent;
  {
    Statement find(db_, "SELECT id FROM keys WHERE parent=?1 AND fold=?2;");
    // A key that is there is only read: seeding it again at each start takes no writer's
    // lock. Whatever stops this walk is met again, and reported, by the walk that creates.
    const LONG found =
        WalkKeyPath(find, parent, path, id, [](KeyId&, std::string_view) -> LONG { return ERROR_FILE_NOT_FOUND; });
    if (found == ERROR_SUCCESS) return ERROR_SUCCESS;
  }
  Transaction transaction(*this);
  if (LONG error = transaction.Begin(); error != ERROR_SUCCESS) return error;
  bool exists = true;
  // On the connection the transaction began on (a change reopens a read-only one).
  Statement find(db_, "SELECT id FROM keys WHERE parent=?1 AND fold=?2;");
  Statement insert(db_, "INSERT INTO keys(parent, name, fold) VALUES(?1, ?2, ?3);");
  const LONG walked = WalkKeyPath(find, parent, path, id, [&](KeyId& at, std::string_view part) -> LONG {
    exists = false;
    insert.Reset();
    insert.Bind(1, at);
    insert.Bind(2, part);
    insert.Bind(3, ToUpperAscii(part));
    if (const int inserted = insert.Step(); inserted != SQLITE_DONE) return StoreError(inserted);
    at = sqlite3_last_insert_rowid(db_);
    return ERROR_SUCCESS;
  });
  if (walked != ERROR_SUCCESS) return walked;
  if (exists) return ERROR_SUCCESS;
  Statement value(db_, "INSERT OR REPLACE INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5);");
  for (const RegistryValue& entry : values) {
    value.Reset();
    value.Bind(1, id);
    value.Bind(2, entry.name);
    value.Bind(3, ToUpperAscii(entry.name));
    value.Bind(4, static_cast<std::int64_t>(entry.type));
    value.BindBlob(5, entry.data.data(), entry.data.size());
    if (const int rc = value.Step(); rc != SQLITE_DONE) return StoreError(rc);
  }
  const LONG error = transaction.Commit();
  created = error == ERROR_SUCCESS;
  return error;
}

LONG RegistryStore::DeleteValue(KeyId key, std::string_view name) {
  std::lock_guard lock(mutex_);
  EndRead();
  if (LONG error = ConnectToWrite(); error != ERROR_SUCCESS) return error;
  Statement remove(db_, "DELETE FROM vals WHERE key=?1 AND fold=?2;");
  remove.Bind(1, key);
  remove.Bind(2, ToUpperAscii(name));
  if (const int rc = remove.Step(); rc != SQLITE_DONE) return StoreError(rc);
  ++localWrites_;
  return sqlite3_changes(db_) > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LONG RegistryStore::DeleteKey(KeyId parent, std::string_view name) {
  std::lock_guard lock(mutex_);
  if (LONG error = Connect(); error != ERROR_SUCCESS) return error;
  Transaction transaction(*this);
  if (LONG error = transaction.Begin(); error != ERROR_SUCCESS) return error;
  KeyId id = 0;
  {
    Statement find(db_, "SELECT id FROM keys WHERE parent=?1 AND fold=?2;");
    find.Bind(1, parent);
    find.Bind(2, ToUpperAscii(name));
    if (find.Step() != SQLITE_ROW) return ERROR_FILE_NOT_FOUND;
    id = find.Int(0);
    Statement children(db_, "SELECT 1 FROM keys WHERE parent=?1 LIMIT 1;");
    children.Bind(1, id);
    if (children.Step() == SQLITE_ROW) return ERROR_ACCESS_DENIED;
    Statement values(db_, "DELETE FROM vals WHERE key=?1;");
    values.Bind(1, id);
    Statement key(db_, "DELETE FROM keys WHERE id=?1;");
    key.Bind(1, id);
    if (values.Step() != SQLITE_DONE || key.Step() != SQLITE_DONE) return ERROR_CANTWRITE;
  }
  return transaction.Commit();
}

LONG RegistryStore::DeleteTree(KeyId parent, std::string_view name) {
  std::lock_guard lock(mutex_);
  if (LONG error = Connect(); error != ERROR_SUCCESS) return error;
  Transaction transaction(*this);
  if (LONG error = transaction.Begin(); error != ERROR_SUCCESS) return error;
  KeyId top = 0;
  {
    Statement find(db_, "SELECT id FROM keys WHERE parent=?1 AND fold=?2;");
    find.Bind(1, parent);
    find.Bind(2, ToUpperAscii(name));
    if (find.Step() != SQLITE_ROW) return ERROR_FILE_NOT_FOUND;
    top = find.Int(0);
    // Every key below, gathered level by level (no recursion, whatever the depth).
    std::vector<KeyId> ids{top};
    Statement children(db_, "SELECT id FROM keys WHERE parent=?1;");
    for (std::size_t i = 0; i < ids.size(); ++i) {
      children.Reset();
      children.Bind(1, ids[i]);
      while (children.Step() == SQLITE_ROW) ids.push_back(children.Int(0));
    }
    Statement values(db_, "DELETE FROM vals WHERE key=?1;");
    Statement key(db_, "DELETE FROM keys WHERE id=?1;");
    for (KeyId id : ids) {
      values.Reset();
      key.Reset();
      values.Bind(1, id);
      key.Bind(1, id);
      if (values.Step() != SQLITE_DONE || key.Step() != SQLITE_DONE) return ERROR_CANTWRITE;
    }
  }
  return transaction.Commit();
}

LONG RegistryStore::ListSubKeys(KeyId key, std::vector<std::string>& names) {
  std::lock_guard lock(mutex_);
  if (LONG error = Connect(); error != ERROR_SUCCESS) return error;
  BeginRead();
  names.clear();
  Statement list(db_, "SELECT name FROM keys WHERE parent=?1 ORDER BY fold;");
  list.Bind(1, key);
  int rc;
  while ((rc = list.Step()) == SQLITE_ROW) names.push_back(list.Text(0));
  return rc == SQLITE_DONE ? ERROR_SUCCESS : StoreError(rc);
}

LONG RegistryStore::ListValues(KeyId key, std::vector<RegistryValue>& values) {
  std::lock_guard lock(mutex_);
  if (LONG error = Connect(); error != ERROR_SUCCESS) return error;
  BeginRead();
  values.clear();
  Statement list(db_, "SELECT name, type, data FROM vals WHERE key=?1 ORDER BY id;");
  list.Bind(1, key);
  int rc;
  while ((rc = list.Step()) == SQLITE_ROW) {
    values.push_back(RegistryValue{list.Text(0), static_cast<DWORD>(list.Int(1)), list.Blob(2)});
  }
  return rc == SQLITE_DONE ? ERROR_SUCCESS : StoreError(rc);
}

LONG RegistryStore::KeyPathLocked(KeyId key, std::string& path) {
  path.clear();
  Statement row(db_, "SELECT parent, name FROM keys WHERE id=?1;");
  // Bounded: a tree of keys is never deeper than it has rows.
  for (int depth = 0; key != 0 && depth < 100000; ++depth) {
    row.Reset();
    row.Bind(1, key);
    const int rc = row.Step();
    if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? ERROR_KEY_DELETED : StoreError(rc);
    path = path.empty() ? row.Text(1) : row.Text(1) + "\\" + path;
    key = row.Int(0);
  }
  return ERROR_SUCCESS;
}

LONG RegistryStore::KeyPath(KeyId key, std::string& path) {
  std::lock_guard lock(mutex_);
  if (LONG error = Connect(); error != ERROR_SUCCESS) return error;
  BeginRead();
  return KeyPathLocked(key, path);
}

bool RegistryStore::FindFault(KeyId key, RegistryFault& fault) {
  if (!AnyRegistryFault()) return false;
  std::string path;
  if (KeyPath(key, path) != ERROR_SUCCESS) return false;
  return FindRegistryFault(path, fault);
}

}  // namespace platform
