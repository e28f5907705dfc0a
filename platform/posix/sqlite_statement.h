// A prepared SQLite statement that finalizes itself, shared by the machine's stores.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/win_types.h"

namespace platform {

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { ok_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK; }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return ok_; }
  sqlite3_stmt* get() { return stmt_; }
  // Makes the statement ready to run again (bindings are kept until rebound).
  void Reset() { sqlite3_reset(stmt_); }
  void Bind(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
  void Bind(int index, std::string_view text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void BindBlob(int index, const BYTE* data, std::size_t size) {
    static const BYTE kEmpty = 0;
    sqlite3_bind_blob(stmt_, index, size == 0 ? &kEmpty : data, static_cast<int>(size), SQLITE_TRANSIENT);
  }
  int Step() { return ok_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  std::int64_t Int(int column) { return sqlite3_column_int64(stmt_, column); }
  std::string Text(int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
  }
  std::vector<BYTE> Blob(int column) {
    const auto* data = static_cast<const BYTE*>(sqlite3_column_blob(stmt_, column));
    const int size = sqlite3_column_bytes(stmt_, column);
    return data ? std::vector<BYTE>(data, data + size) : std::vector<BYTE>();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool ok_ = false;
};

// Switches a database to write-ahead logging. Processes opening a new database together
// race for this switch, and SQLite answers SQLITE_BUSY at once instead of waiting; the
// switch is tried again for up to the busy timeout's 30 seconds.
inline int EnableWriteAheadLog(sqlite3* db) {
  int rc = SQLITE_BUSY;
  for (int attempt = 0; attempt < 3000; ++attempt) {
    rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
    if ((rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return rc;
}

// Keeps the store's log and shared-memory files when the last connection closes (emptied,
// not removed), so that each process's first read of the store makes no file and its last
// close removes none.
inline void KeepLogFiles(sqlite3* db) {
  int keep = 1;
  sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
}

// A read-only connection to a store several processes share: it waits up to 30 seconds for
// another's write rather than fail, and keeps the log files. Null when it does not open.
inline sqlite3* OpenStoreToRead(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 30000);
  KeepLogFiles(db);
  return db;
}

}  // namespace platform
