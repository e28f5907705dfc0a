#include "engine/results/ThreatCategoryActions.h"

#include <mutex>

#include "engine/api/Qdte.h"
#include "engine/common/ScopeTrace.h"
#include "engine/scanners/CoreBinding.h"
#include "platform/errors.h"

namespace {

ThreatCategoryActions::Map& Actions() {
  static ThreatCategoryActions::Map actions;
  return actions;
}

}  // namespace

bool ThreatCategoryActions::AddThreatCategoryAction(const char* category, int action) {
  static constexpr const char* kName = "ThreatCategoryActions::AddThreatCategoryAction";
  if (category == nullptr || *category == '\0') {
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    ScopeTrace(kName).LogError("%s: Invalid empty or NULL category name<%X>\n", kName,
                               static_cast<const void*>(category));
    return false;
  }
  std::lock_guard lock(EngineCriticalSection());
  Actions()[category] = static_cast<std::int16_t>(action);
  return true;
}

void ThreatCategoryActions::GetThreatCategoryActions(Map& actions) {
  std::lock_guard lock(EngineCriticalSection());
  actions = Actions();
}

void ThreatCategoryActions::ClearThreatCategoryActions() {
  std::lock_guard lock(EngineCriticalSection());
  Actions().clear();
}
