#include "platform/find.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/posix/faults.h"
#include "platform/posix/file_info.h"
#include "platform/posix/handle_table.h"
#include "platform/posix/host_error.h"
#include "platform/posix/host_names.h"
#include "platform/posix/long_paths.h"
#include "platform/posix/metadata_store.h"
#include "platform/posix/paths.h"
#include "platform/posix/short_names.h"
#include "platform/posix/unique_fd.h"
#include "platform/text.h"

namespace platform {

namespace {

// Pattern elements past the code points: the wildcards in their DOS forms.
constexpr char32_t kStar = 0x110001;     // any run
constexpr char32_t kDosStar = 0x110002;  // any run that stays before the name's last dot
constexpr char32_t kDosQm = 0x110003;    // one character but a dot; nothing before a dot or the end
constexpr char32_t kDosDot = 0x110004;   // a dot, or nothing at the end

// Longer patterns match nothing: no Windows path component is that long.
constexpr std::size_t kMaxPatternLength = 1024;

std::vector<char32_t> CodePoints(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t pos = 0; pos < text.size();) out.push_back(DecodeUtf8(text, pos));
  return out;
}

char32_t Fold(char32_t c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

// The pattern in the form the file system matches: with wildcards, each "?" one
// character in the DOS sense, "*" before a dot a DOS star, a dot before a wildcard or
// the end a DOS dot, and "*.*" simply "*".
std::vector<char32_t> Compile(std::string_view pattern) {
  std::vector<char32_t> points = CodePoints(pattern);
  const bool wild = std::any_of(points.begin(), points.end(), [](char32_t c) { return c == '*' || c == '?'; });
  if (!wild) return points;
  if (pattern == "*.*") return {kStar};
  std::vector<char32_t> out(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const char32_t c = points[i];
    const bool last = i + 1 == points.size();
    const char32_t next = last ? 0 : points[i + 1];
    if (c == '?') {
      out[i] = kDosQm;
    } else if (c == '.' && (last || next == '?' || next == '*')) {
      out[i] = kDosDot;
    } else if (c == '*') {
      out[i] = next == '.' ? kDosStar : kStar;
    } else {
      out[i] = c;
    }
  }
  return out;
}

// Runs the pattern as a set of positions over the name: no backtracking, so a pattern
// of many stars costs its length times the name's.
bool Match(const std::vector<char32_t>& pattern, const std::vector<char32_t>& name) {
  const std::size_t count = pattern.size();
  const std::size_t length = name.size();
  std::size_t lastDot = length;
  for (std::size_t i = 0; i < length; ++i) {
    if (name[i] == '.') lastDot = i;
  }
  std::vector<char> current(count + 1, 0);
  std::vector<char> next(count + 1, 0);
  // Positions reachable without consuming a character at name position at.
  auto close = [&](std::vector<char>& set, std::size_t at) {
    for (std::size_t p = 0; p < count; ++p) {
      if (!set[p]) continue;
      const char32_t element = pattern[p];
      const bool atDotOrEnd = at == length || name[at] == '.';
      if (element == kStar || element == kDosStar || (element == kDosQm && atDotOrEnd) ||
          (element == kDosDot && at == length)) {
        set[p + 1] = 1;
      }
    }
  };
  current[0] = 1;
  close(current, 0);
  for (std::size_t at = 0; at < length; ++at) {
    const char32_t c = name[at];
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    for (std::size_t p = 0; p < count; ++p) {
      if (!current[p]) continue;
      const char32_t element = pattern[p];
      if (element == kStar) {
        next[p] = 1;
      } else if (element == kDosStar) {
        if (lastDot == length || at < lastDot) next[p] = 1;
      } else if (element == kDosQm) {
        if (c != '.') next[p + 1] = 1;
      } else if (element == kDosDot) {
        if (c == '.') next[p + 1] = 1;
      } else if (Fold(element) == Fold(c)) {
        next[p + 1] = 1;
      }
    }
    close(next, at + 1);
    for (char reached : next) any = any || reached;
    if (!any) return false;
    current.swap(next);
  }
  return current[count] != 0;
}

struct FindEntry {
  std::string name;  // the host's
  std::string windowsName;
  std::string shortName;
  // What the metadata store keeps for it, asked once for the whole folder; the dots ask
  // on their own.
  bool keptKnown = false;
  MetadataStore::EntryMetadata kept;
};

// The attributes of a listed entry from its lstat and its target's (when it has one).
DWORD ListedAttributes(const struct stat& linkStat, const struct stat* target, DWORD keptBits) {
  DWORD attributes = keptBits;
  if (S_ISLNK(linkStat.st_mode)) {
    attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    if (target != nullptr && S_ISDIR(target->st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  } else if (S_ISDIR(linkStat.st_mode)) {
    attributes |= FILE_ATTRIBUTE_DIRECTORY;
  } else if ((linkStat.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    attributes |= FILE_ATTRIBUTE_READONLY;
  }
  return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

std::uint64_t NextSerial() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

class FindObject : public KernelObject {
 public:
  ~FindObject() override { OnClose(); }
  // The folder closes once the thread that noted an entry of it last has moved on too.
  void OnClose() override { folderHandle.reset(); }

  const std::uint64_t serial = NextSerial();  // no other listing's
  std::mutex mutex;
  std::string folder;                            // host path
  std::string windowsFolder;                     // the full Windows path
  std::shared_ptr<const UniqueFd> folderHandle;  // open while the search lasts
  std::uint64_t storeChanges = 0;                // the metadata store's count before the listing read it
  std::vector<FindEntry> entries;
  std::size_t next = 0;
};

HANDLE Fail(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

bool IsSpecial(const struct stat& st) { return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode); }

// The kernel's own file systems: views of the running system, never a user's files.
bool IsKernelFileSystem(long type) {
  switch (static_cast<unsigned long>(type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case PSTOREFS_MAGIC:
    case BPF_FS_MAGIC:
    case BINFMTFS_MAGIC:
    case EFIVARFS_MAGIC:
    case SELINUX_MAGIC:
    case NSFS_MAGIC:
    case 0x62656570:  // configfs
    case 0x65735543:  // fusectl
    case 0x19800202:  // mqueue
      return true;
    default: return false;
  }
}

// A folder below which another file system is mounted, and that one is the kernel's own.
bool MountsKernelFileSystem(int folderFd, const std::string& name, const struct stat& entry) {
  struct stat folder;
  if (!S_ISDIR(entry.st_mode) || ::fstat(folderFd, &folder) != 0 || folder.st_dev == entry.st_dev) return false;
  const UniqueFd mounted(::openat(folderFd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct statfs fs;
  return mounted.get() >= 0 && ::fstatfs(mounted.get(), &fs) == 0 && IsKernelFileSystem(fs.f_type);
}

// Fills data with one entry; false when it is gone.
bool Fill(const FindObject& find, const FindEntry& entry, WIN32_FIND_DATA* data) {
  if (!find.folderHandle) return false;  // closed
  const int folderFd = find.folderHandle->get();
  const std::string& folder = find.folder;
  const bool dots = entry.name == "." || entry.name == "..";
  struct stat linkStat;
  if (::fstatat(folderFd, entry.name.c_str(), &linkStat, dots ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return false;
  struct stat st = linkStat;
  bool target = true;
  if (S_ISLNK(linkStat.st_mode)) target = ::fstatat(folderFd, entry.name.c_str(), &st, 0) == 0;
  if (!target) st = linkStat;
  *data = WIN32_FIND_DATA{};
  if (!target) {
    data->hostKind = HostEntryKind::Dangling;
  } else {
    if (IsSpecial(st)) data->hostKind = HostEntryKind::Special;
    if (!dots && S_ISDIR(linkStat.st_mode) && MountsKernelFileSystem(folderFd, entry.name, linkStat))
      data->hostKind = HostEntryKind::KernelFileSystem;
    data->hostVolume = static_cast<std::uint64_t>(st.st_dev);
    data->hostFileIndex = static_cast<std::uint64_t>(st.st_ino);
  }
  if (entry.keptKnown) {
    data->dwFileAttributes = ListedAttributes(linkStat, target ? &st : nullptr, entry.kept.attributes);
    data->mayHaveStreams = entry.kept.streams;
  } else {
    const std::string host = !dots ? JoinHost(folder, entry.name) : entry.name == "." ? folder : HostParent(folder);
    data->dwFileAttributes = AttributesOf(host, linkStat);
  }
  data->ftCreationTime = ToFileTime(st.st_ctim);
  data->ftLastAccessTime = ToFileTime(st.st_atim);
  data->ftLastWriteTime = ToFileTime(st.st_mtim);
  const std::uint64_t size = S_ISDIR(st.st_mode) || !target ? 0 : static_cast<std::uint64_t>(st.st_size);
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
  if (S_ISLNK(linkStat.st_mode)) {
    data->dwReserved0 =
        (data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? IO_REPARSE_TAG_MOUNT_POINT : IO_REPARSE_TAG_SYMLINK;
  }
  data->cFileName = entry.windowsName;
  data->cAlternateFileName = entry.shortName;
  // What the caller does next with the entry names it by this path: that look is this one.
  if (!dots) {
    NoteListedEntry({.listing = find.serial,
                     .folder = find.folderHandle,
                     .windowsFolder = find.windowsFolder,
                     .windowsName = entry.windowsName,
                     .hostFolder = folder,
                     .hostName = entry.name,
                     .linkStat = linkStat,
                     .attributes = data->dwFileAttributes,
                     .storeChanges = find.storeChanges});
  }
  return true;
}

bool FillNext(FindObject& find, WIN32_FIND_DATA* data) {
  while (find.next < find.entries.size()) {
    if (Fill(find, find.entries[find.next++], data)) return true;
  }
  ForgetListedEntry(find.serial);
  return false;
}

// The names in an open folder but "." and ".."; false with errno when it cannot be read.
bool ReadNames(int fd, std::vector<std::string>& names) {
  constexpr std::size_t kBufferSize = 32768;
  const std::unique_ptr<char[]> buffer(new char[kBufferSize]);
  for (;;) {
    const ssize_t got = ::getdents64(fd, buffer.get(), kBufferSize);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer.get() + at);
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
      at += entry->d_reclen;
    }
  }
}

bool HasWildcard(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

// A full folder path without its final separators, but a drive's root ("C:\\").
std::string_view FolderKey(std::string_view folder) {
  while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.remove_suffix(1);
  return folder;
}

// The share SetListingShare set.
struct ListingShare {
  std::mutex mutex;
  std::string folder;  // as FolderKey gives it; empty: every listing is whole
  std::string first;
  std::string end;
};

ListingShare& TheListingShare() {
  static ListingShare share;
  return share;
}

// The run of a folder's names a share shows: from its first name to before its end (an
// empty one: the folder's first name, or past its last).
struct SharedRun {
  std::string first;
  std::string end;
  bool Holds(const std::string& name) const {
    return (first.empty() || !ListedBefore(name, first)) && (end.empty() || ListedBefore(name, end));
  }
};

// The run this process's share shows of a listing of the folder full (everyEntry: of all
// its entries), if it is shared.
std::optional<SharedRun> SharedRunOf(std::string_view full, bool everyEntry) {
  ListingShare& share = TheListingShare();
  const std::lock_guard lock(share.mutex);
  if (!everyEntry || share.folder.empty() || share.folder != FolderKey(full)) return std::nullopt;
  return SharedRun{share.first, share.end};
}

}  // namespace

bool ListedBefore(std::string_view a, std::string_view b) {
  const int order = CompareNoCase(a, b);
  return order != 0 ? order < 0 : a < b;
}

void SetListingShare(std::string_view windowsFolder, std::string_view first, std::string_view end) {
  ListingShare& share = TheListingShare();
  const std::lock_guard lock(share.mutex);
  share.folder.assign(FolderKey(windowsFolder));
  share.first.assign(first);
  share.end.assign(end);
}

bool MatchesFindPattern(std::string_view pattern, std::string_view name) {
  if (pattern.size() > kMaxPatternLength) return false;
  return Match(Compile(pattern), CodePoints(name));
}

HANDLE FindFirstFile(std::string_view pathPattern, WIN32_FIND_DATA* data) {
  if (data == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (pathPattern.empty() || pathPattern.find('\0') != std::string_view::npos) return Fail(ERROR_PATH_NOT_FOUND);
  const std::size_t separator = pathPattern.find_last_of("\\/");
  std::string folderText;
  std::string_view pattern;
  if (separator != std::string_view::npos) {
    folderText.assign(pathPattern.substr(0, separator + 1));
    pattern = pathPattern.substr(separator + 1);
  } else if (pathPattern.size() >= 2 && pathPattern[1] == ':') {
    folderText.assign(pathPattern.substr(0, 2));
    pattern = pathPattern.substr(2);
  } else {
    folderText = ".";
    pattern = pathPattern;
  }
  if (pattern.empty()) return Fail(ERROR_FILE_NOT_FOUND);
  if (pattern.size() > kMaxPatternLength) return Fail(ERROR_FILENAME_EXCED_RANGE);
  {
    std::string_view body = folderText;
    if (StartsWith(body, "\\\\?\\") || StartsWith(body, "\\??\\")) body.remove_prefix(4);
    if (HasWildcard(body)) return Fail(ERROR_INVALID_NAME);
  }
  std::string full;
  if (GetFullPathName(folderText, full) == 0) return INVALID_HANDLE_VALUE;
  std::string host;
  auto object = std::make_shared<FindObject>();
  object->windowsFolder = full;
  std::vector<std::string> names;
  {
    // A folder the walk has just listed opens from its parent's handle, as it was listed:
    // no path resolved again, and no link in its place followed.
    int opened = -1;
    const int how = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;
    const bool listed = OpenListedFolder(full, how, host, opened);
    UniqueFd fd(opened);
    if (!listed) {
      if (!ToHostPath(full, host)) return INVALID_HANDLE_VALUE;
      if (Faulted("FindFirstFile", host)) return INVALID_HANDLE_VALUE;
      fd.reset(OpenHost(host, how));
    } else if (Faulted("FindFirstFile", host)) {
      return INVALID_HANDLE_VALUE;
    }
    if (!fd) {
      const int error = errno;
      struct stat st;
      // A link where the listing found a folder is not followed (O_NOFOLLOW with
      // O_DIRECTORY fails on a link with ENOTDIR).
      if (listed && (error == ELOOP || error == ENOTDIR) && StatHost(host, st, false) == 0 && S_ISLNK(st.st_mode))
        return Fail(ERROR_STOPPED_ON_SYMLINK);
      if (StatHost(host, st, !listed) == 0 && !S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
      return Fail(error == ENOENT || error == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(error));
    }
    object->folder = host;
    object->folderHandle = std::make_shared<const UniqueFd>(std::move(fd));
    if (!ReadNames(object->folderHandle->get(), names)) return Fail(ErrorFromErrno(errno));
  }
  const std::vector<char32_t> compiled = Compile(pattern);
  // A share of the folder lists only its run: each name is told by two comparisons, and the
  // sort below orders the run alone.
  const std::optional<SharedRun> run = SharedRunOf(full, compiled == std::vector<char32_t>{kStar});
  // Only a listed name that is no short name itself is given one.
  const bool shortNamesNeeded = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
    return (!run || run->Holds(name)) && !IsShortNameValid(name);
  });
  // What the store keeps for the folder, read once: a listing writes nothing, and the
  // short names not kept are computed.
  MetadataStore::FolderMetadata kept;
  bool keptKnown = true;  // a machine without a store keeps nothing
  std::map<std::string, std::string> shortNames;
  if (const std::shared_ptr<MetadataStore> store = MetadataStore::Current()) {
    object->storeChanges = store->Changes();
    keptKnown = store->Folder(host, kept);
    if (keptKnown && shortNamesNeeded) {
      // Formed from the whole folder's names in any order, but for a folder of more than
      // get one: those are its first in the listing's order.
      if (names.size() > kMaxShortNamedEntries) std::sort(names.begin(), names.end(), ListedBefore);
      shortNames = FormShortNames(names, kept.shortNames);
    }
  }
  if (run) std::erase_if(names, [&](const std::string& name) { return !run->Holds(name); });
  // The order of the file system's index: names without regard to case.
  std::sort(names.begin(), names.end(), ListedBefore);
  if (!IsRootPath(full)) {
    // The folder's own bits and its parent's came with the folder's read; whether they
    // have streams is not asked.
    const MetadataStore::EntryMetadata self{kept.ownAttributes, true}, parent{kept.parentAttributes, true};
    for (const char* dots : {".", ".."}) {
      if (Match(compiled, CodePoints(dots)))
        object->entries.push_back(FindEntry{dots, dots, std::string(), keptKnown,
                                            *dots == '.' && dots[1] == 0 ? self : parent});
    }
  }
  for (std::string& name : names) {
    std::string shortName;
    if (!IsShortNameValid(name)) {
      const auto it = shortNames.find(name);
      if (it != shortNames.end()) shortName = it->second;
    }
    std::string windowsName = WindowsNameOf(name);
    if (Match(compiled, CodePoints(windowsName)) || (!shortName.empty() && Match(compiled, CodePoints(shortName)))) {
      FindEntry listed{std::move(name), std::move(windowsName), std::move(shortName), keptKnown, {}};
      if (const auto it = kept.entries.find(listed.name); it != kept.entries.end()) listed.kept = it->second;
      object->entries.push_back(std::move(listed));
    }
  }
  if (!FillNext(*object, data)) return Fail(ERROR_FILE_NOT_FOUND);
  return AddHandle(std::move(object));
}

BOOL FindNextFile(HANDLE find, WIN32_FIND_DATA* data) {
  const std::shared_ptr<FindObject> object = FindHandleOf<FindObject>(find);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(object->mutex);
  if (FillNext(*object, data)) return TRUE;
  SetLastError(ERROR_NO_MORE_FILES);
  return FALSE;
}

BOOL FindClose(HANDLE find) {
  const std::shared_ptr<FindObject> object = FindHandleOf<FindObject>(find);
  if (!object || !RemoveHandle(find)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  ForgetListedEntry(object->serial);
  return TRUE;
}

}  // namespace platform
