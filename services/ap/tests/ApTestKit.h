// Test doubles of the protection service's neighbours: a protection library and an engine
// that write their calls into one shared log, settings from a table, a security center
// that keeps what it was told, and a recorder of the ThreatDetected events.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "services/ap/ApEngine.h"
#include "services/ap/ApEvents.h"
#include "services/ap/ApSettings.h"
#include "services/ap/ProtectionLibrary.h"
#include "services/ap/SecurityCenter.h"

namespace apsvc::testing {

using CallLog = std::vector<std::string>;

// Plays the library without watching anything: tests set the public fields to choose its answers
// and read the log to check the order of calls. The log is held by reference and must outlive this
// object.
class RecordingLibrary final : public IProtectionLibrary {
 public:
  explicit RecordingLibrary(CallLog& log) : log_(log) {}
  // What the next Start gives back. Any value but success leaves started false, so a later Start
  // can be tried again with another result.
  std::uint32_t startResult = QDAP_ERROR_SUCCESS;
  bool started = false;
  std::vector<std::uint32_t> allowed;
  bool partial = false;  // some mount not watched while started
  std::optional<std::vector<std::string>> extensions;

  // The call is logged before the check, so a second Start on a running library still adds a line,
  // though it changes nothing and answers ALREADY_RUNNING whatever startResult says.
  std::uint32_t Start() override {
    log_.push_back("QDAPStart");
    if (started) return QDAP_ERROR_ALREADY_RUNNING;
    started = startResult == QDAP_ERROR_SUCCESS;
    return startResult;
  }
  // Logs even when nothing was started. The partial flag keeps its value, but Partial answers
  // false until the next successful Start.
  void Stop() override {
    log_.push_back("QDAPStop");
    started = false;
  }
  bool IsStarted() override { return started; }
  bool Partial() override { return started && partial; }
  // The four callback setters log the call and drop the pointer, so this double never calls back
  // into the service.
  void SetPromptCallback(QdapPromptCallback) override { log_.push_back("QDAPSetPromptCallback"); }
  void SetNotifyCallback(QdapNotifyCallback) override { log_.push_back("QDAPSetNotifyCallback"); }
  void SetReportCallback(QdapReportCallback) override { log_.push_back("QDAPSetReportCallback"); }
  void SetLoggerCallback(QdapLoggerCallback) override { log_.push_back("QDAPSetLoggerCallback"); }
  void SetMonitorActive(std::uint32_t id) override { log_.push_back("QDAPSetMonitorActive " + std::to_string(id)); }
  // The numbers are logged in parameter order: id 1001, kind 0 and action 6 give
  // "QDAPSetMonitorAction 1001 0 6".
  void SetMonitorAction(std::uint32_t id, std::uint32_t kind, std::uint32_t action) override {
    log_.push_back("QDAPSetMonitorAction " + std::to_string(id) + " " + std::to_string(kind) + " " +
                   std::to_string(action));
  }
  // Keeps order and duplicates, so a pid added twice shows twice until the list is cleared.
  void AddAllowedPid(std::uint32_t pid) override {
    log_.push_back("QDAPAddAllowedPid " + std::to_string(pid));
    allowed.push_back(pid);
  }
  void RemoveAllAllowedPids() override {
    log_.push_back("QDAPRemoveAllAllowedPids");
    allowed.clear();
  }
  // EXE and TXT give the line "QDAPSetExtensionList EXE TXT"; an empty list gives the bare name.
  // The optional tells a list that was never set from one set to empty.
  bool SetExtensionList(const std::vector<std::string>& list) override {
    std::string line = "QDAPSetExtensionList";
    for (const std::string& extension : list) line += " " + extension;
    log_.push_back(line);
    extensions = list;
    return true;
  }
  void ClearCache() override { log_.push_back("QDAPClearCache"); }

 private:
  CallLog& log_;
};

// Shares the log with the library double, so a test can check the order of calls across both. Only
// opening, closing and the known-entity calls are logged; queries and quarantine calls leave no
// line.
class ScriptedEngine final : public IApEngine {
 public:
  explicit ScriptedEngine(CallLog& log) : log_(log) {}
  std::map<int, ThreatDetails> threats;
  // Reset this or the release date to play an engine that cannot tell them.
  std::optional<std::string> version = "1.0.42";
  std::optional<std::string> releaseDate = "2026-12-01T00:00:00";
  // Filled only while nextQuarantineId is unset, because the hook returns before the recording.
  std::vector<std::string> askedAfter;  // the previous ids of the enumeration steps

  bool Open(std::string_view, std::string_view) override {
    log_.push_back("QdfwOpenDuviroDigineW");
    return true;
  }
  bool Close() override {
    log_.push_back("QdfwCloseDuviroDigine");
    return true;
  }
  bool ClearUserKnownEntityList() override {
    log_.push_back("QdfwClearUserKnownEntityList");
    return true;
  }
  // Logs the match kind alone, so two entities of the same kind give identical lines.
  bool AddUserKnownEntity(const scansvc::KnownEntity& entity) override {
    log_.push_back("QdfwAddUserKnownEntity " + std::to_string(entity.matchKind));
    return true;
  }
  // An unknown id is no failure: it gives default details.
  ThreatDetails QueryThreatData(int threatId) override {
    const auto it = threats.find(threatId);
    return it == threats.end() ? ThreatDetails{} : it->second;
  }
  std::optional<std::string> DefinitionsVersion() override { return version; }
  std::optional<std::string> DefinitionsReleaseDate() override { return releaseDate; }
  // The hook, when set, answers for every step. Without it the quarantine looks empty: the walk
  // ends at its first step, and the id it asked after is kept.
  std::optional<std::string> NextQuarantineId(std::string_view previous) override {
    if (nextQuarantineId) return nextQuarantineId(previous);
    askedAfter.emplace_back(previous);
    return std::nullopt;
  }
  // Runs for each step of the quarantine's id walk when set (on the thread that walks).
  std::function<std::optional<std::string>(std::string_view previous)> nextQuarantineId;
  // These fixed answers play an engine that holds no record and carries out no change to its
  // quarantine.
  std::optional<std::string> QuarantineRecord(std::string_view) override { return std::nullopt; }
  bool Unquarantine(std::string_view) override { return false; }
  bool DeleteThreat(std::string_view) override { return false; }
  bool PurgeQuarantine(int) override { return false; }
  // Runs for a quarantine when set (on the caller's job thread); none quarantines nothing.
  std::function<std::optional<std::string>(std::string_view path)> quarantine;
  // Both numbers are ignored and only the path reaches the hook. Without a hook the result is
  // empty and no last error is set, so a test that cares about the reason must set it in its hook.
  std::optional<std::string> QuarantineFile(int, int, std::string_view path) override {
    return quarantine ? quarantine(path) : std::nullopt;
  }

 private:
  CallLog& log_;
};

class TableSettings final : public IApSettingsSource {
 public:
  // Engaged from the start, so tests may write through it directly. Load returns a copy of its
  // value at that moment; reset it to have Load give nothing.
  std::optional<ApSettings> settings = ApSettings{};
  std::optional<ApSettings> Load() override { return settings; }
};

class KeptSecurityCenter final : public ISecurityCenterPort {
 public:
  // Every report in order of arrival, repeats included; the last one is the latest state.
  std::vector<AntiVirusProduct> written;
  bool PutInstance(const AntiVirusProduct& product) override {
    written.push_back(product);
    return true;
  }
};

// Holds its own strings, so an entry stays valid after the notice it was taken from is gone.
struct Detection {
  int threatId, level;
  std::string quarantineId, name, category, object;
  std::optional<uid_t> user;
};

class RecordingApEvents final : public IApEvents {
 public:
  void NotifyThreatDetected(const ApThreatNotice& threat) override {
    // The braced list below fills Detection by position. Several neighbouring fields are strings,
    // so reordering them in one place only would still compile and swap values.
    std::lock_guard lock(mutex_);
    detections_.push_back({threat.threatId, threat.level, threat.quarantineId, threat.name, threat.category,
                           threat.object, threat.processUser});
  }
  // Returns a copy made under the lock, so a test can look through it while further events arrive.
  std::vector<Detection> Detections() {
    std::lock_guard lock(mutex_);
    return detections_;
  }

 private:
  std::mutex mutex_;
  std::vector<Detection> detections_;
};

}  // namespace apsvc::testing
