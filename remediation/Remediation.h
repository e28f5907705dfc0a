/* The remediation library's binary interface: the status codes, the life cycle and the
 * parameter block of every export. The scan-engine core and the library both include this
 * header, so the two sides never disagree on a layout. Fields keep their order and meaning;
 * offsets follow from the structs on the machine they are built for. Every export but the
 * two life-cycle ones takes one pointer to its own block and returns a 32-bit status.
 * Texts are NUL-terminated UTF-16; sizes of text buffers count UTF-16 units. */
#ifndef REMEDIATION_H
#define REMEDIATION_H

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef char16_t RemWChar;
typedef uint32_t RemStatus;
/* A handle or search record the library hands out; the caller gives it back unchanged. */
typedef void* RemHandle;

enum {
  REM_OK = 0,
  REM_OUT_OF_MEMORY = 3,
  REM_NOT_INITIALIZED = 7,
  REM_INVALID_ARGUMENT = 8,
  REM_FAILED = 36,
  REM_BUFFER_TOO_SMALL = 41, /* the size needed has been written back */
  REM_NO_MORE_ITEMS = 42,
  REM_WAIT_NOT_SATISFIED = 43
};

RemStatus RemInitialize(void);
RemStatus RemShutdown(void);
typedef RemStatus (*RemLifeCycleFn)(void);

#ifdef __cplusplus
}
#endif

/* The blocks and exports, one header per family. */
#include "remediation/RemFileBlocks.h"
#include "remediation/RemSystemBlocks.h"

#endif
