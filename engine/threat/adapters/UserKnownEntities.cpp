#include "engine/threat/adapters/UserKnownEntities.h"

#include <mutex>
#include <new>
#include <span>

#include "engine/common/ScopeTrace.h"
#include "engine/common/StringManipUtils.h"
#include "engine/threat/adapters/CoreBinding.h"
#include "platform/text.h"

namespace {

// Guarded by the engine critical section.
std::vector<UserKnownMatch>& List() {
  static std::vector<UserKnownMatch> list;
  return list;
}

std::string_view FileNameOf(std::string_view path) {
  const std::size_t slash = path.rfind('\\');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool Matches(const UserKnownMatch& entry, std::string_view text) {
  switch (entry.matchKind) {
    case kMatchFullPath: return platform::EqualsNoCase(entry.text, text);
    case kMatchFullPathPattern: return StringManipUtils::WildcardMatch(entry.text, text, true);
    case kMatchFileName: return platform::EqualsNoCase(entry.text, FileNameOf(text));
    case kMatchFileNamePattern: return StringManipUtils::WildcardMatch(entry.text, FileNameOf(text), true);
    case kMatchFolder: {
      std::string folder = entry.text;
      if (folder.empty() || folder.back() != '\\') folder += '\\';
      return text.size() >= folder.size() && platform::EqualsNoCase(text.substr(0, folder.size()), folder);
    }
    default: return false;
  }
}

// Called with the engine critical section held.
std::optional<UserKnownMatch> FindLocked(std::uint32_t matchKind, std::string_view text, bool knownBadOnly) {
  for (const UserKnownMatch& entry : List()) {
    if (entry.matchKind != matchKind) continue;
    if (knownBadOnly && !IsUserKnownBad(entry.knownType)) continue;
    if (Matches(entry, text)) return entry;
  }
  return std::nullopt;
}

// Logged after the lock is released: a host logger must never run under it.
void LogFound(std::string_view query, const UserKnownMatch& entry) {
  const char* name = "LookupUserKnownEntity";
  ScopeTrace trace(nullptr);
  switch (entry.matchKind) {
    case kMatchFullPath:
      trace.LogDebug("%s: Found file=<%s>; knownType=<%d>; fullpath=<%s>", name, query, entry.knownType, entry.text);
      break;
    case kMatchFullPathPattern:
      trace.LogDebug("%s: Found path=<%s>; knownType=<%d>; fullpathPattern=<%s>", name, query, entry.knownType,
                     entry.text);
      break;
    case kMatchFileName:
      trace.LogDebug("%s: Found file=<%s>; knownType=<%d>; filename=<%s>", name, query, entry.knownType, entry.text);
      break;
    case kMatchFileNamePattern:
      trace.LogDebug("%s: Found file=<%s>; knownType=<%d>; filenamePattern=<%s>", name, query, entry.knownType,
                     entry.text);
      break;
    default:
      trace.LogDebug("%s: Found %s=<%s>; knownType=<%d>, folder=<%s>", name, "folder", query, entry.knownType,
                     entry.text);
      break;
  }
}

}  // namespace

bool QdfwAddUserKnownEntityImpl(NextBootWhiteListWriter* manager, const QdfwUserKnownEntity* entity) {
  const char* name = "QdfwAddUserKnownEntityImpl";
  ScopeTrace trace(name);
  if (entity == nullptr || entity->data == nullptr || entity->dataLength == 0) {
    trace.LogError("%s: bad input", name);
    return false;
  }
  if (entity->matchKind == kMatchCrc8) {
    trace.LogWarning("%s: user known crc8 has been deprecated", name);
    return false;
  }
  try {
    UserKnownMatch entry;
    entry.matchKind = entity->matchKind;
    entry.knownType = entity->knownType;
    entry.callerTag = entity->callerTag;
    if (entity->matchKind >= kMatchFullPath && entity->matchKind <= kMatchFolder) {
      entry.text = platform::ToUpperAscii(platform::Utf16LeToUtf8(static_cast<const std::uint8_t*>(entity->data),
                                                                  entity->dataLength));
    } else {
      entry.text.assign(static_cast<const char*>(entity->data), entity->dataLength);
    }
    {
      std::lock_guard lock(EngineCriticalSection());
      List().push_back(std::move(entry));
    }
    // The rewrite takes its own copies; the section is not held while the file is written.
    if (IsUserKnownGood(entity->knownType) && manager != nullptr) manager->RewriteNextBootWhiteList();
  } catch (const std::bad_alloc&) {
    trace.LogError("%s: unable to allocate entrylen<%u>", name, entity->dataLength);
    return false;
  } catch (...) {
    trace.LogError("%s: Caught exception, exceptionCode=0x%X", name, 0u);
    return false;
  }
  return true;
}

bool QdfwClearUserKnownEntityListImpl(NextBootWhiteListWriter* manager) {
  {
    std::lock_guard lock(EngineCriticalSection());
    List().clear();
  }
  if (manager != nullptr) manager->RewriteNextBootWhiteList();
  return true;
}

std::optional<UserKnownMatch> LookupUserKnownEntity(std::uint32_t matchKind, std::string_view text, bool knownBadOnly) {
  std::optional<UserKnownMatch> found;
  {
    std::lock_guard lock(EngineCriticalSection());
    found = FindLocked(matchKind, text, knownBadOnly);
  }
  if (found) LogFound(text, *found);
  return found;
}

std::optional<UserKnownMatch> FindUserKnownEntity(std::uint32_t queryKind, std::string_view text) {
  static constexpr std::uint32_t kFileOrder[] = {kMatchFullPath, kMatchFullPathPattern, kMatchFileName,
                                                 kMatchFileNamePattern, kMatchFolder};
  static constexpr std::uint32_t kFolderOrder[] = {kMatchFolder, kMatchFullPathPattern};
  std::span<const std::uint32_t> order;
  if (queryKind == kMatchFullPath) {
    order = kFileOrder;
  } else if (queryKind == kMatchFolder) {
    order = kFolderOrder;
  } else {
    return std::nullopt;
  }
  std::optional<UserKnownMatch> found;
  {
    std::lock_guard lock(EngineCriticalSection());
    // Known bad of any kind first, then everything.
    for (bool knownBadOnly : {true, false}) {
      for (std::uint32_t kind : order) {
        found = FindLocked(kind, text, knownBadOnly);
        if (found) break;
      }
      if (found) break;
    }
  }
  if (found) LogFound(text, *found);
  return found;
}

std::optional<UserKnownMatch> LookupUserKnownPath(std::string_view path, bool isFolder) {
  if (path.data() == nullptr || (isFolder && path.empty())) return std::nullopt;
  std::string text = platform::ToUpperAscii(path);
  if (isFolder && text.back() != '\\') text += '\\';
  return FindUserKnownEntity(isFolder ? kMatchFolder : kMatchFullPath, text);
}

std::vector<UserKnownMatch> CopyUserKnownEntities() {
  std::lock_guard lock(EngineCriticalSection());
  return List();
}
