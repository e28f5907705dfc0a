// The thread's last error: one value per thread for every module of the process (host,
// engine, the cores it loads), as the layer is one shared library.
#include "platform/errors.h"

#include <utility>

namespace platform {
namespace {

thread_local DWORD tLastError = ERROR_SUCCESS;
thread_local std::string tLastFailureText;

}  // namespace

DWORD GetLastError() { return tLastError; }

void SetLastError(DWORD code) { tLastError = code; }

void SetLastFailureText(std::string text) { tLastFailureText = std::move(text); }

std::string GetLastFailureText() { return tLastFailureText; }

}  // namespace platform
