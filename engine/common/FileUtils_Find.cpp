// Folder walks for the scanners and the cleaner, and the listing of named streams,
// which the walks report as entries of their own.
#include <cstdint>
#include <list>
#include <string>

#include "engine/common/BackupStreams.h"
#include "engine/common/FileUtils.h"
#include "engine/common/ScopeTrace.h"
#include "engine/common/LogName.h"
#include "include/Qdte.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/find.h"
#include "platform/text.h"
#include "platform/unique_handle.h"

namespace {

// Engine error codes of these walks.
constexpr int kEventFileNotOpened = 1;
constexpr int kEventStreamNotRead = 6;
constexpr int kEventFolderNotListed = 7;

// Longest stream name record: ":" and 258 more characters.
constexpr DWORD kMaxStreamNameBytes = 518;
// The gathering loop skips the leading colon, so a record of the full 518 bytes yields 258 units
// at most; this bound is a second stop behind the byte limit.
constexpr std::size_t kMaxStreamNameChars = 259;
// A file's records are read no further than this many streams.
constexpr std::size_t kMaxStreams = 65536;
// Levels below the walk's top folder; the recursion stays bounded whatever the host's
// tree (bind mounts can loop where junctions cannot).
constexpr int kMaxFolderDepth = 256;

// Whoever descends into sub-folders has to filter these first: "folder\." is the same folder again
// and "folder\.." its parent, so the recursion would go round until the depth limit.
bool IsDots(const std::string& name) { return name == "." || name == ".."; }

bool IsFolder(const WIN32_FIND_DATA& entry) { return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// Tells "nothing there" from a real failure. A folder that is gone, or a pattern that matches
// nothing, is treated as an empty listing and raises no warning.
bool IsMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// A pipe, socket or device, or a link to nothing: never opened, its streams never listed.
bool IsUnopenable(const WIN32_FIND_DATA& entry) { return entry.hostKind != HostEntryKind::Ordinary; }

// Lists an entry the walk passes over unopened, with why: nothing behind it can be
// scanned (a link to nothing, or a device, FIFO or socket, through a link or not). It is
// listed as passed over, not as a failure: there is nothing it could have found there.
void ReportUnopenable(ScopeTrace& trace, const std::string& folder, const WIN32_FIND_DATA& entry) {
  const std::string path = folder + "\\" + entry.cFileName;
  const bool link = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  const bool dangling = entry.hostKind == HostEntryKind::Dangling;
  trace.LogMessage("%s: passing over <%s>: %s\n", trace.Name(), path,
                   dangling                                            ? "link to a missing target"
                   : entry.hostKind == HostEntryKind::KernelFileSystem ? "the kernel's own file system"
                   : link                                              ? "link to a pipe, socket or device"
                                                                       : "pipe, socket or device");
  // The reparse attribute picks the event and the host kind picks the error code, so a link to a
  // device counts as a skipped link with ERROR_CANT_ACCESS_FILE, and a dangling one as a skipped
  // link with ERROR_FILE_NOT_FOUND.
  CommonTrace::GetInstance().SendEngineEvent(link ? QDFW_EVENT_SKIPPED_LINK : QDFW_EVENT_SKIPPED_SPECIAL_FILE,
                                             path.c_str(), dangling ? ERROR_FILE_NOT_FOUND : ERROR_CANT_ACCESS_FILE);
}

// Reads count bytes as a little-endian number, starting from the last byte: 34 12 (hex) with count
// 2 gives 0x12, then 0x1234. Count must not exceed 8, or the top bytes are shifted out.
std::uint64_t Le(const BYTE* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// The named streams of folder\name (of the folder itself for an empty name), when the
// walk reports streams. The walks gather them before the entry goes to the callback, so
// a callback that removes the entry does not turn into an error about its streams.
std::list<WIN32_FIND_DATA> Streams(const FolderWalk& walk, const std::string& folder, const std::string& name,
                                   const WIN32_FIND_DATA* entry = nullptr) {
  std::list<WIN32_FIND_DATA> streams;
  // A walk without a callback or without both backup calls gets an empty list, so callers need no
  // test of their own before ReportStreams.
  if (walk.callback == nullptr || walk.backupRead == nullptr || walk.backupSeek == nullptr) return streams;
  // With a null entry, as when a folder itself is asked about, both listing-based shortcuts are
  // skipped and the streams are always looked for.
  if (entry != nullptr && IsUnopenable(*entry)) return streams;
  // The system's own backup reading finds streams only where the listing saw some; other
  // readers (the rootkit engine's) are asked about every entry.
  if (entry != nullptr && !entry->mayHaveStreams && walk.backupRead == &platform::BackupRead) return streams;
  // The answer is not needed: a failure is reported inside, and the list keeps the streams found
  // before it.
  FileUtils::ListADS(folder.c_str(), name.c_str(),
                     {.backupRead = walk.backupRead,
                      .backupSeek = walk.backupSeek,
                      .callback = &AddStreamCallback,
                      .context = &streams});
  return streams;
}

// Hands each stream entry to the callback with the given attributes. Each stream's answer
// replaces answer; 1 ends the loop.
int ReportStreams(const FolderWalk& walk, const std::string& folder, std::list<WIN32_FIND_DATA>& streams,
                  DWORD attributes, int answer) {
  // An empty list returns the answer it was given, so the entry's own answer stands. With streams,
  // the last one called decides: an entry answered 2 followed by a stream answered 0 yields 0.
  for (WIN32_FIND_DATA& stream : streams) {
    // AddStreamCallback fills in only name and size, so the attributes of the owning file or
    // folder are put in here, before the callback sees the entry.
    stream.dwFileAttributes = attributes;
    answer = walk.callback(walk.context, folder.c_str(), &stream, 1, walk.userData);
    if (answer == kFindStop) break;
  }
  return answer;
}

// Starts listing folder\pattern; on failure logs a warning (unless the folder or the
// match is simply missing), reports engine error 7 when asked, and leaves the last
// error as the listing set it.
HANDLE StartListing(ScopeTrace& trace, const std::string& search, WIN32_FIND_DATA& entry, bool reportEvent) {
  HANDLE find = platform::FindFirstFile(search, &entry);
  if (find != INVALID_HANDLE_VALUE) return find;
  // Taken at once, because the logging and event calls below may change the last error; it is put
  // back before returning.
  const DWORD error = platform::GetLastError();
  if (!IsMissing(error)) {
    trace.LogWarning("%s: FindFirstFile failed for <%s> errorCode<%d>\n", trace.Name(), search, error);
    if (reportEvent)
      CommonTrace::GetInstance().SendEngineEvent(kEventFolderNotListed, search.c_str(), static_cast<int>(error));
  }
  platform::SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

// One level of the pre-order walk. Each entry goes to the callback before its sub-folder is walked
// by a nested call. The nested result is ignored, so a stop ends only the folder being listed:
// after a stop inside a\b, the walk goes on with the entry that follows b in a.
bool FindLevel(const std::string& folder, bool reportFolderItself, const FolderWalk& walk, int depth) {
  static constexpr const char* kName = "FileUtils::RecursiveFindFile";
  ScopeTrace trace(kName);
  // Tested on entry to each level, the top folder included. A junction found as an entry has by
  // then been shown to the callback by the level above; only its contents are left out, which
  // keeps the walk from looping or leaving the tree.
  if (FileUtils::IsJunctionPoint(folder.c_str())) {
    trace.LogDebug("%s: not traversing junction <%s>", kName, folder);
    return true;
  }
  const std::string search = folder + "\\" + walk.pattern;
  // The top folder has depth 0, so depth 256 is still listed and 257 is refused. The refusal ends
  // this branch only; the levels above continue.
  if (depth > kMaxFolderDepth) {
    trace.LogError("%s: folder tree deeper than %d levels at <%s>\n", kName, kMaxFolderDepth, folder);
    CommonTrace::GetInstance().SendEngineEvent(kEventFolderNotListed, search.c_str(), ERROR_FILENAME_EXCED_RANGE);
    return true;
  }
  WIN32_FIND_DATA entry;
  platform::UniqueFind find(StartListing(trace, search, entry, true));
  if (find.get() == INVALID_HANDLE_VALUE) return true;
  // Without a callback this value never changes, so the walk still descends through the tree but
  // reports no entries.
  int answer = kFindContinue;
  do {
    // In a do-while loop, continue jumps to the condition, so FindNextFile still advances to the
    // next entry.
    if (IsDots(entry.cFileName)) continue;
    if (IsUnopenable(entry)) {
      ReportUnopenable(trace, folder, entry);
      continue;
    }
    if (walk.callback != nullptr) {
      std::list<WIN32_FIND_DATA> streams = Streams(walk, folder, entry.cFileName, &entry);
      answer = walk.callback(walk.context, folder.c_str(), &entry, 0, walk.userData);
      answer = ReportStreams(walk, folder, streams, entry.dwFileAttributes, answer);
    }
    if (answer == kFindStop) {
      trace.LogMessage("%s: Aborting find file!\n", kName);
      break;
    }
    if (answer != kFindSkipFolder && IsFolder(entry)) {
      // This level's search handle stays open during the nested walk, so a deep tree holds one
      // open handle per level, bounded by the depth limit.
      FindLevel(folder + "\\" + entry.cFileName, false, walk, depth + 1);
    }
  } while (platform::FindNextFile(find.get(), &entry));
  find.reset();
  if (reportFolderItself && walk.callback != nullptr) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    // The search handle is already closed and its entries describe the folder's contents, so the
    // folder's own attributes, times and size are read separately. If that fails, the folder is
    // not reported.
    if (!platform::GetFileAttributesEx(folder, &data)) {
      trace.LogErrorCode(platform::GetLastError(), "%s: GetFileAttributesEx failed for <%s>\n", kName, folder);
      return true;
    }
    WIN32_FIND_DATA itself;
    itself.dwFileAttributes = data.dwFileAttributes;
    itself.ftCreationTime = data.ftCreationTime;
    itself.ftLastAccessTime = data.ftLastAccessTime;
    itself.ftLastWriteTime = data.ftLastWriteTime;
    itself.nFileSizeHigh = data.nFileSizeHigh;
    itself.nFileSizeLow = data.nFileSizeLow;
    std::list<WIN32_FIND_DATA> streams = Streams(walk, folder, std::string());
    // The answer carried in is the one left by the loop. If the last entry stopped the listing and
    // the folder has no streams, the stop stands and the folder itself is not reported.
    answer = ReportStreams(walk, folder, streams, data.dwFileAttributes, answer);
    if (answer != kFindStop) walk.callback(walk.context, folder.c_str(), &itself, 0, walk.userData);
  }
  return true;
}

// One level of the post-order walk: contents first, the folder last, so a callback that deletes
// finds each folder already emptied of what it was shown. With a.txt and then sub\b.txt in top,
// the calls are a.txt, b.txt, null for sub, null for top.
bool DeleteLevel(const std::string& folder, const FolderWalk& walk, int depth) {
  static constexpr const char* kName = "FileUtils::RecursiveDeleteDir";
  ScopeTrace trace(kName);
  // Returns before any callback, so neither the junction nor anything behind it is offered for
  // deletion; files reached through a link are left alone.
  if (FileUtils::IsJunctionPoint(folder.c_str())) {
    trace.LogDebug("%s: not traversing junction <%s>", kName, folder);
    return true;
  }
  if (depth > kMaxFolderDepth) {
    trace.LogError("%s: folder tree deeper than %d levels at <%s>\n", kName, kMaxFolderDepth, folder);
    return true;
  }
  WIN32_FIND_DATA entry;
  platform::UniqueFind find(StartListing(trace, folder + "\\" + walk.pattern, entry, false));
  // When the listing fails or the pattern matches nothing, the folder itself is not reported
  // either.
  if (find.get() == INVALID_HANDLE_VALUE) return true;
  int answer = kFindContinue;
  do {
    if (IsDots(entry.cFileName)) continue;
    // Sub-folders are not passed to the callback as entries. The nested call reports each one with
    // a null entry once its contents are done.
    if (IsFolder(entry)) {
      DeleteLevel(folder + "\\" + entry.cFileName, walk, depth + 1);
      continue;
    }
    if (walk.callback == nullptr) continue;
    // Pipes, sockets and dangling links are not filtered out here as they are in FindLevel, since
    // a folder that still holds one could not be removed. Streams returns an empty list for them,
    // so they are not opened.
    std::list<WIN32_FIND_DATA> streams = Streams(walk, folder, entry.cFileName, &entry);
    answer = walk.callback(walk.context, folder.c_str(), &entry, 0, walk.userData);
    answer = ReportStreams(walk, folder, streams, entry.dwFileAttributes, answer);
    // The stop is not handed to the parent: this folder goes unreported, but the level above
    // continues with its next entry.
    if (answer == kFindStop) {
      trace.LogWarning("%s: callback stopped the walk in <%s>\n", kName, folder);
      break;
    }
  } while (platform::FindNextFile(find.get(), &entry));
  // Closed before the folder itself is reported, so the callback can remove it.
  find.reset();
  if (walk.callback != nullptr && answer != kFindStop) {
    std::list<WIN32_FIND_DATA> streams = Streams(walk, folder, std::string());
    // The folder's real attributes are not read in this walk, so its streams carry the directory
    // bit alone.
    answer = ReportStreams(walk, folder, streams, FILE_ATTRIBUTE_DIRECTORY, answer);
    if (answer != kFindStop) walk.callback(walk.context, folder.c_str(), nullptr, 0, walk.userData);
  }
  return true;
}

// True means the input is unusable. The check must come before the folder or pattern is turned
// into a std::string, which may not be built from a null pointer.
bool BadWalkInput(ScopeTrace& trace, const char* folder, const char* pattern) {
  if (folder != nullptr && pattern != nullptr) return false;
  trace.LogError("%s: Bad input folder<%s> pattern<%s>\n", trace.Name(), folder ? folder : "NULL",
                 pattern ? pattern : "NULL");
  return true;
}

}  // namespace

int AddStreamCallback(const char* fileName, const char* streamName, const LARGE_INTEGER* streamSize, void* context) {
  auto* streams = static_cast<std::list<WIN32_FIND_DATA>*>(context);
  // Answering 0 ends the listing in ListBackupStreams, as there is nowhere to put further streams.
  if (streams == nullptr) return 0;
  WIN32_FIND_DATA entry;
  // A stream "notes" of "a.txt" becomes "a.txt:notes"; for a folder itself the file name is empty
  // and the entry is ":notes".
  entry.cFileName = std::string(fileName ? fileName : "") + ":" + (streamName ? streamName : "");
  // Keeps the name within what the fixed MAX_PATH array of the Windows structure holds with its
  // terminator: 259 UTF-16 units, however many UTF-8 bytes that takes.
  platform::TruncateToUtf16Units(entry.cFileName, MAX_PATH - 1);
  if (streamSize != nullptr) {
    entry.nFileSizeHigh = static_cast<DWORD>(streamSize->u.HighPart);
    entry.nFileSizeLow = streamSize->u.LowPart;
  }
  streams->push_back(std::move(entry));
  return 1;
}

// Walks the backup stream of an open file: read a header, read the name if there is one, tell the
// callback, seek past the data, repeat. The order matters, because each call continues where the
// last one ended. Leave the loop by break, not return, so that the backup context is released at
// the end. The caller keeps the file open throughout.
void ListBackupStreams(HANDLE file, const std::string& path, const char* fileName, const StreamListing& listing) {
  static constexpr const char* kName = "FileUtils::ListADS";
  ScopeTrace trace(kName);
  const auto [backupRead, backupSeek, callback, context] = listing;
  CommonTrace& log = CommonTrace::GetInstance();
  // Must be null before the first call and then be the same variable in every read and seek, since
  // it holds the position within the backup stream.
  void* backupContext = nullptr;
  for (std::size_t count = 0;; ++count) {
    if (count == kMaxStreams) {
      trace.LogError("%s: more than %d streams in <%s>; listing stopped\n", kName, static_cast<int>(kMaxStreams), path);
      break;
    }
    BYTE header[kStreamHeaderSize];
    DWORD read = 0;
    const BOOL ok = backupRead(file, header, kStreamHeaderSize, &read, FALSE, FALSE, &backupContext);
    // A successful read of zero bytes is the normal end. A failed read or a partial header is
    // reported as an error below.
    if (ok && read == 0) break;
    if (!ok || read != kStreamHeaderSize) {
      const DWORD error = platform::GetLastError();
      log.SendEngineEvent(kEventStreamNotRead, path.c_str(), static_cast<int>(error));
      trace.LogErrorCode(error, "%s: BackupRead of a stream header failed for <%s> read<%lu>\n", kName, path, read);
      break;
    }
    // The header gives the data size as 8 bytes at offset 8 and the name size, in bytes rather
    // than characters, as 4 bytes at offset 16.
    const std::uint64_t size = Le(header + 8, 8);
    const auto nameSize = static_cast<DWORD>(Le(header + 16, 4));
    // Has to be tested before the name is read: the size comes from the stream, and the buffer
    // below holds only this many bytes plus two.
    if (nameSize > kMaxStreamNameBytes) {
      const DWORD error = platform::GetLastError();
      log.SendEngineEvent(kEventStreamNotRead, path.c_str(), static_cast<int>(error));
      trace.LogError("%s: stream name of %lu bytes in <%s>\n", kName, nameSize, path);
      break;
    }
    // Streams without a name, such as the file's main data, skip the callback but still need the
    // seek below.
    if (nameSize > 0) {
      BYTE name[kMaxStreamNameBytes + 2];
      if (!backupRead(file, name, nameSize, &read, FALSE, FALSE, &backupContext) || read != nameSize) {
        const DWORD error = platform::GetLastError();
        log.SendEngineEvent(kEventStreamNotRead, path.c_str(), static_cast<int>(error));
        trace.LogDebug("%s: BackupRead of a stream name failed for <%s> errorCode<%d>\n", kName, path, error);
        break;
      }
      // ":name:$DATA": the text after the leading colon, up to the next one.
      std::u16string text;
      // For ":ab:$DATA" nameSize is 18, so units 1 to 8 are joined, low byte first, into
      // "ab:$DATA". The next colon is at index 2, and cutting there leaves "ab".
      for (DWORD unit = 1; unit < nameSize / 2 && text.size() < kMaxStreamNameChars; ++unit) {
        text.push_back(static_cast<char16_t>(name[2 * unit] | (name[2 * unit + 1] << 8)));
      }
      const std::size_t colon = text.find(u':');
      // A name with no second colon ends the listing without a callback for it; the streams
      // already handed over stay valid.
      if (colon == std::u16string::npos) break;
      text.resize(colon);
      LARGE_INTEGER streamSize;
      streamSize.QuadPart = static_cast<LONGLONG>(size);
      // The converted name and the size live only for this call, so a callback that wants to keep
      // them must copy them, as AddStreamCallback does.
      if (callback(fileName, platform::Utf16ToUtf8(text).c_str(), &streamSize, context) == 0) break;
    }
    if (size != 0) {
      DWORD low = 0;
      DWORD high = 0;
      // Skips the data without reading it, with the 64-bit size split in two: 0x100000010 goes in
      // as low 0x10 and high 1. Without this, the next read would take file content for a header.
      if (!backupSeek(file, static_cast<DWORD>(size), static_cast<DWORD>(size >> 32), &low, &high, &backupContext)) {
        const DWORD error = platform::GetLastError();
        log.SendEngineEvent(kEventStreamNotRead, path.c_str(), static_cast<int>(error));
        trace.LogMessage("%s: BackupSeek failed for <%s> errorCode<%d>\n", kName, path, error);
        break;
      }
    }
  }
  // The call with the abort flag set frees what the backup calls allocated. The context is still
  // null if no read got far enough to create one.
  if (backupContext != nullptr) {
    DWORD read = 0;
    backupRead(file, nullptr, 0, &read, TRUE, FALSE, &backupContext);
  }
}

bool FileUtils::RecursiveFindFile(const char* folder, const FolderWalk& walk) {
  ScopeTrace trace(HW_LOG_NAME);
  if (BadWalkInput(trace, folder, walk.pattern)) return true;
  return FindLevel(folder, walk.reportFolderItself, walk, 0);
}

bool FileUtils::NonRecursiveFindFile(const char* folder, const FolderWalk& walk) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (BadWalkInput(trace, folder, walk.pattern)) return true;
  if (IsJunctionPoint(folder)) {
    trace.LogDebug("%s: not traversing junction <%s>", kName, folder);
    return true;
  }
  const std::string top(folder);
  WIN32_FIND_DATA entry;
  const platform::UniqueFind find(StartListing(trace, top + "\\" + walk.pattern, entry, true));
  if (find.get() == INVALID_HANDLE_VALUE) return true;
  bool result = true;
  // Keeps the folder from being reported twice. A pattern that does not match "." gives no report
  // of the folder at all.
  bool folderReported = false;
  do {
    if (entry.cFileName == ".") {
      // The first "." stands for the folder itself.
      if (folderReported) continue;
      folderReported = true;
      // Cleared before Streams and the callback run: the empty name makes ListADS open the folder
      // itself and tells the callback which entry this is.
      entry.cFileName.clear();
    } else if (entry.cFileName == "..") {
      continue;
    } else if (IsUnopenable(entry)) {
      ReportUnopenable(trace, top, entry);
      continue;
    }
    if (walk.callback == nullptr) continue;
    std::list<WIN32_FIND_DATA> streams = Streams(walk, top, entry.cFileName, &entry);
    int answer = walk.callback(walk.context, folder, &entry, 0, walk.userData);
    answer = ReportStreams(walk, top, streams, entry.dwFileAttributes, answer);
    if (answer == kFindStop) {
      trace.LogWarning("%s: callback stopped the listing of <%s>\n", kName, folder);
      // This is the only way to a false result; bad input, a junction and a folder that cannot be
      // listed all answer true.
      result = false;
      break;
    }
  } while (platform::FindNextFile(find.get(), &entry));
  return result;
}

bool FileUtils::RecursiveDeleteDir(const char* folder, const FolderWalk& walk) {
  ScopeTrace trace(HW_LOG_NAME);
  if (BadWalkInput(trace, folder, walk.pattern)) return true;
  return DeleteLevel(folder, walk, 0);
}

int FileUtils::GetDirsUnderDir(const std::string& folder, std::list<std::string>& subFolders, bool skipDots) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  const std::string search = folder + "\\*.*";
  WIN32_FIND_DATA entry;
  const platform::UniqueFind find(platform::FindFirstFile(search, &entry));
  if (find.get() == INVALID_HANDLE_VALUE) {
    const DWORD error = platform::GetLastError();
    // An absent folder counts as one without sub-folders: success, with the caller's list
    // unchanged.
    if (IsMissing(error)) return 0;
    trace.LogWarning("%s: FindFirstFile failed for <%s> errorCode<%d>\n", kName, search, error);
    return -1;
  }
  do {
    // Only the directory and hidden bits are looked at, so junctions are added too; a caller that
    // descends has to test for them itself.
    if (!IsFolder(entry) || (entry.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0) continue;
    // With skipDots clear, "folder\." and "folder\.." are added as well, unless they are hidden.
    if (skipDots && IsDots(entry.cFileName)) continue;
    subFolders.push_back(folder + "\\" + entry.cFileName);
  } while (platform::FindNextFile(find.get(), &entry));
  return 0;
}

int FileUtils::FindFirstMatchingFile(const char* wildcardPath, std::string& path) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (wildcardPath == nullptr) return -1;
  WIN32_FIND_DATA entry;
  const platform::UniqueFind find(platform::FindFirstFile(wildcardPath, &entry));
  if (find.get() == INVALID_HANDLE_VALUE) {
    trace.LogDebug("%s: nothing matches <%s> errorCode<%d>\n", kName, wildcardPath, platform::GetLastError());
    return -1;
  }
  // Only the first entry counts, even when it is a folder and files match further on.
  const std::string_view wildcard(wildcardPath);
  const std::size_t slash = wildcard.rfind('\\');
  if (IsDots(entry.cFileName) || IsFolder(entry) || slash == std::string_view::npos) return -1;
  // Keeps the folder part with its backslash: in "C:\Temp\a*.log" the last one is at index 7, so 8
  // characters are kept and "a1.log" gives "C:\Temp\a1.log".
  path.assign(wildcard.substr(0, slash + 1));
  path += entry.cFileName;
  return 0;
}

BOOL FileUtils::GetNextFile(HANDLE* find, const char* folder, const char* pattern, WIN32_FIND_DATA* entry) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (find == nullptr || entry == nullptr) return FALSE;
  // The caller's handle is the whole state of the iteration. Once it is valid, folder and pattern
  // are no longer looked at and may be null.
  if (*find != INVALID_HANDLE_VALUE) {
    if (platform::FindNextFile(*find, entry)) return TRUE;
    const DWORD error = platform::GetLastError();
    if (error == ERROR_NO_MORE_FILES) {
      trace.LogDebug("%s: no more files\n", kName);
    } else {
      trace.LogErrorCode(error, "%s: FindNextFile failed\n", kName);
    }
    // The end of the listing and a failure both answer FALSE, told apart only in the log. The
    // handle stays open for the caller to close.
    return FALSE;
  }
  if (folder == nullptr || pattern == nullptr) return FALSE;
  const std::string search = std::string(folder) + "\\" + pattern;
  *find = platform::FindFirstFile(search, entry);
  // The handle is then still INVALID_HANDLE_VALUE, so there is nothing to close, and another call
  // would start the search afresh.
  if (*find == INVALID_HANDLE_VALUE) {
    trace.LogErrorCode(platform::GetLastError(), "%s: FindFirstFile failed for <%s>\n", kName, search);
    return FALSE;
  }
  return TRUE;
}

bool FileUtils::IsJunctionPoint(const char* path) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (path == nullptr) return false;
  const DWORD attributes = platform::GetFileAttributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = platform::GetLastError();
    if (!IsMissing(error)) trace.LogErrorCode(error, "%s: GetFileAttributes failed for <%s>\n", kName, path);
    // Unreadable attributes count as "not a junction", so the walks go on to list the folder and
    // handle the failure there.
    return false;
  }
  constexpr DWORD kJunction = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
  // Both bits are required: an ordinary folder has only 0x10 of 0x410 and a link to a file only
  // 0x400, so neither counts.
  if ((attributes & kJunction) != kJunction) return false;
  trace.LogDebug("%s: <%s> is a junction\n", kName, path);
  return true;
}

int FileUtils::ListADS(const char* folder, const char* name, const StreamListing& listing) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (folder == nullptr || *folder == '\0' || name == nullptr || listing.callback == nullptr ||
      listing.backupRead == nullptr || listing.backupSeek == nullptr) {
    trace.LogError("%s: Bad input parameters\n", kName);
    return 0;
  }
  std::string path(folder);
  if (*name != '\0') {
    path += '\\';
    path += name;
  }
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFile open a folder. The handle closes on return,
  // so it no longer stands in the way when the walks' callback goes on to delete the entry.
  const platform::UniqueHandle file(platform::CreateFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
  if (file.get() == INVALID_HANDLE_VALUE) {
    const DWORD error = platform::GetLastError();
    CommonTrace::GetInstance().SendEngineEvent(kEventFileNotOpened, path.c_str(), static_cast<int>(error));
    trace.LogErrorCode(error, "%s: CreateFile failed for <%s>\n", kName, path);
    return 1;
  }
  // The callback is given the bare name rather than the full path, so stream entries are relative
  // to the folder, just like the walk's ordinary entries; the path serves for messages and events.
  ListBackupStreams(file.get(), path, name, listing);
  return 1;
}
