// The compiled definitions image: lookup tables and the pattern automaton (one database
// for buffers, one for files read in pieces), built once from the definitions and kept
// beside them so that a start-up only has to load it. Loading checks every length and
// offset and a digest of the whole image before anything is used.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Definitions.h"

struct hs_database;
struct hs_scratch;

namespace lurca {

struct HashTable {
  std::unordered_map<std::string, HashDef> entries;  // raw digest -> entry
  std::vector<std::uint64_t> sizes;                  // sorted sizes of the entries that name one
  bool anySize = false;
  bool Empty() const { return entries.empty(); }
  // Whether an object of this size could be on the list, so that its digest is worth taking.
  bool MayHold(std::uint64_t size) const;
  const HashDef* Find(const std::string& digest, std::uint64_t size) const;
};

// One expression of the automaton; its index is the automaton's match id.
struct PatternMeta {
  std::uint32_t owner = 0;  // threat id, or heuristic rule id
  bool heuristic = false;
  std::uint32_t score = 0;
  std::uint64_t startFirst = 0;
  std::uint64_t startLast = kUnbounded;
  bool checkStart = false;  // variable width with an offset: the match start is checked
  // Whether it may match anywhere: the offsets of its matches are not looked at.
  bool AnyOffset() const { return startFirst == 0 && startLast == kUnbounded; }
};

class Image {
 public:
  Image() = default;
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  // sourceDigest: SHA-256 of the definitions text the set was read from.
  static std::shared_ptr<Image> Build(const DefinitionSet& set, std::string_view sourceDigest, std::string& error);
  // expectedSourceDigest empty: any. verifyDigest false checks the structure only and loads
  // no automaton (for fuzzing); such an image cannot scan.
  static std::shared_ptr<Image> Load(std::string_view bytes, std::string_view expectedSourceDigest, std::string& error,
                                     bool verifyDigest = true);
  std::string Serialize() const;

  const ThreatRecord* FindThreat(std::uint32_t id) const;
  // The first threat id above previous; false when there is none.
  bool NextThreatId(std::uint32_t previous, std::uint32_t& next) const;
  const TraceKeyDef* FindTraceKey(int type, const std::string& upperKey) const;

  hs_scratch* AcquireScratch();
  void ReleaseScratch(hs_scratch* scratch);

  std::uint64_t version = 0;
  std::string released;
  std::uint32_t threshold = 100;
  std::string sourceDigest;
  std::vector<ThreatRecord> threats;  // ascending ids
  HashTable md5, sha256, goodMd5, goodSha256;
  std::unordered_map<std::string, TraceKeyDef> traceKeys[6];  // by trace type
  std::vector<PatternMeta> patterns;
  // A long run of zeros (a hole of a file) may be handed to the stream automaton shortened,
  // its verdict the same: beyond offsetReach no pattern with a start offset can end, so
  // past offsetReach + zeroRunKept a run longer than twice zeroRunKept keeps that many
  // zeros (every pattern's parts fit in zeroRunKept). kUnbounded: never shortened.
  std::uint64_t offsetReach = 0;
  std::uint64_t zeroRunKept = 0;
  // The widest match of a pattern with no start offset (kUnbounded with a "*"): a file
  // cut in stretches that each begin this many bytes less one before the cut is matched
  // the same, when no pattern with a start offset ends past the first stretch.
  std::uint64_t widest = 0;
  hs_database* blockDb = nullptr;
  hs_database* streamDb = nullptr;

 private:
  bool PrepareScratch(std::string& error);
  void FinishTables();

  std::mutex scratchMutex_;
  hs_scratch* prototype_ = nullptr;
  std::vector<hs_scratch*> freeScratch_;
};

inline constexpr std::string_view kImageMagic = "LURCAIMG";

}  // namespace lurca
