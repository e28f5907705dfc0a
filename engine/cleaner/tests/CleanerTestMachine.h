// A machine with the core in C:\Engine, an engine context's utilities, a quarantine
// folder and a cleaner over a detected-threat collection that the test fills in code,
// with scripted traces and recording host callbacks.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/cleaner/Cleaner.h"
#include "engine/common/SysInfoUtils.h"
#include "engine/common/SystemData.h"
#include "engine/quarantine/CleanerUtilities.h"
#include "engine/threat/CleanerOptions.h"
#include "engine/threat/DetectedThreats.h"
#include "engine/threat/DuviroDigineUtils.h"
#include "engine/threat/StatsSummary.h"
#include "engine/threat/Trace.h"
#include "engine/threat/adapters/tests/CoreFixture.h"
#include "platform/clock.h"
#include "platform/text.h"

// A trace whose removal does what the test says: optionally moves a real file into
// quarantine or lists one for the next boot through the run's fixes, then answers.
class ScriptedTrace : public Trace {
 public:
  // The key goes into the base class field, and Quarantine later reports it as the progress item,
  // so cancelAt is matched against it.
  ScriptedTrace(std::string traceKey, int answer) : answer_(answer) { key = std::move(traceKey); }
  ScriptedTrace(const ScriptedTrace&) = default;

  // Returns the trace itself so that a script can be chained inside an AddTrace call. The path has
  // no effect until Quarantine runs.
  ScriptedTrace& MovesFile(std::string path) {
    movePath_ = std::move(path);
    return *this;
  }
  ScriptedTrace& DefersFile(std::string path) {
    deferPath_ = std::move(path);
    return *this;
  }

  // The copy takes the answer and both paths along, so a clone behaves like the trace the test
  // scripted.
  std::unique_ptr<Trace> Clone() const override { return std::make_unique<ScriptedTrace>(*this); }
  bool AddTraceInfoToXML(CustomXMLParser*, XmlNode) const override { return true; }
  using Trace::ParseTraceInfo;
  bool ParseTraceInfo(const TraceAttributes&) override { return true; }
  // The outcomes are decided in order: no utilities gives 0, a refused progress report gives 3, a
  // failed move gives 0, and only after these does the scripted answer count. A trace scripted
  // with 1 whose move fails still answers 0.
  int Quarantine() override {
    CleaningUtils* utils = cleaningContext != nullptr ? cleaningContext->cleaningUtils : nullptr;
    if (utils == nullptr) return 0;
    // Asked before any file is touched, so a cancelled trace has moved nothing and listed nothing
    // for the next boot.
    if (!utils->ReportCleanerProgress(GetTraceType(), key.c_str())) return 3;
    if (!movePath_.empty()) {
      FileFix* fix = utils->GetFileFix();
      if (fix == nullptr || fix->MoveFileToQuarantine(movePath_.c_str(), {.kind = 4}) != 0) {
        return 0;
      }
    }
    // Without a reboot setup the listing is skipped and the answer stays as scripted.
    if (!deferPath_.empty() && utils->utils != nullptr && utils->utils->pRebootCleanerSetup != nullptr) {
      utils->utils->pRebootCleanerSetup->AddFileForRebootCleaner(deferPath_.c_str(), {});
    }
    return answer_;
  }

 protected:
  const TraceKindInfo& KindInfo() const override { return trace_kinds::kFile; }

 private:
  int answer_;
  std::string movePath_;
  std::string deferPath_;
};

// The cleaning utilities as a run sees them: every progress report recorded, with the
// threat of the record being built; the host may cancel at a given item.
class TestUtilities : public cleaner::CleanerUtilities {
 public:
  struct Progress {
    std::uint32_t threatId;
    std::string item;
  };
  // The record is looked up at each report, so an entry shows the threat being worked on at that
  // moment, or 0 without a record. The answer is false only when cancelAt is set and equals the
  // item; a null item counts as an empty string.
  bool ReportCleanerProgress(std::uint32_t, const char* item) override {
    const quarantine::QuarantineRecord* record = GetCurrentRecord();
    progress.push_back({record != nullptr ? record->GetThreatId() : 0u, item != nullptr ? item : ""});
    return cancelAt.empty() || cancelAt != (item != nullptr ? item : "");
  }
  std::vector<Progress> progress;
  std::string cancelAt;
};

// One host callback as it arrived. The defaulted equality covers all four fields, so a test can
// compare a whole list of calls, order included.
struct ActionCall {
  void* owner;
  std::string id;
  std::int32_t action;
  std::int32_t status;
  bool operator==(const ActionCall&) const = default;
};

class CleanerTestMachine : public CoreFixture {
 protected:
  static constexpr const char* kQuarantine = "C:\\Quarantine";
  static constexpr const char* kFileFixes = "C:\\Engine\\QDFC.dat";

  // The cleaner is created last because it takes pointers to the options, utilities, stats and
  // threats prepared above it.
  void SetUp() override {
    CoreFixture::SetUp();
    ASSERT_TRUE(OpenCore());
    MakeProfileFolders();
    ASSERT_TRUE(sd_.Initialize());
    ASSERT_TRUE(utils_.Create(&sd_));
    MakeHostFolder(kQuarantine);
    ASSERT_TRUE(CleanerOptions::SetQuarantineFolder(kQuarantine));
    CleanerOptions::ClearThreatCategoryActions();
    // The list is static and outlives a single fixture, so calls from an earlier test must be
    // dropped here.
    Calls().clear();
    CleanerOptions::SetQuarantineActionCallback(&RecordAction);
    options_.SetOwner(Owner());
    utilities_.utils = &utils_;
    utilities_.options = &options_;
    ASSERT_TRUE(cleaner_.Create(&options_, &utilities_, &stats_, &threats_));
  }
  // The cleaner goes before the utilities it works through. The callback, category actions and
  // clock are process-wide, so they are reset to keep one test's settings out of the next.
  void TearDown() override {
    cleaner_.Dispose();
    CleanerOptions::SetQuarantineActionCallback(nullptr);
    CleanerOptions::ClearThreatCategoryActions();
    platform::SetFixedClock(std::nullopt);
    utils_.Dispose();
    CoreFixture::TearDown();
  }

  // Only an identity to compare with ActionCall::owner: it is the address of the call list under
  // another type, so it must not be dereferenced as a manager.
  static DuviroDigineManager* Owner() { return reinterpret_cast<DuviroDigineManager*>(&Calls()); }
  static std::vector<ActionCall>& Calls() {
    static std::vector<ActionCall> calls;
    return calls;
  }
  static BOOL RecordAction(void* owner, const char* id, std::int32_t action, std::int32_t status) {
    Calls().push_back({owner, id != nullptr ? std::string(id) : "<null>", action, status});
    return 1;
  }

  // A threat entry as the results reader leaves it: description and requested action.
  ThreatTraces& AddThreat(std::uint32_t id, std::int16_t requested = 3, const std::string& category = "Trojan",
                          std::int16_t advised = 3) {
    ThreatData data;
    data.threatId = id;
    data.name = "Threat." + std::to_string(id);
    data.category = category;
    data.adviseType = advised;
    auto entry = std::make_unique<ThreatTraces>();
    entry->Create2(id, data);
    entry->SetActionRequested(requested);
    // The reference is taken before the pointer is moved and stays valid, since the entry itself
    // does not move. Adding the same id again replaces the entry and ends the earlier reference.
    ThreatTraces& ref = *entry;
    threats_.GetThreats()[id] = std::move(entry);
    return ref;
  }
  static void AddTrace(ThreatTraces& threat, ScriptedTrace trace) {
    ASSERT_TRUE(threat.AddTrace2(threat.GetThreatData().threatId, &trace, nullptr, nullptr));
  }

  // For threat 7 with quarantine id "AB" this gives C:\Quarantine\QRAB7.xml.
  std::string RecordPath(const ThreatTraces& threat) const {
    return std::string(kQuarantine) + "\\QR" + threat.GetQuarantineId() +
           std::to_string(threat.GetThreatData().threatId) + ".xml";
  }
  std::vector<std::string> QuarantineNames() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(HostPath(kQuarantine))) {
      names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order, so names are sorted to make comparisons stable.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string SystemFolder() { return sd_.GetSpecialFolder("%SYSTEM%"); }

  // Members are destroyed in reverse order, so the cleaner goes before the objects it points to.
  SystemData sd_;
  DuviroDigineUtils utils_;
  CleanerOptions options_;
  TestUtilities utilities_;
  CleanerStatsSummary stats_;
  DetectedThreats threats_;
  cleaner::Cleaner cleaner_;
};
