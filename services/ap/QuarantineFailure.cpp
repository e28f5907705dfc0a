#include "services/ap/QuarantineFailure.h"

#include "include/Qdte.h"
#include "platform/errors.h"

namespace apsvc {

std::string QuarantineFailureReason(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "it is not there";
    case ERROR_ACCESS_DENIED: return "the caller may not change it";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return "it is in use";
    case ERROR_DISK_FULL: return "there is not space enough";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return "another file stands in its place";
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME: return "its name is not valid";
    case ERROR_FILE_INVALID: return "it changed while it was being moved";
    case QDFW_ERROR_BAD_INPUT: return "the engine was given no file it can take";
    default: return "the engine failed (error " + std::to_string(error) + ")";
  }
}

}  // namespace apsvc
