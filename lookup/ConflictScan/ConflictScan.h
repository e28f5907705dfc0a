// The incompatible-programs detector's exports. Texts are UTF-16.
#pragma once

#include "platform/win_types.h"

#define CONFLICTSCAN_API __attribute__((visibility("default")))

extern "C" {

// level: 1 error, 2 information, 3 detail (anything else arrives as 0).
typedef int (*IncompatLoggingCallback)(int level, const WCHAR* module, const WCHAR* function, const WCHAR* text);

// True when an installed program's display name holds a fragment of the encrypted list
// at configFilePath; the names are written to outBuffer, each followed by ';', as far
// as they fit in outBufferChars characters with a terminating null.
CONFLICTSCAN_API bool CheckForIncompatibles(const WCHAR* configFilePath, WCHAR* outBuffer, int outBufferChars);
// Stores the callback (null: no diagnostics) and returns it.
CONFLICTSCAN_API IncompatLoggingCallback SetIncompatLoggingCallback(IncompatLoggingCallback callback);

// The in-process server's entry points: the library registers its application id and
// type library, and serves no class.
CONFLICTSCAN_API HRESULT DllCanUnloadNow();
CONFLICTSCAN_API HRESULT DllGetClassObject(const void* clsid, const void* iid, void** object);
CONFLICTSCAN_API HRESULT DllRegisterServer();
CONFLICTSCAN_API HRESULT DllUnregisterServer();
}
