/* The scan-engine core's binary interface: the one entry point, its numbered events and
 * their parameter blocks, the object request, the object descriptor handed to disposition
 * callbacks, the threat-data record and the result codes. The engine and the core both
 * include this header, so the two sides can never disagree on a layout. Field order and
 * meaning are fixed; offsets follow from the structs on the machine they are built for.
 * Every block begins with its own size in bytes. Texts are NUL-terminated UTF-16. */
#ifndef LURCA_EVENTS_H
#define LURCA_EVENTS_H

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef char16_t LurcaWChar;

/* Events. */
enum {
  LURCA_EV_STARTUP = 0,
  LURCA_EV_SHUTDOWN = 1,
  LURCA_EV_APPLY_UPDATE = 2,
  LURCA_EV_QUERY_THREAT_DATA = 5,
  LURCA_EV_QUERY_THREAT_ID = 6,
  LURCA_EV_GET_IDX_VERSION = 7,
  LURCA_EV_GET_RELEASE_DATE = 8,
  LURCA_EV_GET_NEXT_KEY = 9,
  LURCA_EV_PROCESS_OBJECT = 10
};

/* Result and disposition codes. */
enum {
  LURCA_RC_SUCCESS = 0,
  LURCA_RC_NO_OPERATION = 1,
  LURCA_RC_DIAGNOSTIC = 2,
  LURCA_RC_OUT_OF_MEMORY = 3,
  LURCA_RC_ALLOC_TOO_LARGE = 4,
  LURCA_RC_INTERNAL_ERROR = 5,
  LURCA_RC_INIT_ERROR = 6,
  LURCA_RC_NOT_INITIALIZED = 7,
  LURCA_RC_BAD_PARAMETER = 8,
  LURCA_RC_THREAT_FOUND = 9,
  LURCA_RC_FILE_TOO_LARGE = 10,
  LURCA_RC_FILE_DELETED = 11,
  LURCA_RC_DELETION_FAILED = 12,
  LURCA_RC_ALREADY_INITIALIZED = 13,
  LURCA_RC_KNOWN_BAD = 14,
  LURCA_RC_KNOWN_GOOD = 15,
  LURCA_RC_NO_THREAT = 16,
  LURCA_RC_UNKNOWN_OBJECT_TYPE = 17,
  LURCA_RC_CONTAINER_RECURSION_LIMIT = 18,
  LURCA_RC_ENCRYPTED_OBJECT = 19,
  LURCA_RC_CORRUPTED_OBJECT = 20,
  LURCA_RC_SUSPICIOUS_OBJECT = 21,
  LURCA_RC_ZERO_SIZE_OBJECT = 22,
  LURCA_RC_PARENT_REQUIRED = 23,
  LURCA_RC_OBJECT_TOO_LARGE = 24,
  LURCA_RC_INFORMATION = 25,
  LURCA_RC_REPAIR_FAILED = 26,
  LURCA_RC_REMEDIATION_UNAVAILABLE = 27,
  LURCA_RC_USER_ABORT = 28,
  LURCA_RC_CLIENT_ACTION_REQUEST = 29,
  LURCA_RC_DISPOSITION_EXCEPTION = 30,
  LURCA_RC_UPDATE_FAILURE = 31,
  LURCA_RC_REMEDIATION_EXCEPTION = 32,
  LURCA_RC_REMEDIATION_FAILURE = 33,
  LURCA_RC_DEFINITION_FILE_NOT_FOUND = 34,
  LURCA_RC_WRITE_FAILED = 35,
  LURCA_RC_OPERATION_FAILED = 36,
  LURCA_RC_NOT_IMPLEMENTED = 37,
  LURCA_RC_PACKER_DETECTED = 38,
  LURCA_RC_IMAGE_UNPACKED = 39,
  LURCA_RC_FUNC_SIG_CREATED = 40,
  LURCA_RC_MORE_DATA = 41,
  LURCA_RC_NO_MORE_ITEMS = 42,
  LURCA_RC_WAIT_TIMEOUT = 43,
  LURCA_RC_NOT_FOUND = 44,
  LURCA_RC_CORE_LOCKED = 45,
  LURCA_RC_UNSIGNED_UPDATE = 46, /* an update file without its signature beside it */
  LURCA_RC_BAD_SIGNATURE = 47,   /* a signature that does not match, or no key to check it */
  /* Container bounds other than the nesting depth (18), each reported on the member where
   * it was hit, so the user learns which one it was. */
  LURCA_RC_MEMBER_COUNT_LIMIT = 48, /* more members than one object's walk examines */
  LURCA_RC_EXPANSION_LIMIT = 49,    /* more bytes than one object's walk expands */
  LURCA_RC_RATIO_LIMIT = 50,        /* a member expanding too far beyond its container */
  LURCA_RC_READER_LIMIT = 51,       /* a bound of the format's own reader (plug-in) */
  /* A member that needs a temporary file (too large for memory, or read by a plug-in
   * through a file) when none could be made or written. */
  LURCA_RC_NO_TEMP_SPACE = 52
};

/* Trace types of event 6. */
enum { LURCA_TRACE_COOKIE = 1, LURCA_TRACE_REGISTRY = 3, LURCA_TRACE_FILE = 4, LURCA_TRACE_FOLDER = 5 };

/* Definition lists a verdict comes from (the descriptor's list type). */
enum {
  LURCA_LIST_MD5 = 7,
  LURCA_LIST_SHA256 = 12,
  LURCA_LIST_PATTERN = 13,
  LURCA_LIST_KNOWN_GOOD = 14,
  LURCA_LIST_HEURISTIC = 16
};

/* Callback phases. */
enum {
  LURCA_PHASE_VERDICT = 0,
  LURCA_PHASE_CONTAINER = 1,
  LURCA_PHASE_CRC32 = 4,
  LURCA_PHASE_SIGNATURE = 5,
  /* Remediation requests only. */
  LURCA_PHASE_REMEDIATION_DONE = 7, /* the outcome, with its status in `status` */
  LURCA_PHASE_BACKUP = 11,          /* make a backup of the object before it changes */
  LURCA_PHASE_OPERATION_FIRST = 12, /* 12 to 56: carry out an operation on `target` */
  LURCA_PHASE_OPERATION_LAST = 56
};

/* A remediation callback's answer to the verdict (`stop`). */
enum {
  LURCA_ANSWER_GO_ON = 0,
  LURCA_ANSWER_STOP = 1,
  LURCA_ANSWER_DISINFECT = 2,
  LURCA_ANSWER_NOT_INFECTOR = 3,
  LURCA_ANSWER_REPLACE = 4 /* replace the content with `replacementText` */
};

/* Object request flags. The low two bits give the object kind. */
enum {
  LURCA_OBJ_KIND_MASK = 0x3,
  LURCA_OBJ_FILE_PATH = 0,     /* a file named by path; the core reads it */
  LURCA_OBJ_FILE_BUFFER = 1,   /* the contents of a file, handed over as a buffer */
  LURCA_OBJ_MEMORY_BUFFER = 3, /* a memory buffer */
  LURCA_OF_NO_SIGNATURE = 0x8, /* compute neither the CRC-32 nor the signature */
  LURCA_OF_NO_CONTAINERS = 0x20,
  LURCA_OF_AV_DISABLED = 0x200,
  LURCA_OF_WHITELIST = 0x800,   /* answer only whether the object is known good */
  LURCA_OF_REMEDIATE = 0x10000, /* clean the object instead of only judging it */
  LURCA_OF_FILE_CHECK = 0x100000
};

/* The white-list query sends this whole value. */
#define LURCA_FLAGS_WHITELIST_QUERY 0x2fa8u

/* The core's log callback: (level, text). Levels: 0 and 4 warning, 1 message, 2, 5 and 6
 * debug, 3 error. */
typedef void (*LurcaLogCallback)(int level, const LurcaWChar* text);

/* Event 0. */
typedef struct LurcaStartupBlock {
  uint32_t size;
  uint32_t reserved0;
  LurcaLogCallback logCallback;
  uint32_t three; /* 3 */
  uint32_t reserved1;
  const LurcaWChar* coreFolder;
  int32_t result;
} LurcaStartupBlock;

/* Event 2. */
typedef struct LurcaUpdateBlock {
  uint32_t size;
  const LurcaWChar* updateFile;
  const LurcaWChar* coreFolder;
  uint32_t reserved0;
  LurcaLogCallback logCallback;
  uint32_t three; /* 3 */
  uint32_t reserved1;
  int32_t result;
} LurcaUpdateBlock;

/* The threat description that event 5 fills (also the host's record). Widths in UTF-16
 * units; every text ends with a NUL within its width. */
typedef struct QdfwThreatData {
  int32_t threatId;
  LurcaWChar name[255];
  uint8_t level;
  uint8_t reserved;
  uint8_t adviseType;
  uint8_t padding[3];
  int32_t optionalScan;
  int32_t canQuarantine;
  LurcaWChar adviceDetails[500];
  LurcaWChar category[100];
  LurcaWChar type[50];
  LurcaWChar description[1501];
  LurcaWChar author[255];
  LurcaWChar authorUrl[255];
  LurcaWChar customData[125];
} QdfwThreatData;

/* Event 5. */
typedef struct LurcaThreatDataBlock {
  uint32_t size;
  uint32_t threatId;
  QdfwThreatData* buffer;
  uint32_t bufferSize; /* sizeof(QdfwThreatData) */
} LurcaThreatDataBlock;

/* Event 6. */
typedef struct LurcaThreatIdBlock {
  uint32_t size;
  uint32_t traceType;
  const LurcaWChar* traceKey;
  int32_t* threatId;
  int16_t* secondResult;
} LurcaThreatIdBlock;

/* Events 7 and 8. */
typedef struct LurcaTextBlock {
  uint32_t size;
  LurcaWChar* buffer;
  uint32_t bufferChars;
} LurcaTextBlock;

/* Event 9. */
typedef struct LurcaNextKeyBlock {
  uint32_t size;
  uint32_t previousThreatId;
  int32_t* nextThreatId;
} LurcaNextKeyBlock;

struct LurcaObjectDescriptor;

/* Disposition callback: (phase, descriptor). */
typedef void (*LurcaDispositionCb)(int phase, struct LurcaObjectDescriptor* descriptor);

/* Event 10: one object. The sender zeroes it before filling it. */
typedef struct LurcaObjectRequest {
  uint32_t size;
  uint32_t mode; /* 0; 2 for a process-memory trace buffer */
  uint32_t flags;
  const void* data;    /* buffer objects */
  uint32_t dataLength; /* buffer objects */
  const LurcaWChar* objectName;
  uint32_t reserved0;
  uint32_t reserved1;
  LurcaDispositionCb dispositionCallback;
  void* callbackContext;
  uint32_t traceBufferKind; /* 5 process memory, 6 process or module image, else 0 */
  int32_t result;           /* out */
} LurcaObjectRequest;

/* The target of an operation phase (12 to 56). */
typedef struct LurcaOperationTarget {
  const LurcaWChar* path;      /* file, folder or registry path */
  const LurcaWChar* valueName; /* registry value name, or NULL */
} LurcaOperationTarget;

/* What the core tells a disposition callback about one object. The callback reads it and
 * writes only `stop`, and in a remediation `threatId`, `replacementText` and
 * `operationAnswer`. */
typedef struct LurcaObjectDescriptor {
  void* context;                        /* the request's callback context */
  struct LurcaObjectDescriptor* parent; /* container of this object, or NULL */
  uint32_t size;                        /* sizeof(LurcaObjectDescriptor) */
  uint32_t crc32;                       /* CRC-32C of the contents (phase 4 on) */
  uint32_t signatureLow;                /* 64-bit object signature (phase 5 on) */
  uint32_t signatureHigh;
  int32_t threatId;
  int16_t archiveType; /* the container's format id; in a verdict of 20, of the container found damaged */
  int32_t disposition;
  int32_t listType;
  const void* buffer;           /* buffer objects */
  const LurcaWChar* fileName;   /* the request's object name */
  const LurcaWChar* memberName; /* objects inside a container */
  const LurcaWChar* fullPath;   /* the object's full path or name */
  int32_t flags;                /* bit 1 (2): file infector */
  int32_t suspicious;           /* nonzero: the heuristic rules call the object suspicious */
  int32_t stop;                 /* written by the callback: 1 stop processing this object */
  uint64_t objectSize;          /* bytes of the object */
  /* Remediation requests. */
  uint32_t bufferLength;     /* bytes at `buffer` */
  int32_t status;            /* phase 7: the remediation's result code; phase 3: the container's */
  const void* cleanedBuffer; /* phase 7 of a buffer: the cleaned copy, the core's */
  uint32_t cleanedLength;
  const LurcaWChar* replacementText;  /* written by the callback with answer 4 */
  const LurcaOperationTarget* target; /* operation phases */
  int32_t operationAnswer;            /* phases 11 to 56: 0 done, 36 failed, 37 not implemented */
} LurcaObjectDescriptor;

enum {
  LURCA_DESC_FILE_INFECTOR = 0x2,
  LURCA_DESC_BAD_CONTAINER = 0x4,
  LURCA_DESC_BACKUP_CONTAINER = 0x40, /* a bad container that still wants its backup */
  LURCA_DESC_CONTAINER = 0x800
};

/* The entry point: nonzero when the event was carried out. */
typedef unsigned char (*LurcaEventDispatcherFn)(int event, void* block);

#define LURCA_DISPATCHER_NAME "lurcaEventDispatcher"

#ifdef __cplusplus
}
#endif

#endif /* LURCA_EVENTS_H */
