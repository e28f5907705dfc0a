// File commands: attributes, whole-file reads, deletion, copies, unlocking and the two
// folder walks. A path names a hidden overlay entry first, then the machine's own file.
// The machine's files are deleted and copied through folder handles, no link followed in
// any component: the engine runs as root over folders other users own.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "Engine.h"
#include "platform/errors.h"
#include "platform/file_handles.h"
#include "platform/files.h"
#include "platform/named_streams.h"
#include "platform/paths.h"
#include "platform/posix/metadata_store.h"
#include "platform/text.h"
#include "platform/unique_handle.h"

namespace qdre {
namespace {

// Folders deeper than this below a walk's root are not entered.
constexpr int kMaxWalkDepth = 64;
constexpr std::size_t kCopyChunk = 64 * 1024;

const OverlayFile* FindOverlayFile(const Overlay& overlay, std::string_view path) {
  for (const OverlayFile& file : overlay.files) {
    if (SamePath(file.path, path)) return &file;
  }
  return nullptr;
}

QDREFileTime ToFileTime(std::uint64_t time) {
  return QDREFileTime{static_cast<std::uint32_t>(time), static_cast<std::uint32_t>(time >> 32)};
}

QDREFileTime ToFileTime(const FILETIME& time) { return QDREFileTime{time.dwLowDateTime, time.dwHighDateTime}; }

// What the engine knows of one path.
struct FileInfo {
  bool hidden = false;
  bool folder = false;
  std::uint64_t size = 0;
  QDREFileAttributeData data{};
};

// False with the last error when nothing of that name exists.
bool Stat(const Overlay& overlay, const std::string& path, FileInfo& info) {
  info = FileInfo();
  if (const OverlayFile* file = FindOverlayFile(overlay, path)) {
    info.hidden = true;
    info.folder = file->folder;
    info.size = file->size;
    info.data.attributes = file->attributes;
    info.data.creationTime = info.data.lastAccessTime = info.data.lastWriteTime = ToFileTime(file->time);
    info.data.sizeHigh = static_cast<std::uint32_t>(file->size >> 32);
    info.data.sizeLow = static_cast<std::uint32_t>(file->size);
    return true;
  }
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!platform::GetFileAttributesEx(path, &data)) {
    const DWORD error = platform::GetLastError();
    SetError(error != ERROR_SUCCESS ? error : ERROR_FILE_NOT_FOUND);
    return false;
  }
  info.folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  info.data.attributes = data.dwFileAttributes;
  info.data.creationTime = ToFileTime(data.ftCreationTime);
  info.data.lastAccessTime = ToFileTime(data.ftLastAccessTime);
  info.data.lastWriteTime = ToFileTime(data.ftLastWriteTime);
  info.data.sizeHigh = data.nFileSizeHigh;
  info.data.sizeLow = data.nFileSizeLow;
  return true;
}

std::string NameOf(std::string_view path) {
  const std::size_t slash = path.find_last_of('\\');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool HostFolderHasEntries(const std::string& path) {
  std::string host;
  if (!platform::ToHostPath(path, host)) return false;
  std::error_code ec;
  return std::filesystem::directory_iterator(host, ec) != std::filesystem::directory_iterator();
}

bool OverlayHasEntriesBelow(const Overlay& overlay, const std::string& folder) {
  return std::any_of(overlay.files.begin(), overlay.files.end(),
                     [&](const OverlayFile& file) { return IsBelow(folder, file.path); });
}

struct Entry {
  std::string name;
  bool hidden = false;
  bool folder = false;
  bool enterable = false;  // a folder the walk may descend into (not a link)
  FileInfo info;
};

// The entries of a folder, the overlay's included, sorted by name without regard to case.
void ListFolder(const std::string& folder, std::vector<Entry>& entries) {
  entries.clear();
  Overlay overlay;
  LoadOverlay(overlay);  // a folder read while the overlay is unreadable shows only the machine's files
  for (const OverlayFile& file : overlay.files) {
    if (!IsDirectChild(folder, file.path)) continue;
    Entry entry;
    entry.name = NameOf(file.path);
    Stat(overlay, file.path, entry.info);
    entry.hidden = true;
    entry.folder = entry.enterable = file.folder;
    entries.push_back(std::move(entry));
  }
  std::string host;
  if (platform::ToHostPath(folder, host)) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(host, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      const bool taken = std::any_of(entries.begin(), entries.end(),
                                     [&](const Entry& e) { return platform::EqualsNoCase(e.name, name); });
      if (taken) continue;
      Entry entry;
      entry.name = name;
      if (!Stat(Overlay(), platform::JoinPath(folder, name), entry.info)) continue;
      entry.folder = entry.info.folder;
      std::error_code linkError;
      entry.enterable = entry.folder && !it->is_symlink(linkError);
      entries.push_back(std::move(entry));
    }
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return platform::CompareNoCase(a.name, b.name) < 0; });
}

struct WalkState {
  QDREWalkCallback callback;
  void* context;
  bool recursive;
  bool remediation;  // every entry after what lies below it
};

// An entry of a folder as the walk reports it. A stream is named "file:stream" with its
// file's attributes, or ":stream" with the directory attribute for the walked folder's own.
struct WalkedItem {
  std::string_view name;
  const QDREFileAttributeData& data;
  bool hidden = false;
  bool stream = false;
};

std::int32_t Report(const WalkState& state, const std::u16string& folder, const WalkedItem& walked) {
  const QDREFileAttributeData& data = walked.data;
  RootkitFileItem item{};
  item.hidden = walked.hidden ? 1 : 0;
  item.isStream = walked.stream ? 1 : 0;
  item.folder = folder.c_str();
  item.findData.attributes = data.attributes;
  item.findData.creationTime = data.creationTime;
  item.findData.lastAccessTime = data.lastAccessTime;
  item.findData.lastWriteTime = data.lastWriteTime;
  item.findData.sizeHigh = data.sizeHigh;
  item.findData.sizeLow = data.sizeLow;
  CopyWide(item.findData.fileName, 260, walked.name);
  return state.callback(QDRE_ITEM_FILE, &item, state.context);
}

// Streams of an entry of the folder (an empty name: of the folder itself) as walk items.
// QDRE_WALK_CONTINUE or the callback's answer.
std::int32_t ReportStreams(const WalkState& state, const std::u16string& folder, const std::string& entry,
                           const QDREFileAttributeData& data, const std::vector<platform::NamedStream>& streams) {
  for (const platform::NamedStream& stream : streams) {
    const std::string name = entry + ":" + stream.name;
    if (platform::Utf16Length(name) >= 260) continue;
    QDREFileAttributeData streamData = data;
    streamData.sizeHigh = static_cast<std::uint32_t>(stream.size >> 32);
    streamData.sizeLow = static_cast<std::uint32_t>(stream.size);
    const std::int32_t answer = Report(state, folder, {.name = name, .data = streamData, .stream = true});
    if (answer != QDRE_WALK_CONTINUE) return answer;
  }
  return QDRE_WALK_CONTINUE;
}

// QDRE_STATUS_SUCCESS, or QDRE_STATUS_STOPPED when the callback stopped the walk. A
// machine file's streams follow it, a folder's own come after its entries (and, in a
// remediation walk, before the folder); hidden entries have none.
std::int32_t WalkFolder(const WalkState& state, const std::string& folder, int depth) {
  std::vector<Entry> entries;
  ListFolder(folder, entries);
  std::string itemFolder = folder;
  if (!itemFolder.empty() && itemFolder.back() == '\\') itemFolder.pop_back();
  const std::u16string wideFolder = platform::Utf8ToUtf16(itemFolder);
  const platform::UniqueHandle handle(platform::OpenFolderNoFollow(folder, platform::NameMatch::AsScanned));
  const auto stopped = [&](std::int32_t answer) {
    return state.remediation ? answer != QDRE_WALK_CONTINUE
                             : answer != QDRE_WALK_CONTINUE && answer != QDRE_WALK_SKIP_FOLDER;
  };
  for (const Entry& entry : entries) {
    if (platform::Utf16Length(entry.name) >= 260) {
      Log(kLevelDebug, "QDRE: skipped an entry of " + folder + " whose name is too long");
      continue;
    }
    const std::string path = platform::JoinPath(folder, entry.name);
    const bool descend = state.recursive && entry.enterable && depth < kMaxWalkDepth;
    const bool fileStreams = !entry.hidden && !entry.folder;
    if (state.remediation && descend) {
      const std::int32_t below = WalkFolder(state, path, depth + 1);
      if (below != QDRE_STATUS_SUCCESS) return below;
    }
    // The streams are listed before the file is reported, so that a callback that removes
    // the file (and its streams with it) still gets them.
    std::vector<platform::NamedStream> streams;
    // A file whose streams cannot be listed is reported with none.
    if (fileStreams && handle.get() != INVALID_HANDLE_VALUE &&
        !platform::ListStreamsAt(handle.get(), entry.name, streams))
      streams.clear();
    const std::int32_t answer =
        Report(state, wideFolder, {.name = entry.name, .data = entry.info.data, .hidden = entry.hidden});
    if (state.remediation) {
      if (answer != QDRE_WALK_CONTINUE ||
          ReportStreams(state, wideFolder, entry.name, entry.info.data, streams) != QDRE_WALK_CONTINUE)
        return QDRE_STATUS_STOPPED;
      continue;
    }
    if (answer == QDRE_WALK_SKIP_FOLDER) continue;
    if (answer != QDRE_WALK_CONTINUE) return QDRE_STATUS_STOPPED;
    if (stopped(ReportStreams(state, wideFolder, entry.name, entry.info.data, streams))) return QDRE_STATUS_STOPPED;
    if (descend) {
      const std::int32_t below = WalkFolder(state, path, depth + 1);
      if (below != QDRE_STATUS_SUCCESS) return below;
    }
  }
  FileInfo own;
  std::vector<platform::NamedStream> ownStreams;
  if (handle.get() != INVALID_HANDLE_VALUE && Stat(Overlay(), itemFolder, own) &&
      platform::ListStreamsAt(handle.get(), "", ownStreams) &&
      stopped(ReportStreams(state, wideFolder, "", own.data, ownStreams)))
    return QDRE_STATUS_STOPPED;
  return QDRE_STATUS_SUCCESS;
}

DWORD LastErrorOr(DWORD fallback) {
  const DWORD error = platform::GetLastError();
  return error != ERROR_SUCCESS ? error : fallback;
}

// The folder that holds a machine path, opened with no link followed, and the entry's
// name in it (as the file system spells it when it exists).
class ParentFolder {
 public:
  ParentFolder() = default;
  ParentFolder(const ParentFolder&) = delete;
  ParentFolder& operator=(const ParentFolder&) = delete;
  // ERROR_SUCCESS, or why the folder cannot be opened.
  DWORD Open(const std::string& path) {
    const std::size_t slash = path.find_last_of('\\');
    if (slash == std::string::npos || slash + 1 >= path.size()) return ERROR_INVALID_NAME;
    const std::string folder = path.substr(0, slash == 2 && path[1] == ':' ? 3 : slash);
    name_ = path.substr(slash + 1);
    handle_.reset(platform::OpenFolderNoFollow(folder, platform::NameMatch::AsScanned));
    if (handle_.get() == INVALID_HANDLE_VALUE) return LastErrorOr(ERROR_PATH_NOT_FOUND);
    std::string real;
    if (platform::ResolveNameAt(handle_.get(), name_, platform::NameMatch::AsScanned, real)) name_ = real;
    return ERROR_SUCCESS;
  }
  HANDLE handle() const { return handle_.get(); }
  const std::string& name() const { return name_; }

 private:
  platform::UniqueHandle handle_;
  std::string name_;
};

bool WriteAll(HANDLE file, const char* data, std::size_t size) {
  while (size > 0) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, kCopyChunk));
    DWORD written = 0;
    if (!platform::WriteFile(file, data, piece, &written) || written != piece) return false;
    data += piece;
    size -= piece;
  }
  return true;
}

// A new machine file for a copy, 0600; a file already there is replaced, never a folder or
// what a link points to.
DWORD CreateDestination(ParentFolder& folder, const std::string& destination, platform::UniqueHandle& file) {
  file.reset();
  const DWORD opened = folder.Open(destination);
  if (opened != ERROR_SUCCESS) return opened;
  platform::EntryKind kind = platform::EntryKind::None;
  platform::FileIdentity identity;
  if (platform::GetEntryAt(folder.handle(), folder.name(), kind, identity)) {
    if (kind != platform::EntryKind::File && kind != platform::EntryKind::Link) return ERROR_ACCESS_DENIED;
    if (!platform::DeleteFileAt(folder.handle(), folder.name(), &identity)) return LastErrorOr(ERROR_ACCESS_DENIED);
  }
  file.reset(platform::CreateFileAt(folder.handle(), folder.name()));
  return file.get() == INVALID_HANDLE_VALUE ? LastErrorOr(ERROR_ACCESS_DENIED) : ERROR_SUCCESS;
}

// Ends a copy: synced and closed, or removed when it failed.
DWORD FinishCopy(ParentFolder& folder, platform::UniqueHandle file, bool written) {
  written = written && platform::FlushFileBuffers(file.get());
  file.reset();
  if (written) return ERROR_SUCCESS;
  // The copy's failure is the answer; a part left behind is replaced by the next copy.
  static_cast<void>(platform::DeleteFileAt(folder.handle(), folder.name(), nullptr));
  return ERROR_DISK_FULL;
}

// Writes an overlay file's content to a new file of the machine.
DWORD WriteCopy(const OverlayFile& source, const std::string& destination) {
  ParentFolder folder;
  platform::UniqueHandle file;
  if (const DWORD error = CreateDestination(folder, destination, file); error != ERROR_SUCCESS) return error;
  bool ok = WriteAll(file.get(), source.content.data(), source.content.size());
  const std::vector<char> zeros(kCopyChunk, 0);
  for (std::uint64_t left = source.size - source.content.size(); ok && left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kCopyChunk));
    ok = WriteAll(file.get(), zeros.data(), n);
    left -= n;
  }
  return FinishCopy(folder, std::move(file), ok);
}

// Copies a machine file, read through its folder with no link followed.
DWORD CopyMachineFile(const std::string& source, const std::string& destination) {
  ParentFolder from;
  if (const DWORD error = from.Open(source); error != ERROR_SUCCESS) return error;
  const platform::UniqueHandle input(platform::OpenFileAt(from.handle(), from.name(), GENERIC_READ));
  if (input.get() == INVALID_HANDLE_VALUE) return LastErrorOr(ERROR_ACCESS_DENIED);
  ParentFolder to;
  platform::UniqueHandle output;
  DWORD error = CreateDestination(to, destination, output);
  if (error == ERROR_SUCCESS) {
    std::vector<char> piece(kCopyChunk);
    bool ok = true;
    for (;;) {
      DWORD read = 0;
      if (!platform::ReadFile(input.get(), piece.data(), static_cast<DWORD>(piece.size()), &read)) {
        ok = false;
        break;
      }
      if (read == 0) break;
      if (!WriteAll(output.get(), piece.data(), read)) {
        ok = false;
        break;
      }
    }
    error = FinishCopy(to, std::move(output), ok);
  }
  return error;
}

// Removes a machine file or an empty machine folder through its folder.
DWORD DeleteMachineEntry(const std::string& path, bool isFolder) {
  ParentFolder folder;
  if (const DWORD error = folder.Open(path); error != ERROR_SUCCESS) return error;
  const BOOL removed = isFolder ? platform::RemoveFolderAt(folder.handle(), folder.name(), nullptr)
                                : platform::DeleteFileAt(folder.handle(), folder.name(), nullptr);
  return removed ? ERROR_SUCCESS : LastErrorOr(ERROR_ACCESS_DENIED);
}

}  // namespace

std::int32_t FileAttributes(void* in, void* out) {
  std::string path;
  if (!ReadWide(static_cast<const QDREWChar*>(in), path) || out == nullptr)
    return Fail(ERROR_INVALID_PARAMETER, QDRE_STATUS_BAD_PARAMETER);
  Overlay overlay;
  if (!LoadOverlay(overlay)) return QDRE_STATUS_FAILED;
  FileInfo info;
  if (!Stat(overlay, path, info)) return QDRE_STATUS_FAILED;
  *static_cast<QDREFileAttributeData*>(out) = info.data;
  return QDRE_STATUS_SUCCESS;
}

std::int32_t ReadFile(void* in, void* out) {
  const auto* request = static_cast<const RootkitFileReadRequest*>(in);
  std::string path;
  if (request == nullptr || !ReadWide(request->path, path) || (request->buffer == nullptr && request->size != 0)) {
    PutWord(out, ERROR_INVALID_PARAMETER);
    return Fail(ERROR_INVALID_PARAMETER, QDRE_STATUS_BAD_PARAMETER);
  }
  const auto failed = [out](DWORD error) {
    PutWord(out, error);
    return Fail(error);
  };
  Overlay overlay;
  if (!LoadOverlay(overlay)) return failed(ERROR_INVALID_DATA);
  FileInfo info;
  if (!Stat(overlay, path, info)) return failed(platform::GetLastError());
  if (info.folder) return failed(ERROR_ACCESS_DENIED);
  // The buffer holds the whole file or the read is refused: half a file is not the file.
  if (info.size > request->size) return failed(ERROR_INSUFFICIENT_BUFFER);
  if (info.size < request->size) return failed(ERROR_HANDLE_EOF);
  auto* buffer = static_cast<char*>(request->buffer);
  if (const OverlayFile* file = FindOverlayFile(overlay, path)) {
    const std::size_t copied = std::min<std::size_t>(file->content.size(), request->size);
    if (copied > 0) std::memcpy(buffer, file->content.data(), copied);
    std::memset(buffer + copied, 0, request->size - copied);
  } else {
    std::FILE* stream = platform::OpenFile(path, "rb");
    if (stream == nullptr) return failed(platform::GetLastError());
    const std::size_t read = request->size == 0 ? 0 : std::fread(buffer, 1, request->size, stream);
    std::fclose(stream);
    if (read != request->size) return failed(ERROR_HANDLE_EOF);
  }
  PutWord(out, ERROR_SUCCESS);
  return QDRE_STATUS_SUCCESS;
}

std::int32_t DeleteFile(void* in) {
  std::string path;
  if (!ReadWide(static_cast<const QDREWChar*>(in), path))
    return Fail(ERROR_INVALID_PARAMETER, QDRE_STATUS_BAD_PARAMETER);
  DWORD error = ERROR_SUCCESS;
  std::string what = "delete file ";
  {
    OverlayChange change;
    Overlay overlay;
    if (!LoadOverlay(overlay)) return QDRE_STATUS_FAILED;
    FileInfo info;
    const auto found = std::find_if(overlay.files.begin(), overlay.files.end(),
                                    [&](const OverlayFile& file) { return SamePath(file.path, path); });
    if (found != overlay.files.end()) {
      if (found->folder) what = "delete folder ";
      if (found->locked) {
        error = ERROR_SHARING_VIOLATION;
      } else if (found->folder && (OverlayHasEntriesBelow(overlay, found->path) || HostFolderHasEntries(found->path))) {
        error = ERROR_DIR_NOT_EMPTY;
      } else {
        overlay.files.erase(found);
        if (!StoreOverlay(overlay)) error = platform::GetLastError();
      }
    } else if (!Stat(overlay, path, info)) {
      error = platform::GetLastError();
    } else if (!info.folder) {
      error = DeleteMachineEntry(path, false);
    } else {
      what = "delete folder ";
      error = OverlayHasEntriesBelow(overlay, path) ? ERROR_DIR_NOT_EMPTY : DeleteMachineEntry(path, true);
    }
  }
  LogAction(what + path, error);
  return error == ERROR_SUCCESS ? QDRE_STATUS_SUCCESS : Fail(error);
}

std::int32_t CopyFile(void* in, void* out) {
  const auto* request = static_cast<const RootkitCopyRequest*>(in);
  std::string source;
  std::string destination;
  if (request == nullptr || !ReadWide(request->source, source) || !ReadWide(request->destination, destination)) {
    PutWord(out, ERROR_INVALID_PARAMETER);
    return Fail(ERROR_INVALID_PARAMETER, QDRE_STATUS_BAD_PARAMETER);
  }
  DWORD error = ERROR_SUCCESS;
  Overlay overlay;
  FileInfo info;
  if (!LoadOverlay(overlay)) {
    error = ERROR_INVALID_DATA;
  } else if (!Stat(overlay, source, info)) {
    error = platform::GetLastError();
  } else if (info.folder) {
    error = ERROR_ACCESS_DENIED;
  } else if (const OverlayFile* file = FindOverlayFile(overlay, source)) {
    error = WriteCopy(*file, destination);
  } else {
    error = CopyMachineFile(source, destination);
  }
  LogAction("copy file " + source + " to " + destination, error);
  PutWord(out, error);
  return error == ERROR_SUCCESS ? QDRE_STATUS_SUCCESS : Fail(error);
}

std::int32_t UnlockFile(void* in, void* out) {
  std::string path;
  if (!ReadWide(static_cast<const QDREWChar*>(in), path)) {
    PutWord(out, ERROR_INVALID_PARAMETER);
    return Fail(ERROR_INVALID_PARAMETER, QDRE_STATUS_BAD_PARAMETER);
  }
  DWORD error = ERROR_SUCCESS;
  {
    OverlayChange change;
    Overlay overlay;
    FileInfo info;
    if (!LoadOverlay(overlay)) {
      error = ERROR_INVALID_DATA;
    } else if (!Stat(overlay, path, info)) {
      error = platform::GetLastError();
    } else if (const auto found = std::find_if(overlay.files.begin(), overlay.files.end(),
                                               [&](const OverlayFile& file) { return SamePath(file.path, path); });
               found != overlay.files.end()) {
      if (found->locked) {
        found->locked = false;
        if (!StoreOverlay(overlay)) error = platform::GetLastError();
      }
    } else {
      // The handles another process holds are closed: the file is no longer locked.
      std::string host;
      const auto store = platform::MetadataStore::Current();
      if (!platform::ToHostPath(path, host) || store == nullptr) {
        error = ERROR_ACCESS_DENIED;
      } else if (store->IsLocked(host) && !store->SetLocked(host, false)) {
        error = ERROR_ACCESS_DENIED;
      }
    }
  }
  LogAction("unlock file " + path, error);
  PutWord(out, error);
  return error == ERROR_SUCCESS ? QDRE_STATUS_SUCCESS : Fail(error);
}

std::int32_t FileWalk(void* in, bool remediation) {
  const auto* request = static_cast<const RootkitFileWalkRequest*>(in);
  std::string root;
  if (request == nullptr || request->callback == nullptr || !ReadWide(request->rootPath, root) || root.empty())
    return Fail(ERROR_INVALID_PARAMETER, QDRE_STATUS_BAD_PARAMETER);
  root = NormalizePath(root);
  Overlay overlay;
  if (!LoadOverlay(overlay)) return QDRE_STATUS_FAILED;
  FileInfo info;
  if (!Stat(overlay, root, info)) return Fail(ERROR_PATH_NOT_FOUND);
  if (!info.folder) return Fail(ERROR_DIRECTORY);
  const WalkState state{request->callback, request->context, remediation || request->recursive != 0, remediation};
  return WalkFolder(state, root, 0);
}

}  // namespace qdre
