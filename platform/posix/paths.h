// Path resolution shared by the file, volume and shell parts of the layer.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/unique_fd.h"
#include "platform/win_types.h"

namespace platform {

bool StartsWith(std::string_view text, std::string_view prefix);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

std::string JoinHost(const std::string& folder, std::string_view name);
std::string HostParent(const std::string& host);
bool HostExists(const std::string& host);  // without following a final symbolic link

// What the last HostExists of this thread found, for a caller that asks about the same
// path straight after resolving it: a path resolved for an open is then looked at once.
// Only an answer given after mark (RecentStatMark before the resolution) is taken. An
// answer from a listing (below) may be older than the caller's own changes, so only a
// caller that changes nothing takes it (listedToo).
struct RecentLook {
  struct stat st;
  bool listed = false;  // the answer came from a listing
};
std::uint64_t RecentStatMark();
std::optional<RecentLook> TakeRecentStat(const std::string& host, std::uint64_t mark, bool listedToo = false);

// The entry a listing of this thread handed out last (find.cpp): a resolution of exactly
// its Windows path takes the listing's answer instead of looking again, so a walk's file
// is looked at once however many calls name it. It lasts until the listing's next entry
// or its end (ForgetListedEntry with the same listing), or until the drives change.
struct ListingEntry {
  std::uint64_t listing = 0;  // a number no other listing of the process has
  // The listing's open folder, shared: the note keeps it open without a copy.
  const std::shared_ptr<const UniqueFd>& folder;
  std::string_view windowsFolder;
  std::string_view windowsName;
  std::string_view hostFolder;
  std::string_view hostName;
  const struct stat& linkStat;     // what lstat said of the entry
  DWORD attributes = 0;            // as the listing gave them
  std::uint64_t storeChanges = 0;  // the metadata store's Changes() before the listing read it
};
void NoteListedEntry(const ListingEntry& entry);
// What the listing's lstat said of the entry last noted, when its full Windows path is path.
bool ListedEntryStat(std::string_view path, struct stat& st);
// The attributes the listing gave the entry last noted, when its full Windows path is path
// and this process has changed nothing in the metadata store since the listing read it.
bool ListedEntryAttributes(std::string_view path, DWORD& attributes);
// Opens the folder that the entry last noted is, when windowsFolder (a full path, with or
// without a final separator) names it and the listing found a folder there: relative to
// the listing's folder, never through a link (flags gain O_DIRECTORY and O_NOFOLLOW).
// host receives its host path and fd the descriptor, or -1 with errno. False, with nothing
// opened, for any other path.
bool OpenListedFolder(std::string_view windowsFolder, int flags, std::string& host, int& fd);
void ForgetListedEntry(std::uint64_t listing);
// open(2) of a host path; the listed entry's relative to its folder, as listed.
int OpenListed(const std::string& host, int flags);
bool HostIsDirectory(const std::string& host);

// The names in a host folder (without "." and ".."); empty when it cannot be listed.
std::vector<std::string> ListHostFolder(const std::string& folder);

// The host entry of a folder that a Windows path component names: the exact name (the
// host name of its Windows form), else one equal without regard to case, else the entry
// whose short name it is.
bool ResolveComponent(const std::string& folder, std::string_view windowsPart, std::string& name, bool* viaShortName);

// The short name of an existing entry: the entry's own name when that is a valid short
// name, else the one kept in the metadata store. A caller that asks for it may hand it on
// (a reboot-time cleaner resolves it later), so it is kept on first use: the name a
// listing computes, which keeping it leaves unchanged.
bool ShortNameOf(const std::string& folder, const std::string& name, std::string& shortName);

// Whether a full Windows path ("C:\", "\\?\C:\", "\\server\share\") names the root of
// a drive or share.
bool IsRootPath(std::string_view fullPath);

// Creates every missing level of a Windows folder path.
bool CreateDirectoryTree(std::string_view path);

}  // namespace platform
