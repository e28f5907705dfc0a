// Diagnostics through the caller's callback: nothing is formatted without one.
#pragma once

#include <cstdarg>
#include <string>

#include "lookup/ConflictScan/ConflictScan.h"

namespace conflictscan {

inline constexpr int kLogError = 1;
inline constexpr int kLogInfo = 2;
inline constexpr int kLogDetail = 3;

inline constexpr const char* kModuleCheck = "ConflictScanCheck";
inline constexpr const char* kModuleFiles = "QDAMSvcLib";

IncompatLoggingCallback StoreCallback(IncompatLoggingCallback callback);

// Formats (printf rules, texts as UTF-8 %s) into at most 2048 characters and hands the
// line to the callback.
void Log(int level, const char* module, const char* function, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// " [Error %u, %s]." for a Windows error code, with its system text.
std::string SystemErrorSuffix(DWORD code);

}  // namespace conflictscan
