/*
 * Turns a set of definitions into one flat byte image and opens such an image for lookups. Build
 * compiles the patterns into two matcher databases, writes its sections through Writer behind a
 * header that carries their digest, then passes the bytes to Load, so a fresh image meets the same
 * structure checks as a stored one. Load first moves the bytes into the image and then keeps views
 * into them, which is why tables need no copying. The automaton is unmasked and deserialized once,
 * on first demand, and BlockDb, StreamDb and AcquireScratch share that result. Writers and readers
 * mirror each other field by field, so a layout change belongs in both, with a new kFormat.
 */
#include "Image.h"

#include <hs.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "Digest.h"
#include "MatcherLibrary.h"

namespace lurca {

namespace {

// 2: threats carry their repair; 3: masked automata; 4: zero runs; 5: digest lists sorted,
// looked up in place, and the widest match
constexpr std::uint32_t kFormat = 5;
// Reader::Text refuses anything longer. Writer does not check, but Build loads what it wrote, so
// an overlong text makes the build fail there.
constexpr std::uint32_t kMaxText = 64 * 1024;

// These values are stored in images. Load checks a tag against kMeta and kStreamDb and then uses
// it as an index into an array of 8 flags, so a new section has to fit both the range and the
// array.
enum Section : std::uint32_t {
  kMeta = 1,
  kThreats = 2,
  kHashes = 3,
  kTraceKeys = 4,
  kPatterns = 5,
  kBlockDb = 6,
  kStreamDb = 7
};

// Appends integers low byte first whatever the processor's own order, so an image reads the same
// everywhere: U16(0x1234) gives the bytes 34 12.
class Writer {
 public:
  void U8(std::uint8_t v) { out_ += static_cast<char>(v); }
  void U16(std::uint16_t v) {
    for (int i = 0; i < 2; ++i) U8(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) U8(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void U64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) U8(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void Bytes(std::string_view b) { out_ += b; }
  // The 32-bit length goes first, so an empty text still takes 4 bytes; the minimum record sizes
  // given to Count rely on that.
  void Text(std::string_view t) {
    U32(static_cast<std::uint32_t>(t.size()));
    Bytes(t);
  }
  std::string& Out() { return out_; }

 private:
  std::string out_;
};

// Every read checks what is left before it takes anything.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  // pos_ never passes the end, since Bytes is the one place that advances it, so this subtraction
  // cannot wrap.
  std::size_t Left() const { return bytes_.size() - pos_; }
  std::size_t Position() const { return pos_; }
  // Hands out a view, not a copy: it stays valid only as long as the bytes the Reader was made
  // over. On failure neither the position nor out changes.
  bool Bytes(std::size_t n, std::string_view& out) {
    if (n > Left()) return false;
    out = bytes_.substr(pos_, n);
    pos_ += n;
    return true;
  }
  // The number of bytes taken is the size of the variable passed in, so the type of a field read
  // straight from the image is part of the format: widening one would shift everything after it.
  template <typename T>
  bool Uint(T& v) {
    std::string_view b;
    if (!Bytes(sizeof(T), b)) return false;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= std::uint64_t{static_cast<unsigned char>(b[i])} << (8 * i);
    v = static_cast<T>(value);
    return true;
  }
  // The length is held against kMaxText before any allocation, so a damaged length cannot ask for
  // a huge string.
  bool Text(std::string& out) {
    std::uint32_t n = 0;
    std::string_view b;
    if (!Uint(n) || n > kMaxText || !Bytes(n, b)) return false;
    out.assign(b);
    return true;
  }
  // A count of records, each at least minRecord bytes, that must fit in what is left.
  bool Count(std::uint32_t& n, std::size_t minRecord) { return Uint(n) && n <= Left() / minRecord; }
  // count records of exactly width bytes each.
  bool Records(std::size_t width, std::uint32_t& count, std::string_view& out) {
    // Count has already shown that count * width is no more than what is left, so the product
    // cannot overflow. With a width of 28 and 100 bytes left, a count of 3 passes (84 bytes) and 4
    // is refused.
    return Count(count, width) && Bytes(std::size_t{count} * width, out);
  }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

// Assembles the value byte by byte, so the records need no alignment: a 28-byte record leaves its
// 64-bit size at any address. size may be at most 8.
std::uint64_t LittleEndian(const char* bytes, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  return value;
}

// A digest list's record: the raw digest, then its size and its threat id.
constexpr std::size_t kHashRecordTail = 8 + 4;
// Nothing in the section says which list is which: the order here, in Build's list of tables and
// in Load's must be the same. Records are 16 + 12 = 28 bytes for the first kind and 32 + 12 = 44
// for the second.
constexpr std::size_t kDigestSizes[4] = {16, 32, 16, 32};  // md5, sha256, good md5, good sha256

// Layout: the any-size flag, the record count and records, then the count of distinct sizes and
// the sizes. Entries of sizes 10, 10, 7 and kUnbounded give the flag 1, four records and the sizes
// 7, 10.
void WriteHashTable(Writer& out, const std::map<std::string, HashDef>& entries) {
  std::vector<std::uint64_t> sizes;
  bool anySize = false;
  for (const auto& [digest, def] : entries) {
    if (def.size == kUnbounded) {
      anySize = true;
    } else {
      sizes.push_back(def.size);
    }
  }
  std::sort(sizes.begin(), sizes.end());
  // Duplicates must go, because ReadHashTable accepts only strictly ascending sizes; unique
  // removes neighbours only, hence the sort before it.
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  out.U8(anySize ? 1 : 0);
  // The map's order is the bytes' order (unsigned), the one the lookup searches in.
  out.U32(static_cast<std::uint32_t>(entries.size()));
  for (const auto& [digest, def] : entries) {
    out.Bytes(digest);
    out.U64(def.size);
    out.U32(def.threatId);
  }
  out.U32(static_cast<std::uint32_t>(sizes.size()));
  for (const std::uint64_t size : sizes) out.U64(size);
}

// A section is a 16-byte head (tag, a zero word, 64-bit length) and its data. The length lets Load
// cut out each section and confine that section's reader to it.
void AddSection(Writer& body, std::uint32_t tag, const std::string& data) {
  body.U32(tag);
  body.U32(0);
  body.U64(data.size());
  body.Bytes(data);
}

// The automata hold the patterns' bytes; stored as they are, a scan of the core folder
// would find its own definitions. A fixed keystream hides them (no secrecy intended).
void MaskAutomaton(std::string& bytes) {
  // The state starts from the same value on each call and the bytes are XORed, so a second call
  // restores them: SerializeDb masks and LoadAutomaton unmasks with this one function. Changing a
  // constant makes stored automata unreadable.
  std::uint32_t state = 0x9E3779B9u;
  for (char& c : bytes) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(static_cast<unsigned char>(c) ^ static_cast<unsigned char>(state >> 24));
  }
}

// Empty means failure, or that there was no database. The matcher allocates the buffer, so it is
// copied out and freed here before the copy is masked.
std::string SerializeDb(const hs_database_t* db) {
  if (db == nullptr) return {};
  char* bytes = nullptr;
  size_t length = 0;
  if (hs_serialize_database(db, &bytes, &length) != HS_SUCCESS) return {};
  std::string out(bytes, length);
  std::free(bytes);
  MaskAutomaton(out);
  return out;
}

// The frame of an image around its sections.
struct Frame {
  std::string_view source;  // digest of the definitions it was built from
  std::string_view bodyDigest;
  std::string_view body;
};

// The head is 8 + 4 + 4 + 8 + 32 + 32 = 88 bytes, and the body must fill the rest exactly: a cut
// image and one with bytes appended are both refused. The views in frame point into bytes. The
// digests are only picked out here; Load compares them.
bool ReadFrame(std::string_view bytes, Frame& frame) {
  Reader header(bytes);
  std::string_view magic;
  std::uint32_t format = 0, reserved = 0;
  std::uint64_t bodyLength = 0;
  return header.Bytes(8, magic) && magic == kImageMagic && header.Uint(format) && format == kFormat &&
         header.Uint(reserved) && header.Uint(bodyLength) && header.Bytes(32, frame.source) &&
         header.Bytes(32, frame.bodyDigest) && bodyLength == header.Left() && header.Bytes(bodyLength, frame.body);
}

// Each reader of a section answers what is damaged in it, or nullptr when it read it whole.
const char* ReadMeta(Reader& r, Image& image) {
  // A threshold of 0 counts as damage. The field order is the one in which Build writes them.
  if (!r.Uint(image.version) || !r.Text(image.released) || !r.Uint(image.threshold) || image.threshold == 0 ||
      !r.Uint(image.offsetReach) || !r.Uint(image.zeroRunKept) || !r.Uint(image.widest))
    return "meta";
  return nullptr;
}

// One threat record, read whole into t: nullptr, or what is damaged in it.
const char* ReadThreat(Reader& r, ThreatRecord& t) {
  // Flag bits: 1 may be quarantined, 2 infects files, 4 derivatives; Build packs them the same
  // way, so 5 means the first and the third. Other bits are ignored.
  std::uint8_t flags = 0;
  std::uint32_t optional = 0;
  if (!r.Uint(t.id) || !r.Uint(t.level) || !r.Uint(t.reserved) || !r.Uint(t.adviseType) || !r.Uint(flags) ||
      !r.Uint(optional))
    return "threat";
  t.optionalScan = static_cast<std::int32_t>(optional);
  t.canQuarantine = (flags & 1) != 0;
  t.fileInfector = (flags & 2) != 0;
  t.derivatives = (flags & 4) != 0;
  // Texts carry no tags, only their order tells them apart; it must stay the same as in Build's
  // list.
  for (std::string* text : {&t.name, &t.advice, &t.category, &t.type, &t.description, &t.author, &t.url, &t.custom})
    if (!r.Text(*text)) return "threat text";
  if (!r.Uint(t.repairOffset) || !r.Text(t.repairBytes) || t.repairBytes.size() > kMaxRepairBytes)
    return "threat repair";
  return nullptr;
}

// Every record is read to be checked, but only where each lies is kept: a record is made
// when it is asked for, so a start-up does not pay for every threat's texts.
const char* ReadThreats(Reader& r, std::vector<ThreatPlace>& places) {
  std::uint32_t count = 0;
  // The smallest record is 56 bytes: 12 for the fixed fields, 4 for the length of each of nine
  // texts (the repair bytes are the ninth), and 8 for the repair offset. Checking the count
  // against that keeps the reserve below in proportion to the section.
  if (!r.Count(count, 12 + 9 * 4 + 8)) return "threat count";
  places.reserve(count);
  // One record is reused for the whole loop: ReadThreat overwrites every field it reads, and
  // nothing but the id is taken from it.
  ThreatRecord t;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Taken before the record is read, and counted from the start of the section, its 4-byte count
    // included: the first record lies at 4. FindThreat cuts threatBytes_ at this offset.
    const std::size_t offset = r.Position();
    if (const char* damaged = ReadThreat(r, t)) return damaged;
    places.push_back(ThreatPlace{t.id, offset});
  }
  return nullptr;
}

// The records must be strictly ascending, so that a lookup's binary search finds every one;
// the sizes too.
bool ReadHashTable(Reader& r, std::size_t digestSize, std::string_view& records, std::size_t& count,
                   std::string_view& sizes, bool& anySize) {
  std::uint8_t any = 0;
  std::uint32_t n = 0, sizeCount = 0;
  const std::size_t width = digestSize + kHashRecordTail;
  if (!r.Uint(any) || any > 1 || !r.Records(width, n, records) || !r.Records(8, sizeCount, sizes)) return false;
  for (std::size_t i = 1; i < n; ++i) {
    // Only the digest is compared, so two entries of one digest are refused even when their sizes
    // differ; memcmp compares bytes as unsigned, as Find does.
    if (std::memcmp(records.data() + (i - 1) * width, records.data() + i * width, digestSize) >= 0) return false;
  }
  for (std::size_t i = 1; i < sizeCount; ++i) {
    // Compared as numbers, not with memcmp: stored low byte first, 256 (00 01) would sort before 1
    // (01 00).
    if (LittleEndian(sizes.data() + (i - 1) * 8, 8) >= LittleEndian(sizes.data() + i * 8, 8)) return false;
  }
  count = n;
  anySize = any != 0;
  return true;
}

const char* ReadTraceKeys(Reader& r, Image& image) {
  std::uint32_t count = 0;
  // The smallest record is 1 + 4 + 2 + 4 = 11 bytes, that of an empty key.
  if (!r.Count(count, 11)) return "trace key count";
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t type = 0;
    std::uint16_t second = 0;
    TraceKeyDef def;
    std::string key;
    // The type becomes an index into the six maps of traceKeys, so a larger one must be stopped
    // here.
    if (!r.Uint(type) || type >= 6 || !r.Uint(def.threatId) || !r.Uint(second) || !r.Text(key)) return "trace key";
    // Stored as 16 unsigned bits and turned back into a signed value: -1 travels as 0xFFFF.
    def.second = static_cast<std::int16_t>(second);
    // If a key comes twice under one type, the later record replaces the earlier.
    image.traceKeys[type][std::move(key)] = def;
  }
  return nullptr;
}

const char* ReadPatterns(Reader& r, Image& image) {
  std::uint32_t count = 0;
  // Each record is exactly 4 + 1 + 4 + 8 + 8 + 1 = 26 bytes.
  if (!r.Count(count, 26)) return "pattern count";
  image.patterns.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    PatternMeta p;
    std::uint8_t heuristic = 0, check = 0;
    if (!r.Uint(p.owner) || !r.Uint(heuristic) || !r.Uint(p.score) || !r.Uint(p.startFirst) || !r.Uint(p.startLast) ||
        !r.Uint(check))
      return "pattern";
    p.heuristic = heuristic != 0;
    p.checkStart = check != 0;
    // The position in this vector is the match id the automaton was compiled with, so records must
    // keep their stored order.
    image.patterns.push_back(p);
  }
  return nullptr;
}

}  // namespace

// A cheap test before a digest is computed. One entry without a size makes every size possible, so
// the size list decides only when all entries name one. True promises nothing: Find still has to
// match the digest.
bool HashTable::MayHold(std::uint64_t size) const {
  if (count_ == 0) return false;
  if (anySize_) return true;
  std::size_t low = 0, high = sizes_.size() / 8;
  // The range searched is [low, high): with sizes 7, 10, 20 and a search for 20, mid is 1 (10, too
  // small), then 2, which matches.
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    const std::uint64_t at = LittleEndian(sizes_.data() + mid * 8, 8);
    if (at == size) return true;
    if (at < size) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return false;
}

std::optional<HashDef> HashTable::Find(std::string_view digest, std::uint64_t size) const {
  // The comparison below reads digestSize_ bytes from digest, so any other length has to be turned
  // away first.
  if (digest.size() != digestSize_) return std::nullopt;
  const std::size_t width = digestSize_ + kHashRecordTail;
  std::size_t low = 0, high = count_;
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    const char* record = records_.data() + mid * width;
    const int order = std::memcmp(record, digest.data(), digestSize_);
    if (order < 0) {
      low = mid + 1;
    } else if (order > 0) {
      high = mid;
    } else {
      HashDef def;
      def.size = LittleEndian(record + digestSize_, 8);
      def.threatId = static_cast<std::uint32_t>(LittleEndian(record + digestSize_ + 8, 4));
      // Digests are unique in a list, so when this entry names another size there is no second one
      // to try.
      if (def.size != kUnbounded && def.size != size) return std::nullopt;
      return def;
    }
  }
  return std::nullopt;
}

// Only scratch space that was given back is in freeScratch_, so callers must release theirs before
// the image goes. Freed apart from that list: the prototype, which is never handed out.
Image::~Image() {
  for (hs_scratch_t* s : freeScratch_) hs_free_scratch(s);
  if (prototype_ != nullptr) hs_free_scratch(prototype_);
  if (blockDb_ != nullptr) hs_free_database(blockDb_);
  if (streamDb_ != nullptr) hs_free_database(streamDb_);
}

bool Image::LoadAutomaton() {
  // Runs once per image, while other threads wait for the outcome. A failure is final too: later
  // calls return false with the same error and do not try again.
  std::call_once(automatonOnce_, [this] {
    // Nothing to match counts as loaded: both databases stay null and there is no error.
    if (patterns.empty()) {
      automatonLoaded_ = true;
      return;
    }
    // Only bytes the image's digest covered are ever handed to the matcher.
    if (!checked_) {
      automatonError_ = "the image was not checked: its automaton is not loaded";
      return;
    }
    if (!MatcherLibraryBound(automatonError_)) return;
    bool loads = true;
    for (auto [bytes, db] : {std::pair{blockBytes_, &blockDb_}, std::pair{streamBytes_, &streamDb_}}) {
      // Unmasking works in place, so it is done on a copy; the image's own bytes stay masked, as
      // Serialize returns them.
      std::string automaton(bytes);
      MaskAutomaton(automaton);
      // Refused when built for another processor or by another version of the matcher.
      loads = loads && hs_deserialize_database(automaton.data(), automaton.size(), db) == HS_SUCCESS;
    }
    if (!loads && !TakeRebuiltAutomaton()) return;
    // After a rebuild the databases are the ones taken over, so scratch space is sized only now,
    // when both are settled.
    automatonLoaded_ = PrepareScratch(automatonError_);
  });
  return automatonLoaded_;
}

bool Image::TakeRebuiltAutomaton() {
  // The block database may have loaded before the stream one failed. Both are dropped, so that the
  // pair in use comes from one build and the swap below hands only nulls to fresh.
  for (hs_database_t** db : {&blockDb_, &streamDb_}) {
    if (*db != nullptr) hs_free_database(*db);
    *db = nullptr;
  }
  automatonError_ = "the pattern automaton does not load here";
  if (!rebuild_) return false;
  std::string why;
  const std::shared_ptr<Image> fresh = rebuild_(why);
  // The same definitions give the same patterns in the same order: the match ids agree.
  if (fresh == nullptr || fresh->patterns.size() != patterns.size() || !fresh->LoadAutomaton()) {
    automatonError_ += ", nor one built again" + (why.empty() ? std::string() : ": " + why);
    return false;
  }
  // Each database now has one owner: fresh is left with nulls, and its destructor frees only its
  // own scratch space.
  std::swap(blockDb_, fresh->blockDb_);
  std::swap(streamDb_, fresh->streamDb_);
  automatonError_.clear();
  return true;
}

hs_database* Image::BlockDb() { return LoadAutomaton() ? blockDb_ : nullptr; }

hs_database* Image::StreamDb() { return LoadAutomaton() ? streamDb_ : nullptr; }

std::string Image::AutomatonError() {
  LoadAutomaton();
  return automatonError_;
}

bool Image::PrepareScratch(std::string& error) {
  for (hs_database_t* db : {blockDb_, streamDb_}) {
    // The second call enlarges the same scratch space if the stream database needs more, so one
    // prototype, and every clone of it, serves both databases.
    if (db != nullptr && hs_alloc_scratch(db, &prototype_) != HS_SUCCESS) {
      error = "cannot allocate matcher scratch space";
      return false;
    }
  }
  return true;
}

// A scratch space may serve only one scan at a time, so each caller gets its own: a returned one
// if there is one, else a new clone. The pool grows to the largest number in use at once.
hs_scratch* Image::AcquireScratch() {
  if (!LoadAutomaton()) return nullptr;
  {
    std::lock_guard lock(scratchMutex_);
    // Without patterns there were no databases to allocate for, so the load succeeded with no
    // prototype.
    if (prototype_ == nullptr) return nullptr;
    if (!freeScratch_.empty()) {
      hs_scratch_t* s = freeScratch_.back();
      freeScratch_.pop_back();
      return s;
    }
  }
  hs_scratch_t* s = nullptr;
  // Cloned outside the lock: the prototype no longer changes once the load has finished, and
  // others need not wait for the copy.
  return hs_clone_scratch(prototype_, &s) == HS_SUCCESS ? s : nullptr;
}

// Takes only what this image's AcquireScratch gave out, since the next caller uses it with this
// image's databases.
void Image::ReleaseScratch(hs_scratch* scratch) {
  if (scratch == nullptr) return;
  std::lock_guard lock(scratchMutex_);
  freeScratch_.push_back(scratch);
}

std::shared_ptr<Image> Image::Build(const DefinitionSet& set, std::string_view sourceDigest, std::string& error) {
  std::vector<PatternMeta> metas;
  std::uint64_t offsetReach = 0;
  std::uint64_t zeroRunKept = 0;
  std::uint64_t widest = 0;
  std::vector<std::string> expressions;
  std::vector<unsigned> flags;
  std::vector<hs_expr_ext_t> exts;
  bool anySom = false;
  // Adds one expression to four parallel lists; they must grow together, because an index in them
  // is the match id. It also widens the three limits kept with the image: patterns free to start
  // anywhere count for widest, the others for offsetReach.
  auto add = [&](std::uint32_t owner, bool heuristic, std::uint32_t score, const OffsetRange& range,
                 const CompiledPattern& pattern) {
    PatternMeta meta{owner, heuristic, score, range.first, range.last, false};
    zeroRunKept = std::max(zeroRunKept, pattern.partsWidth);
    if (range.IsAny()) {
      widest = std::max(widest, pattern.maxWidth);
    } else {
      // The last byte at which the pattern can end: a last start of 100 and a width of at most 20
      // reach 120. One open end makes the whole reach unbounded.
      const std::uint64_t reach =
          range.last == kUnbounded || pattern.maxWidth == kUnbounded ? kUnbounded : range.last + pattern.maxWidth;
      offsetReach = std::max(offsetReach, reach);
    }
    hs_expr_ext_t ext{};
    unsigned f = HS_FLAG_DOTALL;
    // With no start range one report per pattern is enough, as the place of the match does not
    // matter.
    if (range.IsAny()) {
      f |= HS_FLAG_SINGLEMATCH;
    } else if (pattern.minWidth == pattern.maxWidth) {
      // A fixed width turns the start range into an end range the automaton checks itself.
      f |= HS_FLAG_SINGLEMATCH;
      ext.flags |= HS_EXT_FLAG_MIN_OFFSET;
      // The matcher's offsets are those of a match's end. Starts 10 to 20 with a width of 4 become
      // ends 14 to 24, so whatever it reports already lies in range.
      ext.min_offset = range.first + pattern.minWidth;
      if (range.last != kUnbounded) {
        ext.flags |= HS_EXT_FLAG_MAX_OFFSET;
        ext.max_offset = range.last + pattern.maxWidth;
      }
    } else {
      // With a variable width an end does not settle the start. Starts 10 to 20 and widths 4 to 8
      // allow ends 14 to 28, yet a match ending at 25 may be 4 wide and start at 21. So the
      // matcher is asked for the start, and checkStart marks it as still to be compared; the end
      // limits only thin out the reports. Single match is left off, because the first report may
      // be one that fails that check.
      f |= HS_FLAG_SOM_LEFTMOST;
      anySom = true;
      meta.checkStart = true;
      ext.flags |= HS_EXT_FLAG_MIN_OFFSET;
      ext.min_offset = range.first + pattern.minWidth;
      if (range.last != kUnbounded && pattern.maxWidth != kUnbounded) {
        ext.flags |= HS_EXT_FLAG_MAX_OFFSET;
        ext.max_offset = range.last + pattern.maxWidth;
      }
    }
    metas.push_back(meta);
    expressions.push_back(pattern.expression);
    flags.push_back(f);
    exts.push_back(ext);
  };
  for (const auto& [key, def] : set.patterns) add(def.threatId, false, 0, def.range, def.pattern);
  for (const auto& [rule, def] : set.heuristics) add(rule, true, def.score, def.range, def.pattern);

  hs_database_t* dbs[2] = {nullptr, nullptr};
  const auto freeDbs = [&dbs] {
    for (hs_database_t* db : dbs) {
      if (db != nullptr) hs_free_database(db);
    }
  };
  if (!expressions.empty()) {
    // These lists point into expressions and exts, which must not grow or move before both
    // compilations are done.
    std::vector<const char*> texts;
    std::vector<unsigned> ids;
    std::vector<const hs_expr_ext_t*> extPointers;
    for (std::size_t i = 0; i < expressions.size(); ++i) {
      texts.push_back(expressions[i].c_str());
      ids.push_back(static_cast<unsigned>(i));
      extPointers.push_back(&exts[i]);
    }
    for (int pass = 0; pass < 2; ++pass) {
      // A stream database that reports match starts must be given a horizon mode; it costs stream
      // state, so it is set only if some expression needs it.
      const unsigned mode = pass == 0 ? HS_MODE_BLOCK : (HS_MODE_STREAM | (anySom ? HS_MODE_SOM_HORIZON_LARGE : 0));
      hs_compile_error_t* compileError = nullptr;
      if (hs_compile_ext_multi(texts.data(), flags.data(), ids.data(), extPointers.data(),
                               static_cast<unsigned>(texts.size()), mode, nullptr, &dbs[pass],
                               &compileError) != HS_SUCCESS) {
        std::string why;
        // The matcher gives a negative index when the error belongs to no single expression;
        // otherwise it is the id, which leads back through metas to the threat or rule to name.
        const int at = compileError != nullptr ? compileError->expression : -1;
        if (compileError != nullptr) {
          why = compileError->message;
        } else if (MatcherLibraryBound(why)) {
          why = "failed";  // the library is there: it gave no reason
        }
        error = "pattern automaton: " + why;
        if (at >= 0 && static_cast<std::size_t>(at) < metas.size()) {
          const PatternMeta& meta = metas[static_cast<std::size_t>(at)];
          error += std::string(" (") + (meta.heuristic ? "heuristic " : "pattern of threat ") +
                   std::to_string(meta.owner) + ")";
        }
        hs_free_compile_error(compileError);
        // When the stream pass fails, the block database of the first pass already exists and is
        // released here.
        freeDbs();
        return nullptr;
      }
    }
  }

  Writer meta;
  meta.U64(set.version);
  meta.Text(set.released);
  meta.U32(set.threshold);
  meta.U64(offsetReach);
  meta.U64(zeroRunKept);
  meta.U64(widest);

  Writer threatData;
  threatData.U32(static_cast<std::uint32_t>(set.threats.size()));
  for (const auto& [id, t] : set.threats) {
    threatData.U32(t.id);
    threatData.U8(t.level);
    threatData.U8(t.reserved);
    threatData.U8(t.adviseType);
    threatData.U8(static_cast<std::uint8_t>((t.canQuarantine ? 1 : 0) | (t.fileInfector ? 2 : 0) |
                                            (t.derivatives ? 4 : 0)));
    threatData.U32(static_cast<std::uint32_t>(t.optionalScan));
    for (const std::string* text :
         {&t.name, &t.advice, &t.category, &t.type, &t.description, &t.author, &t.url, &t.custom})
      threatData.Text(*text);
    threatData.U64(t.repairOffset);
    threatData.Text(t.repairBytes);
  }

  Writer hashes;
  for (const auto* table : {&set.md5, &set.sha256, &set.goodMd5, &set.goodSha256}) WriteHashTable(hashes, *table);

  Writer keys;
  keys.U32(static_cast<std::uint32_t>(set.traceKeys.size()));
  for (const auto& [key, def] : set.traceKeys) {
    keys.U8(static_cast<std::uint8_t>(key.first));
    keys.U32(def.threatId);
    keys.U16(static_cast<std::uint16_t>(def.second));
    keys.Text(key.second);
  }

  Writer metaData;
  metaData.U32(static_cast<std::uint32_t>(metas.size()));
  for (const PatternMeta& p : metas) {
    metaData.U32(p.owner);
    metaData.U8(p.heuristic ? 1 : 0);
    metaData.U32(p.score);
    metaData.U64(p.startFirst);
    metaData.U64(p.startLast);
    metaData.U8(p.checkStart ? 1 : 0);
  }

  Writer body;
  AddSection(body, kMeta, meta.Out());
  AddSection(body, kThreats, threatData.Out());
  AddSection(body, kHashes, hashes.Out());
  AddSection(body, kTraceKeys, keys.Out());
  AddSection(body, kPatterns, metaData.Out());
  for (int pass = 0; pass < 2; ++pass) {
    // Without patterns neither section is written; Load insists on exactly that.
    if (dbs[pass] == nullptr) continue;
    const std::string automaton = SerializeDb(dbs[pass]);
    if (automaton.empty()) {
      error = "cannot store the pattern automaton";
      freeDbs();
      return nullptr;
    }
    AddSection(body, pass == 0 ? kBlockDb : kStreamDb, automaton);
  }

  Writer header;
  header.Bytes(kImageMagic);
  header.U32(kFormat);
  header.U32(0);
  // Counts the body alone; ReadFrame compares it with what is left after the header.
  header.U64(body.Out().size());
  std::string source(sourceDigest);
  // The frame has exactly 32 bytes for it, so a digest of another length is cut or padded to keep
  // the fields after it in place.
  source.resize(32, '\0');
  header.Bytes(source);
  header.Bytes(Sha256Of(body.Out()));
  header.Bytes(body.Out());

  // The image is read back from its bytes as a stored one is, its automaton the one just built.
  std::shared_ptr<Image> image = Load(std::move(header.Out()), {}, error, false);
  if (image == nullptr) {
    freeDbs();
    return nullptr;
  }
  image->checked_ = true;
  // From here the image owns both databases, and its destructor frees them: calling freeDbs on a
  // later failure would free them twice.
  image->blockDb_ = dbs[0];
  image->streamDb_ = dbs[1];
  // Uses up the once flag, so a later LoadAutomaton returns this result instead of deserializing
  // the stored copy over the live databases.
  std::call_once(image->automatonOnce_,
                 [&image] { image->automatonLoaded_ = image->PrepareScratch(image->automatonError_); });
  if (!image->automatonLoaded_) {
    error = image->automatonError_;
    return nullptr;
  }
  return image;
}

std::shared_ptr<Image> Image::Load(ImageBytes bytes, std::string_view expectedSourceDigest, std::string& error,
                                   bool verifyDigest) {
  auto image = std::make_shared<Image>();
  // Moved in before anything is read: the views taken below must point into the image's own bytes,
  // at their final place. For the same reason an image cannot be copied.
  image->bytes_ = std::move(bytes);
  Frame frame;
  if (!ReadFrame(image->bytes_.View(), frame)) {
    error = "not a definitions image of this format";
    return nullptr;
  }
  // Tested before the digest, so a stale image is refused without hashing its whole body.
  if (!expectedSourceDigest.empty() && frame.source != expectedSourceDigest) {
    error = "the image was built from other definitions";
    return nullptr;
  }
  if (verifyDigest && Sha256Of(frame.body) != frame.bodyDigest) {
    error = "the image is damaged";
    return nullptr;
  }
  image->checked_ = verifyDigest;

  image->sourceDigest.assign(frame.source);
  Reader sections(frame.body);
  bool seen[8] = {};
  auto bad = [&error](const char* what) {
    error = std::string("damaged image: ") + what;
    return nullptr;
  };
  while (sections.Left() > 0) {
    std::uint32_t tag = 0, zero = 0;
    std::uint64_t length = 0;
    std::string_view data;
    // The length is compared as 64 bits before it is narrowed to size_t, where a huge one could
    // otherwise shrink to a plausible value.
    if (!sections.Uint(tag) || !sections.Uint(zero) || !sections.Uint(length) || length > sections.Left() ||
        !sections.Bytes(static_cast<std::size_t>(length), data))
      return bad("section table");
    // Sections may come in any order, but each at most once: a second one would append to the
    // lists the first had filled. The range test must precede seen[tag].
    if (tag < kMeta || tag > kStreamDb || seen[tag]) return bad("unknown or repeated section");
    seen[tag] = true;
    Reader r(data);
    const char* damaged = nullptr;
    switch (tag) {
      case kMeta: damaged = ReadMeta(r, *image); break;
      case kThreats:
        image->threatBytes_ = data;
        damaged = ReadThreats(r, image->threatPlaces_);
        break;
      case kHashes: {
        HashTable* tables[] = {&image->md5, &image->sha256, &image->goodMd5, &image->goodSha256};
        for (std::size_t i = 0; i < 4 && damaged == nullptr; ++i) {
          HashTable& t = *tables[i];
          t.digestSize_ = kDigestSizes[i];
          if (!ReadHashTable(r, t.digestSize_, t.records_, t.count_, t.sizes_, t.anySize_)) damaged = "hash list";
        }
        break;
      }
      case kTraceKeys: damaged = ReadTraceKeys(r, *image); break;
      case kPatterns: damaged = ReadPatterns(r, *image); break;
      case kBlockDb: image->blockBytes_ = data; break;
      case kStreamDb: image->streamBytes_ = data; break;
    }
    if (damaged != nullptr) return bad(damaged);
    // A table's reader must use up its section exactly; bytes left over mean writer and reader
    // disagree. The automata are taken as they are, since only the matcher can read them.
    if (tag != kBlockDb && tag != kStreamDb && r.Left() != 0) return bad("section length");
  }
  if (!seen[kMeta] || !seen[kThreats] || !seen[kHashes] || !seen[kTraceKeys] || !seen[kPatterns] ||
      (image->patterns.empty() ? (seen[kBlockDb] || seen[kStreamDb]) : !(seen[kBlockDb] && seen[kStreamDb])))
    return bad("missing section");
  // FindThreat and NextThreatId search by id, so the places must ascend. The sort is stable: of
  // two records with one id the one stored first stays first, and lower_bound finds that one.
  std::stable_sort(image->threatPlaces_.begin(), image->threatPlaces_.end(),
                   [](const ThreatPlace& a, const ThreatPlace& b) { return a.id < b.id; });
  return image;
}

const ThreatRecord* Image::FindThreat(std::uint32_t id) const {
  const auto it = std::lower_bound(threatPlaces_.begin(), threatPlaces_.end(), id,
                                   [](const ThreatPlace& t, std::uint32_t v) { return t.id < v; });
  if (it == threatPlaces_.end() || it->id != id) return nullptr;
  // The places are fixed after loading and are searched without the lock; only the records made on
  // demand need it. A map keeps its elements where they are when others are added, so pointers
  // returned earlier stay valid.
  std::lock_guard lock(threatMutex_);
  const auto [record, made] = threatRecords_.try_emplace(it->offset);
  if (made) {
    // Read once already when the image was loaded, and found whole.
    Reader r(threatBytes_.substr(it->offset));
    if (ReadThreat(r, record->second) != nullptr) {
      threatRecords_.erase(record);
      return nullptr;
    }
  }
  return &record->second;
}

// Strictly above previous, so repeated ids are passed over: with 3, 3, 7 a call with 3 gives 7.
// Passing each result back in walks all later ids in order.
bool Image::NextThreatId(std::uint32_t previous, std::uint32_t& next) const {
  const auto it = std::upper_bound(threatPlaces_.begin(), threatPlaces_.end(), previous,
                                   [](std::uint32_t v, const ThreatPlace& t) { return v < t.id; });
  if (it == threatPlaces_.end()) return false;
  next = it->id;
  return true;
}

// The key is compared exactly as given, so the caller must have put it in upper case already. A
// type outside the six maps finds nothing.
const TraceKeyDef* Image::FindTraceKey(int type, const std::string& upperKey) const {
  if (type < 0 || type >= 6) return nullptr;
  const auto it = traceKeys[type].find(upperKey);
  return it == traceKeys[type].end() ? nullptr : &it->second;
}

}  // namespace lurca
