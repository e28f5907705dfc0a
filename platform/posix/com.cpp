#include "platform/com.h"

namespace platform {

HRESULT CoInitialize(void* /*reserved*/) { return S_OK; }

void CoUninitialize() {}

}  // namespace platform
