// Puts the engine log back as it is at library load, between tests: no file, the debug
// switches not yet read, no logger callback, no engine-error hook.
#pragma once

#include "engine/common/CommonTrace.h"

inline void ResetEngineLog() {
  CommonTrace& log = CommonTrace::GetInstance();
  log.SetLogFile("", "", 0);  // first: with no key path the switches below touch no registry
  log.SetDebugMode(-1, 0xFFFFFFFFu);
  log.SetLoggerCallback(nullptr, "");
  log.SetEngineErrorHook(nullptr);
}
