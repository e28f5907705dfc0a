// Reading a file the way a backup program does (BackupRead / BackupSeek shape): its
// streams one after another, each as a 20-byte header (the WIN32_STREAM_ID record up to
// its name: stream id, attributes, 64-bit size, name size in bytes), the name in UTF-16LE
// (":name:$DATA"), then the data. A file gives its main data first (BACKUP_DATA, without
// a name), then each named stream (BACKUP_ALTERNATE_DATA) in name order; a folder opened
// with FILE_FLAG_BACKUP_SEMANTICS gives only its named streams. Named streams live in the
// machine root's metadata store. A read never runs past the end of the stream it is in;
// a read of 0 bytes that succeeds means every stream has been read.
#pragma once

#include "platform/handles.h"
#include "platform/win_types.h"

inline constexpr DWORD BACKUP_DATA = 0x1;
inline constexpr DWORD BACKUP_ALTERNATE_DATA = 0x4;
inline constexpr DWORD STREAM_NORMAL_ATTRIBUTE = 0x0;
// Bytes of a stream header before its name.
inline constexpr DWORD kStreamHeaderSize = 20;

namespace platform {

// context starts null and carries the position between calls; a call with abort set
// releases it (and sets it null again). The file must be open for reading.
// FALSE with ERROR_INVALID_PARAMETER for a context that is not one of these calls' own.
[[nodiscard]] BOOL BackupRead(HANDLE file, BYTE* buffer, DWORD bytesToRead, DWORD* bytesRead, BOOL abort,
                              BOOL processSecurity, void** context);
// Skips data of the stream being read, never its header and never into the next
// stream: FALSE with ERROR_SEEK when fewer bytes than asked could be skipped (the
// count skipped is still given).
[[nodiscard]] BOOL BackupSeek(HANDLE file, DWORD lowBytesToSeek, DWORD highBytesToSeek, DWORD* lowBytesSeeked,
                              DWORD* highBytesSeeked, void** context);

}  // namespace platform

// The two calls as GetProcAddress gives them from "kernel32.dll" (platform/modules.h).
using PFN_BackupRead = BOOL (*)(HANDLE, BYTE*, DWORD, DWORD*, BOOL, BOOL, void**);
using PFN_BackupSeek = BOOL (*)(HANDLE, DWORD, DWORD, DWORD*, DWORD*, void**);
