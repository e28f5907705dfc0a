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

/* A call whose result says whether it worked: a C++ caller that drops it is warned. */
#ifdef __cplusplus
#define QDTE_CHECKED [[nodiscard]]
#else
#define QDTE_CHECKED
#endif

typedef int32_t QDFW_BOOL;
typedef char16_t QDFW_WCHAR;

/* The scan options, by index. Indexes 5, 8, 9, 14, 17 and those above 36 are invalid.
 * A host may pass any 32-bit number; the engine checks it against the table. */
#ifdef __cplusplus
typedef enum QdfwScanOption : int32_t {
#else
typedef enum QdfwScanOption {
#endif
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

/* The `action` of an `error` entry of a results document, for the file pass: what could
 * not be done to the object its `item` names, with a system error as its `code`. Actions
 * 42 and 43 are no failures: they list objects passed over because nothing behind them
 * can be scanned. The archive actions name the member ("archive|member") where the
 * container could not be read on, or where one of the core's container limits was hit.
 * The `code` of QDFW_EVENT_ARCHIVE_CORRUPTED is the format id of the container found
 * damaged (the core's archive type; 0 when unknown), not a system error. */
enum {
  QDFW_EVENT_FILE_NOT_OPENED = 1,
  QDFW_EVENT_STREAM_NOT_READ = 6,
  QDFW_EVENT_FOLDER_NOT_LISTED = 7, /* item: the folder and the pattern it was listed with */
  QDFW_EVENT_ARCHIVE_CORRUPTED = 38,
  QDFW_EVENT_ARCHIVE_ENCRYPTED = 39,
  QDFW_EVENT_ARCHIVE_DEPTH_LIMIT = 40,
  QDFW_EVENT_SKIPPED_LINK = 42,         /* code 2: a link to nothing; 1920: to a device, FIFO or socket;
                                           681: to a folder, which the walk does not follow */
  QDFW_EVENT_SKIPPED_SPECIAL_FILE = 43, /* a device, FIFO or socket; code 1920 */
  QDFW_EVENT_ARCHIVE_MEMBER_LIMIT = 44, /* more members than the core examines in one object */
  QDFW_EVENT_ARCHIVE_SIZE_LIMIT = 45,   /* more bytes than the core expands from one object */
  QDFW_EVENT_ARCHIVE_RATIO_LIMIT = 46,  /* a member expanding too far beyond its container's size */
  QDFW_EVENT_ARCHIVE_READER_LIMIT = 47, /* a bound of the format's own reader (plug-in) */
  QDFW_EVENT_ARCHIVE_NO_TEMP_SPACE = 48 /* a member that needed a temporary file none could hold */
};

/* The `action` of an `error` entry for a registry lookup the engine could not make, in any
 * pass (the file pass looks up a found program's start-up entries): the `item` is the key
 * ("HKLM\SOFTWARE\..."), never a file, and the `code` the registry's error. */
enum {
  QDFW_EVENT_REGISTRY_SUBKEYS_NOT_LISTED = 26,
  QDFW_EVENT_REGISTRY_VALUES_NOT_LISTED = 27,
  QDFW_EVENT_REGISTRY_KEY_NOT_OPENED = 28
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

/* Opening and closing the engine. Each thread that opens holds a share of the engine until
 * it closes (or ends); the core and the rootkit engine go with the last share, so one
 * thread's close never takes them from another thread that opened. An open fails when the
 * definitions are there but do not load, or when the named quarantine folder cannot be
 * used; the reason is in the last error and the log. */
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwOpenDuviroDigineW(const QDFW_WCHAR* engineFolder,
                                                      const QDFW_WCHAR* quarantineFolder);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwOpenDuviroDigineA(const char* engineFolder, const char* quarantineFolder);
QDTE_API QDFW_BOOL QdfwCloseDuviroDigine(void);

/* Scan options of the calling thread's engine context. */
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwSetScanOption(QdfwScanOption option, QDFW_BOOL value);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwGetScanOption(QdfwScanOption option, QDFW_BOOL* value);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwResetScanOptions(void);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwAddPathToScanW(const QDFW_WCHAR* path);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwAddPathToScanA(const char* path);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwClearPathsToScan(void);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwSetScanDescriptionW(const QDFW_WCHAR* description);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwSetScanDescriptionA(const char* description);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwAddIgnoredThreat(int32_t threatId);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwClearIgnoredThreats(void);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwSetLowRiskThreatDetection(QDFW_BOOL enable);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwGetLowRiskThreatDetection(QDFW_BOOL* enabled);

/* Host callbacks. */
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwSetScanProgressStateCallback(QdfwScanProgressStateCallback callback);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwSetScanProgressDetailCallbackW(QdfwScanProgressDetailCallbackW callback);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwSetScanProgressDetailCallbackA(QdfwScanProgressDetailCallbackA callback);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwSetCleanerProgressCallbackW(QdfwCleanerProgressCallbackW callback);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwSetCleanerProgressCallbackA(QdfwCleanerProgressCallbackA callback);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwSetQuarantineActionCallbackW(QdfwQuarantineActionCallbackW callback);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwSetQuarantineActionCallbackA(QdfwQuarantineActionCallbackA callback);
QDTE_API QDFW_BOOL QdfwSetLoggerCallbackW(QdfwLoggerCallbackW callback);
QDTE_API QDFW_BOOL QdfwSetLoggerCallbackA(QdfwLoggerCallbackA callback);

/* Debug log: the log file (folder and base name), the registry key of the switches, and the switches. */
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwSetDebugLoggingW(const QDFW_WCHAR* logFolder, const QDFW_WCHAR* logBaseName,
                                                     const QDFW_WCHAR* registryKey, QDFW_BOOL enable,
                                                     int32_t maxLogSize, uint32_t traceFlags);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwSetDebugLoggingA(const char* logFolder, const char* logBaseName,
                                                     const char* registryKey, QDFW_BOOL enable, int32_t maxLogSize,
                                                     uint32_t traceFlags);

/* Runs the scanners of the calling thread's engine context; a QDFW_SCANNING_* result. */
QDTE_CHECKED QDTE_API int32_t QdfwRunScanner(void);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwIsScanning(void);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwIsCleaning(void);

/* Cleans the threats of a results document (each threat's actionRequested set by the host);
 * NULL or empty cleans what the thread's last scan found. A QDFW_CLEANING_* result. */
QDTE_CHECKED QDTE_API int32_t QdfwRunCleanerW(const QDFW_WCHAR* resultsDocument);
QDTE_CHECKED QDTE_API int32_t QdfwRunCleanerA(const char* resultsDocument);

/* Text getters. A size call answers the length without the NUL (0: failure or nothing);
 * the copy call needs a buffer of at least that length + 1, else FALSE with
 * QDFW_ERROR_BUFFER_TOO_SMALL. Sizes count the buffer's own units: UTF-16 units in the W
 * forms, bytes in the A forms. The A forms of the three documents write each non-ASCII
 * character as a numeric character reference, so their text is plain ASCII. */
QDTE_CHECKED QDTE_API uint32_t QdfwGetScannerResultsSizeW(void);
QDTE_CHECKED QDTE_API uint32_t QdfwGetScannerResultsSizeA(void);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwGetScannerResultsW(QDFW_WCHAR* buffer, uint32_t bufferChars);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwGetScannerResultsA(char* buffer, uint32_t bufferChars);
QDTE_CHECKED QDTE_API uint32_t QdfwGetCleanerResultsSizeW(void);
QDTE_CHECKED QDTE_API uint32_t QdfwGetCleanerResultsSizeA(void);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwGetCleanerResultsW(QDFW_WCHAR* buffer, uint32_t bufferChars);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwGetCleanerResultsA(char* buffer, uint32_t bufferChars);

/* Results of a clean run and of a quarantine. */
enum {
  QDFW_CLEANING_FAILED = 0,
  QDFW_CLEANING_SUCCESS = 1,
  QDFW_CLEANING_REBOOT_NEEDED = 2,
  QDFW_CLEANING_ABORTED = 3
};

/* Process-wide lists: threat category actions and user-known entities. */
/* A user-known entity. data: UTF-16 text without a NUL, dataLength bytes long. */
typedef struct QdfwUserKnownEntity {
  uint32_t matchKind; /* 1 CRC8 (refused), 2 full path, 3 full-path pattern, 4 file name,
                          5 file-name pattern, 6 folder */
  uint32_t knownType; /* 1 or 4 known good; 2 or 5 known bad; else no verdict */
  const void* data;
  uint32_t dataLength;
  uint32_t callerTag; /* returned to the host with single-object scan results */
} QdfwUserKnownEntity;
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwAddThreatCategoryActionW(const QDFW_WCHAR* category, int32_t action);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwAddThreatCategoryActionA(const char* category, int32_t action);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwClearThreatCategoryActions(void);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwAddUserKnownEntity(const QdfwUserKnownEntity* entity);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwClearUserKnownEntityList(void);

/* Active protection's switch: while off, every core request says so. */
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwEnableAV(QDFW_BOOL enable);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwIsAVEnabled(QDFW_BOOL* enabled);

/* Quarantine management. Quarantine ids are braced GUID texts (38 characters). */
#define QDFW_QUARANTINE_ID_CHARS 64
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwUnquarantineThreatW(const QDFW_WCHAR* quarantineId,
                                                        const QDFW_WCHAR* restoreFolder);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwUnquarantineThreatA(const char* quarantineId, const char* restoreFolder);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwDeleteThreatW(const QDFW_WCHAR* quarantineId);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwDeleteThreatA(const char* quarantineId);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwPurgeQuarantine(int32_t ageInDays);
QDTE_CHECKED QDTE_API uint32_t QdfwGetQuarantineHistorySizeW(void);
QDTE_CHECKED QDTE_API uint32_t QdfwGetQuarantineHistorySizeA(void);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwGetQuarantineHistoryW(QDFW_WCHAR* buffer, uint32_t bufferChars);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwGetQuarantineHistoryA(char* buffer, uint32_t bufferChars);
QDTE_CHECKED QDTE_API uint32_t QdfwGetQuarantineRecordSizeW(const QDFW_WCHAR* quarantineId);
QDTE_CHECKED QDTE_API uint32_t QdfwGetQuarantineRecordSizeA(const char* quarantineId);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwGetQuarantineRecordW(const QDFW_WCHAR* quarantineId, QDFW_WCHAR* buffer,
                                                         uint32_t bufferChars);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwGetQuarantineRecordA(const char* quarantineId, char* buffer, uint32_t bufferChars);
/* One step of the walk over the quarantine records: the buffer holds the previous id (empty
 * to start) and receives the next; FALSE with an empty buffer at the end. */
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwQueryQuarantineIDW(QDFW_WCHAR* idBuffer, uint32_t bufferChars);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwQueryQuarantineIDA(char* idBuffer, uint32_t bufferChars);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwGetQuarantineFolderW(QDFW_WCHAR* buffer, uint32_t bufferChars);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwGetQuarantineFolderA(char* buffer, uint32_t bufferChars);
/* Quarantine of one file or buffer under a threat id; the id buffer receives the new
 * quarantine id and must hold at least 39 units. A QDFW_CLEANING_* result. */
QDTE_CHECKED QDTE_API int32_t QdfwQuarantineFileW(int32_t threatId, const QDFW_WCHAR* path, QDFW_WCHAR* idBuffer,
                                                  uint32_t idBufferChars);
QDTE_CHECKED QDTE_API int32_t QdfwQuarantineFileA(int32_t threatId, const char* path, char* idBuffer,
                                                  uint32_t idBufferChars);
QDTE_CHECKED QDTE_API int32_t QdfwQuarantineFile2W(int32_t source, int32_t threatId, const QDFW_WCHAR* path,
                                                   QDFW_WCHAR* idBuffer, uint32_t idBufferChars);
QDTE_CHECKED QDTE_API int32_t QdfwQuarantineFile2A(int32_t source, int32_t threatId, const char* path, char* idBuffer,
                                                   uint32_t idBufferChars);
QDTE_CHECKED QDTE_API int32_t QdfwQuarantineBufferW(int32_t source, int32_t threatId, const QDFW_WCHAR* fileName,
                                                    const void* data, uint32_t length, QDFW_WCHAR* idBuffer,
                                                    uint32_t idBufferChars);
QDTE_CHECKED QDTE_API int32_t QdfwQuarantineBufferA(int32_t source, int32_t threatId, const char* fileName,
                                                    const void* data, uint32_t length, char* idBuffer,
                                                    uint32_t idBufferChars);
/* Frees a buffer the engine allocated for the host; NULL does nothing. */
QDTE_API void QdfwFreeBuffer(void* buffer);

/* Encrypts a file with the quarantine cipher. */
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwEncryptFileW(const QDFW_WCHAR* sourcePath, const QDFW_WCHAR* destinationPath);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwEncryptFileA(const char* sourcePath, const char* destinationPath);

/* Definitions of the scan-engine core. */
typedef struct QdfwThreatData QdfwThreatData;
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwFindNextThreatId(int32_t previousThreatId, int32_t* nextThreatId);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwQueryThreatDataW(int32_t threatId, QdfwThreatData* record);
/* Not supported: always FALSE. */
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwQueryThreatDataA(int32_t threatId, void* record);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwGetDefVersionW(QDFW_WCHAR* buffer, uint32_t bufferChars);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwGetDefVersionA(char* buffer, uint32_t bufferChars);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwGetDefReleaseDateW(QDFW_WCHAR* buffer, uint32_t bufferChars);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwGetDefReleaseDateA(char* buffer, uint32_t bufferChars);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwApplyDefinitionUpdateW(const QDFW_WCHAR* updateFile);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwApplyDefinitionUpdateA(const char* updateFile);
/* The file's 64-bit signature as 16 upper-case hex digits, low word first; the buffer must
 * hold at least 17 units. FALSE without a last error when the core gives no signature. */
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwGetFileSignatureW(const QDFW_WCHAR* path, QDFW_WCHAR* buffer, uint32_t bufferChars);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwGetFileSignatureA(const char* path, char* buffer, uint32_t bufferChars);

/* Single-object scans of active protection. */
typedef struct QdfwObjectScanResult {
  int32_t kind;    /* 0 none, 1 known good, 2 known bad, 3 suspicious, 4 allowed by the user, 5 user-known bad */
  int32_t outcome; /* 2 scanned only, 3 quarantined, 6 quarantined as a file infector, 0 quarantine failed */
  int32_t threatId;
  int32_t isFileInfector;
  int32_t callerTag; /* of the user-known entity that matched */
  int32_t reserved0;
  uint64_t crc8;  /* the object's signature, low word first */
  int32_t vetoed; /* the host's CRC-32 callback answered FALSE */
  QDFW_WCHAR quarantineId[QDFW_QUARANTINE_ID_CHARS];
  int32_t reserved1;
} QdfwObjectScanResult;

/* The buffer scan's record: the file record and the disinfected contents, which the host
 * frees with QdfwFreeBuffer. */
typedef struct QdfwBufferScanResult {
  QdfwObjectScanResult result;
  void* cleanBuffer;
  uint32_t cleanBufferLength;
} QdfwBufferScanResult;

/* Called with the object's CRC-32; FALSE vetoes the object. */
typedef QDFW_BOOL (*QdfwCrcQueryCallback)(uint32_t crc32, QdfwObjectScanResult* result);
/* Called once, on the worker thread, when an asynchronous quarantine ends. */
typedef void (*QdfwQuarantineFileAsyncCallback)(const QDFW_WCHAR* quarantineId, int32_t result, void* userData);

/* The scans answer whether the verdict may be kept (FALSE: do not cache it). */
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwScanFileTrace(const QDFW_WCHAR* path, QdfwCrcQueryCallback callback,
                                                  QDFW_BOOL quarantine, QdfwObjectScanResult* result);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwScanBuffer(const void* data, uint32_t length, const QDFW_WCHAR* name,
                                               QDFW_BOOL quarantine, QdfwBufferScanResult* result);
/* hive: "HKLM", "HKCR", "HKCU", "HKU" or "HKCC" in any case. */
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwScanRegistryTrace(const QDFW_WCHAR* hive, const QDFW_WCHAR* key,
                                                      const QDFW_WCHAR* valueName, int32_t valueType, const void* data,
                                                      uint32_t dataLength, int32_t* threatId);
/* The threat id found in the buffer, 0 for none; suspicious (may be NULL) tells a heuristic find. */
QDTE_CHECKED QDTE_API int32_t QdfwDetectThreatInBuf(const void* data, uint32_t length, QDFW_BOOL* suspicious);
/* Quarantines the file on a worker thread once it can be written; the callback gets the id. */
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwQuarantineFileAsync(int32_t source, int32_t threatId, const QDFW_WCHAR* path,
                                                        void* userData, QdfwQuarantineFileAsyncCallback callback);

/* Boot-time registration of the next-boot cleaner. */
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwRegisterBootTimeScanner(void);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwUnRegisterBootTimeScanner(void);
QDTE_CHECKED QDTE_API QDFW_BOOL QdfwGetBootTimeRegistrationStatus(QDFW_BOOL* registered);

#ifdef __cplusplus
}
#endif

#endif
