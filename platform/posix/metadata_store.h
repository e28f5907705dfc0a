// The file metadata that Linux lacks, kept per machine root in SQLite ("metadata.db"),
// never in the files themselves: the hidden, system and archive attributes, short 8.3
// names, files held locked by some other process, version resources, and the named
// (alternate data) streams of files and folders. Entries are keyed by host path. Shared
// safely by every process of the machine.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win_types.h"

struct sqlite3;

namespace platform {

class Statement;

struct NamedStreamInfo {
  std::string name;
  std::uint64_t size = 0;
};

class MetadataStore {
 public:
  // The store of the machine root in force; reopened when the root changes. Null when
  // it cannot be opened: the machine then has no metadata. Its connection is made on first
  // use: read-only for reads (none while the store does not exist: it keeps nothing yet),
  // read-write from the first change on.
  static std::shared_ptr<MetadataStore> Current();

  ~MetadataStore();
  MetadataStore(const MetadataStore&) = delete;
  MetadataStore& operator=(const MetadataStore&) = delete;

  // FILE_ATTRIBUTE_HIDDEN, _SYSTEM and _ARCHIVE bits; 0 when none are kept.
  DWORD Attributes(const std::string& host);
  bool SetAttributes(const std::string& host, DWORD attributes);

  bool IsLocked(const std::string& host);
  bool SetLocked(const std::string& host, bool locked);

  // False when the file has no version resource.
  bool VersionResource(const std::string& host, std::vector<BYTE>& data);
  bool SetVersionResource(const std::string& host, const std::vector<BYTE>* data);  // null removes

  // The short name kept for an entry of a folder; false when it has none.
  bool ShortName(const std::string& folder, const std::string& name, std::string& shortName);
  // The entry whose short name is shortName (without regard to case).
  bool LongName(const std::string& folder, std::string_view shortName, std::string& name);
  // Keeps the short name of one entry of a folder that needs one: the name kept, else the
  // one its listing computes (FormShortNames; entries is the folder's whole listing). Names
  // once kept stay; the entries not asked for keep no row.
  bool KeepShortName(const std::string& folder, std::vector<std::string> entries, const std::string& name,
                     std::string& shortName);

  // Every kept short name of a folder's entries: entry name -> short name.
  bool FolderShortNames(const std::string& folder, std::map<std::string, std::string>& names);

  // What the store keeps for one folder's listing, read in one query (one read of the
  // store a folder): its entries' attribute bits and whether they have named streams, by
  // entry name; their kept short names; and the attribute bits of the folder itself and of
  // its parent, for "." and "..". The statement is prepared once and reused.
  struct EntryMetadata {
    DWORD attributes = 0;
    bool streams = false;
  };
  struct FolderMetadata {
    std::map<std::string, EntryMetadata> entries;
    std::map<std::string, std::string> shortNames;  // entry name -> short name
    DWORD ownAttributes = 0;
    DWORD parentAttributes = 0;
  };
  bool Folder(const std::string& folder, FolderMetadata& metadata);

  // Named streams, listed by name without regard to case; names compare without it.
  bool Streams(const std::string& host, std::vector<NamedStreamInfo>& streams);
  // False when the file has no stream of that name.
  bool StreamData(const std::string& host, std::string_view name, std::vector<BYTE>& data);
  bool SetStream(const std::string& host, std::string_view name, const std::vector<BYTE>* data);  // null removes

  // The file or folder at host is gone: its rows and those of everything below it.
  void Forget(const std::string& host);
  // Moved: attributes, version resources and streams go along, short names are formed anew.
  void Move(const std::string& from, const std::string& to);
  // Copied: the copy gets the attributes, version resource and streams of the original.
  void Copy(const std::string& from, const std::string& to);

  // How many changes this process has begun in the store (each counted before it is
  // made): while the count stays, what this process read before still holds for it.
  std::uint64_t Changes() const { return changes_.load(std::memory_order_acquire); }

  // Drops the connection of every store a forked child inherited (DropInheritedStores).
  static void DropConnections();

  // Opens the read-write connection now, with this process's own rights (before it takes a
  // caller's file access).
  bool OpenForWriting();

 private:
  explicit MetadataStore(std::string path);
  // Under mutex_. For a read: true with a connection, or true with none while the store
  // does not exist; false when it cannot be read.
  bool ConnectToRead();
  // For a change: the read-write connection, making the store where there is none.
  bool ConnectToWrite();
  void Disconnect();
  bool Exec(const char* sql);
  // Whether the store holds any row of host or below it (so that forgetting, moving or
  // copying it changes nothing when it holds none).
  bool HoldsAnything(const std::string& host);

  std::mutex mutex_;
  std::atomic<std::uint64_t> changes_{0};
  const std::string path_;
  sqlite3* db_ = nullptr;
  bool writable_ = false;
  // Statements a walk runs for every folder: made on first use, under mutex_.
  std::unique_ptr<Statement> folder_;
  std::unique_ptr<Statement> attributes_;
  std::unique_ptr<Statement> folderShortNames_;
};

}  // namespace platform
