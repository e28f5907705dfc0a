/* TovikDownload: the definitions download library of the global update service (our
 * stand-in). Both functions return nonzero on success. Texts are UTF-16. */
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define TOVIK_API extern "C" __declspec(dllexport)
#else
#define TOVIK_API extern "C" __attribute__((visibility("default")))
#endif

/* Progress: (context, version text, status, total bytes, bytes so far); 0 stops the run.
 * Statuses: 0 downloading, 1 applying, 2 stopped, 3 applied, 4 nothing newer, 7 failed. */
typedef int (*TovikProgressCallback)(void* context, const char16_t* version, int status, long total, long soFar);

/* Fetches the newest definitions of component and language from the server at url
 * (HTTP), into downloadFolder, and applies them through the engine, which must be open.
 * output, when given, receives the version applied (0 when none). The arguments without
 * a name here are accepted and not used. */
TOVIK_API int ThreatUpdate(const char16_t* url, int productId, const char16_t* clientVersion, int, int, int,
                           const char16_t* vender, const char16_t* component, const char16_t* language, int,
                           const char16_t* downloadFolder, const char16_t* workFolder, int* output, int,
                           TovikProgressCallback callback, void* context);

/* The same through an HTTP proxy (proxyKind 1), with its user and password. */
TOVIK_API int ThreatUpdateViaProxy(
    const char16_t* proxyServer, int proxyPort, int proxyKind, const char16_t* proxyBypass, const char16_t* proxyUser,
    const char16_t* proxyPassword, const char16_t* url, int productId, const char16_t* clientVersion, int, int, int,
    const char16_t* vender, const char16_t* component, const char16_t* language, int, const char16_t* downloadFolder,
    const char16_t* workFolder, int* output, int, TovikProgressCallback callback, void* context);
