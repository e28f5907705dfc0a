// The registry's persistent store: one SQLite database per machine root
// ("registry.db"), shared safely by every process of the machine.
// Keys form a tree of rows; names keep their case and compare through an
// ASCII-upper-cased copy. Values keep their insertion order.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/posix/faults.h"
#include "platform/win_types.h"

struct sqlite3;

namespace platform {

class Statement;

using KeyId = std::int64_t;

inline constexpr KeyId kMachineHive = 1;  // HKEY_LOCAL_MACHINE
inline constexpr KeyId kUsersHive = 2;    // HKEY_USERS

struct RegistryValue {
  std::string name;
  DWORD type = 0;
  std::vector<BYTE> data;
};

class RegistryStore {
 public:
  // The store of the machine root in force; reopened when the root changes.
  // Null with the last error when the database cannot be opened.
  static std::shared_ptr<RegistryStore> Current();

  ~RegistryStore();
  RegistryStore(const RegistryStore&) = delete;
  RegistryStore& operator=(const RegistryStore&) = delete;

  // Each returns a Windows error number.
  [[nodiscard]] LONG FindKey(KeyId parent, std::string_view name, KeyId& id);
  [[nodiscard]] LONG CreateKey(KeyId parent, std::string_view name, KeyId& id, bool& created);
  [[nodiscard]] LONG KeyExists(KeyId id);  // ERROR_SUCCESS or ERROR_KEY_DELETED
  [[nodiscard]] LONG GetParent(KeyId id, KeyId& parent, std::string& foldedName);
  [[nodiscard]] LONG GetValue(KeyId key, std::string_view name, DWORD& type, std::vector<BYTE>& data);
  [[nodiscard]] LONG SetValue(KeyId key, std::string_view name, DWORD type, const BYTE* data, std::size_t size);
  [[nodiscard]] LONG DeleteValue(KeyId key, std::string_view name);
  // Creates the key at path below parent (every missing level) with its values, all in
  // one transaction, unless the key exists already (then nothing changes and created is
  // false). Other processes see the key either not at all or with every value.
  [[nodiscard]] LONG CreateKeyWithValues(KeyId parent, std::string_view path, const std::vector<RegistryValue>& values,
                                         bool& created);
  [[nodiscard]] LONG DeleteKey(KeyId parent, std::string_view name);
  [[nodiscard]] LONG DeleteTree(KeyId parent, std::string_view name);
  // Sub-key names sorted without regard to case; values in insertion order.
  [[nodiscard]] LONG ListSubKeys(KeyId key, std::vector<std::string>& names);
  [[nodiscard]] LONG ListValues(KeyId key, std::vector<RegistryValue>& values);
  // "HKEY_LOCAL_MACHINE\\SOFTWARE\\X" with each name as stored.
  [[nodiscard]] LONG KeyPath(KeyId key, std::string& path);

  // Changes whenever any process has changed the store, so listings can be cached.
  std::uint64_t Version();

  // False when no fault is injected for the key (the usual case costs no query).
  bool FindFault(KeyId key, RegistryFault& fault);

  // Drops the connection of every store a forked child inherited (DropInheritedStores).
  static void DropConnections();

  // Opens the read-write connection now, with this process's own rights (before it takes a
  // caller's file access).
  [[nodiscard]] LONG OpenForWriting();

  // While one lives, the reads of the thread that made it share one read transaction (one
  // lock of the store's log, not one a statement); nested batches join the outer one. A
  // write of this process, or a read of another thread, ends the shared transaction first,
  // so each sees every change made before it; the next read of the batch begins a new one.
  class ReadBatch {
   public:
    explicit ReadBatch(RegistryStore& store);
    ~ReadBatch();
    ReadBatch(const ReadBatch&) = delete;
    ReadBatch& operator=(const ReadBatch&) = delete;

   private:
    RegistryStore& store_;
    bool joined_ = false;
  };

 private:
  explicit RegistryStore(std::string path);
  [[nodiscard]] static LONG Open(const std::string& path, std::shared_ptr<RegistryStore>& store);
  // Opens the connection when there is none (first use, or after a fork dropped it); under
  // mutex_ once the store is shared. Reads go through a read-only connection; the first
  // change (or a store not made yet) reopens it read-write.
  [[nodiscard]] LONG Connect();
  [[nodiscard]] LONG ConnectToWrite();
  void Disconnect();
  [[nodiscard]] LONG Exec(const char* sql);
  class Transaction;
  [[nodiscard]] LONG Begin();
  [[nodiscard]] LONG Commit();
  void Rollback();
  [[nodiscard]] LONG KeyPathLocked(KeyId key, std::string& path);
  // Under mutex_, after Connect: a read joins the batch's transaction (beginning it), or
  // ends another thread's; a write ends it.
  void BeginRead();
  void EndRead();
  // The statements the reads run most (a key found, a value read at each start), prepared
  // once a connection; a use resets it, ending its read.
  enum CachedStatement { kFindKey, kKeyExists, kGetValue, kDataVersion, kCachedStatements };
  Statement& Cached(CachedStatement which);
  void DropCached();

  std::thread::id batchOwner_;
  int batchDepth_ = 0;
  bool readOpen_ = false;

  std::mutex mutex_;  // one statement sequence at a time on this connection
  const std::string path_;
  sqlite3* db_ = nullptr;
  bool writable_ = false;
  std::unique_ptr<Statement> cached_[kCachedStatements];
  std::uint64_t localWrites_ = 1;
};

}  // namespace platform
