// The frame every export shares: the library's state (initialised flag, special-folder
// tables, helper state), the export guard, and text in and out of the blocks.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "engine/common/CommonTrace.h"
#include "platform/backup.h"
#include "platform/modules.h"
#include "platform/processes.h"
#include "remediation/Remediation.h"

class FileUtils;
class SystemData;

// Exports are visible; everything else in the library stays inside.
#define REM_EXPORT extern "C" __attribute__((visibility("default")))

namespace rem {

// What the engine-foundation helpers need of the library, as this library builds it: the
// special-folder tables, one FileUtils object, the platform type and the kernel32
// helpers looked up by name (psapi is loaded on demand by the process family).
struct HelperState {
  SystemData* systemData = nullptr;
  FileUtils* fileUtils = nullptr;
  int platformType = -1;
  HMODULE kernel32 = nullptr;
  HMODULE psapi = nullptr;
  PFN_CreateToolhelp32Snapshot createToolhelp32Snapshot = nullptr;
  // The ANSI walkers on platform type 1, the wide ones otherwise.
  FARPROC process32First = nullptr;
  FARPROC process32Next = nullptr;
  FARPROC module32First = nullptr;
  FARPROC module32Next = nullptr;
  PFN_BackupRead backupRead = nullptr;
  PFN_BackupSeek backupSeek = nullptr;
};

bool Initialized();
// Valid while the library is initialised.
SystemData& Data();
HelperState& Helpers();

// The common frame of an export: REM_NOT_INITIALIZED before anything else, then
// REM_INVALID_ARGUMENT for a null block, then the body; no exception leaves it.
template <typename Block, typename Body>
RemStatus Guard(const char* name, Block* block, Body&& body) {
  if (!Initialized()) return REM_NOT_INITIALIZED;
  if (block == nullptr) return REM_INVALID_ARGUMENT;
  try {
    return body(*block);
  } catch (const std::bad_alloc&) {
    CommonTrace::GetInstance().Print(kLogError, "%s: Caught exception\n", name);
    return REM_OUT_OF_MEMORY;
  } catch (...) {
    CommonTrace::GetInstance().Print(kLogError, "%s: Caught exception\n", name);
    return REM_FAILED;
  }
}

// A required text of a block: non-null, non-empty, at most kMaxTextUnits long.
bool ReadText(const RemWChar* text, std::string& out);
// The length in UTF-16 units of a NUL-terminated text, or SIZE_MAX past kMaxTextUnits.
std::size_t TextUnits(const RemWChar* text);
// The size protocol for text: with no buffer or a size below the text's units + 1, the
// size field gets units + 1 and REM_BUFFER_TOO_SMALL; else the text is copied with its
// NUL, the size field gets its units and REM_OK.
RemStatus PutText(std::u16string_view text, RemWChar* buffer, std::uint32_t* size);

}  // namespace rem
