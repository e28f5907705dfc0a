/* The threat engine's exported interface: C functions, types and host callbacks.
 * Text: the W forms take UTF-16 (char16_t), the A forms UTF-8. BOOL is 32-bit, nonzero TRUE.
 * Failures leave their reason in the thread's last error. */
#ifndef HARROWIND_ENGINE_API_QDTE_H
#define HARROWIND_ENGINE_API_QDTE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(QDTE_BUILDING)
#define QDTE_API __attribute__((visibility("default")))
#else
#define QDTE_API
#endif

typedef int32_t QDFW_BOOL;
typedef char16_t QDFW_WCHAR;

/* The scan options, by index. Indexes 5, 8, 9, 14, 17 and those above 36 are invalid. */
typedef enum QdfwScanOption {
  QDFW_SCAN_ALL_LOCAL_DRIVES = 0,
  QDFW_SCAN_COOKIES = 1,
  QDFW_SCAN_PROCESSES = 2,
  QDFW_SCAN_REGISTRY = 3,
  QDFW_SCAN_PROCESSES_DEEP = 4,
  QDFW_SUSPEND_ACTIVE_THREATS = 6,
  QDFW_SCAN_ALL_USERS = 7,
  QDFW_SCAN_COMMON_TACTICS = 10,
  QDFW_SCAN_ARCHIVES = 11,
  QDFW_SCAN_KNOWN_FILE_TYPES = 12,
  QDFW_RECURSIVE_FILE_SCAN = 13,
  QDFW_SCAN_SYSTEM_DRIVE = 15,
  QDFW_KEEP_SCAN_RECORD = 16,
  QDFW_SCAN_LURCA_SUSPICIOUS = 18,
  QDFW_SCAN_DERIVATIVES = 19,
  QDFW_SCAN_ROOTKITS = 20,
  QDFW_EXCLUDE_REMOVABLE_DRIVES = 21,
  QDFW_SCAN_PROCESS_MEMORY = 22,
  QDFW_SCAN_SYSTEM_MODULE = 23,
  QDFW_SCAN_SSDT = 24,
  QDFW_SCAN_NTDLL_EXPORT = 25,
  QDFW_SCAN_NTOS_EXPORT = 26,
  QDFW_SCAN_HOOK_IAT = 27,
  QDFW_SCAN_SYSENTER = 28,
  QDFW_SCAN_DEVICE = 29,
  QDFW_SCAN_CODE_SECTION_RING0 = 30,
  QDFW_SCAN_CODE_SECTION_RING3 = 31,
  QDFW_SCAN_ROOTKIT_EXTRA = 32,
  QDFW_USE_FILE_NAME_AND_CRC8 = 33,
  QDFW_DONT_CALC_CRC8 = 34,
  QDFW_SCAN_PROCESS_THREAD = 35,
  QDFW_SCAN_MBR = 36
} QdfwScanOption;

/* Results of a scan run. */
enum {
  QDFW_SCANNING_FAILED = 0,
  QDFW_SCANNING_SUCCESS = 1,
  QDFW_SCANNING_ABORTED = 2,
  QDFW_SCANNING_REBOOT_NEEDED = 3
};

/* Stages reported to the stage callback. */
enum {
  QDFW_STAGE_REGISTRY = 2,
  QDFW_STAGE_COOKIES = 3,
  QDFW_STAGE_FILES = 4,
  QDFW_STAGE_PROCESSES = 6,
  QDFW_STAGE_ROOTKITS = 7
};

/* Last-error codes of the engine. */
enum {
  QDFW_ERROR_NOT_INITIALIZED = 16001,
  QDFW_ERROR_BAD_ENUMERATION = 16002,
  QDFW_ERROR_NULL_OBJECT = 16004,
  QDFW_ERROR_BAD_INPUT = 16007,
  QDFW_ERROR_NO_QUARANTINE = 16010,
  QDFW_ERROR_XML = 16011,
  QDFW_ERROR_REGISTRY_ROLLBACK = 16012,
  QDFW_ERROR_QUARANTINE_LOCATION = 16013,
  QDFW_ERROR_RESTORE_FILE = 16015,
  QDFW_ERROR_BUFFER_TOO_SMALL = 17006,
  QDFW_ERROR_NO_QUARANTINE_RECORD = 17007
};

/* Host callbacks. */
typedef QDFW_BOOL (*QdfwScanProgressStateCallback)(int32_t stage);
typedef QDFW_BOOL (*QdfwScanProgressDetailCallbackW)(int32_t stage, int32_t traceType, const QDFW_WCHAR* threatName,
                                                     const QDFW_WCHAR* item, const QDFW_WCHAR* category,
                                                     int32_t threatId, int32_t scanned, int32_t found);
typedef QDFW_BOOL (*QdfwScanProgressDetailCallbackA)(int32_t stage, int32_t traceType, const char* threatName,
                                                     const char* item, const char* category, int32_t threatId,
                                                     int32_t scanned, int32_t found);
typedef QDFW_BOOL (*QdfwCleanerProgressCallbackW)(int32_t threatId, const QDFW_WCHAR* threatName, int32_t traceType,
                                                  const QDFW_WCHAR* item);
typedef QDFW_BOOL (*QdfwCleanerProgressCallbackA)(int32_t threatId, const char* threatName, int32_t traceType,
                                                  const char* item);
typedef QDFW_BOOL (*QdfwQuarantineActionCallbackW)(void* context, const QDFW_WCHAR* quarantineId, int32_t action,
                                                   int32_t status);
typedef QDFW_BOOL (*QdfwQuarantineActionCallbackA)(void* context, const char* quarantineId, int32_t action,
                                                   int32_t status);
typedef QDFW_BOOL (*QdfwLoggerCallbackW)(const QDFW_WCHAR* tag, int32_t level, const QDFW_WCHAR* line);
typedef QDFW_BOOL (*QdfwLoggerCallbackA)(const char* tag, int32_t level, const char* line);

/* Opening and closing the engine. */
QDTE_API QDFW_BOOL QdfwOpenDuviroDigineW(const QDFW_WCHAR* engineFolder, const QDFW_WCHAR* quarantineFolder);
QDTE_API QDFW_BOOL QdfwOpenDuviroDigineA(const char* engineFolder, const char* quarantineFolder);
QDTE_API QDFW_BOOL QdfwCloseDuviroDigine(void);

/* Scan options of the calling thread's engine context. */
QDTE_API QDFW_BOOL QdfwSetScanOption(QdfwScanOption option, QDFW_BOOL value);
QDTE_API QDFW_BOOL QdfwGetScanOption(QdfwScanOption option, QDFW_BOOL* value);
QDTE_API QDFW_BOOL QdfwResetScanOptions(void);
QDTE_API QDFW_BOOL QdfwAddPathToScanW(const QDFW_WCHAR* path);
QDTE_API QDFW_BOOL QdfwAddPathToScanA(const char* path);
QDTE_API QDFW_BOOL QdfwClearPathsToScan(void);
QDTE_API QDFW_BOOL QdfwSetScanDescriptionW(const QDFW_WCHAR* description);
QDTE_API QDFW_BOOL QdfwSetScanDescriptionA(const char* description);
QDTE_API QDFW_BOOL QdfwAddIgnoredThreat(int32_t threatId);
QDTE_API QDFW_BOOL QdfwClearIgnoredThreats(void);
QDTE_API QDFW_BOOL QdfwSetLowRiskThreatDetection(QDFW_BOOL enable);
QDTE_API QDFW_BOOL QdfwGetLowRiskThreatDetection(QDFW_BOOL* enabled);

/* Host callbacks. */
QDTE_API QDFW_BOOL QdfwSetScanProgressStateCallback(QdfwScanProgressStateCallback callback);
QDTE_API QDFW_BOOL QdfwSetScanProgressDetailCallbackW(QdfwScanProgressDetailCallbackW callback);
QDTE_API QDFW_BOOL QdfwSetScanProgressDetailCallbackA(QdfwScanProgressDetailCallbackA callback);
QDTE_API QDFW_BOOL QdfwSetCleanerProgressCallbackW(QdfwCleanerProgressCallbackW callback);
QDTE_API QDFW_BOOL QdfwSetCleanerProgressCallbackA(QdfwCleanerProgressCallbackA callback);
QDTE_API QDFW_BOOL QdfwSetQuarantineActionCallbackW(QdfwQuarantineActionCallbackW callback);
QDTE_API QDFW_BOOL QdfwSetQuarantineActionCallbackA(QdfwQuarantineActionCallbackA callback);
QDTE_API QDFW_BOOL QdfwSetLoggerCallbackW(QdfwLoggerCallbackW callback);
QDTE_API QDFW_BOOL QdfwSetLoggerCallbackA(QdfwLoggerCallbackA callback);

/* Debug log: the log file (folder and base name), the registry key of the switches, and the switches. */
QDTE_API QDFW_BOOL QdfwSetDebugLoggingW(const QDFW_WCHAR* logFolder, const QDFW_WCHAR* logBaseName,
                                        const QDFW_WCHAR* registryKey, QDFW_BOOL enable, int32_t maxLogSize,
                                        uint32_t traceFlags);
QDTE_API QDFW_BOOL QdfwSetDebugLoggingA(const char* logFolder, const char* logBaseName, const char* registryKey,
                                        QDFW_BOOL enable, int32_t maxLogSize, uint32_t traceFlags);

/* Runs the scanners of the calling thread's engine context; a QDFW_SCANNING_* result. */
QDTE_API int32_t QdfwRunScanner(void);

#ifdef __cplusplus
}
#endif

#endif
