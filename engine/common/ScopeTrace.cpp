#include "engine/common/ScopeTrace.h"

ScopeTrace::ScopeTrace(const char* logName) : logName_(logName) {
  if (logName_ != nullptr) CommonTrace::GetInstance().Print(kLogScope, "%s: Entering\n", logName_);
}

ScopeTrace::~ScopeTrace() {
  if (logName_ != nullptr) CommonTrace::GetInstance().Print(kLogScope, "%s: Leaving\n", logName_);
  logName_ = nullptr;
}

bool ScopeTrace::PrintV(int level, std::string_view format, FormatArgs args) {
  return CommonTrace::GetInstance().PrintV(level, format, args);
}

void ScopeTrace::LogErrorCodeV(unsigned errorCode, std::string_view format, FormatArgs args) {
  const std::string message = FormatV(format, args);
  const std::optional<std::string> composed = FormatErrorCodeText(errorCode, message);
  // The composed text is literal: the system's text is never read as a format.
  CommonTrace::GetInstance().Print(kLogError, "%s", composed ? *composed : message);
}
