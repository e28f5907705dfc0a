// The thread's last error, in a shared library of its own so that every module of the
// process (host, engine, the cores it loads) sees one value per thread.
#include "platform/errors.h"

namespace platform {
namespace {

thread_local DWORD tLastError = ERROR_SUCCESS;

}  // namespace

DWORD GetLastError() { return tLastError; }

void SetLastError(DWORD code) { tLastError = code; }

}  // namespace platform
