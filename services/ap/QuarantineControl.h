// The quarantine control's methods (IHwQuarantineControl): a thin layer over the engine's
// quarantine; the record texts pass through unchanged, failures give empty texts.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "services/ap/ApEngine.h"

namespace apsvc {

// A file quarantined by the user: source and the user-designated threat id.
inline constexpr int kUserQuarantineSource = 3;
inline constexpr int kUserDesignatedThreat = 44239;
// Ids handed to the engine are cut to this many characters.
inline constexpr std::size_t kQuarantineIdMaxChars = 63;

struct QuarantineEntry {
  std::string id;
  std::string record;
};

class QuarantineControl {
 public:
  explicit QuarantineControl(IApEngine& engine) : engine_(engine) {}

  std::vector<std::string> GetQurantinedRecords();
  // False when no quarantined item has the id or it could not be put back.
  [[nodiscard]] bool UnQuarantine(const std::string& id);
  void DeleteQurantineThreat(const std::string& id);
  QuarantineEntry GetFirstQurantineRecord();
  QuarantineEntry GetNextQurantineRecord(const std::string& previousId);
  std::string GetQurantineRecord(const std::string& id);
  // The new id; empty when nothing was quarantined, with ERROR_DISK_FULL as the last error
  // when the acting caller (not root) names a file longer than it may have quarantined.
  std::string QurantineFile(const std::string& path);
  void DeleteQuarantine(long ageDays);

 private:
  QuarantineEntry Step(const std::string& previousId);

  IApEngine& engine_;
};

}  // namespace apsvc
