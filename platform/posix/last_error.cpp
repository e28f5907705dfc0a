// The thread's last error: one value per thread for every module of the process (host,
// engine, the cores it loads), as the layer is one shared library.
#include "platform/errors.h"

namespace platform {
namespace {

thread_local DWORD tLastError = ERROR_SUCCESS;

}  // namespace

DWORD GetLastError() { return tLastError; }

void SetLastError(DWORD code) { tLastError = code; }

}  // namespace platform
