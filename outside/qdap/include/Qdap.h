/* The protection library's exported interface: start and stop, the monitors and what they
 * do with each kind of finding, the watched extensions, the allowed processes, the verdict
 * cache, and the host's four callbacks. Texts are UTF-16 (char16_t). */
#ifndef HARROWIND_OUTSIDE_QDAP_QDAP_H
#define HARROWIND_OUTSIDE_QDAP_QDAP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(QDAP_BUILDING)
#define QDAP_API __attribute__((visibility("default")))
#else
#define QDAP_API
#endif

/* Results of QDAPStart. */
enum {
  QDAP_ERROR_SUCCESS = 0,
  QDAP_ERROR_ALREADY_RUNNING = 1,
  QDAP_ERROR_INCORRECT_FUNCTION = 12, /* the filter cannot watch files on this machine */
  QDAP_ERROR_INTERNAL = 13,           /* the filter's port could not be reached or refused a command */
  QDAP_ERROR_UNKNOWN = 65535
};

/* Monitor ids: what each one watches. */
enum {
  QDAP_MONITOR_FILE_OPEN_READ = 1001,
  QDAP_MONITOR_FILE_OPEN_WRITE = 1002,
  QDAP_MONITOR_FILE_CREATE = 1003,
  QDAP_MONITOR_FILE_RENAME = 1004,
  QDAP_MONITOR_FILE_CLOSE_MODIFIED = 1005,
  QDAP_MONITOR_FILE_LAST = 1010,
  QDAP_MONITOR_PROCESS_START = 2001,
  QDAP_MONITOR_PROCESS_LAST = 2003,
  QDAP_MONITOR_REGISTRY_FIRST = 3001,
  QDAP_MONITOR_REGISTRY_LAST = 3002
};

/* Kinds of finding: the engine's verdict on the object. */
enum {
  QDAP_KIND_UNKNOWN = 1,
  QDAP_KIND_KNOWN_GOOD = 2,
  QDAP_KIND_KNOWN_BAD = 3,
  QDAP_KIND_SUSPICIOUS = 4,
  QDAP_KIND_USER_ALLOWED = 5,
  QDAP_KIND_USER_KNOWN_BAD = 6
};

/* Actions a monitor takes for a kind. Any other value lets the object pass and reports it. */
enum {
  QDAP_ACTION_ALLOW = 0,
  QDAP_ACTION_BLOCK = 2,
  QDAP_ACTION_QUARANTINE = 4, /* quarantine, then refuse the operation */
  QDAP_ACTION_PROMPT = 6      /* the prompt callback decides: nonzero allows */
};

/* The action codes the notify callback receives. */
enum { QDAP_NOTIFY_BLOCKED = 2, QDAP_NOTIFY_QUARANTINED = 3 };

/* The report record: kind 1 a file (FileObject), kind 2 a starting process (ProcessObject,
 * its image). ThreatId 0: no threat. The texts live until the callback returns. */
typedef struct QdapReportRecord {
  uint32_t Kind;
  uint32_t MonitorId;
  uint32_t ProcessId; /* the process whose operation was examined */
  uint32_t ThreatId;
  const char16_t* FileObject;
  const char16_t* ProcessObject;
  uint32_t FindingKind;
  uint32_t Action;
  const char16_t* ProcessImage; /* that process's image as a drive path; NULL when unknown */
  uint32_t ProcessUserKnown;    /* nonzero when ProcessUser was read */
  uint32_t ProcessUser;         /* that process's real user, read while it waited for the verdict */
} QdapReportRecord;

/* Callbacks. Argument positions are fixed; those named reserved are 0.
 * Prompt (10 arguments): monitor id, finding kind, process id, record, reserved; answer nonzero allows.
 * Notify (20 arguments): the 5th the record, the 14th QDAP_NOTIFY_BLOCKED or QDAP_NOTIFY_QUARANTINED.
 * Report (19 arguments): the 5th the record, the 17th the quarantine id (NULL when none).
 * Logger (4 arguments): level (1 error, 4 message), the line, reserved.
 * Report and notify run on the library's threads, one call at a time per thread. */
typedef int32_t (*QdapPromptCallback)(uint32_t monitorId, uint32_t kind, uint32_t processId,
                                      const QdapReportRecord* record, uint32_t r5, uint32_t r6, uint32_t r7,
                                      uint32_t r8, uint32_t r9, uint32_t r10);
typedef void (*QdapNotifyCallback)(uint32_t monitorId, uint32_t kind, uint32_t processId, uint32_t threatId,
                                   const QdapReportRecord* record, uint32_t r6, uint32_t r7, uint32_t r8, uint32_t r9,
                                   uint32_t r10, uint32_t r11, uint32_t r12, uint32_t r13, uint32_t action,
                                   uint32_t r15, uint32_t r16, uint32_t r17, uint32_t r18, uint32_t r19, uint32_t r20);
typedef void (*QdapReportCallback)(uint32_t monitorId, uint32_t kind, uint32_t processId, uint32_t threatId,
                                   const QdapReportRecord* record, uint32_t r6, uint32_t r7, uint32_t r8, uint32_t r9,
                                   uint32_t r10, uint32_t r11, uint32_t r12, uint32_t r13, uint32_t r14, uint32_t r15,
                                   uint32_t r16, const char16_t* quarantineId, uint32_t r18, uint32_t r19);
typedef void (*QdapLoggerCallback)(uint32_t level, const char16_t* line, uint32_t r3, uint32_t r4);

QDAP_API uint32_t QDAPStart(uint32_t reserved);
QDAP_API void QDAPStop(void);
/* Nonzero while protection runs: QDAP_STATE_PARTIAL when some mount at or below a drive
   holds files that are not watched (its type is left alone, or its mark was refused). */
enum {
  QDAP_STATE_STOPPED = 0,
  QDAP_STATE_STARTED = 1,
  QDAP_STATE_PARTIAL = 2,
};
QDAP_API uint32_t QDAPIsStarted(uint32_t reserved);
QDAP_API void QDAPSetPromptCallback(QdapPromptCallback callback);
QDAP_API void QDAPSetNotifyCallback(QdapNotifyCallback callback);
QDAP_API void QDAPSetReportCallback(QdapReportCallback callback);
QDAP_API void QDAPSetLoggerCallback(QdapLoggerCallback callback);
QDAP_API void QDAPSetMonitorActive(uint32_t monitorId, uint32_t active);
QDAP_API void QDAPSetMonitorAction(uint32_t monitorId, uint32_t kind, uint32_t action);
QDAP_API void QDAPAddAllowedPid(uint32_t processId);
QDAP_API void QDAPRemoveAllAllowedPids(void);
/* Nonzero on success; a NULL array with count 0 watches every file. */
QDAP_API uint32_t QDAPSetExtensionList(const char16_t* const* extensions, uint32_t count);
QDAP_API void QDAPClearCache(void);

#ifdef __cplusplus
}
#endif

#endif
