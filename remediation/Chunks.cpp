// Inserting bytes into a file and cutting bytes out of it. The new contents are written
// to a temporary file beside the original, synced, and renamed over it (keeping its owner,
// mode, attributes and named streams), so a failure or a crash at any point leaves the
// old file or the new one, and a failure leaves no temporary file.
#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/common/ScopeTrace.h"
#include "platform/errors.h"
#include "platform/file_handles.h"
#include "platform/files.h"
#include "platform/threads.h"
#include "platform/unique_handle.h"
#include "remediation/FileSupport.h"
#include "remediation/Frame.h"
#include "remediation/Limits.h"

namespace {

// What to put in the new file: the original's bytes before `keep`, then `insert`, then
// the original's bytes from `resume` on.
struct Edit {
  std::uint64_t keep = 0;
  const void* insert = nullptr;
  std::uint32_t insertCount = 0;
  std::uint64_t resume = 0;
};

std::atomic<unsigned> gTempCounter{0};

// Copies count bytes (or to the end of the file with all set) from one file to another.
bool CopyBytes(HANDLE from, HANDLE to, std::uint64_t count, std::vector<char>& buffer) {
  while (count > 0) {
    const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(count, buffer.size()));
    DWORD got = 0;
    if (!platform::ReadFile(from, buffer.data(), want, &got)) return false;
    if (got != want) {
      platform::SetLastError(ERROR_HANDLE_EOF);  // cut short meanwhile
      return false;
    }
    DWORD put = 0;
    if (!platform::WriteFile(to, buffer.data(), got, &put) || put != got) return false;
    count -= got;
  }
  return true;
}

// Rewrites the file at path as the edit says. The size of the original is known to the
// callback that makes the edit.
template <typename MakeEdit>
RemStatus Rewrite(const char* name, const std::string& path, MakeEdit makeEdit) {
  ScopeTrace trace(name);
  auto fail = [&](const char* what) {
    trace.LogError("%s: %s <%s>, errorCode<%d>", name, what, path, platform::GetLastError());
    return REM_FAILED;
  };
  if (!rem::EnsureFolderOf(path)) return fail("cannot make the folder of");
  platform::UniqueHandle folder(platform::OpenFolderNoFollow(rem::FolderOfPath(path), platform::NameMatch::AsScanned));
  if (!folder.valid()) return fail("cannot open the folder of");
  std::string fileName;
  if (!platform::ResolveNameAt(folder.get(), rem::NameOfPath(path), platform::NameMatch::AsScanned, fileName)) {
    // Opened as open-always: a missing file is made, empty.
    fileName = rem::NameOfPath(path);
    platform::UniqueHandle created(platform::CreateFileAt(folder.get(), fileName));
    if (!created.valid() || !platform::FlushFileBuffers(created.get())) return fail("cannot create");
  }
  platform::UniqueHandle original(platform::OpenFileAt(folder.get(), fileName, GENERIC_READ));
  if (!original.valid()) return fail("cannot open");
  platform::FileIdentity identity;
  platform::FileOwnership ownership;
  LONGLONG size = 0;
  if (!platform::GetFileIdentity(original.get(), identity) || !platform::GetFileOwnership(original.get(), ownership) ||
      !platform::GetFileSizeEx(original.get(), &size))
    return fail("cannot look at");
  Edit edit;
  const RemStatus planned = makeEdit(static_cast<std::uint64_t>(size), edit);
  if (planned != REM_OK) return planned;

  const std::string tempName = "~rem" + std::to_string(platform::GetCurrentProcessId()) + "_" +
                               std::to_string(gTempCounter.fetch_add(1)) + ".tmp";
  platform::UniqueHandle temp(platform::CreateFileAt(folder.get(), tempName));
  if (!temp.valid()) return fail("cannot create a temporary file beside");
  std::vector<char> buffer(rem::kCopyBufferBytes);
  DWORD put = 0;
  const bool written =
      platform::SetFileOwnership(temp.get(), ownership) && CopyBytes(original.get(), temp.get(), edit.keep, buffer) &&
      (edit.insertCount == 0 ||
       (platform::WriteFile(temp.get(), edit.insert, edit.insertCount, &put) && put == edit.insertCount)) &&
      platform::SetFilePointerEx(original.get(), static_cast<LONGLONG>(edit.resume), nullptr, FILE_BEGIN) &&
      CopyBytes(original.get(), temp.get(), static_cast<std::uint64_t>(size) - edit.resume, buffer) &&
      platform::FlushFileBuffers(temp.get());
  const DWORD writeError = platform::GetLastError();
  original.reset();
  const bool closed = temp.close();
  if (!written || !closed || !platform::ReplaceFileAt(folder.get(), tempName, fileName, &identity)) {
    if (!written) platform::SetLastError(writeError);
    const RemStatus status = fail("cannot rewrite");
    // The failure is reported; a temporary file left beside holds no name in use.
    static_cast<void>(platform::DeleteFileAt(folder.get(), tempName, nullptr));
    return status;
  }
  return REM_OK;
}

}  // namespace

REM_EXPORT RemStatus RemFileInsertChunk(RemFileInsertChunkParams* p) {
  return rem::Guard("RemFileInsertChunk", p, [](RemFileInsertChunkParams& b) -> RemStatus {
    std::string path;
    if (!rem::ReadText(b.path, path) || b.data == nullptr || b.count == 0) return REM_INVALID_ARGUMENT;
    const RemStatus status = Rewrite("RemFileInsertChunk", path, [&](std::uint64_t size, Edit& edit) {
      // Past the end: the whole file, then the chunk.
      edit.keep = std::min(b.offset, size);
      edit.insert = b.data;
      edit.insertCount = b.count;
      edit.resume = edit.keep;
      return REM_OK;
    });
    if (status == REM_OK && b.countWritten != nullptr) *b.countWritten = b.count;
    return status;
  });
}

REM_EXPORT RemStatus RemFileRemoveChunk(RemFileRemoveChunkParams* p) {
  return rem::Guard("RemFileRemoveChunk", p, [](RemFileRemoveChunkParams& b) -> RemStatus {
    std::string path;
    if (!rem::ReadText(b.path, path) || b.length == 0 || b.origin > REM_FROM_END) return REM_INVALID_ARGUMENT;
    std::uint64_t removed = 0;
    const RemStatus status = Rewrite("RemFileRemoveChunk", path, [&](std::uint64_t size, Edit& edit) -> RemStatus {
      // The start of the cut: the offset from the start (the file was just opened, so the
      // current position is the start too) or, signed, from the end.
      std::uint64_t start = b.offset;
      if (b.origin == REM_FROM_END) {
        const auto distance = static_cast<std::int64_t>(b.offset);
        const std::uint64_t back = distance < 0 ? static_cast<std::uint64_t>(-(distance + 1)) + 1 : 0;
        if (back > size) return REM_FAILED;  // before the start of the file
        start = distance < 0 ? size - back : size;
      }
      start = std::min(start, size);
      const std::uint64_t end = b.length > size - start ? size : start + b.length;
      edit.keep = start;
      edit.resume = end;
      removed = end - start;
      return REM_OK;
    });
    if (status == REM_OK && b.countRemoved != nullptr) *b.countRemoved = removed;
    return status;
  });
}
