// The rootkit engine's inner parts, shared by its command files: the overlay of the
// machine root, errors, the action log and the host's logger.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Overlay.h"
#include "QDRECommands.h"
#include "platform/win_types.h"

namespace qdre {

// Longest text taken from a caller, in UTF-16 units.
inline constexpr std::size_t kMaxCallerText = 32768;

// The caller's UTF-16 text as UTF-8; false for a null or overlong text.
bool ReadWide(const QDREWChar* text, std::string& out);
// Copies text into a field of width units, cut so that the NUL always fits.
void CopyWide(QDREWChar* field, std::size_t width, std::string_view text);

// Sets the last error here and in the host; returns status (QDRE_STATUS_FAILED by default).
std::int32_t Fail(DWORD error, std::int32_t status = QDRE_STATUS_FAILED);
void SetError(DWORD error);
// Writes a 32-bit word to out when it is given.
void PutWord(void* out, std::uint32_t word);

// The overlay of the machine root in force; a machine without one has an empty overlay.
// False with ERROR_INVALID_DATA (and the reason logged) when the file cannot be read.
bool LoadOverlay(Overlay& overlay);
// Replaces the overlay file whole: a temporary file beside it, renamed over it.
bool StoreOverlay(const Overlay& overlay);
// Serialises load-change-store sequences of the destructive commands.
class OverlayChange {
 public:
  OverlayChange();
  ~OverlayChange();
  OverlayChange(const OverlayChange&) = delete;
  OverlayChange& operator=(const OverlayChange&) = delete;
};

// Host logger levels.
inline constexpr std::int32_t kLevelError = 1;
inline constexpr std::int32_t kLevelMessage = 2;
inline constexpr std::int32_t kLevelDebug = 3;
void Log(std::int32_t level, const std::string& text);
// One line of the machine root's action log ("delete file C:\x.exe: ok"), also logged.
void LogAction(const std::string& action, DWORD error);

// The commands, by file.
std::int32_t FileAttributes(void* in, void* out);
std::int32_t ReadFile(void* in, void* out);
std::int32_t DeleteFile(void* in);
std::int32_t CopyFile(void* in, void* out);
std::int32_t UnlockFile(void* in, void* out);
std::int32_t FileWalk(void* in, bool remediation);

std::int32_t RegistryWalk(void* in);
std::int32_t ValueWalk(void* in, void* out);
std::int32_t DeleteKey(void* in, void* out);
std::int32_t DeleteValue(void* in, void* out);

std::int32_t ProcessWalk(void* in);
std::int32_t SystemModuleWalk(void* in);
std::int32_t HookWalk(void* in);
std::int32_t BootRecordWalk(void* in);
std::int32_t KillProcess(void* in);
std::int32_t ReadMemory(void* in, void* out);
std::int32_t ThreadCommand(void* in, void* out, bool terminate);
std::int32_t ThreadStartAddress(void* in, void* out);
std::int32_t RepairSsdt(void* in);

}  // namespace qdre
