// The cleaner back-end of an engine context: its cleaner options, cleaning utilities and
// cleaner (with the quarantine store), cleaning the context's detected threats; and the
// quarantine history read from the quarantine folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/api/EngineBackEnds.h"
#include "engine/cleaner/Cleaner.h"
#include "engine/cleaner/CleaningUtils.h"
#include "engine/quarantine/QuarantineHistory.h"
#include "engine/threat/CleanerOptions.h"

class DuviroDigineManager;

class ContextCleaner final : public CleanerBackEnd {
 public:
  explicit ContextCleaner(DuviroDigineManager& context) : context_(context) {}
  ~ContextCleaner() override;
  // Binds the options and utilities to the context; false when the context lacks them.
  bool Create();

  std::int32_t Clean() override;
  bool UnquarantineThreat(std::string_view quarantineId, std::string_view restoreFolder) override;
  bool DeleteThreat(std::string_view quarantineId) override;
  bool PurgeQuarantine(std::int32_t ageInDays) override;
  bool GetQuarantineHistory(std::string& out) override;
  bool GetQuarantineRecord(std::string_view quarantineId, std::string& out, bool& found) override;
  bool GetNextQuarantineID(std::string_view previous, std::string& next) override;
  std::int32_t Quarantine(const QuarantineRequest& request, std::string& newId) override;

 private:
  // The cleaner made afresh over the context's current detected threats, as for every
  // clean request.
  bool Recreate();

  DuviroDigineManager& context_;
  // The id walk of this context, kept between steps: a step from the id it answered last
  // goes on from there, so a whole listing reads each record once (a walk begun again at
  // every step reads them all at each one).
  quarantine::QuarantineHistory idWalk_;
  std::string idWalkFolder_;
  CleanerOptions options_;
  cleaner::CleaningUtils utilities_;
  cleaner::Cleaner cleaner_;
};

CleanerBackEnd* MakeContextCleaner(DuviroDigineManager& context, ResultsBackEnd* results);
