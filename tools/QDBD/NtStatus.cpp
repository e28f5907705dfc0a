#include "tools/QDBD/NtStatus.h"

#include "platform/errors.h"

namespace qdbd {

std::uint32_t NtStatusFromError(std::uint32_t error) {
  switch (error) {
    case ERROR_SUCCESS: return STATUS_SUCCESS;
    case ERROR_FILE_NOT_FOUND: return 0xC0000034;  // object name not found
    case ERROR_PATH_NOT_FOUND: return 0xC000003A;  // object path not found
    case ERROR_ACCESS_DENIED: return 0xC0000022;
    case ERROR_SHARING_VIOLATION: return 0xC0000043;
    case ERROR_INVALID_NAME: return 0xC0000033;  // object name invalid
    case ERROR_DIR_NOT_EMPTY: return 0xC0000101;
    case ERROR_STOPPED_ON_SYMLINK: return 0xC0000279;  // a link met where none may be followed
    case ERROR_FILE_INVALID: return 0xC0000098;        // the object changed meanwhile
    case ERROR_NOT_ENOUGH_MEMORY: return 0xC0000017;
    case ERROR_HANDLE_EOF: return 0xC0000011;  // end of file
    default: return STATUS_UNSUCCESSFUL;
  }
}

}  // namespace qdbd
