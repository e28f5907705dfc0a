/*
 * Gives the kernel's own id for a thread, fetched once per thread, and the process id.
 */
#include "platform/threads.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

DWORD GetCurrentThreadId() {
  thread_local const DWORD id = static_cast<DWORD>(::syscall(SYS_gettid));
  return id;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

}  // namespace platform
