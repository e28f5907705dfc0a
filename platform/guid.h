// GUIDs as CoCreateGuid and StringFromGUID2 give them.
#pragma once

#include <string>

#include "platform/win_types.h"

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};

namespace platform {

[[nodiscard]] HRESULT CoCreateGuid(GUID* guid);
// The braced registry form, e.g. {6B29FC40-CA47-1067-B31D-00DD010662DA}.
std::string StringFromGUID(const GUID& guid);

}  // namespace platform
