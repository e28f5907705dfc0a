// The shared library's own unit: the exports come whole from engine_api.
#include "include/Qdte.h"
