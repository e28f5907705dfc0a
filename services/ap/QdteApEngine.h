// The protection service's engine: the threat engine's exports (libQDTE).
#pragma once

#include "services/ap/ApEngine.h"

namespace apsvc {

// Quarantine ids travel in buffers of this many characters (63 and the terminator).
inline constexpr std::size_t kQuarantineIdChars = 64;

class QdteApEngine final : public IApEngine {
 public:
  [[nodiscard]] bool Open(std::string_view definitionsFolder, std::string_view quarantineFolder) override;
  [[nodiscard]] bool Close() override;
  [[nodiscard]] bool ClearUserKnownEntityList() override;
  [[nodiscard]] bool AddUserKnownEntity(const scansvc::KnownEntity& entity) override;
  ThreatDetails QueryThreatData(int threatId) override;
  std::optional<std::string> DefinitionsVersion() override;
  std::optional<std::string> DefinitionsReleaseDate() override;
  std::optional<std::string> NextQuarantineId(std::string_view previous) override;
  std::optional<std::string> QuarantineRecord(std::string_view id) override;
  [[nodiscard]] bool Unquarantine(std::string_view id) override;
  [[nodiscard]] bool DeleteThreat(std::string_view id) override;
  [[nodiscard]] bool PurgeQuarantine(int ageDays) override;
  std::optional<std::string> QuarantineFile(int source, int threatId, std::string_view path) override;
};

}  // namespace apsvc
