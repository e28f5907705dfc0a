/* The system side of the remediation interface: processes, registry, services and system,
 * and the derivative scanner with the core's context and detection records. C, shared
 * with the scan-engine core stand-in. Texts are UTF-16, NUL-terminated. */
#ifndef HW_REM_SYSTEM_BLOCKS_H
#define HW_REM_SYSTEM_BLOCKS_H

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The same text unit as the file and folder side's. */
typedef char16_t RemWChar;
typedef uint32_t RemStatus;

/* Processes. */
enum { REM_PROCESS_ENTRY_SIZE = 2052, REM_PROCESS_PATH_CHARS = 1024 };
/* Called once as allocator(NULL, bytes); the buffer is the caller's. */
typedef void* (*RemAllocator)(void* reserved, uint64_t bytes);
typedef struct RemProcessSnapshotParams {
  void** outBuffer;
  uint32_t* outCount;
  RemAllocator allocator;
} RemProcessSnapshotParams;
typedef struct RemProcessKillParams {
  uint32_t processId;
} RemProcessKillParams;
typedef struct RemProcessSuspendParams {
  uint32_t processId;
} RemProcessSuspendParams;
typedef struct RemProcessResumeParams {
  uint32_t processId;
} RemProcessResumeParams;
typedef struct RemProcessIsRunningAsWow64Params {
  uint32_t* outFlag;
} RemProcessIsRunningAsWow64Params;

/* Registry. */
enum {
  REM_REG_NONE = 0,
  REM_REG_BINARY = 1,
  REM_REG_DWORD = 2,
  REM_REG_QWORD = 3,
  REM_REG_SZ = 4,
  REM_REG_EXPAND_SZ = 5,
  REM_REG_MULTI_SZ = 6
};
typedef struct RemRegistryKeyCreateParams {
  const RemWChar* keyPath;
} RemRegistryKeyCreateParams;
typedef struct RemRegistryKeyDeleteParams {
  const RemWChar* keyPath;
} RemRegistryKeyDeleteParams;
typedef struct RemRegistryTreeDeleteParams {
  const RemWChar* keyPath;
} RemRegistryTreeDeleteParams;
typedef struct RemRegistryKeyQueryInfoParams {
  const RemWChar* keyPath;
  uint32_t* outSubkeyCount;
  uint32_t* outValueCount;
} RemRegistryKeyQueryInfoParams;
typedef struct RemRegistryEnumKeyParams {
  const RemWChar* keyPath;
  uint32_t index;
  RemWChar* name;
  uint32_t* size; /* characters, in/out */
} RemRegistryEnumKeyParams;
typedef struct RemRegistryEnumValueParams {
  const RemWChar* keyPath;
  uint32_t index;
  RemWChar* name;
  uint32_t* size; /* characters, in/out */
} RemRegistryEnumValueParams;
typedef struct RemRegistryValueGetParams {
  const RemWChar* keyPath;
  const RemWChar* valueName; /* NULL: the default value */
  void* data;
  uint32_t* size; /* bytes, in/out */
  uint32_t* outType;
} RemRegistryValueGetParams;
typedef struct RemRegistryValueSetParams {
  const RemWChar* keyPath;
  const RemWChar* valueName;
  uint32_t type;
  const void* data;
  uint32_t size;
} RemRegistryValueSetParams;
typedef struct RemRegistryValueDeleteParams {
  const RemWChar* keyPath;
  const RemWChar* valueName;
} RemRegistryValueDeleteParams;
typedef struct RemRegistryGetUserKeyCountParams {
  const RemWChar* keyPath;
  uint32_t* outCount;
} RemRegistryGetUserKeyCountParams;
typedef struct RemRegistryGetUserKeyParams {
  const RemWChar* keyPath;
  uint32_t index;
  RemWChar* buffer;
  uint32_t* size; /* characters, in/out */
} RemRegistryGetUserKeyParams;

/* Services and system. */
typedef struct RemServiceParams {
  const RemWChar* serviceName;
} RemServiceStartParams, RemServiceStopParams, RemServiceDisableParams, RemServiceEnableParams, RemServiceDeleteParams,
    RemServicePauseParams, RemServiceResumeParams;
enum { REM_SERVICE_CHANGING = 0, REM_SERVICE_PAUSED = 1, REM_SERVICE_RUNNING = 2, REM_SERVICE_STOPPED = 3 };
typedef struct RemServiceQueryStatusParams {
  const RemWChar* serviceName;
  uint32_t* outState;
} RemServiceQueryStatusParams;
enum { REM_WAIT_FOREVER = 0xFFFFFFFFu };
typedef struct RemSystemExecParams {
  const RemWChar* commandLine;
  uint32_t waitMilliseconds; /* 0: do not wait */
  uint32_t* outExitCode;
} RemSystemExecParams;
/* One AT job; the command text lies in the same buffer after the records. */
typedef struct RemScheduledJobRecord {
  uint32_t jobId;
  uint32_t jobTime; /* milliseconds after midnight */
  uint32_t daysOfMonth;
  uint8_t daysOfWeek;
  uint8_t flags;
  uint8_t unused[2];
  const RemWChar* command;
} RemScheduledJobRecord;
typedef struct RemSystemGetScheduledJobsEnumParams {
  void* buffer;
  uint32_t* size; /* bytes, in/out */
  uint32_t* outJobCount;
} RemSystemGetScheduledJobsEnumParams;
typedef struct RemSystemDeleteScheduledJobParams {
  uint32_t jobId;
} RemSystemDeleteScheduledJobParams;

/* The derivative scanner. */
enum { REM_EVENT_LINE_REMOVAL = 11, REM_EVENT_DERIVATIVE = 68 };
enum { REM_DERIVATIVE_REGISTRY = 3, REM_DERIVATIVE_FILE = 4, REM_DERIVATIVE_FOLDER = 5 };
enum { REM_FILE_ITSELF = 0, REM_FILE_LINE = 2 };
enum {
  REM_DETECTION_FILE = 1,
  REM_DETECTION_REGISTRY = 3,
  REM_DETECTION_LOAD_POINT = 4,
  REM_DETECTION_FOLDER = 5,
  REM_DETECTION_LOAD_POINT2 = 7
};

typedef struct RemDerivativeRecord {
  uint32_t kind;
  const void* data; /* RemRegistryDerivative, RemFileDerivative, or the folder path text */
  uint32_t one;     /* always 1 */
  uint32_t removed;
} RemDerivativeRecord;

typedef struct RemRegistryDerivative {
  const RemWChar* key;
  const RemWChar* valueName;
  uint32_t type;
  const void* oldData;
  uint32_t oldSize;
  const void* newData;
  uint32_t newSize;
} RemRegistryDerivative;

typedef struct RemFileDerivative {
  const RemWChar* path;
  const RemWChar* line; /* the detected path, for a line of a text file */
  uint32_t fileKind;
} RemFileDerivative;

/* The core's detection record: the members the scanner uses, in their order. */
typedef struct RemDetectionRecord {
  uint32_t eventStatus;                  /* set to 29 before every event */
  const RemDerivativeRecord* derivative; /* the report of event 68 */
  uint32_t eventAnswer;                  /* set to 37 before every event; the core's answer after 11 */
  uint32_t kind;                         /* 1, 3, 4, 5 or 7 */
  uint32_t inProgress;                   /* 1 while one derivative is removed and reported */
} RemDetectionRecord;

struct RemScanContext;
typedef struct RemScanContext RemScanContext;

/* The core's context: the members the scanner uses, in their order. Services return 0 for
 * success; the predicates non-zero for true. Sizes are in characters for names and key
 * texts, in bytes for value data. */
struct RemScanContext {
  void (*eventCallback)(int32_t code, RemDetectionRecord* record);
  RemDetectionRecord** detection;
  uint8_t (*loadPointPredicate1)(RemScanContext* context);
  uint8_t (*loadPointPredicate2)(RemScanContext* context);
  uint8_t (*loadPointPredicate3)(RemScanContext* context);
  int32_t (*removeFile)(RemScanContext* context, const RemWChar* path);
  int32_t (*removeFolder)(RemScanContext* context, const RemWChar* path);
  int32_t (*findFirst)(RemScanContext* context, const RemWChar* folder, void** outHandle, RemWChar* name,
                       uint32_t* size, uint32_t* outAttributes);
  int32_t (*findNext)(RemScanContext* context, void* handle, RemWChar* name, uint32_t* size, uint32_t* outAttributes);
  int32_t (*findClose)(RemScanContext* context, void* handle);
  int32_t (*createKey)(RemScanContext* context, const RemWChar* key);
  int32_t (*removeKey)(RemScanContext* context, const RemWChar* key);
  int32_t (*keyInfo)(RemScanContext* context, const RemWChar* key, uint32_t* outSubkeys, uint32_t* outValues);
  int32_t (*subkeyAt)(RemScanContext* context, const RemWChar* key, uint32_t index, RemWChar* name, uint32_t* size);
  int32_t (*valueNameAt)(RemScanContext* context, const RemWChar* key, uint32_t index, RemWChar* name, uint32_t* size);
  int32_t (*readValue)(RemScanContext* context, const RemWChar* key, const RemWChar* valueName, void* data,
                       uint32_t* size, uint32_t* outType);
  int32_t (*removeValue)(RemScanContext* context, const RemWChar* key, const RemWChar* valueName);
  int32_t (*userLocationCount)(RemScanContext* context, const RemWChar* key, uint32_t* outCount);
  int32_t (*userLocationAt)(RemScanContext* context, const RemWChar* key, uint32_t index, RemWChar* buffer,
                            uint32_t* size);
  uint8_t (*modulePredicate)(RemScanContext* context);
  int32_t (*writeValue)(RemScanContext* context, const RemWChar* key, const RemWChar* valueName, uint32_t type,
                        const void* newData, uint32_t newSize, const void* oldData, uint32_t oldSize);
  int32_t (*deleteValue)(RemScanContext* context, const RemWChar* key, const RemWChar* valueName, uint32_t type,
                         const void* data, uint32_t size);
};

typedef struct RemScanDerivativesParams {
  RemScanContext* context;
  const RemWChar* path;
  uint32_t allUsers;
  uint32_t remove;
} RemScanDerivativesParams;

/* The exports of this side. */
RemStatus RemProcessSnapshot(const RemProcessSnapshotParams* params);
RemStatus RemProcessKill(const RemProcessKillParams* params);
RemStatus RemProcessSuspend(const RemProcessSuspendParams* params);
RemStatus RemProcessResume(const RemProcessResumeParams* params);
RemStatus RemProcessIsRunningAsWow64(const RemProcessIsRunningAsWow64Params* params);
RemStatus RemRegistryKeyCreate(const RemRegistryKeyCreateParams* params);
RemStatus RemRegistryKeyDelete(const RemRegistryKeyDeleteParams* params);
RemStatus RemRegistryTreeDelete(const RemRegistryTreeDeleteParams* params);
RemStatus RemRegistryKeyQueryInfo(const RemRegistryKeyQueryInfoParams* params);
RemStatus RemRegistryEnumKey(const RemRegistryEnumKeyParams* params);
RemStatus RemRegistryEnumValue(const RemRegistryEnumValueParams* params);
RemStatus RemRegistryValueGet(const RemRegistryValueGetParams* params);
RemStatus RemRegistryValueSet(const RemRegistryValueSetParams* params);
RemStatus RemRegistryValueDelete(const RemRegistryValueDeleteParams* params);
RemStatus RemRegistryGetUserKeyCount(const RemRegistryGetUserKeyCountParams* params);
RemStatus RemRegistryGetUserKey(const RemRegistryGetUserKeyParams* params);
RemStatus RemServiceStart(const RemServiceStartParams* params);
RemStatus RemServiceStop(const RemServiceStopParams* params);
RemStatus RemServiceDisable(const RemServiceDisableParams* params);
RemStatus RemServiceEnable(const RemServiceEnableParams* params);
RemStatus RemServiceDelete(const RemServiceDeleteParams* params);
RemStatus RemServicePause(const RemServicePauseParams* params);
RemStatus RemServiceResume(const RemServiceResumeParams* params);
RemStatus RemServiceQueryStatus(const RemServiceQueryStatusParams* params);
RemStatus RemSystemExec(const RemSystemExecParams* params);
RemStatus RemSystemGetScheduledJobsEnum(const RemSystemGetScheduledJobsEnumParams* params);
RemStatus RemSystemDeleteScheduledJob(const RemSystemDeleteScheduledJobParams* params);
RemStatus RemScanDerivatives(const RemScanDerivativesParams* params);

#ifdef __cplusplus
}
#endif

#endif
