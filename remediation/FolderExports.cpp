// The folder family: create, delete and copy a tree, and walk one folder's entries with a
// search record the caller holds between calls.
#include <memory>
#include <string>

#include "engine/common/FileUtils.h"
#include "platform/errors.h"
#include "platform/find.h"
#include "platform/text.h"
#include "platform/unique_handle.h"
#include "remediation/FolderTree.h"
#include "remediation/Frame.h"

namespace {

// The search record of a walk, opaque to the caller.
struct RemFindRecord {
  std::string folder;
  platform::UniqueFind search;
  WIN32_FIND_DATA current;
  std::uint32_t delivered = 1;  // 0: the current entry is still to be handed over
};

}  // namespace

REM_EXPORT RemStatus RemFolderCreate(RemFolderCreateParams* p) {
  return rem::Guard("RemFolderCreate", p, [](RemFolderCreateParams& b) -> RemStatus {
    std::string folder;
    if (!rem::ReadText(b.folder, folder)) return REM_INVALID_ARGUMENT;
    if (FileUtils::CheckFolderExists(folder.c_str())) return REM_OK;
    return FileUtils::FolderCreate(folder.c_str()) ? REM_OK : REM_FAILED;
  });
}

REM_EXPORT RemStatus RemFolderDelete(RemFolderDeleteParams* p) {
  return rem::Guard("RemFolderDelete", p, [](RemFolderDeleteParams& b) -> RemStatus {
    std::string folder;
    if (!rem::ReadText(b.folder, folder)) return REM_INVALID_ARGUMENT;
    if (!FileUtils::CheckFileExists(folder.c_str())) return REM_OK;
    rem::DeleteTree(folder);
    return FileUtils::CheckFileExists(folder.c_str()) ? REM_FAILED : REM_OK;
  });
}

REM_EXPORT RemStatus RemFolderCopy(RemFolderCopyParams* p) {
  return rem::Guard("RemFolderCopy", p, [](RemFolderCopyParams& b) -> RemStatus {
    std::string source;
    std::string target;
    if (!rem::ReadText(b.source, source) || !rem::ReadText(b.target, target)) return REM_INVALID_ARGUMENT;
    if (!FileUtils::CheckFolderExists(source.c_str())) return REM_FAILED;
    // A target inside its own source would be walked into without end.
    if (rem::IsInsideFolder(target, source)) return REM_INVALID_ARGUMENT;
    if (!FileUtils::CheckFolderExists(target.c_str()) && !FileUtils::FolderCreate(target.c_str())) return REM_FAILED;
    return rem::CopyTree(source, target) ? REM_OK : REM_FAILED;
  });
}

REM_EXPORT RemStatus RemFolderFindFirstFile(RemFolderFindFirstFileParams* p) {
  return rem::Guard("RemFolderFindFirstFile", p, [](RemFolderFindFirstFileParams& b) -> RemStatus {
    std::string folder;
    if (!rem::ReadText(b.folder, folder) || b.searchRecord == nullptr || b.size == nullptr) return REM_INVALID_ARGUMENT;
    std::unique_ptr<RemFindRecord> record(new (std::nothrow) RemFindRecord());
    if (record == nullptr) return REM_OUT_OF_MEMORY;
    record->folder = folder;
    record->search.reset(platform::FindFirstFile(folder + "\\*.*", &record->current));
    if (!record->search) return REM_FAILED;
    if (b.attributes != nullptr) *b.attributes = record->current.dwFileAttributes;
    const RemStatus status = rem::PutText(platform::Utf8ToUtf16(record->current.cFileName), b.name, b.size);
    // On a short buffer the caller starts again with a larger one.
    if (status != REM_OK) return status;
    *b.searchRecord = record.release();
    return REM_OK;
  });
}

REM_EXPORT RemStatus RemFolderFindNextFile(RemFolderFindNextFileParams* p) {
  return rem::Guard("RemFolderFindNextFile", p, [](RemFolderFindNextFileParams& b) -> RemStatus {
    if (b.searchRecord == nullptr || b.size == nullptr) return REM_INVALID_ARGUMENT;
    auto* record = static_cast<RemFindRecord*>(b.searchRecord);
    if (!record->search) return REM_FAILED;
    if (record->delivered != 0 && !platform::FindNextFile(record->search.get(), &record->current)) {
      if (platform::GetLastError() != ERROR_NO_MORE_FILES) return REM_FAILED;
      if (b.name != nullptr && *b.size > 0) b.name[0] = 0;
      *b.size = 0;
      if (b.attributes != nullptr) *b.attributes = 0;
      return REM_NO_MORE_ITEMS;
    }
    if (b.attributes != nullptr) *b.attributes = record->current.dwFileAttributes;
    const RemStatus status = rem::PutText(platform::Utf8ToUtf16(record->current.cFileName), b.name, b.size);
    // A buffer too small loses nothing: the next call hands the same entry over.
    record->delivered = status == REM_OK ? 1 : 0;
    return status;
  });
}

REM_EXPORT RemStatus RemFolderFindFileClose(RemFolderFindFileCloseParams* p) {
  return rem::Guard("RemFolderFindFileClose", p, [](RemFolderFindFileCloseParams& b) -> RemStatus {
    if (b.searchRecord == nullptr) return REM_INVALID_ARGUMENT;
    delete static_cast<RemFindRecord*>(b.searchRecord);
    return REM_OK;
  });
}
