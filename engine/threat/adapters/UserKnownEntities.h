// The user's own verdicts on files and folders (known good: never report; known bad:
// always report), kept in one process-wide list that every engine context consults
// before it asks the core.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "include/Qdte.h"  // QdfwUserKnownEntity, the host's record

inline constexpr std::uint32_t kMatchCrc8 = 1;
inline constexpr std::uint32_t kMatchFullPath = 2;
inline constexpr std::uint32_t kMatchFullPathPattern = 3;
inline constexpr std::uint32_t kMatchFileName = 4;
inline constexpr std::uint32_t kMatchFileNamePattern = 5;
inline constexpr std::uint32_t kMatchFolder = 6;

// The threat id a known-bad entity is reported with.
inline constexpr std::uint32_t kUserDesignatedThreatId = 44239;

inline bool IsUserKnownGood(std::uint32_t knownType) { return knownType == 1 || knownType == 4; }
inline bool IsUserKnownBad(std::uint32_t knownType) { return knownType == 2 || knownType == 5; }

// A copy of the entry a lookup found, taken under the lock: another thread's clear
// cannot take it away.
struct UserKnownMatch {
  std::uint32_t matchKind = 0;
  std::uint32_t knownType = 0;
  std::uint32_t callerTag = 0;
  std::string text;  // upper-cased for kinds 2 to 6
};

// Rewriting the next-boot white list belongs to the engine context; the list only asks
// for it when a known-good entry arrives or the list is emptied.
class NextBootWhiteListWriter {
 public:
  virtual ~NextBootWhiteListWriter() = default;
  virtual void RewriteNextBootWhiteList() = 0;
};

bool QdfwAddUserKnownEntityImpl(NextBootWhiteListWriter* manager, const QdfwUserKnownEntity* entity);
bool QdfwClearUserKnownEntityListImpl(NextBootWhiteListWriter* manager);

// The lookup of the checks: a file path (kinds 2, 3, 4, 5, 6) or a folder path (6, 3);
// known-bad entries of any kind win over known-good ones.
std::optional<UserKnownMatch> LookupUserKnownPath(std::string_view path, bool isFolder);
// queryKind 2 (file) or 6 (folder); text upper-cased, a folder's with its final backslash.
std::optional<UserKnownMatch> FindUserKnownEntity(std::uint32_t queryKind, std::string_view text);
// The first entry of one match kind that matches text.
std::optional<UserKnownMatch> LookupUserKnownEntity(std::uint32_t matchKind, std::string_view text, bool knownBadOnly);
// Every entry, in the order added.
std::vector<UserKnownMatch> CopyUserKnownEntities();
