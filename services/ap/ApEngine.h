// What the protection service uses of the threat engine, behind one interface: the real
// one calls the engine's exports (QdteApEngine), tests script it. Text is UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "services/scan/ScanEngine.h"

namespace apsvc {

// The texts of a threat's data record that the service reads.
struct ThreatDetails {
  std::string name;
  std::string advice;
  std::string category;
  std::string description;
  int level = 0;
};

class IApEngine {
 public:
  virtual ~IApEngine() = default;
  [[nodiscard]] virtual bool Open(std::string_view definitionsFolder, std::string_view quarantineFolder) = 0;
  [[nodiscard]] virtual bool Close() = 0;
  [[nodiscard]] virtual bool ClearUserKnownEntityList() = 0;
  [[nodiscard]] virtual bool AddUserKnownEntity(const scansvc::KnownEntity& entity) = 0;
  // The record of the threat; its texts are empty where the engine filled nothing.
  virtual ThreatDetails QueryThreatData(int threatId) = 0;
  virtual std::optional<std::string> DefinitionsVersion() = 0;
  virtual std::optional<std::string> DefinitionsReleaseDate() = 0;

  // Quarantine. An enumeration step: the id after previous (the first for ""), none at the end.
  virtual std::optional<std::string> NextQuarantineId(std::string_view previous) = 0;
  virtual std::optional<std::string> QuarantineRecord(std::string_view id) = 0;
  [[nodiscard]] virtual bool Unquarantine(std::string_view id) = 0;
  [[nodiscard]] virtual bool DeleteThreat(std::string_view id) = 0;
  [[nodiscard]] virtual bool PurgeQuarantine(int ageDays) = 0;
  // The new quarantine id; none when the engine failed.
  virtual std::optional<std::string> QuarantineFile(int source, int threatId, std::string_view path) = 0;
};

}  // namespace apsvc
