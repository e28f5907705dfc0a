/*
 * Maps Windows paths to host paths and back. ToHostPath first tries the entry a listing noted last
 * and the file this thread holds open; otherwise it makes the path absolute, finds the place,
 * share or drive it lies on, and has ResolveLevels match the components below that through
 * ResolveComponent. FromHostPath goes the other way by text and the drive map, without looking at
 * the files. The last folder, the recent lstat, the listed entry and the searched folders are kept
 * per thread and need no lock, while the current folder is shared by the process behind a mutex.
 * The last folder and the current folder carry the MachineGeneration they were made under and
 * count only while it is the same.
 */
#include "platform/posix/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/posix/opened_file.h"
#include "platform/posix/drives.h"
#include "platform/posix/host_names.h"
#include "platform/posix/long_paths.h"
#include "platform/posix/metadata_store.h"
#include "platform/posix/short_names.h"
#include "platform/posix/unique_fd.h"
#include "platform/text.h"

namespace platform {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool IsDriveAbsolute(std::string_view path) {
  return path.size() >= 3 && IsLetter(path[0]) && path[1] == ':' && IsSeparator(path[2]);
}

// "\\?\UNC\server\share" and "\??\UNC\..." as "\\server\share"; "\\?\C:\", "\??\C:\" and
// "\\.\C:\" as "C:\".
std::string StripPrefix(std::string_view path) {
  // The UNC forms are tested before the plain four-character prefixes, which they also begin with:
  // cut by four, "\\?\UNC\srv\share" would become "UNC\srv\share", a path without a root.
  if (StartsWithNoCase(path, "\\\\?\\UNC\\") || StartsWithNoCase(path, "\\??\\UNC\\")) {
    return "\\\\" + std::string(path.substr(8));
  }
  if (StartsWith(path, "\\\\?\\") || StartsWith(path, "\\??\\") || StartsWith(path, "\\\\.\\")) {
    return std::string(path.substr(4));
  }
  return std::string(path);
}

// Splits an absolute path ("X:\..." or "\\server\share\...") into its root and the text after it.
bool SplitRoot(std::string_view path, std::string& root, std::string_view& rest) {
  // The root comes back without a closing separator: "C:\a\b" gives "C:" and "a\b",
  // "\\srv\share\a" gives "\\srv\share" and "a". rest is a view into path, so the caller must keep
  // that text alive and unchanged while using it.
  if (IsDriveAbsolute(path)) {
    root.assign(path.substr(0, 2));
    rest = path.substr(3);
    return true;
  }
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
    std::size_t i = 2;
    while (i < path.size() && !IsSeparator(path[i])) ++i;
    const std::size_t serverEnd = i;
    // Both a server and a share are required: "\\" and "\\srv" have no root and give false.
    if (serverEnd == 2) return false;
    if (i < path.size()) ++i;
    const std::size_t shareStart = i;
    while (i < path.size() && !IsSeparator(path[i])) ++i;
    if (i == shareStart) return false;
    root = "\\\\" + std::string(path.substr(2, serverEnd - 2)) + "\\" +
           std::string(path.substr(shareStart, i - shareStart));
    // A path that ends at the share has no character to skip, hence the empty view.
    rest = i < path.size() ? path.substr(i + 1) : std::string_view();
    return true;
  }
  return false;
}

// Resolves "." and "..", joins repeated separators and drops trailing dots and blanks of
// components, as Windows does; never goes above the root.
std::string Normalize(std::string_view absolute) {
  // Example: "C:\a\.\b\..\c. " gives the parts "a", "b" (taken off again by "..") and "c", so
  // "C:\a\c". The result separates with '\' alone, which ResolveLevels relies on when it splits.
  std::string root;
  std::string_view rest;
  if (!SplitRoot(absolute, root, rest)) return std::string(absolute);
  const bool unc = root[0] == '\\';
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && IsSeparator(rest[i])) ++i;
    const std::size_t start = i;
    while (i < rest.size() && !IsSeparator(rest[i])) ++i;
    std::string part(rest.substr(start, i - start));
    // The dot components are recognised before trailing dots are trimmed; the other way round ".."
    // would be trimmed to nothing and never go up a level.
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." with no part left is dropped, so "C:\..\..\x" stays "C:\x".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
    if (part.empty()) continue;
    parts.push_back(std::move(part));
  }
  const bool trailing = !absolute.empty() && IsSeparator(absolute.back());
  std::string out = root;
  // A drive root needs its separator, as "C:" alone means the current folder of that drive, while
  // a bare "\\srv\share" stays as it was typed. A trailing separator of the input is kept; at a
  // root this line already writes it, so the one after the loop is added only below a part.
  if (!unc || !parts.empty() || trailing) out += '\\';
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '\\';
    out += parts[k];
  }
  if (trailing && !parts.empty()) out += '\\';
  return out;
}

// The folder this thread resolved last, while every level of it was found under its own
// name: a walk's next file there resolves only its own name. Such a folder resolves the
// same way again as long as it exists; when its file is not found, the whole path is
// resolved anew.
struct ResolvedFolder {
  unsigned generation = 0;
  std::string windows;  // the full Windows path up to the last component's separator
  std::string host;
  std::size_t rootSize = 0;  // of windows: the drive, share or place it lies on
};

ResolvedFolder& LastResolvedFolder() {
  thread_local ResolvedFolder last;
  return last;
}

// Shared by all threads: path and generation are read and written only with the mutex held.
struct CurrentFolder {
  std::mutex mutex;
  unsigned generation = 0;
  std::string path;
};

CurrentFolder& Current() {
  static CurrentFolder current;
  return current;
}

// Falls back step by step: the process's own folder when some drive or place covers it, then C:,
// then the first drive known, and "C:\" as mere text when there is no drive at all.
std::string DefaultCurrentFolder() {
  char buffer[PATH_MAX];
  std::string windows;
  if (::getcwd(buffer, sizeof buffer) != nullptr && FromHostPath(buffer, windows)) return windows;
  if (FindDrive('C')) return "C:\\";
  const std::vector<Drive> drives = AllDrives();
  return drives.empty() ? std::string("C:\\") : std::string(1, drives.front().letter) + ":\\";
}

std::string CurrentFolderPath() {
  CurrentFolder& current = Current();
  std::lock_guard lock(current.mutex);
  // When the machine's generation has moved on, a folder set earlier is dropped for the default,
  // since its drive may no longer lead to the same host folder.
  if (current.generation != MachineGeneration()) {
    current.path = DefaultCurrentFolder();
    current.generation = MachineGeneration();
  }
  return current.path;
}

// The host folder a typed path root stands for, and the root's text for results.
struct TypedRoot {
  std::string prefix;  // "\\?\", "\??\", "\\.\", "\\?\UNC\" or empty
  std::string text;    // "C:\", "C:", "\", "\\server\share\" or empty
  std::string rest;    // the components
  std::string host;
};

// Splits a path as typed and keeps the typed spelling of its root, so that ConvertPath can give
// back a relative or prefixed path in the same form. The host folder is found separately from the
// root alone; false means it could not be, with the last error set by the call that failed.
bool ParseTypedRoot(std::string_view path, TypedRoot& root) {
  std::string_view body = path;
  if (StartsWithNoCase(body, "\\\\?\\UNC\\")) {
    root.prefix = std::string(body.substr(0, 8));
    body.remove_prefix(8);
    const std::size_t first = body.find('\\');
    // For "\\?\UNC\srv\share\dir" the body is "srv\share\dir": first is 3, second is 9, so text
    // becomes "srv\share\" and rest "dir". Without a second separator the whole body is the root
    // and rest is empty.
    const std::size_t second = first == std::string_view::npos ? first : body.find('\\', first + 1);
    root.text = std::string(body.substr(0, second)) + (second == std::string_view::npos ? "" : "\\");
    root.rest = second == std::string_view::npos ? std::string() : std::string(body.substr(second + 1));
  } else {
    if (StartsWith(body, "\\\\?\\") || StartsWith(body, "\\??\\") || StartsWith(body, "\\\\.\\")) {
      root.prefix = std::string(body.substr(0, 4));
      body.remove_prefix(4);
    }
    std::string unc;
    std::string_view rest;
    // SplitRoot accepts drive paths too, so the leading backslash of the root is what tells a
    // share here; "C:\x" goes on to the next branch.
    if (root.prefix.empty() && SplitRoot(body, unc, rest) && unc[0] == '\\') {
      root.text = unc + (rest.empty() && !(body.size() > unc.size()) ? "" : "\\");
      root.rest = std::string(rest);
    } else if (IsDriveAbsolute(body)) {
      root.text = std::string(body.substr(0, 2)) + "\\";
      root.rest = std::string(body.substr(3));
    } else if (body.size() >= 2 && IsLetter(body[0]) && body[1] == ':') {
      // A drive-relative path: "C:x" keeps "C:" as its text, with no separator added, so the
      // result reads "C:..." again.
      root.text = std::string(body.substr(0, 2));
      root.rest = std::string(body.substr(2));
    } else if (!body.empty() && IsSeparator(body[0])) {
      root.text = "\\";
      root.rest = std::string(body.substr(1));
    } else {
      root.rest = std::string(body);
    }
  }
  // The prefix is taken off because GetFullPathName returns prefixed text unchanged, while here a
  // root such as "C:" still has to be completed. A path with no root at all starts from the
  // current folder, hence the ".".
  std::string where = root.prefix.empty() ? root.text : StripPrefix(root.prefix + root.text);
  if (where.empty()) where = ".";
  std::string full;
  if (GetFullPathName(where, full) == 0) return false;
  return ToHostPath(full, root.host);
}

enum class NameForm { Long, Short };

// Rebuilds the path component by component while host follows the real names on disk, so each
// level is looked up in the folder just found. out is written only on success; the result is its
// length in UTF-16 units, or 0 with the last error set.
DWORD ConvertPath(std::string_view path, std::string& out, NameForm form) {
  if (path.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  TypedRoot root;
  if (!ParseTypedRoot(path, root)) return 0;
  std::vector<std::string> parts;
  {
    std::size_t i = 0;
    const std::string_view rest = root.rest;
    while (i < rest.size()) {
      while (i < rest.size() && IsSeparator(rest[i])) ++i;
      const std::size_t start = i;
      while (i < rest.size() && !IsSeparator(rest[i])) ++i;
      if (i > start) parts.emplace_back(rest.substr(start, i - start));
    }
  }
  const std::string rootHost = root.host;
  std::string host = rootHost;
  std::string result = root.prefix + root.text;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const std::string& part = parts[k];
    // The typed spelling is the default for the result: "." and ".." are shown as they are, and a
    // component is replaced only where the wanted form differs.
    std::string shown = part;
    if (part == ".") {
    } else if (part == "..") {
      if (host.size() > rootHost.size()) host = HostParent(host);
    } else {
      std::string name;
      bool viaShort = false;
      if (!ResolveComponent(host, part, name, &viaShort)) {
        // A missing last component is a missing file, a missing one before it a missing path, as
        // callers of the Windows functions expect to tell them apart.
        SetLastError(k + 1 == parts.size() ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
        return 0;
      }
      // For the long form only a component that matched as a short name is rewritten; one that
      // matched by its long name keeps the case it was typed in. For the short form a component is
      // rewritten when it was not typed as a short name already and its real name does not fit the
      // short form; if no short name can be had, the typed one stays.
      if (form == NameForm::Long) {
        if (viaShort) shown = WindowsNameOf(name);
      } else if (!viaShort && !IsShortNameValid(name)) {
        std::string shortName;
        if (ShortNameOf(host, name, shortName)) shown = shortName;
      }
      host = JoinHost(host, name);
    }
    // The first part gets no separator because the root's text already carries the one it needs:
    // "C:\" + "a", but "C:" + "a" for a drive-relative path.
    if (k > 0) result += '\\';
    result += shown;
  }
  // ResolveComponent has checked the named components, but a path that is only a root, or that
  // holds only dots, has not been looked at until here.
  if (!HostExists(host)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  if (!parts.empty() && IsSeparator(path.back())) result += '\\';
  out = std::move(result);
  return static_cast<DWORD>(Utf16Length(out));
}

}  // namespace

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// The root folder is taken as empty text, otherwise "/" and "a" would give "//a". Host paths are
// compared as strings in this layer, so they need one spelling.
std::string JoinHost(const std::string& folder, std::string_view name) {
  std::string out = folder == "/" ? std::string() : folder;
  out += '/';
  out += name;
  return out;
}

// Works on text alone and stops at the root: "/a/b" gives "/a", while "/a" and "/" both give "/".
std::string HostParent(const std::string& host) {
  const std::size_t slash = host.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : host.substr(0, slash);
}

namespace {

// The last lstat of this thread, so that a caller that has just resolved a path need not look at
// the file again. Each record takes the next sequence number, which lets TakeRecentStat tell a
// look made during the caller's own resolution from an older one.
struct RecentStat {
  std::uint64_t sequence = 0;  // of the last lstat recorded; 0 for none
  std::uint64_t next = 1;
  bool listed = false;  // the lstat is a listing's, not a look of this resolution
  std::string host;
  struct stat st {};
};

RecentStat& Recent() {
  thread_local RecentStat recent;
  return recent;
}

// The entry a listing on this thread handed out last, kept so that a caller who goes on to use it
// by path is spared the resolution. listing names the listing the entry came from and folderOf the
// one the descriptor came from; both are checked before either is dropped. It cannot be copied, so
// the folder has one holder here.
struct ListedEntry {
  ListedEntry() = default;
  ListedEntry(const ListedEntry&) = delete;
  ListedEntry& operator=(const ListedEntry&) = delete;
  void CloseFolder() {
    folder.reset();
    folderOf = 0;
  }

  std::uint64_t listing = 0;  // none when 0
  unsigned generation = 0;
  std::string windows;  // the full Windows path
  std::string host;
  std::string name;  // the host's
  struct stat st {};
  DWORD attributes = 0;
  std::uint64_t storeChanges = 0;
  // The listed folder, held (shared with its listing) for opening the entry without a path
  // walk, and its listing.
  std::shared_ptr<const UniqueFd> folder;
  std::uint64_t folderOf = 0;
};

ListedEntry& Listed() {
  thread_local ListedEntry listed;
  return listed;
}

// The listed entry's host path when path is exactly its Windows path; its lstat becomes
// the recent one.
bool TakeListedPath(std::string_view path, std::string& hostPath) {
  const ListedEntry& listed = Listed();
  // The match is byte for byte: another case, a prefix or a trailing separator goes through the
  // full resolution instead. A generation that has moved on voids the entry, as its Windows path
  // may now lead elsewhere.
  if (listed.listing == 0 || listed.windows != path || listed.generation != MachineGeneration()) return false;
  hostPath = listed.host;
  RecentStat& recent = Recent();
  recent.host = listed.host;
  recent.st = listed.st;
  recent.listed = true;
  // Numbered like a fresh look, so a mark taken before this resolution accepts it; the listed flag
  // lets a caller that needs a look of its own refuse it.
  recent.sequence = recent.next++;
  return true;
}

}  // namespace

bool HostExists(const std::string& host) {
  RecentStat& recent = Recent();
  // The lstat is written straight into the kept record, so a failure has to void it: st may no
  // longer belong to the host path still stored beside it.
  if (StatHost(host, recent.st, false) != 0) {
    recent.sequence = 0;
    return false;
  }
  recent.host = host;
  recent.listed = false;
  recent.sequence = recent.next++;
  return true;
}

// To be taken before a resolution and handed to TakeRecentStat after it. With a mark of 5, the
// next look recorded gets sequence 5 and is accepted; one recorded earlier has at most 4 and is
// refused.
std::uint64_t RecentStatMark() { return Recent().next; }

std::optional<RecentLook> TakeRecentStat(const std::string& host, std::uint64_t mark, bool listedToo) {
  RecentStat& recent = Recent();
  if (recent.sequence == 0 || recent.sequence < mark || recent.host != host) return std::nullopt;
  // A record is given out once. It is used up even when it is refused for being a listing's, so a
  // later call cannot pick up a look that has grown old.
  recent.sequence = 0;
  if (recent.listed && !listedToo) return std::nullopt;
  return RecentLook{recent.st, recent.listed};
}

void NoteListedEntry(const ListingEntry& entry) {
  ListedEntry& listed = Listed();
  // The folder's descriptor is shared once for a listing, not again for each of its entries; an
  // entry of another listing lets go of the old folder first.
  if (listed.folderOf != entry.listing) {
    listed.CloseFolder();
    listed.folder = entry.folder;
    listed.folderOf = entry.listing;
  }
  listed.listing = entry.listing;
  listed.name = entry.hostName;
  listed.generation = MachineGeneration();
  listed.windows = entry.windowsFolder;
  // A drive root such as "C:\" already ends in a separator, a deeper folder may not; the stored
  // path must have exactly one there, as lookups compare the whole text.
  if (listed.windows.empty() || listed.windows.back() != '\\') listed.windows += '\\';
  listed.windows += entry.windowsName;
  if (entry.hostFolder == "/") {
    listed.host.clear();
  } else {
    listed.host = entry.hostFolder;
  }
  listed.host += '/';
  listed.host += entry.hostName;
  listed.st = entry.linkStat;
  listed.attributes = entry.attributes;
  listed.storeChanges = entry.storeChanges;
}

bool ListedEntryStat(std::string_view path, struct stat& st) {
  const ListedEntry& listed = Listed();
  if (listed.listing == 0 || listed.windows != path || listed.generation != MachineGeneration()) return false;
  st = listed.st;
  return true;
}

bool ListedEntryAttributes(std::string_view path, DWORD& attributes) {
  const ListedEntry& listed = Listed();
  // Attributes of 0 count as not known, so the caller has to find them itself.
  if (listed.listing == 0 || listed.attributes == 0 || listed.windows != path ||
      listed.generation != MachineGeneration()) {
    return false;
  }
  const std::shared_ptr<MetadataStore> store = MetadataStore::Current();
  // Attributes depend on the metadata store as well as on the file: a change in the store since
  // the listing makes the kept ones stale. Having no store counts as 0 changes.
  if ((store ? store->Changes() : 0) != listed.storeChanges) return false;
  attributes = listed.attributes;
  return true;
}

// True means only that the listed entry was this folder and an open was tried: fd may still be
// negative, with errno from openat. False leaves host and fd untouched, and the caller has to open
// the folder by its path.
bool OpenListedFolder(std::string_view windowsFolder, int flags, std::string& host, int& fd) {
  const ListedEntry& listed = Listed();
  std::string_view path = windowsFolder;
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  if (listed.listing == 0 || !listed.folder || !S_ISDIR(listed.st.st_mode) || listed.windows != path ||
      listed.generation != MachineGeneration()) {
    return false;
  }
  host = listed.host;
  // Opened relative to the held parent, so the levels above are not walked again. O_NOFOLLOW and
  // O_DIRECTORY make the open fail if the name has meanwhile become a link or a file.
  fd = ::openat(listed.folder->get(), listed.name.c_str(), flags | O_DIRECTORY | O_NOFOLLOW);
  return true;
}

// Drops the entry and the held descriptor only if they belong to the given listing, so one that
// ends late does not wipe what a newer listing has noted. Until then, or until another listing's
// entry is noted, this thread keeps its share of the folder's descriptor.
void ForgetListedEntry(std::uint64_t listing) {
  ListedEntry& listed = Listed();
  if (listed.listing == listing) listed.listing = 0;
  if (listed.folderOf == listing) listed.CloseFolder();
}

int OpenListed(const std::string& host, int flags) {
  const ListedEntry& listed = Listed();
  if (listed.listing == 0 || !listed.folder || listed.host != host) return OpenHost(host, flags);
  // The name is looked up in the folder that was listed, even if the path to that folder has
  // changed since. Any other host path is opened the ordinary way.
  return ::openat(listed.folder->get(), listed.name.c_str(), flags);
}

// Uses a stat buffer of its own and leaves the recent look as it is, so it can run between a
// resolution and TakeRecentStat.
bool HostIsDirectory(const std::string& host) {
  struct stat st;
  return StatHost(host, st, true) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// The names in a host folder but "." and ".."; false when it cannot be opened.
bool FolderNames(const std::string& folder, std::vector<std::string>& names) {
  const UniqueDir dir = OpenHostFolder(folder);
  if (!dir) return false;
  names.clear();
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return true;
}

}  // namespace

// A folder that cannot be opened gives an empty list, just as an empty folder does; NamesToSearch
// uses FolderNames itself because it has to tell the two apart.
std::vector<std::string> ListHostFolder(const std::string& folder) {
  std::vector<std::string> names;
  FolderNames(folder, names);
  return names;
}

namespace {

// The names of the folders this thread last searched without regard to case, each kept
// while its folder is unchanged: adding, removing or renaming an entry moves the folder's
// change time, which no caller can set back. A listing is kept only once that time lies
// two seconds in the past, since a change within the same tick of the file system's clock
// leaves the time as it was. Start-up looks for the same missing folders again and again.
struct SearchedFolder {
  std::string folder;
  dev_t device = 0;
  ino_t inode = 0;
  struct timespec changed {};
  std::vector<std::string> names;
};

// Four folders are kept and refilled in turn, the slot filled longest ago first, whether or not it
// was used since.
struct SearchedFolders {
  std::array<SearchedFolder, 4> folders;
  std::size_t next = 0;
};

SearchedFolders& Searched() {
  thread_local SearchedFolders searched;
  return searched;
}

// The names in folder (without "." and ".."), as last listed while it is unchanged, else
// listed now into fresh; null when it cannot be listed.
const std::vector<std::string>* NamesToSearch(const std::string& folder, std::vector<std::string>& fresh) {
  struct stat st;
  // The folder's state is taken before its names are read: a change during the listing then leaves
  // a later change time on the folder than the one kept, and the next search lists it again.
  if (StatHost(folder, st, true) != 0) return nullptr;
  SearchedFolders& searched = Searched();
  for (const SearchedFolder& kept : searched.folders) {
    // Device and inode are compared as well as the path, so another folder put under the same name
    // is not answered with the old one's names.
    if (kept.folder == folder && kept.device == st.st_dev && kept.inode == st.st_ino &&
        kept.changed.tv_sec == st.st_ctim.tv_sec && kept.changed.tv_nsec == st.st_ctim.tv_nsec) {
      return &kept.names;
    }
  }
  if (!FolderNames(folder, fresh)) return nullptr;
  struct timespec now {};
  // With a change time of 100, a listing at second 101 is used once and not kept (102 > 101); from
  // second 102 on it is kept. If the clock cannot be read, nothing is kept.
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || st.st_ctim.tv_sec + 2 > now.tv_sec) return &fresh;
  SearchedFolder& slot = searched.folders[searched.next];
  searched.next = (searched.next + 1) % searched.folders.size();
  // fresh is moved into the slot and is empty from here on, so the slot's names are what is
  // returned. That pointer holds until this thread refills the slot, so callers use it at once and
  // do not store it.
  slot = SearchedFolder{folder, st.st_dev, st.st_ino, st.st_ctim, std::move(fresh)};
  return &slot.names;
}

}  // namespace

// Finds one component in a host folder: first under its exact name, then without regard to case,
// then as a short name. name is set only on success, and viaShortName turns true only in the last
// case. The exact try costs a single lstat, so the folder is listed only when it fails.
bool ResolveComponent(const std::string& folder, std::string_view windowsPart, std::string& name, bool* viaShortName) {
  if (viaShortName) *viaShortName = false;
  // A '/' would make one component reach over several host levels, and a NUL would cut the name
  // short in a system call.
  if (windowsPart.empty() || windowsPart.find('/') != std::string_view::npos ||
      windowsPart.find('\0') != std::string_view::npos) {
    return false;
  }
  const std::string hostPart = HostNameOf(windowsPart);
  const std::string_view part = hostPart;
  if (HostExists(JoinHost(folder, part))) {
    name.assign(part);
    return true;
  }
  std::vector<std::string> fresh;
  const std::vector<std::string>* names = NamesToSearch(folder, fresh);
  if (names == nullptr) return false;
  // Where several entries differ only in case, the first in the folder's order is taken. No lstat
  // is recorded for a name found this way, as the failed exact look has just voided the record.
  for (const std::string& entry : *names) {
    if (EqualsNoCase(entry, part)) {
      name = entry;
      return true;
    }
  }
  // Only a name of short form can be a short name.
  if (part.find('~') == std::string_view::npos || !IsShortNameValid(ToUpperAscii(part))) return false;
  const std::shared_ptr<MetadataStore> store = MetadataStore::Current();
  if (!store) return false;
  std::string longName;
  // A short name the store already holds comes first; only without one are the folder's short
  // names worked out, with the kept names passed in so that the computed ones take account of
  // them.
  if (!store->LongName(folder, part, longName)) {
    // Not kept: the name a listing computes for it, found without storing any.
    std::map<std::string, std::string> kept;
    if (!store->FolderShortNames(folder, kept)) return false;
    const std::string fold = ToUpperAscii(part);
    for (const auto& [entry, shortName] : FormShortNames(ListHostFolder(folder), kept)) {
      if (ToUpperAscii(shortName) == fold) {
        longName = entry;
        break;
      }
    }
  }
  // The store may still know a name whose file is gone, so the long name counts only if it exists.
  // The same look records its lstat for TakeRecentStat.
  if (longName.empty() || !HostExists(JoinHost(folder, longName))) return false;
  name = longName;
  if (viaShortName) *viaShortName = true;
  return true;
}

// A name that already fits the short form is its own short name and needs no store. Otherwise the
// store is asked, and failing that gets the folder's listing through KeepShortName, unlike
// ResolveComponent, which works a short name out without keeping it.
bool ShortNameOf(const std::string& folder, const std::string& name, std::string& shortName) {
  if (IsShortNameValid(name)) {
    shortName = name;
    return true;
  }
  const std::shared_ptr<MetadataStore> store = MetadataStore::Current();
  if (!store) return false;
  if (store->ShortName(folder, name, shortName)) return true;
  return store->KeepShortName(folder, ListHostFolder(folder), name, shortName);
}

namespace {

// The levels of a path below where their resolution starts.
struct Levels {
  std::string_view rest;       // the path below its root
  std::size_t from = 0;        // where in rest the resolution starts
  std::size_t leafStart = 0;   // where in rest the last component starts
  std::string_view folderKey;  // the full path up to the last component's separator
  std::size_t rootSize = 0;    // of folderKey: its root
  bool belowAncestor = false;  // host is an ancestor kept from an earlier resolution
};

// Resolves the levels of a path from host, the folder where they start. Below a kept
// ancestor a missing folder level gives false: the ancestor may have changed, and the whole
// path is resolved again.
bool ResolveLevels(const Levels& levels, std::string host, std::string& hostPath) {
  const std::string_view rest = levels.rest;
  ResolvedFolder& last = LastResolvedFolder();
  bool resolving = true;  // once a level is missing, the rest is taken as written
  bool exact = true;      // every folder level found under its own name
  std::size_t i = levels.from;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == '\\') ++i;
    const std::size_t start = i;
    while (i < rest.size() && rest[i] != '\\') ++i;
    const std::string_view part = rest.substr(start, i - start);
    if (part.empty()) continue;
    // On reaching the last component, host is still its folder, so this is the point where the
    // folder can be remembered. It is kept only if it was found in full and under its own names; a
    // folder matched by case or short name could resolve to another one once an exact name
    // appears.
    if (start == levels.leafStart && resolving && exact) {
      last.generation = MachineGeneration();
      last.windows.assign(levels.folderKey);
      last.host = host;
      last.rootSize = levels.rootSize;
    }
    std::string name;
    // A missing level does not fail the path, since callers also need host paths for files yet to
    // be created: with no "new" on the drive, "C:\new\a.txt" becomes the drive's folder +
    // "/new/a.txt", and nothing below "new" is looked up.
    if (!resolving || !ResolveComponent(host, part, name, nullptr)) {
      // A missing last component is no sign of a stale ancestor and passes; a missing folder may
      // be one, so the kept folder is forgotten and the caller starts from the root.
      if (levels.belowAncestor && start < levels.leafStart) {
        last.windows.clear();
        return false;
      }
      name = HostNameOf(part);
      resolving = false;
    } else if (start < levels.leafStart && name != HostNameOf(part)) {
      exact = false;
    }
    host = JoinHost(host, name);
  }
  hostPath = host;
  return true;
}

}  // namespace

// Succeeds for files that do not exist; false means the path itself is malformed or its drive or
// share is unknown, with the last error set. The shortcuts come first and need the absolute path
// as typed; the rest works on the normalized text in full, which rest and folderKey point into.
bool ToHostPath(std::string_view path, std::string& hostPath) {
  if (path.empty() || path.find('\0') != std::string_view::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  if (TakeListedPath(path, hostPath)) return true;
  // A file this thread holds open is its own path: no name of another case, no rename.
  if (HeldHostOf(path, hostPath)) return true;
  const bool prefixed = StartsWith(path, "\\\\?\\") || StartsWith(path, "\\??\\") || StartsWith(path, "\\\\.\\");
  const std::string stripped = StripPrefix(path);
  std::string full;
  // GetFullPathName leaves a prefixed path as it is, so one is stripped and normalized here. It
  // must be absolute, as the current folder plays no part in it.
  if (prefixed) {
    std::string root;
    std::string_view rest;
    if (!SplitRoot(stripped, root, rest)) {
      SetLastError(ERROR_INVALID_NAME);
      return false;
    }
    full = Normalize(stripped);
  } else if (GetFullPathName(stripped, full) == 0) {
    return false;
  }
  std::string root;
  std::string_view rest;
  if (!SplitRoot(full, root, rest)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  std::string host;
  // Places are asked before drives and shares, since a place can lie inside a drive and lead to
  // another host folder. The extra 1 skips the separator after the place's path, and the min
  // covers a path that is the place itself.
  if (const std::optional<Place> place = FindPlace(full)) {
    host = place->hostFolder;
    rest = std::string_view(full).substr(std::min(full.size(), place->windows.size() + 1));
  } else if (root[0] == '\\') {
    // In "\\srv\share" the search from 2 finds the separator at 5, giving "srv" and "share".
    const std::size_t slash = root.find('\\', 2);
    const std::optional<Share> share = FindShare(root.substr(2, slash - 2), root.substr(slash + 1));
    if (!share) {
      SetLastError(ERROR_BAD_NETPATH);
      return false;
    }
    host = share->hostFolder;
  } else {
    const std::optional<Drive> drive = FindDrive(root[0]);
    if (!drive) {
      SetLastError(ERROR_INVALID_DRIVE);
      return false;
    }
    host = drive->hostFolder;
  }
  // The folder part (up to the last component) of this path, as text.
  std::size_t end = rest.size();
  while (end > 0 && rest[end - 1] == '\\') --end;
  // For "C:\a\b\f.txt" rest is "a\b\f.txt", the separator is at 3, leafStart is 4 and folderKey is
  // "C:\a\b\". Trailing separators are left out through end, so for "C:\a\b\" the last component
  // is "b" and not an empty one.
  const std::size_t separator = end == 0 ? std::string_view::npos : rest.rfind('\\', end - 1);
  const std::size_t leafStart = separator == std::string_view::npos ? 0 : separator + 1;
  const std::string_view folderKey = std::string_view(full).substr(0, full.size() - rest.size() + leafStart);
  ResolvedFolder& last = LastResolvedFolder();
  if (leafStart > 0 && last.generation == MachineGeneration() && last.windows == folderKey) {
    std::string name;
    // Only the last component is looked up when the folder is the one resolved last. A miss proves
    // nothing here, as the folder itself may have been renamed, so the path is resolved again.
    if (ResolveComponent(last.host, rest.substr(leafStart, end - leafStart), name, nullptr)) {
      hostPath = JoinHost(last.host, name);
      return true;
    }
    last.windows.clear();  // the folder may have changed: resolved again from the root
  }
  // A folder below an ancestor of the last one resolved starts there: the ancestor's levels
  // are not looked at again.
  const std::size_t rootSize = full.size() - rest.size();
  std::size_t common = rootSize;
  // If the try above failed, last.windows is now empty and cannot be longer than the root, so no
  // ancestor is taken from it either. The roots must match as text too, since the host folders
  // below them are compared by position.
  if (leafStart > 0 && last.generation == MachineGeneration() && last.rootSize == rootSize &&
      last.windows.size() > rootSize && last.windows.compare(0, rootSize, folderKey, 0, rootSize) == 0) {
    for (std::size_t at = rootSize; at < last.windows.size() && at < folderKey.size(); ++at) {
      if (last.windows[at] != folderKey[at]) break;
      // common moves only past a whole component: with "C:\a\b\c\" kept and "C:\a\b\d\" wanted it
      // ends at 7, after "C:\a\b\". Names that merely begin alike, such as "ab" and "ac", share no
      // level.
      if (folderKey[at] == '\\') common = at + 1;
    }
  }
  if (common > rootSize) {
    std::string ancestor = last.host;
    // Goes up one host level for each component of the kept folder beyond the common part: in the
    // example "c\" is left, so ".../a/b/c" becomes ".../a/b". This works because a folder is kept
    // only when each Windows level stands for one host level.
    for (std::size_t at = common; at < last.windows.size(); ++at) {
      if (last.windows[at] == '\\') ancestor = HostParent(ancestor);
    }
    if (ResolveLevels({rest, common - rootSize, leafStart, folderKey, rootSize, true}, ancestor, hostPath)) return true;
  }
  // The result needs no check: ResolveLevels gives false only below a kept ancestor, and this call
  // starts from the root.
  ResolveLevels({rest, 0, leafStart, folderKey, rootSize, false}, host, hostPath);
  return true;
}

bool FromHostPath(std::string_view hostPath, std::string& windowsPath) {
  std::string host(hostPath);
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  if (host.empty() || host[0] != '/') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  const std::optional<Place> place = FindPlaceOfHost(host);
  const Drive* best = nullptr;
  const std::vector<Drive> drives = AllDrives();
  for (const Drive& drive : drives) {
    const std::string& folder = drive.hostFolder;
    // The added "/" keeps a folder "/data" from claiming "/database".
    const bool under = folder == "/" || host == folder || StartsWith(host, folder + "/");
    // Drives may lie inside one another; the longest folder that contains the path wins, so the
    // path gets the drive nearest to it.
    if (under && (best == nullptr || folder.size() > best->hostFolder.size())) best = &drive;
  }
  // A place is chosen over a drive when it lies deeper, or when the drive is the whole file
  // system; otherwise the drive is nearer and the path is written with its letter.
  if (place && (best == nullptr || place->hostFolder.size() > best->hostFolder.size() || best->hostFolder == "/")) {
    windowsPath = place->windows;
    const std::string_view rest = std::string_view(host).substr(std::min(host.size(), place->hostFolder.size() + 1));
    for (std::size_t start = 0; start < rest.size();) {
      std::size_t slash = rest.find('/', start);
      if (slash == std::string_view::npos) slash = rest.size();
      windowsPath += '\\';
      windowsPath += WindowsNameOf(rest.substr(start, slash - start));
      start = slash + 1;
    }
    return true;
  }
  if (best == nullptr) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  const std::string_view rest =
      std::string_view(host).substr(best->hostFolder == "/" ? 1 : std::min(host.size(), best->hostFolder.size() + 1));
  windowsPath = std::string(1, best->letter) + ":\\";
  for (std::size_t start = 0; start < rest.size();) {
    std::size_t slash = rest.find('/', start);
    if (slash == std::string_view::npos) slash = rest.size();
    // "C:\" already ends in a separator, so the first name gets none: with C: at "/h", "/h/a/b"
    // becomes "C:\a\b". The loop for a place adds one before each name, as a place's path is
    // joined without one.
    if (start > 0) windowsPath += '\\';
    windowsPath += WindowsNameOf(rest.substr(start, slash - start));
    start = slash + 1;
  }
  return true;
}

// Translates by text alone: components are neither matched by case nor looked up as short names,
// and "." and ".." are not resolved. A path without a root, or on a drive or share that is not
// known, comes back as given, so the result is not proof of a host path.
std::string HostPathText(std::string_view windowsPath) {
  const std::string stripped = StripPrefix(windowsPath);
  std::string root;
  std::string_view rest;
  if (!SplitRoot(stripped, root, rest)) return std::string(windowsPath);
  std::string host;
  // A place of the program folder is where its files really lie (the state folder, not
  // the programs' folder under /usr).
  if (const std::optional<Place> place = FindPlace(stripped)) {
    host = place->hostFolder;
    rest = std::string_view(stripped).substr(std::min(stripped.size(), place->windows.size() + 1));
  } else if (root[0] == '\\') {
    const std::size_t slash = root.find('\\', 2);
    const std::optional<Share> share = FindShare(root.substr(2, slash - 2), root.substr(slash + 1));
    if (!share) return std::string(windowsPath);
    host = share->hostFolder;
  } else {
    const std::optional<Drive> drive = FindDrive(root[0]);
    if (!drive) return std::string(windowsPath);
    host = drive->hostFolder;
  }
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && IsSeparator(rest[i])) ++i;
    const std::size_t start = i;
    while (i < rest.size() && !IsSeparator(rest[i])) ++i;
    if (i > start) host = JoinHost(host, HostNameOf(rest.substr(start, i - start)));
  }
  return host;
}

// Only text that starts with '/' is taken for a host path; anything else, empty text included, is
// copied as it is. The host path is cleaned of "." and ".." first, because FromHostPath would
// carry them over as names.
bool MachinePathOf(std::string_view given, std::string& machinePath) {
  if (given.empty() || given[0] != '/') {
    machinePath.assign(given);
    return true;
  }
  return FromHostPath(std::filesystem::path(given).lexically_normal().string(), machinePath);
}

DWORD GetFullPathName(std::string_view path, std::string& fullPath) {
  if (path.empty() || path.find('\0') != std::string_view::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  // Prefixed text is returned untouched, dots and all, so a caller that needs it normalized has to
  // strip the prefix itself, as ToHostPath does.
  if (StartsWith(path, "\\\\?\\") || StartsWith(path, "\\??\\") || StartsWith(path, "\\\\.\\")) {
    fullPath.assign(path);
    return static_cast<DWORD>(Utf16Length(fullPath));
  }
  std::string combined;
  std::string root;
  std::string_view rest;
  if (IsDriveAbsolute(path) || (IsSeparator(path[0]) && path.size() >= 2 && IsSeparator(path[1]))) {
    combined.assign(path);
    // Slashes are turned before the split because SplitRoot knows a share only by two backslashes:
    // "//srv/share/a" has to read "\\srv\share\a" first.
    for (char& c : combined) {
      if (c == '/') c = '\\';
    }
    if (!SplitRoot(combined, root, rest)) {
      SetLastError(ERROR_INVALID_NAME);
      return 0;
    }
  } else {
    const std::string current = CurrentFolderPath();
    if (path.size() >= 2 && IsLetter(path[0]) && path[1] == ':') {
      // Drive-relative: the current folder when it is on that drive, else the drive's root.
      const bool same = AsciiUpper(current[0]) == AsciiUpper(path[0]) && current.size() >= 2 && current[1] == ':';
      // With "C:\w" current, "c:x" gives "C:\w\x" and "D:x" gives "D:\\x"; Normalize joins the
      // doubled separator. There is one current folder for the process, not one for each drive.
      combined = (same ? current : std::string(path.substr(0, 2)) + "\\") + "\\" + std::string(path.substr(2));
    } else if (IsSeparator(path[0])) {
      std::string currentRoot;
      std::string_view ignored;
      SplitRoot(current, currentRoot, ignored);
      // A path that starts with one separator keeps the current root: "\x" gives "C:\x" from
      // "C:\w", and "\\srv\share\x" from a folder on that share.
      combined = currentRoot + std::string(path);
    } else {
      combined = current + "\\" + std::string(path);
    }
    for (char& c : combined) {
      if (c == '/') c = '\\';
    }
  }
  fullPath = Normalize(combined);
  return static_cast<DWORD>(Utf16Length(fullPath));
}

DWORD GetLongPathName(std::string_view path, std::string& longPath) {
  return ConvertPath(path, longPath, NameForm::Long);
}

DWORD GetShortPathName(std::string_view path, std::string& shortPath) {
  return ConvertPath(path, shortPath, NameForm::Short);
}

DWORD GetCurrentDirectory(std::string& path) {
  path = CurrentFolderPath();
  return static_cast<DWORD>(Utf16Length(path));
}

// Sets only the folder this layer keeps; the process's own working directory is not changed, so
// relative host paths are not affected.
BOOL SetCurrentDirectory(std::string_view path) {
  std::string full;
  if (GetFullPathName(path, full) == 0) return FALSE;
  const DWORD attributes = GetFileAttributes(full);
  if (attributes == INVALID_FILE_ATTRIBUTES) return FALSE;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  std::string root;
  std::string_view rest;
  if (!SplitRoot(full, root, rest)) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  // Kept without a trailing separator, except at a drive's root.
  while (full.size() > root.size() + 1 && full.back() == '\\') full.pop_back();
  CurrentFolder& current = Current();
  // Taken only now: GetFullPathName locks the same mutex for a relative path, and a std::mutex
  // must not be locked twice by one thread.
  std::lock_guard lock(current.mutex);
  current.path = full;
  // Stamped with the present generation, otherwise the next CurrentFolderPath would replace the
  // new folder with the default.
  current.generation = MachineGeneration();
  return TRUE;
}

bool IsRootPath(std::string_view fullPath) {
  const std::string stripped = StripPrefix(fullPath);
  std::string root;
  std::string_view rest;
  if (!SplitRoot(stripped, root, rest)) return false;
  // "C:\" and "\\srv\share" are roots, with or without extra separators; "C:" alone is not, as it
  // has no absolute root.
  return rest.find_first_not_of("\\/") == std::string_view::npos;
}

// Creates the missing levels from the root down, since a folder can only be made in one that
// exists. If a level fails, the call stops with its error, and the levels made before it stay.
bool CreateDirectoryTree(std::string_view path) {
  std::string full;
  if (GetFullPathName(path, full) == 0) return false;
  const std::string stripped = StripPrefix(full);
  std::string root;
  std::string_view rest;
  if (!SplitRoot(stripped, root, rest)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  std::string level = root;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == '\\') ++i;
    const std::size_t start = i;
    while (i < rest.size() && rest[i] != '\\') ++i;
    if (i == start) continue;
    // root carries no separator, so one goes before each part: "C:", then "C:\a", then "C:\a\b".
    level += "\\";
    level += rest.substr(start, i - start);
    const DWORD attributes = GetFileAttributes(level);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    // Another thread or process may create the level between the look and this call; that it then
    // already exists is no failure.
    if (!CreateDirectory(level) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return true;
}

}  // namespace platform
