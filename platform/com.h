// COM start-up for a thread in CoInitialize shape. Nothing on this machine needs an
// apartment (the scheduler's objects are plain objects of the layer), so both are no-ops
// that answer as Windows does for a first initialisation.
#pragma once

#include "platform/win_types.h"

namespace platform {

HRESULT CoInitialize(void* reserved);
void CoUninitialize();

}  // namespace platform
