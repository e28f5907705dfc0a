// The file family's names: alternate data streams, the folder-token forms of a path, and
// the drive-prefix translation.
#include <list>
#include <string>

#include "engine/common/FileUtils.h"
#include "engine/common/SystemData.h"
#include "platform/text.h"
#include "remediation/FileSupport.h"
#include "remediation/Frame.h"

namespace {

using PathLister = void (SystemData::*)(const char*, std::list<std::string>&);

RemStatus CountPaths(RemFileGetExpandedPathCountParams& b, PathLister lister) {
  std::string path;
  if (!rem::ReadText(b.path, path) || b.count == nullptr) return REM_INVALID_ARGUMENT;
  std::list<std::string> paths;
  (rem::Data().*lister)(path.c_str(), paths);
  *b.count = static_cast<std::uint32_t>(paths.size());
  return REM_OK;
}

RemStatus GetPath(RemFileGetExpandedPathParams& b, PathLister lister) {
  std::string path;
  if (!rem::ReadText(b.path, path) || b.size == nullptr) return REM_INVALID_ARGUMENT;
  std::list<std::string> paths;
  (rem::Data().*lister)(path.c_str(), paths);
  if (b.index >= paths.size()) return REM_INVALID_ARGUMENT;
  auto it = paths.begin();
  std::advance(it, b.index);
  return rem::PutText(platform::Utf8ToUtf16(*it), b.buffer, b.size);
}

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

}  // namespace

REM_EXPORT RemStatus RemFileGetADSInfo(RemFileGetADSInfoParams* p) {
  return rem::Guard("RemFileGetADSInfo", p, [](RemFileGetADSInfoParams& b) -> RemStatus {
    std::string path;
    if (!rem::ReadText(b.path, path) || b.size == nullptr || b.streamCount == nullptr) return REM_INVALID_ARGUMENT;
    const rem::HelperState& h = rem::Helpers();
    std::list<WIN32_FIND_DATA> streams;
    if (FileUtils::ListADS(rem::FolderOfPath(path).c_str(), rem::NameOfPath(path).c_str(),
                           {.backupRead = h.backupRead,
                            .backupSeek = h.backupSeek,
                            .callback = AddStreamCallback,
                            .context = &streams}) == 0)
      return REM_FAILED;
    if (streams.empty()) {
      if (b.buffer != nullptr && *b.size > 0) b.buffer[0] = 0;
      *b.size = 0;
      *b.streamCount = 0;
      return REM_OK;
    }
    // The entries one after another, each with its NUL, then one more NUL. The size needed
    // counts one unit more than that list, and a copy reports the list's units.
    std::u16string list;
    for (const WIN32_FIND_DATA& s : streams) {
      list += platform::Utf8ToUtf16(s.cFileName);
      list += u'\0';
    }
    list += u'\0';
    const std::uint64_t needed = list.size() + 1;
    *b.streamCount = static_cast<std::uint32_t>(streams.size());
    if (b.buffer != nullptr && *b.size >= needed) {
      list.copy(b.buffer, list.size());
      *b.size = static_cast<std::uint32_t>(needed - 1);
      return REM_OK;
    }
    if (b.buffer != nullptr && *b.size != 0) b.buffer[0] = 0;
    *b.size = static_cast<std::uint32_t>(needed);
    return REM_BUFFER_TOO_SMALL;
  });
}

REM_EXPORT RemStatus RemFileGetExpandedPathCount(RemFileGetExpandedPathCountParams* p) {
  return rem::Guard("RemFileGetExpandedPathCount", p,
                    [](RemFileGetExpandedPathCountParams& b) { return CountPaths(b, &SystemData::GetExpandedPaths); });
}

REM_EXPORT RemStatus RemFileGetExpandedPath(RemFileGetExpandedPathParams* p) {
  return rem::Guard("RemFileGetExpandedPath", p,
                    [](RemFileGetExpandedPathParams& b) { return GetPath(b, &SystemData::GetExpandedPaths); });
}

REM_EXPORT RemStatus RemFileGetAbbreviatedPathCount(RemFileGetAbbreviatedPathCountParams* p) {
  return rem::Guard("RemFileGetAbbreviatedPathCount", p, [](RemFileGetAbbreviatedPathCountParams& b) {
    return CountPaths(b, &SystemData::GetAbbreviatedPaths);
  });
}

REM_EXPORT RemStatus RemFileGetAbbreviatedPath(RemFileGetAbbreviatedPathParams* p) {
  return rem::Guard("RemFileGetAbbreviatedPath", p,
                    [](RemFileGetAbbreviatedPathParams& b) { return GetPath(b, &SystemData::GetAbbreviatedPaths); });
}

// "X:\\\share\x" -> "\\SHARE\X"; any other path is only upper-cased. A translation that
// does not fit answers REM_BUFFER_TOO_SMALL with the size needed, never a cut text.
REM_EXPORT RemStatus RemFileXlateFromDrivePrefix(RemFileXlateFromDrivePrefixParams* p) {
  return rem::Guard("RemFileXlateFromDrivePrefix", p, [](RemFileXlateFromDrivePrefixParams& b) -> RemStatus {
    if (b.path == nullptr || b.output == nullptr || b.size == nullptr) return REM_INVALID_ARGUMENT;
    const std::size_t units = rem::TextUnits(b.path);
    if (units == 0 || units == SIZE_MAX) return REM_INVALID_ARGUMENT;
    if (b.length == 0 || *b.size <= 2) return REM_FAILED;
    if (b.length > units) return REM_INVALID_ARGUMENT;
    const std::u16string_view path(b.path, b.length);
    std::fill_n(b.output, *b.size, u'\0');
    std::u16string out;
    if (path.size() >= 3 && path[1] == u':' && path[2] == u'\\') {
      std::size_t i = 3;
      while (i < path.size() && path[i] == u'\\') ++i;
      out = u"\\\\";
      out += path.substr(i);
    } else {
      out = path;
    }
    for (char16_t& c : out) c = Upper(c);
    return rem::PutText(out, b.output, b.size);
  });
}
