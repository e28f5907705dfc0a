#include "platform/named_streams.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "platform/errors.h"
#include "platform/posix/faults.h"
#include "platform/posix/file_object.h"
#include "platform/posix/host_error.h"
#include "platform/posix/host_names.h"
#include "platform/posix/metadata_store.h"
#include "platform/posix/paths.h"

namespace platform {

namespace {

// Longest stream name, in bytes of its UTF-8 form.
constexpr std::size_t kMaxStreamName = 255;

BOOL FailWith(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The host path of the entry (or of the folder itself), which must be a file or a folder
// reached with no link followed and, when expected is given, still that object.
bool EntryHost(HANDLE folder, std::string_view name, const FileIdentity* expected, std::string& host) {
  const auto fail = [](DWORD error) {
    SetLastError(error);
    return false;
  };
  const std::shared_ptr<FileObject> object = FindHandleOf<FileObject>(folder);
  if (!object || !object->directory()) return fail(ERROR_INVALID_HANDLE);
  struct stat st;
  if (name.empty()) {
    if (::fstat(object->fd(), &st) != 0) return fail(ErrorFromErrno(errno));
    host = object->host();
  } else {
    if (name == "." || name == ".." || name.find_first_of("\\/:") != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
      return fail(ERROR_INVALID_NAME);
    }
    const std::string hostName = HostNameOf(name);
    if (::fstatat(object->fd(), hostName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(errno));
    }
    if (S_ISLNK(st.st_mode)) return fail(ERROR_STOPPED_ON_SYMLINK);
    host = JoinHost(object->host(), hostName);
  }
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return fail(ERROR_ACCESS_DENIED);
  if (expected != nullptr && (expected->volume != static_cast<std::uint64_t>(st.st_dev) ||
                              expected->fileIndex != static_cast<std::uint64_t>(st.st_ino))) {
    return fail(ERROR_FILE_INVALID);
  }
  return true;
}

std::shared_ptr<MetadataStore> StoreOrFail() {
  std::shared_ptr<MetadataStore> store = MetadataStore::Current();
  if (!store) SetLastError(ERROR_NOT_SUPPORTED);
  return store;
}

}  // namespace

bool IsStreamName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxStreamName && name.find_first_of("\\/:") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

BOOL ListStreamsAt(HANDLE folder, std::string_view name, std::vector<NamedStream>& streams) {
  streams.clear();
  std::string host;
  if (!EntryHost(folder, name, nullptr, host)) return FALSE;
  const std::shared_ptr<MetadataStore> store = StoreOrFail();
  std::vector<NamedStreamInfo> kept;
  if (!store || !store->Streams(host, kept)) return FailWith(ERROR_NOT_SUPPORTED);
  for (NamedStreamInfo& info : kept) streams.push_back(NamedStream{std::move(info.name), info.size});
  return TRUE;
}

BOOL ReadStreamAt(HANDLE folder, std::string_view name, std::string_view stream, std::vector<BYTE>& data,
                  const FileIdentity* expected) {
  data.clear();
  if (!IsStreamName(stream)) return FailWith(ERROR_INVALID_NAME);
  std::string host;
  if (!EntryHost(folder, name, expected, host)) return FALSE;
  if (Faulted("ReadFile", host)) return FALSE;
  const std::shared_ptr<MetadataStore> store = StoreOrFail();
  if (!store) return FALSE;
  if (!store->StreamData(host, stream, data)) return FailWith(ERROR_FILE_NOT_FOUND);
  return TRUE;
}

BOOL WriteStreamAt(HANDLE folder, std::string_view name, std::string_view stream, const std::vector<BYTE>& data) {
  if (!IsStreamName(stream)) return FailWith(ERROR_INVALID_NAME);
  std::string host;
  if (!EntryHost(folder, name, nullptr, host)) return FALSE;
  if (Faulted("WriteFile", host)) return FALSE;
  const std::shared_ptr<MetadataStore> store = StoreOrFail();
  if (!store) return FALSE;
  if (store->IsLocked(host)) return FailWith(ERROR_SHARING_VIOLATION);
  return store->SetStream(host, stream, &data) ? TRUE : FailWith(ERROR_CANTWRITE);
}

BOOL DeleteStreamAt(HANDLE folder, std::string_view name, std::string_view stream, const FileIdentity* expected) {
  if (!IsStreamName(stream)) return FailWith(ERROR_INVALID_NAME);
  std::string host;
  if (!EntryHost(folder, name, expected, host)) return FALSE;
  if (Faulted("DeleteFile", host)) return FALSE;
  const std::shared_ptr<MetadataStore> store = StoreOrFail();
  if (!store) return FALSE;
  if (store->IsLocked(host)) return FailWith(ERROR_SHARING_VIOLATION);
  return store->SetStream(host, stream, nullptr) ? TRUE : FailWith(ERROR_CANTWRITE);
}

}  // namespace platform
