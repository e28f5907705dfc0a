// The registry fixes of a quarantine record: values and keys removed or changed while a
// threat is cleaned, each recorded with the state before and after the change so that a
// restore can put it back. What cannot be deleted at once goes on the next-boot list.
//
// Order of work: a change is recorded and the record made durable before the registry is
// touched, so a crash never leaves a removed value that no record remembers.
#pragma once

#include <cstdint>
#include <string>

#include "engine/quarantine/CleanerFix.h"
#include "engine/threat/TraceCleaning.h"
#include "engine/threat/adapters/ThreatQueries.h"
#include "platform/registry.h"
#include "platform/win_types.h"

namespace quarantine {

// A registry location as a record holds it: hive, key, value name, value type (-1 for a
// whole key) and the value data as hex text.
struct RegEntryStruct {
  HKEY hive = nullptr;
  std::string key;
  std::string valueName;
  std::int32_t valueType = -1;
  std::string valueData;
};

// Action types of registry fixes.
inline constexpr std::uint32_t kRegKeyCreated = 0;
inline constexpr std::uint32_t kRegKeyDeleted = 1;
inline constexpr std::uint32_t kRegValueModified = 2;
inline constexpr std::uint32_t kRegValueCreated = 3;
inline constexpr std::uint32_t kRegValueDeleted = 4;

// Answers of ApplyRegDeleteFix to the rootkit engine's walk.
inline constexpr int kREItemRemoved = 3;
inline constexpr int kREItemLeft = 4;

class RegistryFix : public CleanerFix, public ::RegistryFix {
 public:
  RegistryFix() { RegistryFix::SetDefaults(); }
  ~RegistryFix() override { RegistryFix::SetDefaults(); }

  // The common defaults, and no rootkit engine.
  void SetDefaults() override;
  // The rootkit engine of the cleaning run (0 and null: none); reads, existence tests and
  // deletions then go through it.
  void SetRootkitEngine(DWORD handle, QDRECallEntry entry) {
    reHandle_ = handle;
    reEntry_ = entry;
  }
  bool HasRootkitEngine() const { return reHandle_ != 0 && reEntry_ != nullptr && utils_ != nullptr; }

  // A null value name is the key's default value, written as REG_SZ only. With createKey
  // a missing key is made (and recorded); without, nothing is written.
  bool RegSetNewValue(HKEY hive, const char* key, const char* valueName, const RegValueData& value, bool createKey);
  // A value of hive\key (a null name: the default value) as it was and as it is to be.
  struct ValueChange {
    HKEY hive = nullptr;
    const char* key = nullptr;
    const char* valueName = nullptr;
    RegValueData before{};
    RegValueData after{};
  };
  bool TrackRegValueChange(std::uint32_t actionType, const ValueChange& change);
  bool TrackRegKeyCreate(HKEY hive, const char* key);

  // --- What the traces and the cleaning utilities call.
  BOOL RegDelValue1(HKEY hive, const char* key, const char* valueName, int mode) override;
  // FALSE only when the deletion could not be recorded: the value is then left alone.
  BOOL RegDelExistingValue(HKEY hive, const char* key, const char* valueName, const RegValueData& value,
                           int mode) override;
  BOOL RecurseDeleteKey(HKEY hive, const char* key, int mode) override;
  BOOL RERecurseDeleteKey(DWORD handle, QDRECallEntry entry, HKEY hive, const char* key, int mode);
  // True when the key is gone (or mode 1).
  BOOL RegDelExistingKey(HKEY hive, const char* key, const char* subKey, const KeyDeletion& how) override;
  // One item of the rootkit engine's walk (kind 4 a key, 5 a value): 3 or 4.
  int ApplyRegDeleteFix(std::uint32_t kind, const void* item);

  bool RestoreRegistryEntry(std::uint32_t actionType, const RegEntryStruct& original,
                            const RegEntryStruct& quarantined);

  // The walk callbacks reach these.
  bool RecordFailed() const { return recordFailed_; }
  // Whether the last value deletion failed and left the value for the next boot.
  bool LastValueStayed() const { return lastValueStayed_; }

 private:
  // Records a key deletion (action type 1), durably.
  bool TrackKeyDelete(HKEY hive, const char* key);
  // Makes the fix just added durable; on failure it is taken out of the document again.
  bool CommitFix(XmlNode fix);
  bool ValueExists(HKEY hive, const char* key, const char* valueName);
  bool KeyExists(HKEY hive, const char* key);
  void ScheduleKey(HKEY hive, const char* key);

  DWORD reHandle_ = 0;
  QDRECallEntry reEntry_ = nullptr;
  XmlNode lastFix_;
  // Set when a change could not be recorded during the current key operation: nothing
  // that holds the unrecorded value may then be deleted or scheduled.
  bool recordFailed_ = false;
  int depth_ = 0;
  bool lastValueStayed_ = false;
};

int RecursiveKeyDeleteValueFoundCb(HKEY hive, const char* key, const char* valueName, DWORD type, const BYTE* data,
                                   DWORD size, int* handled, void* fix);
int RecursiveKeyDeleteSubKeyFoundCb(HKEY hive, const char* key, const char* subKey, int* handled, void* fix);
std::int32_t RFRegDeleteCallback(std::int32_t kind, void* item, void* fix);

}  // namespace quarantine
