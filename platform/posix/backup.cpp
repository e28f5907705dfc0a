#include "platform/backup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/errors.h"
#include "platform/posix/file_object.h"
#include "platform/posix/host_error.h"
#include "platform/posix/metadata_store.h"
#include "platform/text.h"

namespace platform {

namespace {

// One stream as the reader sees it: its header and name, then size bytes of data.
struct StreamRecord {
  std::vector<BYTE> head;
  std::uint64_t size = 0;
  std::string name;  // empty for the main data
  std::uint64_t Total() const { return head.size() + size; }
};

struct BackupContext {
  std::vector<StreamRecord> streams;
  std::size_t index = 0;
  std::uint64_t position = 0;  // within the current record
  bool loaded = false;         // data holds the current named stream's bytes
  std::vector<BYTE> data;

  void Advance() {
    ++index;
    position = 0;
    loaded = false;
    data.clear();
  }
};

std::mutex gContextsMutex;
std::unordered_set<BackupContext*>& Contexts() {
  static auto* const contexts = new std::unordered_set<BackupContext*>;
  return *contexts;
}

void PutLe(std::vector<BYTE>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<BYTE>(value >> (8 * i)));
}

StreamRecord MakeRecord(DWORD id, std::uint64_t size, const std::string& name) {
  StreamRecord record;
  record.size = size;
  record.name = name;
  std::vector<BYTE> nameBytes;
  if (!name.empty()) nameBytes = Utf8ToUtf16Le(":" + name + ":$DATA", false);
  PutLe(record.head, id, 4);
  PutLe(record.head, STREAM_NORMAL_ATTRIBUTE, 4);
  PutLe(record.head, size, 8);
  PutLe(record.head, nameBytes.size(), 4);
  record.head.insert(record.head.end(), nameBytes.begin(), nameBytes.end());
  return record;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

BackupContext* Find(void* context) {
  auto* candidate = static_cast<BackupContext*>(context);
  std::lock_guard lock(gContextsMutex);
  return Contexts().count(candidate) != 0 ? candidate : nullptr;
}

BackupContext* Create(const FileObject& file) {
  auto context = std::make_unique<BackupContext>();
  if (!file.directory()) {
    struct stat st;
    if (::fstat(file.fd(), &st) != 0) {
      FailFromErrno(errno);
      return nullptr;
    }
    context->streams.push_back(MakeRecord(BACKUP_DATA, static_cast<std::uint64_t>(st.st_size), std::string()));
  }
  if (const std::shared_ptr<MetadataStore> store = MetadataStore::Current()) {
    std::vector<NamedStreamInfo> named;
    if (store->Streams(file.host(), named)) {
      for (const NamedStreamInfo& stream : named) {
        context->streams.push_back(MakeRecord(BACKUP_ALTERNATE_DATA, stream.size, stream.name));
      }
    }
  }
  std::lock_guard lock(gContextsMutex);
  Contexts().insert(context.get());
  return context.release();
}

void Release(void* context) {
  auto* candidate = static_cast<BackupContext*>(context);
  {
    std::lock_guard lock(gContextsMutex);
    if (Contexts().erase(candidate) == 0) return;
  }
  delete candidate;
}

// Copies count bytes of the current record's data from offset into out.
BOOL ReadData(const FileObject& file, BackupContext& context, std::uint64_t offset, BYTE* out, DWORD count) {
  const StreamRecord& record = context.streams[context.index];
  if (record.name.empty()) {
    DWORD done = 0;
    while (done < count) {
      const ssize_t got = ::pread(file.fd(), out + done, count - done, static_cast<off_t>(offset + done));
      if (got < 0) {
        if (errno == EINTR) continue;
        return FailFromErrno(errno);
      }
      if (got == 0) return Fail(ERROR_HANDLE_EOF);  // the file was cut short meanwhile
      done += static_cast<DWORD>(got);
    }
    return TRUE;
  }
  if (!context.loaded) {
    const std::shared_ptr<MetadataStore> store = MetadataStore::Current();
    if (!store || !store->StreamData(file.host(), record.name, context.data)) context.data.clear();
    context.loaded = true;
  }
  if (offset > context.data.size() || count > context.data.size() - offset) return Fail(ERROR_HANDLE_EOF);
  std::memcpy(out, context.data.data() + offset, count);
  return TRUE;
}

}  // namespace

BOOL BackupRead(HANDLE handle, BYTE* buffer, DWORD bytesToRead, DWORD* bytesRead, BOOL abort, BOOL /*processSecurity*/,
                void** context) {
  if (bytesRead != nullptr) *bytesRead = 0;
  if (context == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (abort) {
    Release(*context);
    *context = nullptr;
    return TRUE;
  }
  const std::shared_ptr<FileObject> file = FindHandleOf<FileObject>(handle);
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  if (!file->access().read) return Fail(ERROR_ACCESS_DENIED);
  if (bytesRead == nullptr || (buffer == nullptr && bytesToRead > 0)) return Fail(ERROR_NOACCESS);
  BackupContext* state = nullptr;
  if (*context == nullptr) {
    state = Create(*file);
    if (state == nullptr) return FALSE;
    *context = state;
  } else {
    state = Find(*context);
    if (state == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  }
  DWORD done = 0;
  while (done < bytesToRead && state->index < state->streams.size()) {
    const StreamRecord& record = state->streams[state->index];
    const std::uint64_t headSize = record.head.size();
    const DWORD room = bytesToRead - done;
    DWORD count;
    if (state->position < headSize) {
      count = static_cast<DWORD>(std::min<std::uint64_t>(headSize - state->position, room));
      std::memcpy(buffer + done, record.head.data() + state->position, count);
    } else {
      const std::uint64_t offset = state->position - headSize;
      count = static_cast<DWORD>(std::min<std::uint64_t>(record.size - offset, room));
      if (count > 0 && !ReadData(*file, *state, offset, buffer + done, count)) {
        *bytesRead = done;
        return FALSE;
      }
    }
    state->position += count;
    done += count;
    if (state->position == record.Total()) {
      state->Advance();
      break;  // a read ends with its stream
    }
  }
  *bytesRead = done;
  return TRUE;
}

BOOL BackupSeek(HANDLE handle, DWORD lowBytesToSeek, DWORD highBytesToSeek, DWORD* lowBytesSeeked,
                DWORD* highBytesSeeked, void** context) {
  if (lowBytesSeeked != nullptr) *lowBytesSeeked = 0;
  if (highBytesSeeked != nullptr) *highBytesSeeked = 0;
  if (!FindHandleOf<FileObject>(handle)) return Fail(ERROR_INVALID_HANDLE);
  if (context == nullptr || *context == nullptr) return Fail(ERROR_SEEK);
  BackupContext* state = Find(*context);
  if (state == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (state->index >= state->streams.size()) return Fail(ERROR_SEEK);
  const StreamRecord& record = state->streams[state->index];
  if (state->position < record.head.size()) return Fail(ERROR_SEEK);  // the header is read, never skipped
  const std::uint64_t wanted = (std::uint64_t{highBytesToSeek} << 32) | lowBytesToSeek;
  const std::uint64_t skipped = std::min(wanted, record.Total() - state->position);
  state->position += skipped;
  if (state->position == record.Total()) state->Advance();
  if (lowBytesSeeked != nullptr) *lowBytesSeeked = static_cast<DWORD>(skipped);
  if (highBytesSeeked != nullptr) *highBytesSeeked = static_cast<DWORD>(skipped >> 32);
  return skipped == wanted ? TRUE : Fail(ERROR_SEEK);
}

}  // namespace platform
