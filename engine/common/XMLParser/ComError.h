// A caught DOM error: what the engine logs of it (PrintComError).
#pragma once

#include <string>

#include "platform/guid.h"
#include "platform/win_types.h"

struct ComError {
  HRESULT hr = E_FAIL;
  std::string description;
  std::string source;
  GUID iid{};
};
