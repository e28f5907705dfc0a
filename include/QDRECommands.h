/* The rootkit engine's binary interface: the one entry point, its numbered commands, the
 * requests the engine fills, the items the walks hand to their callbacks and the records
 * of the single operations. The engine and the rootkit engine both include this header,
 * so the two sides can never disagree on a layout. Field order and meaning are fixed;
 * offsets follow from the structs on the machine they are built for. Texts are
 * NUL-terminated UTF-16 (ANSI where a field says so). Addresses of the machine's
 * processes and kernel are 32-bit words: the machine is a 32-bit Windows. */
#ifndef QDRE_COMMANDS_H
#define QDRE_COMMANDS_H

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef char16_t QDREWChar;

/* QDRECall(handle, command, in, out) -> status. Handle 0 addresses the library itself
 * (commands 0, 1, 2 and 28); every other command needs a handle from command 2. */
typedef int32_t (*QDRECallFn)(uint32_t handle, int32_t command, void* in, void* out);

/* Status of QDRECall. Any status but 0 and 1 is a failure; the caller's last error then
 * holds the Windows error code (32 for a locked file, 1168 for a missing registry key). */
enum {
  QDRE_STATUS_SUCCESS = 0,
  QDRE_STATUS_STOPPED = 1, /* a walk callback stopped the walk */
  QDRE_STATUS_FAILED = 2,  /* the operation failed; the last error tells why */
  QDRE_STATUS_BAD_HANDLE = 3,
  QDRE_STATUS_NOT_INITIALIZED = 4,
  QDRE_STATUS_BAD_PARAMETER = 5,
  QDRE_STATUS_UNKNOWN_COMMAND = 6
};

enum {
  QDRE_CMD_INITIALIZE = 0,
  QDRE_CMD_UNINITIALIZE = 1,
  QDRE_CMD_OPEN_HANDLE = 2,
  QDRE_CMD_CLOSE_HANDLE = 3,
  QDRE_CMD_PROCESS_WALK = 4,
  QDRE_CMD_SYSTEM_MODULE_WALK = 5,
  QDRE_CMD_FILE_WALK = 6,
  QDRE_CMD_REGISTRY_WALK = 7,
  QDRE_CMD_HOOK_WALK = 8,
  QDRE_CMD_DELETE_FILE = 9,
  QDRE_CMD_FOLDER_REMEDIATION_WALK = 10,
  QDRE_CMD_COPY_FILE = 11,
  QDRE_CMD_KILL_PROCESS = 12,
  QDRE_CMD_DELETE_KEY = 13,
  QDRE_CMD_DELETE_VALUE = 14,
  QDRE_CMD_REPAIR_SSDT = 15,
  QDRE_CMD_READ_MEMORY = 16,
  QDRE_CMD_SUSPEND_THREAD = 17,
  QDRE_CMD_TERMINATE_THREAD = 19,
  QDRE_CMD_THREAD_START_ADDRESS = 20,
  QDRE_CMD_UNLOCK_FILE = 22,
  QDRE_CMD_READ_FILE = 25,
  QDRE_CMD_FILE_ATTRIBUTES = 26,
  QDRE_CMD_VALUE_WALK = 27,
  QDRE_CMD_SET_LOGGER = 28,
  QDRE_CMD_MBR_WALK = 30
};

/* Item types handed to walk callbacks. */
enum {
  QDRE_ITEM_PROCESS = 0,
  QDRE_ITEM_MODULE = 1,
  QDRE_ITEM_FILE = 2,
  QDRE_ITEM_SYSTEM_MODULE = 3,
  QDRE_ITEM_KEY = 4,
  QDRE_ITEM_VALUE = 5,
  QDRE_ITEM_HOOK_SSDT = 6,
  QDRE_ITEM_HOOK_IDT = 7,
  QDRE_ITEM_HOOK_NTDLL_EXPORT = 8,
  QDRE_ITEM_HOOK_NTOS_EXPORT = 9,
  QDRE_ITEM_HOOK_IAT = 10,
  QDRE_ITEM_HOOK_SYSENTER = 11,
  QDRE_ITEM_HOOK_DEVICE = 12,
  QDRE_ITEM_HOOK_CODE_RING0 = 13,
  QDRE_ITEM_HOOK_CODE_RING3 = 14,
  QDRE_ITEM_BOOT_SECTOR = 16,
  QDRE_ITEM_BOOT_HOOK = 17
};

/* Answers of walk callbacks. Process, kernel-module, hook, file and boot-record walks go
 * on at 0 and stop at anything else, except that a file walk goes on without descending
 * into a folder answered 2. Registry walks go on at 4, stop at 1 and end (successfully)
 * at 5, the answer of a lookup that needed one item. A stopped walk answers status 1. */
enum {
  QDRE_WALK_CONTINUE = 0,
  QDRE_WALK_STOP = 1,
  QDRE_WALK_SKIP_FOLDER = 2,
  QDRE_REG_WALK_CONTINUE = 4,
  QDRE_REG_WALK_FOUND = 5
};

/* Hook kinds of the hook walk request. */
enum {
  QDRE_HOOK_KIND_SSDT = 0x1,
  QDRE_HOOK_KIND_IDT = 0x2,
  QDRE_HOOK_KIND_NTDLL_EXPORT = 0x4,
  QDRE_HOOK_KIND_NTOS_EXPORT = 0x8,
  QDRE_HOOK_KIND_SYSENTER = 0x20,
  QDRE_HOOK_KIND_DEVICE = 0x40,
  QDRE_HOOK_KIND_CODE_RING0 = 0x80
};

/* A walk callback: (item type, item, the request's context). The item lives only for the
 * call: what the callback keeps, it copies. */
typedef int32_t (*QDREWalkCallback)(int32_t itemType, void* item, void* context);

/* The host's logger (command 28): (module tag, level 1 error / 2 warning or message /
 * 3 debug, line) -> nonzero when taken. */
typedef int32_t (*QDRELoggerFn)(const QDREWChar* tag, int32_t level, const QDREWChar* text);

/* Sets the last error of the calling thread in the host. */
typedef void (*QDRESetLastErrorFn)(uint32_t errorCode);

/* Command 0 takes no input, or this record: each module of this host keeps its own last
 * error, so the host hands over the setter through which the engine reports its errors. */
typedef struct RootkitInitRequest {
  uint32_t size; /* sizeof(RootkitInitRequest) */
  QDRESetLastErrorFn setLastError;
} RootkitInitRequest;

/* A file time: 100-nanosecond intervals since 1601, UTC. */
typedef struct QDREFileTime {
  uint32_t lowDateTime;
  uint32_t highDateTime;
} QDREFileTime;

/* Command 26 output: the layout of WIN32_FILE_ATTRIBUTE_DATA. */
typedef struct QDREFileAttributeData {
  uint32_t attributes;
  QDREFileTime creationTime;
  QDREFileTime lastAccessTime;
  QDREFileTime lastWriteTime;
  uint32_t sizeHigh;
  uint32_t sizeLow;
} QDREFileAttributeData;

/* The layout of WIN32_FIND_DATAW. */
typedef struct QDREFindData {
  uint32_t attributes;
  QDREFileTime creationTime;
  QDREFileTime lastAccessTime;
  QDREFileTime lastWriteTime;
  uint32_t sizeHigh;
  uint32_t sizeLow;
  uint32_t reserved0;
  uint32_t reserved1;
  QDREWChar fileName[260];
  QDREWChar alternateFileName[14];
} QDREFindData;

/* ---- Requests ---- */

/* Command 4. */
typedef struct RootkitProcessWalkRequest {
  uint32_t one;                  /* 1 */
  uint32_t walkModules;          /* report each process's modules (item type 1) */
  uint32_t reportIatHooks;       /* report IAT hooks (item type 10) */
  uint32_t reportCodeRing3Hooks; /* report ring-3 code-section hooks (item type 14) */
  uint32_t depth;                /* 5 when modules are walked, else 0 */
  QDREWalkCallback callback;
  void* context;
} RootkitProcessWalkRequest;

/* Commands 5 and 30. */
typedef struct RootkitCallbackRequest {
  uint32_t one; /* 1 */
  QDREWalkCallback callback;
  void* context;
} RootkitCallbackRequest;

/* Commands 6 and 10 (command 10 always walks the whole tree). */
typedef struct RootkitFileWalkRequest {
  uint32_t one;  /* 1 */
  uint32_t one2; /* 1 */
  uint32_t recursive;
  uint32_t reserved; /* 0 */
  const QDREWChar* rootPath;
  QDREWalkCallback callback;
  void* context;
} RootkitFileWalkRequest;

/* Command 7. With only one callback set, the values of the key itself go to it. With both
 * set, the values of the key (item type 5, to the second), then each sub-key (item type
 * 4, to the first) followed by everything below it. */
typedef struct RootkitRegistryWalkRequest {
  uint32_t one;             /* 1 */
  uint32_t reserved;        /* 0 */
  uint32_t hive;            /* a predefined root: 0x80000000 HKCR ... 0x80000005 HKCC */
  const QDREWChar* keyPath; /* below the hive, without it */
  QDREWalkCallback firstCallback;
  QDREWalkCallback secondCallback;
  void* context;
} RootkitRegistryWalkRequest;

/* Command 8. */
typedef struct RootkitHookWalkRequest {
  uint32_t one;   /* 1 */
  uint32_t kinds; /* QDRE_HOOK_KIND_ bits */
  uint32_t one2;  /* 1 */
  uint32_t depth; /* 5 */
  QDREWalkCallback callback;
  void* context;
} RootkitHookWalkRequest;

/* Commands 13 (hive, key), 14 (hive, key, value name) and 27 (hive, key, value name or
 * null for every value of the key, callback, context). Output of 13 and 14: a 32-bit
 * Windows error code; of 27, when given, the 32-bit status. */
typedef struct RootkitRegistryRecord {
  uint32_t hive;
  const QDREWChar* keyPath;
  const QDREWChar* valueName;
  uint32_t reserved[3];
  QDREWalkCallback callback;
  void* context;
} RootkitRegistryRecord;

/* Command 11. Output: a 32-bit Windows error code. */
typedef struct RootkitCopyRequest {
  const QDREWChar* source;
  const QDREWChar* destination;
} RootkitCopyRequest;

/* Command 15. */
typedef struct RootkitSsdtRepairRequest {
  uint32_t ssdtIndex;
  uint32_t address; /* the target function address the hook replaced */
  uint32_t one;     /* 1 */
} RootkitSsdtRepairRequest;

/* Command 16. Output: a 32-bit Windows error code. */
typedef struct RootkitMemoryReadRequest {
  uint32_t processId;
  const void* address;
  uint32_t size;
  void* buffer; /* size bytes */
} RootkitMemoryReadRequest;

/* Commands 17 and 19. Output: a 32-bit Windows error code. */
typedef struct RootkitThreadRequest {
  uint32_t processId;
  uint32_t threadId;
} RootkitThreadRequest;

/* Command 25. Output: a 32-bit Windows error code. */
typedef struct RootkitFileReadRequest {
  const QDREWChar* path;
  void* buffer;
  uint32_t size; /* the file's size, which the buffer holds */
} RootkitFileReadRequest;

/* ---- Items ---- */

/* One thread of a process item; command 20 takes a pointer to one. */
typedef struct RootkitThreadEntry {
  uint32_t flags; /* 1 while the thread is suspended */
  uint32_t threadId;
} RootkitThreadEntry;

/* Command 20 output; the second word, when not zero, is the one to use. */
typedef struct RootkitThreadStartAddress {
  uint32_t startAddress;
  uint32_t win32StartAddress;
} RootkitThreadStartAddress;

/* Item type 0. */
typedef struct RootkitProcessItem {
  uint32_t reserved;
  uint32_t threadCount;
  uint32_t processId;
  uint32_t parentProcessId;
  QDREWChar imagePath[520];
  uint32_t hidden;                   /* nonzero: the ordinary process list does not show it */
  const RootkitThreadEntry* threads; /* threadCount entries */
} RootkitProcessItem;

/* Item type 1. */
typedef struct RootkitModuleItem {
  const RootkitProcessItem* process;
  uint32_t hidden;
  uint32_t imageBase;
  uint32_t entryPoint;
  uint32_t imageSize;
  QDREWChar modulePath[260];
} RootkitModuleItem;

/* A module as the rootkit engine delivers it: 532 bytes. */
typedef struct RootkitModuleRecord {
  uint32_t imageBase;
  uint32_t entryPoint;
  uint32_t imageSize;
  QDREWChar modulePath[260];
} RootkitModuleRecord;

/* Kernel-module walk items (item type 3). */
typedef struct RootkitSystemModuleItem {
  uint32_t hidden;
  RootkitModuleRecord module;
} RootkitSystemModuleItem;

/* Hook items (item types 6 to 11, 13 and 14). The target is what the hook replaced; the
 * rootkit side is where it now leads. */
typedef struct RootkitHookItem {
  uint32_t hidden; /* the engine's copy keeps its filled mark here */
  uint32_t flags;
  uint32_t ssdtIndex;
  uint32_t processId; /* user-mode hooks */
  const QDREWChar* processPath;
  uint32_t patchCount;
  const char* sectionName;
  uint32_t targetImageBase;
  uint32_t targetImageSize;
  const QDREWChar* targetModulePath;
  const char* targetFunctionName;
  uint32_t targetFunctionAddress;
  uint32_t rootkitImageBase;
  uint32_t rootkitImageSize;
  const QDREWChar* rootkitModulePath;
  const char* rootkitFunctionName;
  uint32_t rootkitFunctionAddress;
  uint8_t targetCode[20];
  uint8_t rootkitCode[20];
  uint16_t codeLength; /* bytes in each code array, at most 20 */
  QDREWChar extra[32]; /* the engine's own; copied when its first unit is not zero */
} RootkitHookItem;

/* Item type 12. */
typedef struct RootkitDeviceHookItem {
  const QDREWChar* deviceName;
  const QDREWChar* driverName;
  uint16_t irpMajorFunction;
  uint32_t fastIo;
  RootkitHookItem hook;
} RootkitDeviceHookItem;

/* Items of the file walks (item type 2). */
typedef struct RootkitFileItem {
  uint32_t hidden;
  uint32_t isStream;
  const QDREWChar* folder; /* the folder that holds the entry, without a final backslash */
  QDREFindData findData;
} RootkitFileItem;

/* Registry walk items (4 key, 5 value). keyPath is the key itself or the key that holds
 * the value; subKeyPath is the same text. Data lives only for the call. */
typedef struct RootkitRegistryItem {
  uint32_t hidden; /* nonzero: the ordinary registry functions do not show it */
  uint32_t hive;
  const QDREWChar* keyPath;
  const QDREWChar* subKeyPath;
  const QDREWChar* valueName;
  uint32_t valueType;
  const uint8_t* data;
  uint32_t dataSize;
} RootkitRegistryItem;

/* Item type 16: one boot sector as the engine read it. */
typedef struct RootkitSectorRecord {
  uint32_t sectorNumber;
  uint32_t dataLength;
  uint32_t rootkitFlag; /* nonzero: the report shows a rootkit */
  uint32_t diskDispatchAddress;
  uint32_t diskDispatchRootkitAddress;
  const uint8_t* data;
  uint32_t reserved;
  const QDREWChar* rootkitModulePath;
} RootkitSectorRecord;

/* Item type 17: a hook of the boot path, 280 bytes. */
typedef struct RootkitBootHookRecord {
  uint32_t rootkitFunctionAddress;
  uint32_t targetFunctionAddress;
  uint32_t rootkitFlag;
  uint8_t details[268];
} RootkitBootHookRecord;

#ifdef __cplusplus
}
#endif

#endif /* QDRE_COMMANDS_H */
