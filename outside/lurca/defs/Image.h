// The compiled definitions image: lookup tables and the pattern automaton (one database
// for buffers, one for files read in pieces), built once from the definitions and kept
// beside them so that a start-up only has to load it. Loading checks every length and
// offset and a digest of the whole image before anything is used.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Definitions.h"
#include "ImageBytes.h"

struct hs_database;
struct hs_scratch;

namespace lurca {

// A digest list as the image lays it out, looked up where it lies: records sorted by their
// raw digest, each the digest, its size (kUnbounded: any) and its threat id, then the sorted
// sizes that entries name. Nothing is built per entry when an image is loaded.
class HashTable {
 public:
  bool Empty() const { return count_ == 0; }
  // Whether an object of this size could be on the list, so that its digest is worth taking.
  bool MayHold(std::uint64_t size) const;
  // The entry of this digest that fits an object of this size.
  std::optional<HashDef> Find(std::string_view digest, std::uint64_t size) const;

 private:
  friend class Image;
  std::string_view records_;
  std::size_t digestSize_ = 0;
  std::size_t count_ = 0;
  std::string_view sizes_;  // little-endian 64-bit sizes, ascending
  bool anySize_ = false;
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

// Where a threat's record lies in its image's threat section.
struct ThreatPlace {
  std::uint32_t id = 0;
  std::size_t offset = 0;
};

class Image {
 public:
  Image() = default;
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  // sourceDigest: SHA-256 of the definitions text the set was read from.
  static std::shared_ptr<Image> Build(const DefinitionSet& set, std::string_view sourceDigest, std::string& error);
  // The image keeps bytes and looks its tables up in them. expectedSourceDigest empty: any.
  // verifyDigest false checks the structure only (for fuzzing): such an image never loads
  // its automaton, so it cannot scan.
  static std::shared_ptr<Image> Load(ImageBytes bytes, std::string_view expectedSourceDigest, std::string& error,
                                     bool verifyDigest = true);
  static std::shared_ptr<Image> Load(std::string bytes, std::string_view expectedSourceDigest, std::string& error,
                                     bool verifyDigest = true) {
    return Load(ImageBytes(std::move(bytes)), expectedSourceDigest, error, verifyDigest);
  }
  std::string_view Serialize() const { return bytes_.View(); }

  // The record is made when first asked for and lasts as long as the image.
  const ThreatRecord* FindThreat(std::uint32_t id) const;
  // The first threat id above previous; false when there is none.
  bool NextThreatId(std::uint32_t previous, std::uint32_t& next) const;
  const TraceKeyDef* FindTraceKey(int type, const std::string& upperKey) const;

  // The automaton is loaded (with the matcher's library) when first asked for, not with the
  // image: a scan that matches nothing never pays for it. Null when there are no patterns or
  // when it does not load (AutomatonError says why); its bytes were checked with the image.
  hs_database* BlockDb();
  hs_database* StreamDb();
  // Null when the automaton does not load or no scratch space can be had.
  hs_scratch* AcquireScratch();
  void ReleaseScratch(hs_scratch* scratch);
  // Why the automaton did not load; empty while it loads or did.
  std::string AutomatonError();
  // Where an automaton that was stored whole but does not load here (built for another
  // processor or by another version of the matcher) is compiled again from: an image built
  // afresh from the same definitions.
  using Rebuild = std::function<std::shared_ptr<Image>(std::string& error)>;
  void SetRebuild(Rebuild rebuild) { rebuild_ = std::move(rebuild); }

  std::uint64_t version = 0;
  std::string released;
  std::uint32_t threshold = 100;
  std::string sourceDigest;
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

 private:
  bool LoadAutomaton();
  bool TakeRebuiltAutomaton();
  bool PrepareScratch(std::string& error);

  ImageBytes bytes_;  // the image as stored; the tables and the automaton's bytes lie in it
  bool checked_ = false;
  std::string_view threatBytes_;
  std::vector<ThreatPlace> threatPlaces_;  // ascending ids
  mutable std::mutex threatMutex_;
  mutable std::map<std::size_t, ThreatRecord> threatRecords_;  // by place: those asked for
  std::string_view blockBytes_;
  std::string_view streamBytes_;
  Rebuild rebuild_;
  std::once_flag automatonOnce_;
  bool automatonLoaded_ = false;
  std::string automatonError_;
  hs_database* blockDb_ = nullptr;
  hs_database* streamDb_ = nullptr;

  std::mutex scratchMutex_;
  hs_scratch* prototype_ = nullptr;
  std::vector<hs_scratch*> freeScratch_;
};

inline constexpr std::string_view kImageMagic = "LURCAIMG";

}  // namespace lurca
