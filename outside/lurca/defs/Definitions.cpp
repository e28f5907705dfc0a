/*
 * Reads and writes the line-based text form of a definition set, applies updates to a set, and has
 * helpers that fill one from code. Reader takes the text line by line: the magic line, the update
 * header if there is one, version and release date, then the entries, and last a check that
 * digests, patterns and trace keys name threats of the set. It builds a set of its own and hands
 * it over only on success, so a failed update leaves the current set as it was. Write puts its
 * lines in the order Reader demands.
 */
#include "Definitions.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <vector>

#include "Digest.h"

namespace lurca {

namespace {

// Write and the first-line error spell this word out themselves, so a change here must be made
// there too.
constexpr std::string_view kMagic = "lurca-definitions";
constexpr std::size_t kMaxLine = 65536;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the same bytes and lasts no longer than they do; text of blanks alone
// gives an empty view.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The next blank-separated word of rest, which loses it and the blanks after it.
std::string_view NextWord(std::string_view& rest) {
  while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
  std::size_t end = 0;
  while (end < rest.size() && !IsBlank(rest[end])) ++end;
  const std::string_view word = rest.substr(0, end);
  // Dropping the blanks behind the word too lets callers ask rest.empty() for "nothing follows",
  // even on a line that ends in blanks, and lets free text start at its first character.
  rest.remove_prefix(end);
  while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
  // Empty when rest held no word. The number parsers refuse an empty word, so a missing field
  // fails like a malformed one.
  return word;
}

// Length of UTF-8 text in UTF-16 units; malformed bytes count one each.
std::size_t Utf16Units(std::string_view text) {
  std::size_t units = 0;
  // The unsigned type matters: as a signed char no byte would reach 0xF0, and a four-byte sequence
  // would count as one unit.
  for (unsigned char c : text) {
    // Continuation bytes (10xxxxxx) add nothing, so C3 A9 counts 1, and F0 9F 98 80 counts 1 here
    // and 1 more below, 2 in all.
    if ((c & 0xC0) != 0x80) units += 1;
    if (c >= 0xF0) units += 1;  // a four-byte sequence needs a surrogate pair
  }
  return units;
}

// Changes a to z alone, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through. Trace keys are stored in this form, which makes keys that differ only in ASCII case one
// entry.
std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The whole word must be a number that fits T: "12x", "+5" and an empty word fail, and so does
// 70000 for a 16-bit field. After a failure value may have changed already, as "12x" leaves 12 in
// it.
template <typename T>
bool ParseNumber(std::string_view word, T& value) {
  if (word.empty()) return false;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  return ec == std::errc() && end == word.data() + word.size();
}

// As ParseNumber, in base 16. std::from_chars takes no "0x" prefix, so the caller strips it.
template <typename T>
bool ParseHexNumber(std::string_view word, T& value) {
  if (word.empty()) return false;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, 16);
  return ec == std::errc() && end == word.data() + word.size();
}

bool ParseSize(std::string_view word, std::uint64_t& size) {
  if (word == "*") {
    size = kUnbounded;
    return true;
  }
  // The number that equals kUnbounded is refused: stored, it could not be told from "*".
  return ParseNumber(word, size) && size != kUnbounded;
}

bool ParseDate(std::string_view word) {
  unsigned year = 0, month = 0, day = 0;
  // The length is tested first, which keeps the fixed indexes and substr offsets inside the word.
  // It also demands leading zeros: 2024-1-05 has nine characters and fails.
  return word.size() == 10 && word[4] == '-' && word[7] == '-' && ParseNumber(word.substr(0, 4), year) &&
         ParseNumber(word.substr(5, 2), month) && ParseNumber(word.substr(8, 2), day) && year >= 1970 && month >= 1 &&
         month <= 12 && day >= 1 && day <= 31;
}

// Names and digits are both read, in lower case only; 0 means no known type.
int TraceTypeOf(std::string_view word) {
  if (word == "cookie" || word == "1") return 1;
  if (word == "registry" || word == "3") return 3;
  if (word == "file" || word == "4") return 4;
  if (word == "folder" || word == "5") return 5;
  return 0;
}

// The way back from TraceTypeOf, giving names that it reads. The default branch stands for 5, so
// callers must pass a type TraceTypeOf can return.
const char* TraceTypeName(int type) {
  switch (type) {
    case 1: return "cookie";
    case 3: return "registry";
    case 4: return "file";
    default: return "folder";
  }
}

// Good for one Run, which uses up the text position and moves set_ away. The text and the current
// set are borrowed and must outlive the reader. The saw flags and inThreat_ decide which
// directives a line may hold.
class Reader {
 public:
  Reader(std::string_view text, bool updateFile, const DefinitionSet* current)
      : text_(text), updateFile_(updateFile), current_(current) {}

  // out is written only on success; after a failure it is as the caller left it, and result.error
  // says why.
  ParseResult Run(DefinitionSet& out) {
    ParseResult result;
    // A UTF-8 byte order mark would otherwise become part of the first word, and the magic would
    // not match.
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") text_.remove_prefix(3);
    // Every line ends in a line feed, the last one too: a file that ends inside a line was
    // cut short (a download or copy that stopped), whatever its lines still say.
    if (!text_.empty() && text_.back() != '\n') {
      result.error = "line " + std::to_string(1 + std::count(text_.begin(), text_.end(), '\n')) +
                     ": the last line has no line feed: the file is cut short";
      return result;
    }
    std::string_view line;
    while (NextLine(line)) {
      if (!Directive(line)) {
        result.error = "line " + std::to_string(lineNo_) + ": " + error_;
        return result;
      }
    }
    if (!Finish()) {
      // An empty text has counted no line, so its message carries no number. Otherwise the number
      // is that of the last line read, not of the entry that Finish objects to.
      result.error = (lineNo_ > 0 ? "line " + std::to_string(lineNo_) + ": " : std::string()) + error_;
      return result;
    }
    result.ok = true;
    result.kind = kind_;
    out = std::move(set_);
    return result;
  }

 private:
  // Returns false so that a caller can set the error and leave in one statement.
  bool Fail(std::string what) {
    error_ = std::move(what);
    return false;
  }

  // Gives the next line that is neither blank nor a comment. Skipped lines are counted as well, so
  // the numbers in errors match those of an editor.
  bool NextLine(std::string_view& line) {
    while (pos_ < text_.size()) {
      const std::size_t end = text_.find('\n', pos_);
      const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
      line = text_.substr(pos_, stop - pos_);
      pos_ = end == std::string_view::npos ? text_.size() : end + 1;
      ++lineNo_;
      // Every final CR goes, so a text never ends in one and reads back as it was written.
      while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // Used for the blank and comment test alone; the line is handed on untrimmed, so a text
      // field keeps its trailing blanks.
      const std::string_view trimmed = TrimBlanks(line);
      // Tested before comments are skipped, so an overlong comment or one with a NUL fails the
      // text too.
      if (line.size() > kMaxLine || line.find('\0') != std::string_view::npos) {
        // The line is still returned as one to read, so Directive fails on it with its number
        // instead of the text seeming to end here.
        tooLong_ = true;
        return true;
      }
      if (trimmed.empty() || trimmed.front() == '#') continue;
      return true;
    }
    return false;
  }

  // Handles one line according to what came before it; on false error_ is set. The gates run in
  // order: magic, update header, open threat, version and date, then everything else.
  bool Directive(std::string_view line) {
    if (tooLong_) return Fail("line too long or holding a NUL");
    std::string_view rest = line;
    const std::string_view keyword = NextWord(rest);
    if (!sawMagic_) {
      unsigned format = 0;
      // The order inside the condition matters here and in the checks below: rest.empty() is asked
      // only after NextWord has taken the number off.
      if (keyword != kMagic || !ParseNumber(NextWord(rest), format) || format != 1 || !rest.empty())
        return Fail("the first line must be 'lurca-definitions 1'");
      sawMagic_ = true;
      return true;
    }
    if (!sawKind_) {
      // Set by whatever line follows the magic, so an update header is accepted in that place
      // only; a later one ends as an unknown directive or threat field. In a definitions file that
      // line goes on as an ordinary directive.
      sawKind_ = true;
      if (keyword == "update") {
        if (!updateFile_) return Fail("an update header in a definitions file");
        const std::string_view how = NextWord(rest);
        if (how == "full" && rest.empty()) {
          kind_ = UpdateKind::Full;
        } else if (how == "incremental") {
          if (!ParseNumber(NextWord(rest), base_) || !rest.empty()) return Fail("'update incremental BASE' expected");
          // The update lists changes only, so it fits just the version it was made from: BASE 7
          // needs a current set of version 7. A current set without a release date does not count
          // as a base.
          if (current_ == nullptr || current_->version != base_ || current_->released.empty())
            return Fail("the update's base version " + std::to_string(base_) + " is not the current one");
          kind_ = UpdateKind::Incremental;
          // Later lines change this copy. current_ stays untouched, so an error further down loses
          // nothing.
          set_ = *current_;
        } else {
          return Fail("'update full' or 'update incremental BASE' expected");
        }
        return true;
      }
      if (updateFile_) return Fail("an update file must say 'update full' or 'update incremental BASE'");
    }
    // Until its end line, an open threat takes every line, even one that starts with a top-level
    // keyword.
    if (inThreat_) return ThreatField(keyword, rest);
    if (keyword == "version") {
      // A full update with the same version as the installed one passes. An incremental one is
      // held to a higher version in Finish.
      if (sawVersion_ || !ParseNumber(NextWord(rest), set_.version) || !rest.empty()) return Fail("bad version");
      // Definitions never go back: an older set, however well signed, would bring back
      // what later sets took away.
      if (kind_ == UpdateKind::Full && current_ != nullptr && set_.version < current_->version)
        return Fail("the update's version " + std::to_string(set_.version) + " is below the installed version " +
                    std::to_string(current_->version));
      sawVersion_ = true;
      return true;
    }
    if (keyword == "released") {
      const std::string_view date = NextWord(rest);
      if (sawReleased_ || !ParseDate(date) || !rest.empty()) return Fail("bad release date (YYYY-MM-DD)");
      set_.released.assign(date);
      sawReleased_ = true;
      return true;
    }
    // The flags follow this text alone, so an incremental update must state its own version and
    // date although the copied set has both.
    if (!sawVersion_ || !sawReleased_) return Fail("version and released must come first");
    if (keyword == "threshold") {
      // May be repeated, the last one holding; an incremental update without it keeps the base's
      // threshold.
      if (!ParseNumber(NextWord(rest), set_.threshold) || set_.threshold == 0 || !rest.empty())
        return Fail("bad threshold");
      return true;
    }
    if (keyword == "threat") {
      // Starts from a fresh record even when an incremental update redefines a threat: fields the
      // update leaves out fall back to their defaults, not to the old values. Digests, patterns
      // and trace keys of that id stay.
      ThreatRecord record;
      if (!ParseNumber(NextWord(rest), record.id) || record.id == 0 || !rest.empty()) return Fail("bad threat id");
      if (set_.threats.count(record.id) != 0 && !Replacing()) return Fail("threat defined twice");
      threat_ = std::move(record);
      seenFields_.clear();
      inThreat_ = true;
      return true;
    }
    if (keyword == "md5" || keyword == "sha256")
      return HashLine(keyword == "md5" ? set_.md5 : set_.sha256, keyword == "md5" ? 16 : 32, rest, true);
    // Known-good digests carry no threat id, so Finish has nothing to look up for them.
    if (keyword == "good") {
      const std::string_view which = NextWord(rest);
      if (which == "md5") return HashLine(set_.goodMd5, 16, rest, false);
      if (which == "sha256") return HashLine(set_.goodSha256, 32, rest, false);
      return Fail("'good md5' or 'good sha256' expected");
    }
    if (keyword == "pattern") {
      PatternDef def;
      if (!ParseNumber(NextWord(rest), def.threatId) || def.threatId == 0) return Fail("bad threat id");
      // ParseOffsetRange and CompilePattern are given error_ to fill, hence the bare return false
      // instead of Fail.
      if (!ParseOffsetRange(NextWord(rest), def.range, error_)) return false;
      if (!CompilePattern(rest, def.pattern, error_)) return false;
      // Built before def is moved from. In an incremental update a pattern with the same threat,
      // range and canonical text is no error, and emplace keeps the entry already there.
      const std::string key = PatternKey(def.threatId, def.range, def.pattern.canonical);
      if (!set_.patterns.emplace(key, std::move(def)).second && !Replacing()) return Fail("pattern listed twice");
      return true;
    }
    if (keyword == "trace") {
      const int type = TraceTypeOf(NextWord(rest));
      TraceKeyDef def;
      if (type == 0) return Fail("trace type must be cookie, registry, file or folder");
      if (!ParseNumber(NextWord(rest), def.threatId) || def.threatId == 0) return Fail("bad threat id");
      if (!ParseNumber(NextWord(rest), def.second)) return Fail("bad second value");
      // The key is the whole rest of the line, so it may hold blanks. A length of exactly
      // kMaxTraceKey units still passes.
      if (rest.empty() || Utf16Units(rest) > kMaxTraceKey) return Fail("trace key empty or too long");
      // The threat is not part of the key, so one trace belongs to one threat; listing it again in
      // an incremental update hands it to the new threat with the new second value.
      auto [it, added] = set_.traceKeys.try_emplace({type, UpperAscii(rest)}, def);
      if (!added) {
        if (!Replacing()) return Fail("trace key listed twice");
        it->second = def;
      }
      return true;
    }
    if (keyword == "heuristic") {
      std::uint32_t rule = 0;
      HeuristicDef def;
      if (!ParseNumber(NextWord(rest), rule) || rule == 0) return Fail("bad rule id");
      if (!ParseNumber(NextWord(rest), def.score) || def.score == 0) return Fail("bad score");
      if (!ParseOffsetRange(NextWord(rest), def.range, error_)) return false;
      if (!CompilePattern(rest, def.pattern, error_)) return false;
      if (set_.heuristics.count(rule) != 0 && !Replacing()) return Fail("heuristic rule defined twice");
      set_.heuristics[rule] = std::move(def);
      return true;
    }
    if (keyword == "remove") {
      if (kind_ != UpdateKind::Incremental) return Fail("remove only in an incremental update");
      // Removals act on the set as the lines before have left it, so an update may remove an entry
      // and then add it anew.
      return Remove(rest);
    }
    // Cut to 40 bytes, since a word can be as long as kMaxLine allows.
    return Fail("unknown directive '" + std::string(keyword.substr(0, 40)) + "'");
  }

  // A definitions file and a full update start from an empty set, so a repeated entry there is a
  // mistake in the text. An incremental update starts from the base's entries and may override
  // them.
  bool Replacing() const { return kind_ == UpdateKind::Incremental; }

  // One line of a digest table. The digest alone is the key, so a digest has one size and one
  // threat; size is the digest's length in bytes, 16 for MD5 and 32 for SHA-256.
  bool HashLine(std::map<std::string, HashDef>& table, std::size_t size, std::string_view rest, bool withThreat) {
    HashDef def;
    if (withThreat && (!ParseNumber(NextWord(rest), def.threatId) || def.threatId == 0)) return Fail("bad threat id");
    std::string raw;
    if (!FromHex(NextWord(rest), size, raw)) return Fail("bad digest");
    if (!ParseSize(NextWord(rest), def.size) || !rest.empty()) return Fail("size or * expected after the digest");
    auto [it, added] = table.try_emplace(raw, def);
    if (!added) {
      if (!Replacing()) return Fail("digest listed twice");
      it->second = def;
    }
    return true;
  }

  // "disinfect OFFSET HH HH ...": fixed bytes at a fixed offset whose removal cleans the object.
  bool RepairField(std::string_view rest) {
    const std::string_view offset = NextWord(rest);
    std::uint64_t at = 0;
    // "0x1F" is read as 31 once its prefix is cut. A bare "0x" is too short to count as hex and
    // then fails as a decimal number.
    const bool hex = offset.size() > 2 && offset[0] == '0' && (offset[1] == 'x' || offset[1] == 'X');
    if (hex ? !ParseHexNumber(offset.substr(2), at) : !ParseNumber(offset, at)) return Fail("bad disinfect offset");
    std::string bytes;
    while (!rest.empty()) {
      const std::string_view word = NextWord(rest);
      unsigned value = 0;
      // Two digits keep the value within 255, so the cast to a byte loses nothing; "4D" gives 77.
      if (word.size() != 2 || !ParseHexNumber(word, value)) return Fail("disinfect bytes must be hex pairs");
      // Asked before the byte is added, so exactly kMaxRepairBytes bytes are still accepted.
      if (bytes.size() == kMaxRepairBytes) return Fail("too many disinfect bytes");
      bytes.push_back(static_cast<char>(value));
    }
    if (bytes.empty()) return Fail("disinfect needs bytes");
    threat_.repairOffset = at;
    threat_.repairBytes = std::move(bytes);
    return true;
  }

  // Takes one line inside a threat. The fields gather in threat_, which enters the set only at
  // end, so a record without a name never gets there.
  bool ThreatField(std::string_view keyword, std::string_view rest) {
    if (keyword == "end") {
      if (!rest.empty()) return Fail("nothing may follow end");
      if (threat_.name.empty()) return Fail("threat " + std::to_string(threat_.id) + " has no name");
      set_.threats[threat_.id] = std::move(threat_);
      inThreat_ = false;
      return true;
    }
    const bool repeatable = keyword == "description" || keyword == "advice";
    // Noted before the keyword is known to be valid, which does no harm because an unknown one
    // fails the text below.
    const bool first = seenFields_.emplace(std::string(keyword)).second;
    if (!first && !repeatable) return Fail("field given twice");
    // Repeated description and advice lines are joined by a line feed: "advice a" then "advice b"
    // gives "a\nb", and a line with the keyword alone adds an empty line.
    auto text = [&](std::string& field, std::size_t width) {
      const std::string value = (first ? "" : "\n") + std::string(rest);
      // Counts the field so far, the joining line feed and the new piece together. The width
      // itself is out of reach: with a width of 10, nine units fit.
      if (Utf16Units(field) + Utf16Units(value) >= width) return Fail(std::string(keyword) + " too long");
      field += value;
      return true;
    };
    // Generic so that ParseNumber checks the range of the field's own type.
    auto number = [&](auto& field) {
      if (!ParseNumber(NextWord(rest), field) || !rest.empty()) return Fail("bad " + std::string(keyword));
      return true;
    };
    auto flag = [&](bool& field) {
      unsigned value = 0;
      if (!ParseNumber(NextWord(rest), value) || value > 1 || !rest.empty()) return Fail("0 or 1 expected");
      field = value != 0;
      return true;
    };
    if (keyword == "name") return text(threat_.name, kNameWidth);
    if (keyword == "level") return number(threat_.level);
    if (keyword == "reserved") return number(threat_.reserved);
    if (keyword == "advise") return number(threat_.adviseType);
    if (keyword == "optional") return number(threat_.optionalScan);
    if (keyword == "quarantine") return flag(threat_.canQuarantine);
    if (keyword == "infector") return flag(threat_.fileInfector);
    if (keyword == "derivatives") return flag(threat_.derivatives);
    if (keyword == "disinfect") return RepairField(rest);
    if (keyword == "advice") return text(threat_.advice, kAdviceWidth);
    if (keyword == "category") return text(threat_.category, kCategoryWidth);
    if (keyword == "type") return text(threat_.type, kTypeWidth);
    if (keyword == "description") return text(threat_.description, kDescriptionWidth);
    if (keyword == "author") return text(threat_.author, kAuthorWidth);
    if (keyword == "url") return text(threat_.url, kUrlWidth);
    if (keyword == "custom") return text(threat_.custom, kCustomWidth);
    // The hint is there because a threat without its end sends the next top-level directive here.
    return Fail("unknown threat field '" + std::string(keyword.substr(0, 40)) + "' (missing end?)");
  }

  // What is to be removed must exist, or the whole update fails.
  bool Remove(std::string_view rest) {
    const std::string_view what = NextWord(rest);
    if (what == "threat") {
      std::uint32_t id = 0;
      if (!ParseNumber(NextWord(rest), id) || !rest.empty()) return Fail("bad threat id");
      if (set_.threats.erase(id) == 0) return Fail("no threat " + std::to_string(id) + " to remove");
      // Entries that name the threat go with it, as Finish would refuse them otherwise. Redefining
      // the threat later in the same update does not bring them back.
      auto dropHashes = [id](std::map<std::string, HashDef>& table) {
        std::erase_if(table, [id](const auto& entry) { return entry.second.threatId == id; });
      };
      dropHashes(set_.md5);
      dropHashes(set_.sha256);
      std::erase_if(set_.patterns, [id](const auto& entry) { return entry.second.threatId == id; });
      std::erase_if(set_.traceKeys, [id](const auto& entry) { return entry.second.threatId == id; });
      return true;
    }
    // Shared by the four digest tables. The size is not given on a removal line, because the
    // digest is the whole key.
    auto removeDigest = [&](std::map<std::string, HashDef>& table, std::size_t size) {
      std::string raw;
      if (!FromHex(NextWord(rest), size, raw) || !rest.empty()) return Fail("bad digest");
      if (table.erase(raw) == 0) return Fail("no such digest to remove");
      return true;
    };
    if (what == "md5") return removeDigest(set_.md5, 16);
    if (what == "sha256") return removeDigest(set_.sha256, 32);
    if (what == "good") {
      const std::string_view which = NextWord(rest);
      if (which == "md5") return removeDigest(set_.goodMd5, 16);
      if (which == "sha256") return removeDigest(set_.goodSha256, 32);
      return Fail("'good md5' or 'good sha256' expected");
    }
    if (what == "pattern") {
      std::uint32_t id = 0;
      // Takes the same fields as a pattern line and compiles them again, so the match is made on
      // the canonical text, not on how the pattern was spelled.
      OffsetRange range;
      CompiledPattern pattern;
      if (!ParseNumber(NextWord(rest), id)) return Fail("bad threat id");
      if (!ParseOffsetRange(NextWord(rest), range, error_) || !CompilePattern(rest, pattern, error_)) return false;
      if (set_.patterns.erase(PatternKey(id, range, pattern.canonical)) == 0) return Fail("no such pattern");
      return true;
    }
    if (what == "trace") {
      const int type = TraceTypeOf(NextWord(rest));
      // Only type and key are given here, without threat id or second value, and the key's ASCII
      // case does not matter.
      if (type == 0 || set_.traceKeys.erase({type, UpperAscii(rest)}) == 0) return Fail("no such trace key");
      return true;
    }
    if (what == "heuristic") {
      std::uint32_t rule = 0;
      if (!ParseNumber(NextWord(rest), rule) || !rest.empty() || set_.heuristics.erase(rule) == 0)
        return Fail("no such heuristic rule");
      return true;
    }
    return Fail("unknown removal");
  }

  // Checks that need the whole text: entries may stand before the threat they name, so the names
  // can be looked up only now. For an incremental update this covers the copied entries too.
  bool Finish() {
    if (!sawMagic_) return Fail("empty definitions");
    if (inThreat_) return Fail("threat " + std::to_string(threat_.id) + " lacks its end");
    if (!sawVersion_ || !sawReleased_) return Fail("version or release date missing");
    // With a base of 7, version 7 fails and 8 passes.
    if (kind_ == UpdateKind::Incremental && set_.version <= base_)
      return Fail("an incremental update must raise the version");
    auto known = [this](std::uint32_t id) { return set_.threats.count(id) != 0; };
    for (const auto* table : {&set_.md5, &set_.sha256}) {
      for (const auto& [digest, def] : *table) {
        if (!known(def.threatId))
          return Fail("digest " + ToHex(digest) + " names unknown threat " + std::to_string(def.threatId));
      }
    }
    for (const auto& [key, def] : set_.patterns) {
      if (!known(def.threatId)) return Fail("pattern names unknown threat " + std::to_string(def.threatId));
    }
    for (const auto& [key, def] : set_.traceKeys) {
      if (!known(def.threatId)) return Fail("trace key names unknown threat " + std::to_string(def.threatId));
    }
    lineNo_ = 0;
    return true;
  }

  std::string_view text_;
  bool updateFile_;
  // Null when a definitions file is read, as there is nothing to compare versions with.
  const DefinitionSet* current_;
  DefinitionSet set_;
  std::size_t pos_ = 0;
  std::size_t lineNo_ = 0;
  // Also set for a line that holds a NUL.
  bool tooLong_ = false;
  bool sawMagic_ = false;
  bool sawKind_ = false;
  bool sawVersion_ = false;
  bool sawReleased_ = false;
  UpdateKind kind_ = UpdateKind::None;
  std::uint64_t base_ = 0;
  bool inThreat_ = false;
  // The record being filled between a threat line and its end.
  ThreatRecord threat_;
  std::set<std::string> seenFields_;
  std::string error_;
};

// Undoes the joining in ThreatField, writing one keyword line for each piece between line feeds:
// "a\n\nb" becomes three lines, the middle one the keyword alone. An empty value gives no line.
void WriteText(std::string& out, const char* keyword, const std::string& value) {
  if (value.empty()) return;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = value.find('\n', start);
    out += keyword;
    const std::string_view piece =
        std::string_view(value).substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!piece.empty()) {
      out += ' ';
      out += piece;
    }
    out += '\n';
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

// The counterpart of ParseSize.
std::string SizeText(std::uint64_t size) { return size == kUnbounded ? "*" : std::to_string(size); }

// The head is fixed by what Directive accepts: magic, update header, version and date come before
// any other line. updateLine must bring its own line feed; null writes a definitions file.
std::string Write(const DefinitionSet& set, const char* updateLine) {
  std::string out;
  out += "lurca-definitions 1\n";
  if (updateLine != nullptr) out += updateLine;
  out += "version " + std::to_string(set.version) + "\n";
  out += "released " + set.released + "\n";
  out += "threshold " + std::to_string(set.threshold) + "\n";
  for (const auto& [id, t] : set.threats) {
    out += "\nthreat " + std::to_string(id) + "\n";
    WriteText(out, "name", t.name);
    out += "level " + std::to_string(t.level) + "\n";
    // Left out when zero, as the two flags below are when false; reading back then gives the
    // defaults of a fresh ThreatRecord.
    if (t.reserved != 0) out += "reserved " + std::to_string(t.reserved) + "\n";
    out += "advise " + std::to_string(t.adviseType) + "\n";
    out += "optional " + std::to_string(t.optionalScan) + "\n";
    out += std::string("quarantine ") + (t.canQuarantine ? "1" : "0") + "\n";
    if (t.fileInfector) out += "infector 1\n";
    if (t.derivatives) out += "derivatives 1\n";
    if (!t.repairBytes.empty()) {
      out += "disinfect " + std::to_string(t.repairOffset);
      const std::string hex = ToHex(t.repairBytes);
      // Splits the digits into the pairs RepairField expects: "4D5A" becomes " 4D 5A".
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += " " + hex.substr(i, 2);
      out += "\n";
    }
    WriteText(out, "advice", t.advice);
    WriteText(out, "category", t.category);
    WriteText(out, "type", t.type);
    WriteText(out, "description", t.description);
    WriteText(out, "author", t.author);
    WriteText(out, "url", t.url);
    WriteText(out, "custom", t.custom);
    out += "end\n";
  }
  if (!set.md5.empty() || !set.sha256.empty()) out += "\n";
  for (const auto& [digest, def] : set.md5)
    out += "md5 " + std::to_string(def.threatId) + " " + ToHex(digest) + " " + SizeText(def.size) + "\n";
  for (const auto& [digest, def] : set.sha256)
    out += "sha256 " + std::to_string(def.threatId) + " " + ToHex(digest) + " " + SizeText(def.size) + "\n";
  for (const auto& [digest, def] : set.goodMd5) out += "good md5 " + ToHex(digest) + " " + SizeText(def.size) + "\n";
  for (const auto& [digest, def] : set.goodSha256)
    out += "good sha256 " + ToHex(digest) + " " + SizeText(def.size) + "\n";
  // The key already has the fields of a pattern line in their order, so it is written as it
  // stands.
  for (const auto& [key, def] : set.patterns) out += "pattern " + key + "\n";
  for (const auto& [key, def] : set.traceKeys) {
    // The key comes last because the reader takes the rest of the line for it, blanks included.
    out += std::string("trace ") + TraceTypeName(key.first) + " " + std::to_string(def.threatId) + " " +
           std::to_string(def.second) + " " + key.second + "\n";
  }
  for (const auto& [rule, def] : set.heuristics) {
    out += "heuristic " + std::to_string(rule) + " " + std::to_string(def.score) + " " + FormatOffsetRange(def.range) +
           " " + def.pattern.canonical + "\n";
  }
  return out;
}

}  // namespace

// Serves as map key and as the body of a written pattern line, so its form must stay what
// Directive reads after "pattern": threat id, range, pattern.
std::string PatternKey(std::uint32_t threatId, const OffsetRange& range, const std::string& canonical) {
  return std::to_string(threatId) + " " + FormatOffsetRange(range) + " " + canonical;
}

// The set is emptied first, so after a failure it is empty, not what it was before.
ParseResult ParseDefinitions(std::string_view text, DefinitionSet& set) {
  set = DefinitionSet{};
  return Reader(text, false, nullptr).Run(set);
}

// current is read all through Run, as base and for the version check, so the result goes to a set
// apart and replaces it only at the end.
ParseResult ApplyUpdateText(std::string_view text, DefinitionSet& current) {
  DefinitionSet next;
  ParseResult result = Reader(text, true, &current).Run(next);
  if (result.ok) current = std::move(next);
  return result;
}

std::string WriteDefinitions(const DefinitionSet& set) { return Write(set, nullptr); }

std::string WriteFullUpdate(const DefinitionSet& set) { return Write(set, "update full\n"); }

void AddFixedThreats(DefinitionSet& set) {
  auto add = [&set](std::uint32_t id, const char* name, const char* category, const char* description) {
    // Finds or makes the record. One already there has the fields below overwritten and keeps its
    // others.
    ThreatRecord& t = set.threats[id];
    t.id = id;
    t.name = name;
    t.category = category;
    t.description = description;
    t.level = 3;
    t.adviseType = 3;
  };
  add(kUserDesignatedThreatId, "User designated threat", "User", "An object that the user marked as a threat.");
  add(kSuspiciousThreatId, "Suspicious.Heuristic", "Suspicious", "An object that the heuristic rules call suspicious.");
  add(kBootRecordRootkitThreatId, "Rootkit.BootRecord.Generic", "Rootkit", "A boot record changed by a rootkit.");
  add(kBulkThreatId, "Bulk threat", "Adware", "Traces that each become a threat entry of their own.");
}

// Enters the content under both digests with the same size. An entry with the same digest is
// replaced, even if it named another threat.
void AddContentHashes(DefinitionSet& set, std::uint32_t threatId, std::string_view content, bool anySize) {
  const std::uint64_t size = anySize ? kUnbounded : content.size();
  set.md5[Md5Of(content)] = HashDef{threatId, size};
  set.sha256[Sha256Of(content)] = HashDef{threatId, size};
}

void AddKnownGood(DefinitionSet& set, std::string_view content, bool anySize) {
  const std::uint64_t size = anySize ? kUnbounded : content.size();
  // Threat id 0 stands for no threat; the reader refuses it wherever an id is required.
  set.goodMd5[Md5Of(content)] = HashDef{0, size};
  set.goodSha256[Sha256Of(content)] = HashDef{0, size};
}

// On false the set is unchanged and error is for the failing parser to fill. The threat is not
// looked up here, but Finish refuses a written text whose pattern names a threat the set lacks.
bool AddPattern(DefinitionSet& set, std::uint32_t threatId, std::string_view offset, std::string_view pattern,
                std::string& error) {
  PatternDef def;
  def.threatId = threatId;
  if (!ParseOffsetRange(offset, def.range, error) || !CompilePattern(pattern, def.pattern, error)) return false;
  const std::string key = PatternKey(threatId, def.range, def.pattern.canonical);
  set.patterns[key] = std::move(def);
  return true;
}

// A rule with the same id is replaced. For the written text to be read back, neither the id nor
// the score may be 0.
bool AddHeuristic(DefinitionSet& set, const HeuristicRule& rule, std::string& error) {
  HeuristicDef def;
  def.score = rule.score;
  if (!ParseOffsetRange(rule.offset, def.range, error) || !CompilePattern(rule.pattern, def.pattern, error))
    return false;
  set.heuristics[rule.ruleId] = std::move(def);
  return true;
}

// Stores the key in the upper-case form the reader uses, so both reach the same entry; one already
// there is replaced.
void AddTraceKey(DefinitionSet& set, int type, std::string_view key, std::uint32_t threatId, std::int16_t second) {
  set.traceKeys[{type, UpperAscii(key)}] = TraceKeyDef{threatId, second};
}

}  // namespace lurca
