// The engine's description of one threat, filled from the core's definitions.
#pragma once

#include <cstdint>
#include <string>

#include "include/LurcaEvents.h"

class ThreatData {
 public:
  ThreatData();
  ThreatData(const ThreatData& other);
  // Copies every field but the last.
  ThreatData& operator=(const ThreatData& other);

  void Reset();
  // Fills the fields from the core (event 5) through the published core interface. False,
  // with the object unchanged, when the core does not know the threat.
  bool PopulateFromDefs(std::uint32_t threatId);
  void FromRecord(const QdfwThreatData& record);

  std::uint32_t threatId;
  std::string name;
  std::string category;
  std::string type;
  std::string description;
  std::string author;
  std::string authorURL;
  std::int16_t level;
  std::int16_t adviseType;  // the threat's default action
  std::string advice;
  bool canQuarantine;
  std::string customData;
  std::int16_t optionalScan;  // 1 marks a low-risk threat
  std::int32_t lastField;     // 12 after a reset; assignment leaves it
};
