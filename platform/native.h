// The native interface of "ntdll.dll" that the engine uses for processes and threads:
// the system process list, and opening, querying, suspending and terminating single
// threads. The engine resolves these by name through platform/modules.h. They answer
// NTSTATUS codes and leave the last error alone.
#pragma once

#include <cstddef>

#include "platform/win_types.h"

using NTSTATUS = LONG;

inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_INVALID_INFO_CLASS = static_cast<NTSTATUS>(0xC0000003);
inline constexpr NTSTATUS STATUS_INFO_LENGTH_MISMATCH = static_cast<NTSTATUS>(0xC0000004);
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008);
inline constexpr NTSTATUS STATUS_INVALID_CID = static_cast<NTSTATUS>(0xC000000B);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000D);
inline constexpr NTSTATUS STATUS_NO_MEMORY = static_cast<NTSTATUS>(0xC0000017);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022);
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = static_cast<NTSTATUS>(0xC00000BB);
inline constexpr bool NT_SUCCESS(NTSTATUS status) { return status >= 0; }

inline constexpr ULONG SystemProcessInformation = 5;
inline constexpr ULONG ThreadQuerySetWin32StartAddress = 9;

inline constexpr DWORD THREAD_TERMINATE = 0x0001;
inline constexpr DWORD THREAD_SUSPEND_RESUME = 0x0002;
inline constexpr DWORD THREAD_QUERY_INFORMATION = 0x0040;

inline constexpr ULONG OBJ_CASE_INSENSITIVE = 0x40;

struct CLIENT_ID {
  HANDLE UniqueProcess;
  HANDLE UniqueThread;
};

struct OBJECT_ATTRIBUTES {
  ULONG Length;  // sizeof(OBJECT_ATTRIBUTES)
  HANDLE RootDirectory;
  void* ObjectName;
  ULONG Attributes;
  void* SecurityDescriptor;
  void* SecurityQualityOfService;
};

// The system process list (SystemProcessInformation) in the 32-bit layout of Windows 2000
// and later: records chained by a next-entry offset (0 ends the chain), each followed by
// one record per thread. Multi-byte fields are little-endian. The image name is not
// given (length 0).
namespace native_list {
inline constexpr std::size_t kNextEntryOffset = 0;     // 32-bit
inline constexpr std::size_t kThreadCount = 4;         // 32-bit
inline constexpr std::size_t kCreateTime = 0x20;       // 64-bit FILETIME
inline constexpr std::size_t kProcessId = 0x44;        // 32-bit
inline constexpr std::size_t kParentProcessId = 0x48;  // 32-bit
inline constexpr std::size_t kThreads = 184;           // the first thread record
inline constexpr std::size_t kThreadRecordSize = 64;
// Inside a thread record:
inline constexpr std::size_t kThreadCreateTime = 16;    // 64-bit
inline constexpr std::size_t kThreadStartAddress = 28;  // 32-bit, the low half
inline constexpr std::size_t kThreadProcessId = 32;     // 32-bit
inline constexpr std::size_t kThreadId = 36;            // 32-bit
}  // namespace native_list

namespace platform {

// Only SystemProcessInformation (else STATUS_INVALID_INFO_CLASS). A buffer shorter than
// the list gives STATUS_INFO_LENGTH_MISMATCH with *returnLength the length needed.
[[nodiscard]] NTSTATUS ZwQuerySystemInformation(ULONG infoClass, void* buffer, ULONG length, ULONG* returnLength);
// Opens the thread the client id names (STATUS_INVALID_CID when there is none). The
// attributes' Length must be sizeof(OBJECT_ATTRIBUTES).
[[nodiscard]] NTSTATUS ZwOpenThread(HANDLE* thread, DWORD access, const OBJECT_ATTRIBUTES* attributes,
                                    const CLIENT_ID* clientId);
// Only ThreadQuerySetWin32StartAddress, into a pointer-sized buffer; needs
// THREAD_QUERY_INFORMATION. The host tells the start of a process's first thread only
// (STATUS_NOT_SUPPORTED for the others).
[[nodiscard]] NTSTATUS ZwQueryInformationThread(HANDLE thread, ULONG infoClass, void* info, ULONG length,
                                                ULONG* returnLength);
// Need THREAD_SUSPEND_RESUME and THREAD_TERMINATE. The host cannot stop or resume a
// single thread of another process: STATUS_NOT_SUPPORTED.
[[nodiscard]] NTSTATUS ZwSuspendThread(HANDLE thread, ULONG* previousCount);
[[nodiscard]] NTSTATUS ZwResumeThread(HANDLE thread, ULONG* previousCount);
[[nodiscard]] NTSTATUS ZwTerminateThread(HANDLE thread, NTSTATUS exitStatus);
NTSTATUS ZwClose(HANDLE handle);

}  // namespace platform

using PFN_ZwQuerySystemInformation = NTSTATUS (*)(ULONG, void*, ULONG, ULONG*);
using PFN_ZwOpenThread = NTSTATUS (*)(HANDLE*, DWORD, const OBJECT_ATTRIBUTES*, const CLIENT_ID*);
using PFN_ZwQueryInformationThread = NTSTATUS (*)(HANDLE, ULONG, void*, ULONG, ULONG*);
using PFN_ZwSuspendThread = NTSTATUS (*)(HANDLE, ULONG*);
using PFN_ZwResumeThread = NTSTATUS (*)(HANDLE, ULONG*);
using PFN_ZwTerminateThread = NTSTATUS (*)(HANDLE, NTSTATUS);
using PFN_ZwClose = NTSTATUS (*)(HANDLE);
