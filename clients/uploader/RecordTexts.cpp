#include "clients/uploader/RecordTexts.h"

namespace hwul {

std::optional<std::string> QuarantinedByText(const std::optional<int>& source) {
  if (!source) return std::nullopt;
  switch (*source) {
    case 0: return "Scanner";
    case 1:
    case 2: return "Realtime Protection";
    case 3: return "User";
    default: return std::nullopt;
  }
}

}  // namespace hwul
