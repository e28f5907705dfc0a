// The file family: handles (open, close, seek, read, write) and whole files (delete,
// copy, append, truncate, attributes). Offsets, sizes and distances use all 64 bits.
#include <limits>
#include <string>

#include "engine/common/FileUtils.h"
#include "engine/common/ScopeTrace.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/unique_handle.h"
#include "remediation/FileSupport.h"
#include "remediation/Frame.h"

namespace {

bool ValidHandle(RemHandle handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

void PutCount(std::uint64_t* out, std::uint64_t count) {
  if (out != nullptr) *out = count;
}

// Reads until count bytes are in or the file ends; false when a read fails.
bool ReadBuffer(HANDLE file, void* buffer, DWORD count, DWORD& total) {
  static constexpr const char* kName = "FileUtils::ReadBuffer";
  total = 0;
  while (total < count) {
    DWORD got = 0;
    if (!platform::ReadFile(file, static_cast<char*>(buffer) + total, count - total, &got)) {
      ScopeTrace(kName).LogError(
          "%s: ReadFile failed, errorCode<%d> totalBytesToBeRead<%u> remainingBytesToBeRead<%u> actualBytesRead<%u>",
          kName, platform::GetLastError(), count, count - total, got);
      return false;
    }
    if (got == 0) break;
    total += got;
  }
  return true;
}

}  // namespace

REM_EXPORT RemStatus RemFileOpen(RemFileOpenParams* p) {
  return rem::Guard("RemFileOpen", p, [](RemFileOpenParams& b) -> RemStatus {
    std::string path;
    if (!rem::ReadText(b.path, path) || b.handle == nullptr) return REM_INVALID_ARGUMENT;
    const bool read = (b.flags & REM_OPEN_READ) != 0;
    const bool write = (b.flags & REM_OPEN_WRITE) != 0;
    if (!read && !write) return REM_INVALID_ARGUMENT;
    DWORD access = 0;
    DWORD share = 0;
    if (read && write) {
      access = GENERIC_READ | GENERIC_WRITE;
    } else if (read) {
      access = GENERIC_READ;
      share = FILE_SHARE_READ;
    } else {
      access = GENERIC_WRITE;
      share = FILE_SHARE_WRITE;
    }
    if (b.flags & REM_OPEN_SHARE_READ) share |= FILE_SHARE_READ;
    if (b.flags & REM_OPEN_SHARE_WRITE) share |= FILE_SHARE_WRITE;
    if (b.flags & REM_OPEN_SHARE_DELETE) share |= FILE_SHARE_DELETE;
    DWORD disposition;
    if (b.flags & REM_OPEN_CREATE_NEW) {
      disposition = CREATE_NEW;
    } else if (b.flags & REM_OPEN_EXISTING) {
      disposition = (b.flags & REM_OPEN_TRUNCATE) ? TRUNCATE_EXISTING : OPEN_EXISTING;
    } else if (b.flags & REM_OPEN_TRUNCATE) {
      disposition = CREATE_ALWAYS;
    } else {
      disposition = write ? OPEN_ALWAYS : OPEN_EXISTING;
    }
    *b.handle = INVALID_HANDLE_VALUE;
    if (!rem::EnsureFolderOf(path)) return REM_FAILED;
    const HANDLE file = platform::CreateFile(path, access, share, disposition, FILE_FLAG_BACKUP_SEMANTICS);
    *b.handle = file;
    return ValidHandle(file) ? REM_OK : REM_FAILED;
  });
}

REM_EXPORT RemStatus RemFileClose(RemFileCloseParams* p) {
  return rem::Guard("RemFileClose", p, [](RemFileCloseParams& b) -> RemStatus {
    if (!ValidHandle(b.handle)) return REM_INVALID_ARGUMENT;
    platform::CloseHandle(b.handle);
    return REM_OK;
  });
}

REM_EXPORT RemStatus RemFileSeek(RemFileSeekParams* p) {
  return rem::Guard("RemFileSeek", p, [](RemFileSeekParams& b) -> RemStatus {
    static constexpr const char* kName = "FileUtils::SeekFile";
    if (!ValidHandle(b.handle)) return REM_INVALID_ARGUMENT;
    LONGLONG position = 0;
    if (!platform::SetFilePointerEx(b.handle, b.distance, &position, b.moveMethod)) {
      ScopeTrace(kName).LogError("%s: SetFilePointer failed, errorCode=<%d>", kName, platform::GetLastError());
      return REM_FAILED;
    }
    PutCount(b.position, static_cast<std::uint64_t>(position));
    return REM_OK;
  });
}

REM_EXPORT RemStatus RemFileRead(RemFileReadParams* p) {
  return rem::Guard("RemFileRead", p, [](RemFileReadParams& b) -> RemStatus {
    if (!ValidHandle(b.handle) || b.buffer == nullptr || b.count == 0) return REM_INVALID_ARGUMENT;
    DWORD total = 0;
    if (!ReadBuffer(b.handle, b.buffer, b.count, total)) return REM_FAILED;
    PutCount(b.countRead, total);
    return REM_OK;
  });
}

REM_EXPORT RemStatus RemFileWrite(RemFileWriteParams* p) {
  return rem::Guard("RemFileWrite", p, [](RemFileWriteParams& b) -> RemStatus {
    if (!ValidHandle(b.handle) || b.data == nullptr || b.count == 0) return REM_INVALID_ARGUMENT;
    DWORD written = 0;
    if (FileUtils::WriteToFile(b.handle, static_cast<const BYTE*>(b.data), b.count, &written) != 0) return REM_FAILED;
    PutCount(b.countWritten, written);
    return REM_OK;
  });
}

REM_EXPORT RemStatus RemFileDelete(RemFileDeleteParams* p) {
  return rem::Guard("RemFileDelete", p, [](RemFileDeleteParams& b) -> RemStatus {
    std::string path;
    if (!rem::ReadText(b.path, path)) return REM_INVALID_ARGUMENT;
    if (!FileUtils::CheckFileExists(path.c_str())) return REM_OK;
    return rem::ForceDelete(path) ? REM_OK : REM_FAILED;
  });
}

REM_EXPORT RemStatus RemFileCopy(RemFileCopyParams* p) {
  return rem::Guard("RemFileCopy", p, [](RemFileCopyParams& b) -> RemStatus {
    std::string source;
    std::string target;
    if (!rem::ReadText(b.source, source) || !rem::ReadText(b.target, target)) return REM_INVALID_ARGUMENT;
    if (!FileUtils::CheckFileExists(source.c_str())) return REM_FAILED;
    if (!platform::CopyFile(source, target, FALSE)) return REM_FAILED;
    if (b.deleteSource != 0 && !rem::ForceDelete(source)) return REM_FAILED;
    return REM_OK;
  });
}

REM_EXPORT RemStatus RemFileAppend(RemFileAppendParams* p) {
  return rem::Guard("RemFileAppend", p, [](RemFileAppendParams& b) -> RemStatus {
    std::string path;
    if (!rem::ReadText(b.path, path) || b.data == nullptr || b.count == 0) return REM_INVALID_ARGUMENT;
    if (!rem::EnsureFolderOf(path)) return REM_FAILED;
    platform::UniqueHandle file(platform::CreateFile(path, GENERIC_WRITE, 0, OPEN_ALWAYS, FILE_FLAG_BACKUP_SEMANTICS));
    if (!ValidHandle(file.get())) return REM_FAILED;
    DWORD written = 0;
    const bool done = platform::SetFilePointerEx(file.get(), 0, nullptr, FILE_END) &&
                      FileUtils::WriteToFile(file.get(), static_cast<const BYTE*>(b.data), b.count, &written) == 0;
    file.reset();
    if (!done) return REM_FAILED;
    PutCount(b.countWritten, written);
    return REM_OK;
  });
}

REM_EXPORT RemStatus RemFileTruncate(RemFileTruncateParams* p) {
  return rem::Guard("RemFileTruncate", p, [](RemFileTruncateParams& b) -> RemStatus {
    std::string path;
    if (!rem::ReadText(b.path, path)) return REM_INVALID_ARGUMENT;
    if (b.newSize > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max())) return REM_INVALID_ARGUMENT;
    if (!rem::EnsureFolderOf(path)) return REM_FAILED;
    const platform::UniqueHandle file(platform::CreateFile(path, GENERIC_WRITE, 0, OPEN_ALWAYS,
                                                           FILE_FLAG_BACKUP_SEMANTICS));
    if (!ValidHandle(file.get())) return REM_FAILED;
    const bool done = platform::SetFilePointerEx(file.get(), static_cast<LONGLONG>(b.newSize), nullptr, FILE_BEGIN) &&
                      platform::SetEndOfFile(file.get());
    return done ? REM_OK : REM_FAILED;
  });
}

REM_EXPORT RemStatus RemFileGetAttrib(RemFileGetAttribParams* p) {
  return rem::Guard("RemFileGetAttrib", p, [](RemFileGetAttribParams& b) -> RemStatus {
    std::string path;
    if (!rem::ReadText(b.path, path)) return REM_INVALID_ARGUMENT;
    if (!FileUtils::CheckFileExists(path.c_str())) return REM_FAILED;
    const DWORD attributes = platform::GetFileAttributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return REM_FAILED;
    b.attributes = attributes;
    return REM_OK;
  });
}

REM_EXPORT RemStatus RemFileSetAttrib(RemFileSetAttribParams* p) {
  return rem::Guard("RemFileSetAttrib", p, [](RemFileSetAttribParams& b) -> RemStatus {
    std::string path;
    if (!rem::ReadText(b.path, path)) return REM_INVALID_ARGUMENT;
    if (!FileUtils::CheckFileExists(path.c_str())) return REM_FAILED;
    return platform::SetFileAttributes(path, b.attributes) ? REM_OK : REM_FAILED;
  });
}

REM_EXPORT RemStatus RemFileIsProtected(RemFileIsProtectedParams* p) {
  return rem::Guard("RemFileIsProtected", p, [](RemFileIsProtectedParams& b) -> RemStatus {
    std::string path;
    if (!rem::ReadText(b.path, path) || b.readOnly == nullptr) return REM_INVALID_ARGUMENT;
    *b.readOnly = 0;
    if (!FileUtils::CheckFileExists(path.c_str())) return REM_FAILED;
    const DWORD attributes = platform::GetFileAttributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return REM_FAILED;
    *b.readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 1 : 0;
    return REM_OK;
  });
}
