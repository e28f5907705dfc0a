// Steps the file fixes share between their source files: error and event codes, quarantine
// names and paths, the quarantine folder opened for one copy, and the making of restored
// bytes. Internal to the file fixes.
#pragma once

#include <string>

#include "platform/handles.h"
#include "platform/paths.h"
#include "platform/unique_handle.h"
#include "platform/win_types.h"

class DuviroDigineUtils;
class EncDecUtils;

namespace quarantine::fixsteps {

inline constexpr DWORD kErrorFolderCreate = 16015;

inline constexpr int kEventFileDeleteFailed = 34;
inline constexpr int kEventFolderDeleteFailed = 35;
inline constexpr int kEventLeftAlone = 41;

void RunBeforeFixHook(const char* path);
const char* TrueFalse(bool value);
void SendEvent(int action, const char* item, int code);
// The quarantine folder, a backslash and the name.
std::string QuarantinePathOf(const std::string& name);
// A new braced GUID; empty when none could be made.
std::string NewGuid();
using platform::JoinPath;
// A named stream ("file:stream", "folder:stream"): a colon in the last component.
bool IsStreamPath(const char* path);

// Opens the quarantine folder without following a link, for the time of one copy; it must
// still be the engine's own.
bool OpenQuarantineFolder(const char* logName, platform::UniqueHandle& folder);

// Encrypts a buffer into a new quarantine file named guid; nothing stays behind on failure.
bool WriteEncryptedBuffer(const char* logName, EncDecUtils* cipher, const BYTE* buffer, DWORD length,
                          std::string* guid);
// Writes the restored bytes of a quarantine file into temp: decrypted, or the plain copy
// without its trailer, which must be there. digestText gets the MD5 of what was written.
bool ProduceRestoredBytes(DuviroDigineUtils* utils, bool encrypted, HANDLE source, HANDLE temp,
                          std::string& digestText);

}  // namespace quarantine::fixsteps
