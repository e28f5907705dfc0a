#include "platform/posix/metadata_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>

#include "platform/machine.h"
#include "platform/posix/immortal.h"
#include "platform/posix/short_names.h"
#include "platform/posix/sqlite_statement.h"
#include "platform/text.h"

namespace platform {

namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS attributes(path TEXT PRIMARY KEY, bits INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS locks(path TEXT PRIMARY KEY);"
    "CREATE TABLE IF NOT EXISTS versions(path TEXT PRIMARY KEY, data BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS shortnames(folder TEXT NOT NULL, name TEXT NOT NULL, short TEXT NOT NULL,"
    "  fold TEXT NOT NULL, PRIMARY KEY(folder, name), UNIQUE(folder, fold));"
    "CREATE TABLE IF NOT EXISTS streams(path TEXT NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL,"
    "  data BLOB NOT NULL, PRIMARY KEY(path, fold));";

// The kept attribute bits: hidden, system, archive.
constexpr DWORD kKeptBits = 0x02 | 0x04 | 0x20;

struct StoreSlot {
  std::mutex mutex;
  unsigned generation = 0;
  std::shared_ptr<MetadataStore> store;
};

StoreSlot& Slot() {
  static StoreSlot slot;
  return slot;
}

std::string Parent(const std::string& host) {
  const std::size_t slash = host.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : host.substr(0, slash);
}

// Every path below host sorts from host + "/" up to, not including, host + "0".
std::string BelowEnd(const std::string& host) { return host + "0"; }

std::string Leaf(const std::string& host) {
  const std::size_t slash = host.rfind('/');
  return slash == std::string::npos ? host : host.substr(slash + 1);
}

// Every store, current or still held by a caller, so a forked child can drop all their
// connections.
struct LiveStores {
  std::mutex mutex;
  std::set<MetadataStore*> stores;
};

// The store names users' files and holds their streams: private to its owner whatever the
// umask of whoever made it (sqlite gives its journals the store's mode), and never reached
// through a link. Stores left readable by an older version are narrowed.
bool MakePrivate(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const bool store = *suffix == '\0';
    const int fd = ::open((path + suffix).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | (store ? O_CREAT : 0), 0600);
    if (fd < 0) {
      if (store) return false;
      continue;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) ::fchmod(fd, st.st_mode & 0600);
    ::close(fd);
  }
  return true;
}

}  // namespace

MetadataStore::MetadataStore(std::string path) : path_(std::move(path)) {
  LiveStores& live = Immortal<LiveStores>();
  std::lock_guard lock(live.mutex);
  live.stores.insert(this);
}

MetadataStore::~MetadataStore() {
  {
    LiveStores& live = Immortal<LiveStores>();
    std::lock_guard lock(live.mutex);
    live.stores.erase(this);
  }
  Disconnect();
}

void MetadataStore::DropConnections() {
  LiveStores& live = Immortal<LiveStores>();
  std::lock_guard liveLock(live.mutex);
  for (MetadataStore* store : live.stores) {
    std::lock_guard lock(store->mutex_);
    // A statement left open would keep the connection.
    store->folder_.reset();
    store->attributes_.reset();
    store->folderShortNames_.reset();
    store->writable_ = false;
    if (store->db_ == nullptr) continue;
    // No checkpoint, no removal of the log: the child holds none of the locks that would
    // make that safe, and the parent still reads them.
    sqlite3_db_config(store->db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, static_cast<int*>(nullptr));
    sqlite3_close_v2(store->db_);
    store->db_ = nullptr;
  }
}

void MetadataStore::Disconnect() {
  // Finalized before the database closes.
  folder_.reset();
  attributes_.reset();
  folderShortNames_.reset();
  sqlite3_close_v2(db_);
  db_ = nullptr;
  writable_ = false;
}

bool MetadataStore::ConnectToRead() {
  if (db_ != nullptr) return true;
  struct stat st {};
  if (::lstat(path_.c_str(), &st) != 0) return errno == ENOENT;  // none yet: nothing kept
  // A store left readable by others is narrowed, as its first change would.
  if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) MakePrivate(path_);
  sqlite3* db = OpenStoreToRead(path_);
  if (db == nullptr) return false;
  db_ = db;
  // A store an older version made may lack a table: the read-write connection adds it.
  {
    Statement tables(db, "SELECT COUNT(*) FROM sqlite_master WHERE type='table'"
                         " AND name IN ('attributes', 'locks', 'versions', 'shortnames', 'streams');");
    if (tables.Step() == SQLITE_ROW && tables.Int(0) == 5) return true;
  }
  return ConnectToWrite();
}

bool MetadataStore::ConnectToWrite() {
  if (db_ != nullptr && writable_) return true;
  Disconnect();
  ::mkdir(Parent(path_).c_str(), 0777);
  if (!MakePrivate(path_)) return false;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    return false;
  }
  db_ = db;
  writable_ = true;
  sqlite3_busy_timeout(db, 30000);
  KeepLogFiles(db);
  if (EnableWriteAheadLog(db) == SQLITE_OK) {
    Exec("PRAGMA synchronous=NORMAL;");
    // The kept log is emptied when the last connection closes.
    Exec("PRAGMA journal_size_limit=0;");
    if (Exec(kSchema)) return true;
  }
  // Tried again on the next use.
  Disconnect();
  return false;
}

bool MetadataStore::OpenForWriting() {
  std::lock_guard lock(mutex_);
  return ConnectToWrite();
}

bool MetadataStore::HoldsAnything(const std::string& host) {
  if (!ConnectToRead()) return true;  // not known: the change is tried
  if (db_ == nullptr) return false;
  Statement any(db_, "SELECT 1 FROM attributes WHERE path=?1 OR (path>=?2 AND path<?3)"
                     " UNION ALL SELECT 1 FROM locks WHERE path=?1 OR (path>=?2 AND path<?3)"
                     " UNION ALL SELECT 1 FROM versions WHERE path=?1 OR (path>=?2 AND path<?3)"
                     " UNION ALL SELECT 1 FROM streams WHERE path=?1 OR (path>=?2 AND path<?3)"
                     " UNION ALL SELECT 1 FROM shortnames WHERE folder=?1 OR (folder>=?2 AND folder<?3)"
                     " OR (folder=?4 AND name=?5) LIMIT 1;");
  any.Bind(1, host);
  any.Bind(2, host + "/");
  any.Bind(3, BelowEnd(host));
  any.Bind(4, Parent(host));
  any.Bind(5, Leaf(host));
  return any.Step() != SQLITE_DONE;
}

std::shared_ptr<MetadataStore> MetadataStore::Current() {
  StoreSlot& slot = Slot();
  std::lock_guard lock(slot.mutex);
  const unsigned generation = MachineGeneration();
  if (slot.generation == generation) return slot.store;
  slot.store.reset();
  slot.generation = generation;
  const std::string root = MachineRoot();
  const std::string path = root + "/metadata.db";
  // Opened on first use; here only whether it could be: the store, else the folder that
  // is to hold it, else the one that is to hold that folder.
  const auto mayWrite = [](const std::string& folder) {
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  };
  const bool usable = ::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0 ||
                      (errno == ENOENT && (mayWrite(root) || (errno == ENOENT && mayWrite(Parent(root)))));
  if (!usable) return nullptr;
  slot.store.reset(new MetadataStore(path));
  return slot.store;
}

bool MetadataStore::Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

DWORD MetadataStore::Attributes(const std::string& host) {
  std::lock_guard lock(mutex_);
  if (!ConnectToRead() || db_ == nullptr) return 0;
  if (!attributes_) attributes_ = std::make_unique<Statement>(db_, "SELECT bits FROM attributes WHERE path=?1;");
  Statement& find = *attributes_;
  find.Reset();
  find.Bind(1, host);
  const DWORD bits = find.Step() == SQLITE_ROW ? static_cast<DWORD>(find.Int(0)) & kKeptBits : 0;
  find.Reset();  // ends the read, so writers are not held back
  return bits;
}

bool MetadataStore::SetAttributes(const std::string& host, DWORD attributes) {
  std::lock_guard lock(mutex_);
  changes_.fetch_add(1, std::memory_order_acq_rel);
  if (!ConnectToWrite()) return false;
  attributes &= kKeptBits;
  if (attributes == 0) {
    Statement remove(db_, "DELETE FROM attributes WHERE path=?1;");
    remove.Bind(1, host);
    return remove.Step() == SQLITE_DONE;
  }
  Statement upsert(db_, "INSERT INTO attributes(path, bits) VALUES(?1, ?2)"
                        " ON CONFLICT(path) DO UPDATE SET bits=excluded.bits;");
  upsert.Bind(1, host);
  upsert.Bind(2, static_cast<std::int64_t>(attributes));
  return upsert.Step() == SQLITE_DONE;
}

bool MetadataStore::IsLocked(const std::string& host) {
  std::lock_guard lock(mutex_);
  if (!ConnectToRead() || db_ == nullptr) return false;
  Statement find(db_, "SELECT 1 FROM locks WHERE path=?1;");
  find.Bind(1, host);
  return find.Step() == SQLITE_ROW;
}

bool MetadataStore::SetLocked(const std::string& host, bool locked) {
  std::lock_guard lock(mutex_);
  changes_.fetch_add(1, std::memory_order_acq_rel);
  if (!ConnectToWrite()) return false;
  Statement change(db_, locked ? "INSERT OR IGNORE INTO locks(path) VALUES(?1);" : "DELETE FROM locks WHERE path=?1;");
  change.Bind(1, host);
  return change.Step() == SQLITE_DONE;
}

bool MetadataStore::VersionResource(const std::string& host, std::vector<BYTE>& data) {
  std::lock_guard lock(mutex_);
  if (!ConnectToRead() || db_ == nullptr) return false;
  Statement find(db_, "SELECT data FROM versions WHERE path=?1;");
  find.Bind(1, host);
  if (find.Step() != SQLITE_ROW) return false;
  data = find.Blob(0);
  return true;
}

bool MetadataStore::SetVersionResource(const std::string& host, const std::vector<BYTE>* data) {
  std::lock_guard lock(mutex_);
  changes_.fetch_add(1, std::memory_order_acq_rel);
  if (!ConnectToWrite()) return false;
  if (data == nullptr) {
    Statement remove(db_, "DELETE FROM versions WHERE path=?1;");
    remove.Bind(1, host);
    return remove.Step() == SQLITE_DONE;
  }
  Statement upsert(db_, "INSERT INTO versions(path, data) VALUES(?1, ?2)"
                        " ON CONFLICT(path) DO UPDATE SET data=excluded.data;");
  upsert.Bind(1, host);
  upsert.BindBlob(2, data->data(), data->size());
  return upsert.Step() == SQLITE_DONE;
}

bool MetadataStore::ShortName(const std::string& folder, const std::string& name, std::string& shortName) {
  std::lock_guard lock(mutex_);
  if (!ConnectToRead() || db_ == nullptr) return false;
  Statement find(db_, "SELECT short FROM shortnames WHERE folder=?1 AND name=?2;");
  find.Bind(1, folder);
  find.Bind(2, name);
  if (find.Step() != SQLITE_ROW) return false;
  shortName = find.Text(0);
  return true;
}

bool MetadataStore::LongName(const std::string& folder, std::string_view shortName, std::string& name) {
  std::lock_guard lock(mutex_);
  if (!ConnectToRead() || db_ == nullptr) return false;
  Statement find(db_, "SELECT name FROM shortnames WHERE folder=?1 AND fold=?2;");
  find.Bind(1, folder);
  find.Bind(2, ToUpperAscii(shortName));
  if (find.Step() != SQLITE_ROW) return false;
  name = find.Text(0);
  return true;
}

bool MetadataStore::KeepShortName(const std::string& folder, std::vector<std::string> entries, const std::string& name,
                                  std::string& shortName) {
  std::lock_guard lock(mutex_);
  changes_.fetch_add(1, std::memory_order_acq_rel);
  if (!ConnectToWrite()) return false;
  // One writer at a time across processes, so two never hand out the same name.
  if (!Exec("BEGIN IMMEDIATE;")) return false;
  std::map<std::string, std::string> kept;
  {
    Statement rows(db_, "SELECT name, short FROM shortnames WHERE folder=?1;");
    rows.Bind(1, folder);
    while (rows.Step() == SQLITE_ROW) kept.emplace(rows.Text(0), rows.Text(1));
  }
  bool ok = true;
  if (const auto it = kept.find(name); it != kept.end()) {
    shortName = it->second;
  } else {
    const std::map<std::string, std::string> names = FormShortNames(std::move(entries), kept);
    const auto formed = names.find(name);
    ok = formed != names.end();
    if (ok) {
      Statement insert(db_, "INSERT INTO shortnames(folder, name, short, fold) VALUES(?1, ?2, ?3, ?4);");
      insert.Bind(1, folder);
      insert.Bind(2, name);
      insert.Bind(3, formed->second);
      insert.Bind(4, ToUpperAscii(formed->second));
      ok = insert.Step() == SQLITE_DONE;
      shortName = formed->second;
    }
  }
  if (!ok) {
    Exec("ROLLBACK;");
    return false;
  }
  if (!Exec("COMMIT;")) {
    Exec("ROLLBACK;");
    return false;
  }
  return true;
}

bool MetadataStore::FolderShortNames(const std::string& folder, std::map<std::string, std::string>& names) {
  std::lock_guard lock(mutex_);
  if (!ConnectToRead()) return false;
  names.clear();
  if (db_ == nullptr) return true;
  if (!folderShortNames_) {
    folderShortNames_ = std::make_unique<Statement>(db_, "SELECT name, short FROM shortnames WHERE folder=?1;");
  }
  Statement& rows = *folderShortNames_;
  rows.Reset();
  rows.Bind(1, folder);
  int rc;
  while ((rc = rows.Step()) == SQLITE_ROW) names.emplace(rows.Text(0), rows.Text(1));
  rows.Reset();  // ends the read, so writers are not held back
  return rc == SQLITE_DONE;
}

bool MetadataStore::Folder(const std::string& folder, FolderMetadata& metadata) {
  std::lock_guard lock(mutex_);
  if (!ConnectToRead()) return false;
  metadata = FolderMetadata{};
  if (db_ == nullptr) return true;
  if (!folder_) {
    // Kinds of row: 0 attribute bits (of an entry, the folder or its parent), 1 an entry
    // with streams, 2 a kept short name.
    folder_ = std::make_unique<Statement>(
        db_, "SELECT 0, path, bits, NULL FROM attributes WHERE (path>?1 AND path<?2) OR path=?3 OR path=?4"
             " UNION ALL SELECT DISTINCT 1, path, 0, NULL FROM streams WHERE path>?1 AND path<?2"
             " UNION ALL SELECT 2, name, 0, short FROM shortnames WHERE folder=?3;");
  }
  Statement& rows = *folder_;
  if (!rows.ok()) return false;
  const std::string first = folder == "/" ? std::string("/") : folder + "/";
  const std::string parent = Parent(folder);
  rows.Reset();
  rows.Bind(1, first);
  rows.Bind(2, folder == "/" ? std::string("0") : BelowEnd(folder));
  rows.Bind(3, folder);
  rows.Bind(4, parent);
  int rc;
  while ((rc = rows.Step()) == SQLITE_ROW) {
    const std::int64_t kind = rows.Int(0);
    const std::string path = rows.Text(1);
    if (kind == 2) {
      metadata.shortNames.emplace(path, rows.Text(3));
      continue;
    }
    const DWORD bits = static_cast<DWORD>(rows.Int(2)) & kKeptBits;
    if (kind == 0 && path == folder) metadata.ownAttributes = bits;
    if (kind == 0 && path == parent) metadata.parentAttributes = bits;
    if (path.size() <= first.size() || path.compare(0, first.size(), first) != 0) continue;
    const std::string_view name = std::string_view(path).substr(first.size());
    if (name.find('/') != std::string_view::npos) continue;  // deeper down
    EntryMetadata& entry = metadata.entries[std::string(name)];
    entry.attributes |= bits;
    entry.streams = entry.streams || kind == 1;
  }
  rows.Reset();  // ends the read, so writers are not held back
  return rc == SQLITE_DONE;
}

bool MetadataStore::Streams(const std::string& host, std::vector<NamedStreamInfo>& streams) {
  std::lock_guard lock(mutex_);
  if (!ConnectToRead()) return false;
  streams.clear();
  if (db_ == nullptr) return true;
  Statement rows(db_, "SELECT name, length(data) FROM streams WHERE path=?1 ORDER BY fold, name;");
  rows.Bind(1, host);
  int rc;
  while ((rc = rows.Step()) == SQLITE_ROW) {
    streams.push_back(NamedStreamInfo{rows.Text(0), static_cast<std::uint64_t>(rows.Int(1))});
  }
  return rc == SQLITE_DONE;
}

bool MetadataStore::StreamData(const std::string& host, std::string_view name, std::vector<BYTE>& data) {
  std::lock_guard lock(mutex_);
  if (!ConnectToRead() || db_ == nullptr) return false;
  Statement find(db_, "SELECT data FROM streams WHERE path=?1 AND fold=?2;");
  find.Bind(1, host);
  find.Bind(2, ToUpperAscii(name));
  if (find.Step() != SQLITE_ROW) return false;
  data = find.Blob(0);
  return true;
}

bool MetadataStore::SetStream(const std::string& host, std::string_view name, const std::vector<BYTE>* data) {
  std::lock_guard lock(mutex_);
  changes_.fetch_add(1, std::memory_order_acq_rel);
  if (!ConnectToWrite()) return false;
  if (data == nullptr) {
    Statement remove(db_, "DELETE FROM streams WHERE path=?1 AND fold=?2;");
    remove.Bind(1, host);
    remove.Bind(2, ToUpperAscii(name));
    return remove.Step() == SQLITE_DONE;
  }
  Statement upsert(db_, "INSERT INTO streams(path, name, fold, data) VALUES(?1, ?2, ?3, ?4)"
                        " ON CONFLICT(path, fold) DO UPDATE SET data=excluded.data;");
  upsert.Bind(1, host);
  upsert.Bind(2, name);
  upsert.Bind(3, ToUpperAscii(name));
  upsert.BindBlob(4, data->data(), data->size());
  return upsert.Step() == SQLITE_DONE;
}

void MetadataStore::Forget(const std::string& host) {
  std::lock_guard lock(mutex_);
  changes_.fetch_add(1, std::memory_order_acq_rel);
  if (!HoldsAnything(host) || !ConnectToWrite()) return;
  const std::string below = host + "/";
  for (const char* sql : {"DELETE FROM attributes WHERE path=?1 OR (path>=?2 AND path<?4);",
                          "DELETE FROM locks WHERE path=?1 OR (path>=?2 AND path<?4);",
                          "DELETE FROM versions WHERE path=?1 OR (path>=?2 AND path<?4);",
                          "DELETE FROM streams WHERE path=?1 OR (path>=?2 AND path<?4);",
                          "DELETE FROM shortnames WHERE folder=?1 OR (folder>=?2 AND folder<?4);"}) {
    Statement remove(db_, sql);
    remove.Bind(1, host);
    remove.Bind(2, below);
    remove.Bind(4, BelowEnd(host));
    remove.Step();
  }
  Statement entry(db_, "DELETE FROM shortnames WHERE folder=?1 AND name=?2;");
  entry.Bind(1, Parent(host));
  entry.Bind(2, Leaf(host));
  entry.Step();
}

void MetadataStore::Move(const std::string& from, const std::string& to) {
  if (from == to) return;
  {
    std::lock_guard lock(mutex_);
    changes_.fetch_add(1, std::memory_order_acq_rel);
    if ((!HoldsAnything(from) && !HoldsAnything(to)) || !ConnectToWrite()) return;
    if (!Exec("BEGIN IMMEDIATE;")) return;
    const std::string below = from + "/";
    // Whatever was kept at the target is replaced.
    for (const char* sql : {"DELETE FROM attributes WHERE path=?1 OR (path>=?2 AND path<?4);",
                            "DELETE FROM versions WHERE path=?1 OR (path>=?2 AND path<?4);",
                            "DELETE FROM streams WHERE path=?1 OR (path>=?2 AND path<?4);",
                            "DELETE FROM shortnames WHERE folder=?1 OR (folder>=?2 AND folder<?4);"}) {
      Statement remove(db_, sql);
      remove.Bind(1, to);
      remove.Bind(2, to + "/");
      remove.Bind(4, BelowEnd(to));
      remove.Step();
    }
    for (const char* sql :
         {"UPDATE attributes SET path=?3 || substr(path, length(?1) + 1) WHERE path=?1 OR (path>=?2 AND path<?4);",
          "UPDATE versions SET path=?3 || substr(path, length(?1) + 1) WHERE path=?1 OR (path>=?2 AND path<?4);",
          "UPDATE streams SET path=?3 || substr(path, length(?1) + 1) WHERE path=?1 OR (path>=?2 AND path<?4);",
          "UPDATE shortnames SET folder=?3 || substr(folder, length(?1) + 1)"
          " WHERE folder=?1 OR (folder>=?2 AND folder<?4);"}) {
      Statement update(db_, sql);
      update.Bind(1, from);
      update.Bind(2, below);
      update.Bind(3, to);
      update.Bind(4, BelowEnd(from));
      update.Step();
    }
    for (const std::string& host : {from, to}) {
      Statement entry(db_, "DELETE FROM shortnames WHERE folder=?1 AND name=?2;");
      entry.Bind(1, Parent(host));
      entry.Bind(2, Leaf(host));
      entry.Step();
    }
    if (!Exec("COMMIT;")) Exec("ROLLBACK;");
  }
}

void MetadataStore::Copy(const std::string& from, const std::string& to) {
  std::lock_guard lock(mutex_);
  changes_.fetch_add(1, std::memory_order_acq_rel);
  if ((!HoldsAnything(from) && !HoldsAnything(to)) || !ConnectToWrite()) return;
  for (const char* sql : {"DELETE FROM attributes WHERE path=?2;", "DELETE FROM versions WHERE path=?2;",
                          "DELETE FROM streams WHERE path=?2;",
                          "INSERT INTO attributes(path, bits) SELECT ?2, bits FROM attributes WHERE path=?1;",
                          "INSERT INTO versions(path, data) SELECT ?2, data FROM versions WHERE path=?1;",
                          "INSERT INTO streams(path, name, fold, data) SELECT ?2, name, fold, data FROM streams"
                          " WHERE path=?1;"}) {
    Statement copy(db_, sql);
    copy.Bind(1, from);
    copy.Bind(2, to);
    copy.Step();
  }
}

}  // namespace platform
