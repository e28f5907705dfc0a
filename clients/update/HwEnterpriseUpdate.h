// HarrowindEnterpriseUpdate: definitions updates from an organisation's local update
// server (FTP). One export; its caller is the protection service's update run.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define HWEU_API extern "C" __declspec(dllexport)
#else
#define HWEU_API extern "C" __attribute__((visibility("default")))
#endif

// Progress of a run: (status, total bytes, bytes so far); nonzero continues, 0 stops.
typedef int (*EnterpriseUpdateProgressCallback)(int status, long totalBytes, long bytesSoFar);

// The statuses a run reports.
enum EnterpriseUpdateStatus {
  kEnterpriseDownloading = 0,   // progress of the current package
  kEnterpriseApplying = 1,      // the current package is being applied
  kEnterpriseStopped = 2,       // the callback asked to stop
  kEnterpriseAllApplied = 3,    // every chosen package was applied
  kEnterpriseNothingNewer = 4,  // the server offers nothing newer
  kEnterpriseFailed = 7,        // a fetch, a package or the manifest failed
};

// Fetches "manifest/manifest.xml" from the server (relative to the login folder; empty
// user: anonymous), chooses the packages the installed version needs, fetches each as
// "def/<last URL segment>" into the program folder's "Downloads" and applies it through
// the engine, which must be open. TRUE (1) when every chosen package was applied or none
// was needed; FALSE (0) otherwise, after the callback heard 2 or 7.
HWEU_API int HwEnterpriseUpdate(long currentVersion, const char16_t* server, int port, const char16_t* user,
                                const char16_t* password, EnterpriseUpdateProgressCallback callback);
