// The common part of the fixes that a quarantine record holds: where new fix elements go
// in the record's document, which threat is being cleaned, the switches, and the writer
// of the fix element itself.
#pragma once

#include <cstdint>

#include "engine/common/XMLParser/CustomXMLParser.h"
#include "include/TraceKinds.h"

class CleanerOptions;
class DuviroDigineUtils;
class ThreatData;

namespace quarantine {

class QuarantineRecord;

// Trace kinds 1, 2, 4, 5, 16, 19 and 22 to 31.
bool IsFileSystemTraceType(std::uint32_t type);
// The file-system types but the folder: their fixes need a quarantine name.
bool NeedsQuarantineName(std::uint32_t type);

// Walk modes of the fixes.
inline constexpr int kWalkBackupAndDelete = 0;
inline constexpr int kWalkBackupOnly = 1;
inline constexpr int kWalkDeleteOnly = 2;

// The fix element TrackFix makes.
struct FixToTrack {
  std::uint32_t traceType = 0;
  std::uint32_t actionType = 0;
  bool transient = false;
  bool withQuarantine = true;  // with a quarantineAttributes child
};

// The elements TrackFix made; all empty when it failed.
struct TrackedFix {
  XmlNode fix{};
  XmlNode original{};
  XmlNode quarantineSide{};  // empty without withQuarantine
};

class CleanerFix {
 public:
  CleanerFix() { CleanerFix::SetDefaults(); }
  virtual ~CleanerFix() = default;
  CleanerFix(const CleanerFix&) = delete;
  CleanerFix& operator=(const CleanerFix&) = delete;

  // Elements, parser and collaborators cleared; both switches on; walk mode 0.
  virtual void SetDefaults();

  void SetParentElement(XmlNode parent) { parent_ = parent; }
  void SetNestingParent(XmlNode nesting) { nesting_ = nesting; }
  void SetParser(CustomXMLParser* parser) { parser_ = parser; }
  // What the owning cleaner supplies: the engine utilities (cipher, next-boot lists) and
  // the cleaner options (owner, progress callback).
  void SetCleaner(DuviroDigineUtils* utils, CleanerOptions* options) {
    utils_ = utils;
    options_ = options;
  }
  void SetThreat(const ThreatData* threat) { threat_ = threat; }
  // The record whose file must hold a fix before the fixed object is removed.
  void SetRecord(QuarantineRecord* record) { record_ = record; }

  bool& GetRecordingSwitch() { return recording_; }
  bool& GetProgressSwitch() { return progress_; }
  int& GetWalkMode() { return walkMode_; }
  const ThreatData* GetThreat() const { return threat_; }

  // Creates fix (traceType, actionType, isTransient) under the parent element with its
  // originalAttributes child and, when asked, quarantineAttributes; under the nesting
  // parent while one is set. On failure nothing stays in the document.
  TrackedFix TrackFix(XmlDocument* document, const FixToTrack& wanted);

 protected:
  XmlNode parent_;
  XmlNode nesting_;
  CustomXMLParser* parser_ = nullptr;
  DuviroDigineUtils* utils_ = nullptr;
  CleanerOptions* options_ = nullptr;
  QuarantineRecord* record_ = nullptr;
  bool recording_ = true;
  bool progress_ = true;
  const ThreatData* threat_ = nullptr;
  int walkMode_ = kWalkBackupAndDelete;
};

}  // namespace quarantine
