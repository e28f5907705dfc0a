// The core's definitions as a set of records, read from and written to the definitions
// text (README.md gives the format). The same text, with an update header, is an update
// file: a full one replaces the set, an incremental one edits it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "Patterns.h"

namespace lurca {

// Widths of the threat texts in UTF-16 units, the NUL included.
inline constexpr std::size_t kNameWidth = 255;
inline constexpr std::size_t kAdviceWidth = 500;
inline constexpr std::size_t kCategoryWidth = 100;
inline constexpr std::size_t kTypeWidth = 50;
inline constexpr std::size_t kDescriptionWidth = 1501;
inline constexpr std::size_t kAuthorWidth = 255;
inline constexpr std::size_t kUrlWidth = 255;
inline constexpr std::size_t kCustomWidth = 125;
inline constexpr std::size_t kMaxTraceKey = 8190;
inline constexpr std::size_t kMaxRepairBytes = 256;

// The fixed threat ids the engine itself reports.
inline constexpr std::uint32_t kUserDesignatedThreatId = 44239;
inline constexpr std::uint32_t kSuspiciousThreatId = 93377;
inline constexpr std::uint32_t kBootRecordRootkitThreatId = 4068502;
inline constexpr std::uint32_t kBulkThreatId = 4150696;

struct ThreatRecord {
  std::uint32_t id = 0;
  std::string name;
  std::uint8_t level = 0;
  std::uint8_t reserved = 0;
  std::uint8_t adviseType = 3;
  std::int32_t optionalScan = 0;
  bool canQuarantine = true;
  bool fileInfector = false;
  // Remediating a file of this threat also sweeps what still starts it ("derivatives 1").
  bool derivatives = false;
  // Disinfection: an object of this threat is repaired by removing repairBytes found at
  // repairOffset. Empty: the core cannot clean this threat.
  std::uint64_t repairOffset = 0;
  std::string repairBytes;
  std::string advice;
  std::string category;
  std::string type;
  std::string description;
  std::string author;
  std::string url;
  std::string custom;
};

struct HashDef {
  std::uint32_t threatId = 0;       // 0 for a known-good entry
  std::uint64_t size = kUnbounded;  // kUnbounded: any size
};

struct PatternDef {
  std::uint32_t threatId = 0;
  OffsetRange range;
  CompiledPattern pattern;
};

struct TraceKeyDef {
  std::uint32_t threatId = 0;
  std::int16_t second = 0;
};

struct HeuristicDef {
  std::uint32_t score = 0;
  OffsetRange range;
  CompiledPattern pattern;
};

// Digests are kept as their raw bytes (16 for MD5, 32 for SHA-256).
struct DefinitionSet {
  std::uint64_t version = 0;
  std::string released;  // YYYY-MM-DD
  std::uint32_t threshold = 100;
  std::map<std::uint32_t, ThreatRecord> threats;
  std::map<std::string, HashDef> md5;
  std::map<std::string, HashDef> sha256;
  std::map<std::string, HashDef> goodMd5;
  std::map<std::string, HashDef> goodSha256;
  std::map<std::string, PatternDef> patterns;                    // keyed by "threat offset pattern"
  std::map<std::pair<int, std::string>, TraceKeyDef> traceKeys;  // (trace type, upper-cased key)
  std::map<std::uint32_t, HeuristicDef> heuristics;
};

enum class UpdateKind { None, Full, Incremental };

struct ParseResult {
  bool ok = false;
  std::string error;  // "line N: what"
  UpdateKind kind = UpdateKind::None;
};

// Reads a definitions file into set (emptied first). An update header is refused.
ParseResult ParseDefinitions(std::string_view text, DefinitionSet& set);

// Applies an update file to current: a full update of at least current's version replaces
// it, an incremental one must name current's version as its base and carry a higher one. current is unchanged
// unless the whole update is good.
ParseResult ApplyUpdateText(std::string_view text, DefinitionSet& current);

// The definitions text of set, in one canonical order; ParseDefinitions reads it back.
std::string WriteDefinitions(const DefinitionSet& set);
// The same as a full update file.
std::string WriteFullUpdate(const DefinitionSet& set);

// Helpers for writers of definitions.
void AddFixedThreats(DefinitionSet& set);
// MD5 and SHA-256 entries for content, with its size unless anySize.
void AddContentHashes(DefinitionSet& set, std::uint32_t threatId, std::string_view content, bool anySize = false);
void AddKnownGood(DefinitionSet& set, std::string_view content, bool anySize = false);
bool AddPattern(DefinitionSet& set, std::uint32_t threatId, std::string_view offset, std::string_view pattern,
                std::string& error);
// A heuristic rule as a writer gives it: its pattern, where it is looked for, its score.
struct HeuristicRule {
  std::uint32_t ruleId = 0;
  std::uint32_t score = 0;
  std::string_view offset;
  std::string_view pattern;
};
bool AddHeuristic(DefinitionSet& set, const HeuristicRule& rule, std::string& error);
// type: 1 cookie, 3 registry, 4 file, 5 folder.
void AddTraceKey(DefinitionSet& set, int type, std::string_view key, std::uint32_t threatId, std::int16_t second);

std::string PatternKey(std::uint32_t threatId, const OffsetRange& range, const std::string& canonical);

}  // namespace lurca
