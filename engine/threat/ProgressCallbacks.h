// The engine's side of the host callbacks: process-wide entries that engine code calls
// with the running context first. The API layer installs adapters in them that forward to
// the host's functions; an empty entry means no host callback. Text is UTF-8; the
// adapters convert it for the host. Last setter wins; entries survive the engine's close.
#pragma once

#include <cstdint>

#include "platform/win_types.h"

using ScanStageEntry = BOOL (*)(void* owner, std::int32_t stage);
using ScanDetailEntry = BOOL (*)(void* owner, std::int32_t stage, std::int32_t traceType, const char* threatName,
                                 const char* item, const char* category, std::int32_t threatId, std::int32_t scanned,
                                 std::int32_t found);
using CleanerProgressEntry = BOOL (*)(void* owner, std::int32_t threatId, const char* threatName,
                                      std::int32_t traceType, const char* item);
using QuarantineActionEntry = BOOL (*)(void* owner, const char* quarantineId, std::int32_t action, std::int32_t status);

void SetScanStageEntry(ScanStageEntry entry);
ScanStageEntry GetScanStageEntry();
void SetScanDetailEntry(ScanDetailEntry entry);
ScanDetailEntry GetScanDetailEntry();
void SetCleanerProgressEntry(CleanerProgressEntry entry);
CleanerProgressEntry GetCleanerProgressEntry();
void SetQuarantineActionEntry(QuarantineActionEntry entry);
QuarantineActionEntry GetQuarantineActionEntry();
