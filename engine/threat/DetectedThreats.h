// The detected-threat collection of one engine context: one entry per threat with the
// threat's description, the actions asked for and done, and an ordered set of owned
// copies of its traces. The results document is written from it and read back into it,
// and the cleaner works over it. One thread uses it; it takes no lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "engine/threat/ScanInterfaces.h"
#include "engine/threat/Trace.h"
#include "engine/threat/TraceSet.h"
#include "engine/threat/adapters/ThreatData.h"
#include "platform/win_types.h"

class Scanner;
class ThreatTraces;

// The threat id whose non-derived traces each become a threat entry of their own.
inline constexpr std::uint32_t kBulkThreatId = 4150696;
// Bulk entries are keyed from here upward, above every ordinary threat id.
inline constexpr std::uint32_t kFirstBulkKey = 0x8000000;
inline constexpr std::uint32_t kBulkKeyLimit = 0xC0000000;

// Called after a trace was stored: (scanner, the threat's entry, the trace as offered).
// Its answer is not used.
using DetectionCallback = BOOL (*)(Scanner* scanner, ThreatTraces* entry, Trace* trace);

// What adding a trace gave: whether it was stored, whether an equivalent one is held
// already, and the stored clone (the entry's; null when none was stored).
struct TraceAddition {
  bool added = false;
  bool alreadyPresent = false;
  Trace* clone = nullptr;
};
// The engine's callback: counts the trace as found and tells the host.
BOOL TraceFoundCallback(Scanner* scanner, ThreatTraces* entry, Trace* trace);

class ThreatTraces {
 public:
  ThreatTraces();
  virtual ~ThreatTraces();
  ThreatTraces(const ThreatTraces&) = delete;
  ThreatTraces& operator=(const ThreatTraces&) = delete;

  void SetDefaults();
  // Copies the description; the id argument is not used.
  bool Create2(std::uint32_t threatId, const ThreatData& threatData);
  // AddTrace2, then, when it stored the trace, the callback.
  TraceAddition AddTrace(std::uint32_t threatId, Trace* trace, Scanner* scanner, DetectionCallback callback);
  // Stores a clone of the trace. False when the id is not this threat's, the trace has no
  // key, an equivalent trace is held (alreadyPresent set) or the clone cannot be made.
  bool AddTrace2(std::uint32_t threatId, Trace* trace, bool* alreadyPresent, Trace** cloneOut);
  // The same for a trace made for this threat alone: stored as it is, without a clone.
  bool AddTrace2(std::uint32_t threatId, ArenaTrace trace);
  // Whether the set holds a trace equivalent to this one.
  bool Holds(const Trace& trace) const { return traces_.Find(trace) != nullptr; }
  // The held trace equivalent to this one; null when none is.
  const Trace* Find(const Trace& trace) const { return traces_.Find(trace); }

  // The requested action when one is set (0 or more); otherwise the advise type, or 3
  // when that is negative, kept from then on.
  std::int16_t GetActionRequested();

  const ThreatData& GetThreatData() const { return threatData_; }
  ThreatData& GetThreatData() { return threatData_; }
  const TraceSet& GetTraces() const { return traces_; }
  std::int16_t GetCleanerResult() const { return cleanerResult_; }
  void SetCleanerResult(std::int16_t value) { cleanerResult_ = value; }
  // The requested action as stored (-1: none), without the fallback of GetActionRequested.
  std::int16_t GetRequestedAction() const { return actionRequested_; }
  void SetActionRequested(std::int16_t value) { actionRequested_ = value; }
  const std::string& GetQuarantineId() const { return quarantineId_; }
  void SetQuarantineId(const std::string& id) { quarantineId_ = id; }
  // Whether a host's document named traces of this threat that the scan did not find;
  // they were dropped, and the threat's cleaning reports failure.
  bool HasRefusedTraces() const { return refusedTraces_; }

 private:
  friend class DetectedThreats;
  // The checks of a trace to add, before its key; then of its sort key.
  bool CheckNewTrace(std::uint32_t threatId, const Trace* trace) const;
  static bool CheckKey(const TraceSortKey& key);
  // Stores the trace; not added (alreadyPresent) when an equivalent one is held. A file
  // infector's threat is advised as one. key is for the log line of a failed allocation.
  TraceAddition Keep(ArenaTrace trace, const TraceSortKey& key, bool fileInfector);
  ThreatData threatData_;
  TraceSet traces_;
  std::int16_t cleanerResult_ = -1;
  std::int16_t actionCache_ = -1;
  std::int16_t actionRequested_ = -1;
  std::string quarantineId_;
  bool refusedTraces_ = false;
};

class DetectedThreats : public ThreatSink {
 public:
  using ThreatMap = std::map<std::uint32_t, std::unique_ptr<ThreatTraces>>;

  DetectedThreats();
  ~DetectedThreats() override;
  DetectedThreats(const DetectedThreats&) = delete;
  DetectedThreats& operator=(const DetectedThreats&) = delete;

  // A scanner's or collector's confirmed trace: the report filter first, then a clone
  // stored under the threat (or a bulk entry), the callback, and, for a trace that is not
  // derived and with derivative scanning on, its derivatives.
  TraceAddition AddThreatTrace(std::uint32_t threatId, Trace* trace, Scanner* scanner, DetectionCallback callback);
  // The reader's form: no filter, callback, statistics or derivatives. For the bulk id a
  // new entry is opened when newBulkEntry is set, otherwise the trace joins the last one.
  bool AddThreatTrace2(ThreatTraces* source, Trace* trace, bool newBulkEntry);
  // The same for a trace the reader made for this document alone: stored without a clone.
  bool AddThreatTrace2(ThreatTraces* source, ArenaTrace trace, bool newBulkEntry);
  // ThreatSink: the scanners' form with the engine's found-trace callback.
  bool AddThreatTrace(std::uint32_t threatId, Trace& trace, Scanner* scanner) override;

  // Fetches the definitions index version from the core while none is stored.
  void SetIdxVersion();
  // After a host's document was read in place of what a scan found: keeps only the traces
  // that the scan found under the same threat, each given what the scan recorded of its
  // object (identity, digest, checksum) over what the document says; the others are
  // dropped, logged, and their threat marked (HasRefusedTraces). A document can so choose
  // what is done with what the scan found, never what it is done to.
  void KeepOnlyFound(const ThreatMap& found);
  // Deletes every entry, then resets.
  void Clear();
  // Empties the map (freeing its entries), both texts, and restarts the bulk keys.
  void Reset();

  const ThreatMap& GetThreats() const { return threats_; }
  ThreatMap& GetThreats() { return threats_; }
  const std::string& GetScanGuid() const { return scanGuid_; }
  void SetScanGuid(const std::string& guid) { scanGuid_ = guid; }
  const std::string& GetIdxVersion() const { return idxVersion_; }
  void SetIdxVersionText(const std::string& version) { idxVersion_ = version; }
  std::uint32_t GetNextBulkKey() const { return nextBulkKey_; }
  // Takes every entry of read and its next bulk key, leaving read empty: threats read into
  // a collection of their own join this one whole. False, nothing moved, unless this one
  // holds no entry and has opened no bulk entry.
  bool TakeEntries(DetectedThreats& read);

 private:
  // The entry for key, made from threatData when missing; null after logging when it
  // cannot be made. made tells whether it is new.
  ThreatTraces* FindOrMake(std::uint32_t key, const ThreatData& threatData, const char* logName, bool& made);
  bool AnyBulkEntryHolds(const Trace& trace) const;
  // The entry a read trace joins (the bulk id's rule applied); null after logging.
  ThreatTraces* EntryForRead(ThreatTraces* source, const Trace* trace, bool newBulkEntry);

  ThreatMap threats_;
  std::string scanGuid_;
  std::string idxVersion_;
  std::uint32_t nextBulkKey_ = kFirstBulkKey;
};
