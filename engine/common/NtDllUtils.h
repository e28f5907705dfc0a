// Threads through the native interface: the start address of every thread of a process,
// and suspending or terminating one thread. Also the reading of the native process list
// that these and the process tree walk share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "platform/native.h"
#include "platform/win_types.h"

struct NativeProcessEntry {
  DWORD processId = 0;
  DWORD parentId = 0;
  std::uint64_t createTime = 0;
  std::vector<DWORD> threadIds;
};

// The native process list as read: every record of the chain, the last one included.
struct NativeProcessList {
  std::vector<NativeProcessEntry> entries;
};

class NtDllUtils {
 public:
  NtDllUtils() = delete;

  // thread id -> start address for every thread of the process whose start could be
  // read; entries already in the map stay. True when the map is not empty afterwards.
  static bool GetProcThreadsSA(DWORD processId, std::map<DWORD, std::uintptr_t>& startAddresses);
  // Suspends or terminates one thread; the outcome goes to the debug log. Always 0.
  static int SuspTermProcThread(DWORD processId, DWORD threadId, bool suspend);

  // Reads the list into buffer, starting at initialSize bytes and doubling while the
  // call answers STATUS_INFO_LENGTH_MISMATCH, up to a limit. The call's status, or
  // STATUS_NO_MEMORY when the list outgrows the limit or memory runs out.
  static NTSTATUS QueryProcessList(PFN_ZwQuerySystemInformation query, std::size_t initialSize,
                                   std::vector<BYTE>& buffer);
  // Walks the chain with every offset, count and record checked against the bytes
  // returned. False (list emptied) when the chain leaves the buffer or does not advance.
  static bool ParseProcessList(const BYTE* buffer, std::size_t size, NativeProcessList& list);
};
