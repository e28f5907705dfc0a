// Reading a results document's threats from its text as a stream. The threats are nearly
// all of a document, and a tree of them costs several times the parse; the other sections
// are few and are read from a tree as before. Only a document in the plain form the
// writer prints is read this way, checked whole in the same pass; any other form is read
// as a tree throughout.
#include <cstddef>
#include <list>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "engine/common/LogName.h"
#include "engine/common/ScopeTrace.h"
#include "engine/results/DuviroDigineResults.h"
#include "engine/results/PlainXml.h"
#include "engine/results/ReadTraces.h"
#include "engine/results/StreamedThreats.h"
#include "engine/threat/DetectedThreats.h"
#include "engine/threat/TraceArena.h"
#include "engine/threat/TraceAttributes.h"
#include "include/Qdte.h"
#include "include/ResultsDocumentNames.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace {

using results_read::StreamedThreats;
using Token = PlainXml::Token;

constexpr std::string_view kRoot = results_names::kRoot;
// The names the tree reader's lines give.
constexpr const char* kThreatsName = "DuviroDigineResults::ParseThreats";
constexpr const char* kTracesName = "DuviroDigineResults::ParseThreatTraces";

void LogSectionsFailed() { ScopeTrace(nullptr).LogError("failed in parsing xml sections"); }

bool Blank(std::string_view text) { return text.find_first_not_of(" \t\n\r") == std::string_view::npos; }

// A name or value of an `attr` child: as written when it holds no reference, or decoded
// into a text of its own that stays where it is while the trace is read.
std::string_view Take(const PlainXml::Attribute& attribute, std::list<std::string>& decoded) {
  if (!attribute.references) return attribute.raw;
  std::string& text = decoded.emplace_back();
  PlainXml::Decode(attribute.raw, text);
  return text;
}

// Reads a trace element's content through its end tag, adding each `attr` child's first
// `n` and first `v`, as a lookup by name finds them.
bool GatherAttrChildren(PlainXml& xml, TraceAttributes& attributes, std::list<std::string>& decoded) {
  for (;;) {
    PlainXml::Attribute plainName;
    PlainXml::Attribute plainValue;
    if (xml.NextAttrChild(plainName, plainValue)) {
      // Between double quotes and with no reference, a name can hold neither a quote nor
      // a NUL (raw control characters are declined).
      if (!plainName.references) {
        attributes.AddPlainName(plainName.raw, Take(plainValue, decoded));
        continue;
      }
      const std::string_view nameText = Take(plainName, decoded);
      attributes.Add(nameText, Take(plainValue, decoded));
      continue;
    }
    const Token child = xml.Next();
    if (child == Token::kEnd) return true;
    if (child == Token::kText) continue;
    if (child != Token::kStart) return false;
    if (xml.Name() == "attr") {
      const PlainXml::Attribute* name = nullptr;
      const PlainXml::Attribute* value = nullptr;
      for (const PlainXml::Attribute& attribute : xml.Attributes()) {
        if (attribute.name == "n" && name == nullptr) name = &attribute;
        if (attribute.name == "v" && value == nullptr) value = &attribute;
      }
      if (name != nullptr && value != nullptr) {
        const std::string_view nameText = Take(*name, decoded);
        attributes.Add(nameText, Take(*value, decoded));
      } else if (name != nullptr) {
        attributes.AddWithoutValue(Take(*name, decoded));
      }
    }
    if (!xml.SkipElement()) return false;
  }
}

// The threats element's content, read into threats as the tree reader reads it.
class ThreatsReader {
 public:
  ThreatsReader(PlainXml& xml, StreamedThreats& threats) : xml_(xml), threats_(threats) {}

  // Through the threats' end tag. False when the text declines; a threat that cannot be
  // read leaves its failure in threats, and the rest of the content is only checked.
  bool Read() {
    const std::size_t depth = xml_.Depth();
    threats_.arena = std::make_shared<TraceArena>();
    for (;;) {
      const Token token = xml_.Next();
      if (token == Token::kEnd) return true;
      if (token == Token::kDone || token == Token::kDeclined) return false;
      const Outcome outcome = token == Token::kStart ? ReadThreat() : NotAThreat();
      if (outcome == Outcome::kDeclined) return false;
      if (outcome == Outcome::kFailed) {
        while (xml_.Depth() >= depth) {
          const Token rest = xml_.Next();
          if (rest == Token::kDone || rest == Token::kDeclined) return false;
        }
        return true;
      }
    }
  }

 private:
  enum class Outcome { kRead, kFailed, kDeclined };

  Outcome Fail(std::function<void()> failure) {
    threats_.failure = std::move(failure);
    return Outcome::kFailed;
  }

  // Text between threats: the tree reader finds a child without attributes.
  Outcome NotAThreat() {
    return Fail([] {
      platform::SetLastError(QDFW_ERROR_XML);
      ScopeTrace(kThreatsName).LogError("%s: Failed to read the attributes of a threat element", kThreatsName);
    });
  }

  Outcome ReadThreat() {
    // Each threat element starts from a fresh entry: nothing of an earlier threat's
    // description or actions may leak into one that lacks them.
    ThreatTraces working;
    // The threats of a document share their attribute names: the entries of the threat
    // before are taken over by name, so that a threat's attributes cost no allocation.
    map_.swap(before_);
    map_.clear();
    for (const PlainXml::Attribute& attribute : xml_.Attributes()) {
      std::string name(attribute.name);
      auto taken = before_.extract(name);
      std::string& value = taken ? map_.insert(std::move(taken)).position->second : map_[std::move(name)];
      value.clear();  // the last of a name counts
      PlainXml::Decode(attribute.raw, value);
    }
    before_.clear();
    DuviroDigineResults::ApplyThreatAttributes(map_, working.GetThreatData(), "");
    if (const auto action = map_.find("actionRequested"); action != map_.end()) {
      working.SetActionRequested(static_cast<std::int16_t>(DuviroDigineResults::ReadNumber(action->second)));
    }
    if (const auto result = map_.find("cleanerResult"); result != map_.end()) {
      working.SetCleanerResult(static_cast<std::int16_t>(DuviroDigineResults::ReadNumber(result->second)));
    }
    if (working.GetThreatData().threatId == 0) {
      return Fail([] {
        platform::SetLastError(QDFW_ERROR_BAD_INPUT);
        ScopeTrace(kThreatsName).LogError("%s: Threat id not set", kThreatsName);
      });
    }
    if (xml_.SelfClosing()) return Outcome::kRead;
    for (;;) {
      const Token child = xml_.Next();
      if (child == Token::kEnd) return Outcome::kRead;
      if (child == Token::kText) continue;
      if (child != Token::kStart) return Outcome::kDeclined;
      const results_read::DataElement* data = nullptr;
      for (const results_read::DataElement& candidate : results_read::kDataElements) {
        if (platform::EqualsNoCase(xml_.Name(), candidate.name)) data = &candidate;
      }
      if (data != nullptr) {
        std::string text;
        if (!xml_.SkipElement(&text)) return Outcome::kDeclined;
        working.GetThreatData().*data->field = std::move(text);
      } else if (platform::EqualsNoCase(xml_.Name(), results_names::kTraces) && !xml_.SelfClosing()) {
        const Outcome traces = ReadTraces(working);
        if (traces != Outcome::kRead) return traces;
      } else if (!xml_.SkipElement()) {
        return Outcome::kDeclined;
      }
    }
  }

  // A failure inside the traces: logged there, then by the threats' reader.
  static void TracesFailed() {
    LogSectionsFailed();
    platform::SetLastError(QDFW_ERROR_XML);
  }

  // Each trace joins its entry as it is read, made from the threat's description as
  // read so far, as the tree reader does.
  Outcome ReadTraces(ThreatTraces& working) {
    std::size_t added = 0;
    for (;;) {
      const Token token = xml_.NextTraceStart() ? Token::kStart : xml_.Next();
      if (token == Token::kEnd) return Outcome::kRead;
      if (token == Token::kText) continue;
      if (token != Token::kStart) return Outcome::kDeclined;
      // The writer's own case first: the test for any other is several times its cost.
      if (xml_.Name() != results_names::kTrace && !platform::EqualsNoCase(xml_.Name(), results_names::kTrace)) {
        if (!xml_.SkipElement()) return Outcome::kDeclined;
        continue;
      }
      const PlainXml::Attribute* typeAttribute = nullptr;
      for (const PlainXml::Attribute& attribute : xml_.Attributes()) {
        if (attribute.name == "type") typeAttribute = &attribute;  // the last counts
      }
      if (typeAttribute == nullptr) {
        return Fail([] {
          platform::SetLastError(QDFW_ERROR_XML);
          ScopeTrace(kTracesName).LogError("%s: Missing trace type attribute", kTracesName);
          TracesFailed();
        });
      }
      std::string_view type = typeAttribute->raw;
      if (typeAttribute->references) {
        type_.clear();
        PlainXml::Decode(type, type_);
        type = type_;
      }
      const std::int32_t kind = DuviroDigineResults::ReadNumber(type);
      TracePtr trace = results_read::MakeTrace(kind, *threats_.arena);
      if (trace == nullptr) {
        return Fail([kind] {
          platform::SetLastError(QDFW_ERROR_XML);
          ScopeTrace(kTracesName).LogError("%s: Invalid trace type %d", kTracesName, kind);
          LogSectionsFailed();
          TracesFailed();
        });
      }
      decoded_.clear();
      TraceAttributes attributes;
      if (!xml_.SelfClosing() && !GatherAttrChildren(xml_, attributes, decoded_)) return Outcome::kDeclined;
      // The trace class logs why it cannot read its data as it finds it.
      if (!trace->ParseTraceInfo(attributes)) {
        return Fail([] {
          LogSectionsFailed();
          TracesFailed();
        });
      }
      threats_.entries.AddThreatTrace2(&working, {std::move(trace), threats_.arena}, added == 0);
      ++added;
    }
  }

  PlainXml& xml_;
  StreamedThreats& threats_;
  XmlAttributeMap map_;
  // The entries of the threat before this one.
  XmlAttributeMap before_;
  std::string type_;
  // The names and values of one trace's `attr` children that held references.
  std::list<std::string> decoded_;
};

}  // namespace

bool results_read::ReadStreamedThreats(std::string_view document, StreamedThreats& threats) {
  std::size_t from = 0;
  // The declaration the writer puts first; a parser taking the text as UTF-8 skips it.
  if (document.starts_with("<?xml") && document.size() > 5 && (document[5] == ' ' || document[5] == '?')) {
    const std::size_t close = document.find("?>", 5);
    if (close == std::string_view::npos || document.substr(1, close).find('<') != std::string_view::npos) return false;
    from = close + 2;
  }
  PlainXml xml(document, from);
  Token token = xml.Next();
  if (token == Token::kText) {
    if (!Blank(xml.Raw())) return false;
    token = xml.Next();
  }
  if (token != Token::kStart || xml.Name() != kRoot || xml.SelfClosing()) return false;
  std::size_t threatsSeen = 0;
  bool found = false;
  while (xml.Depth() > 0) {
    token = xml.Next();
    if (token == Token::kDone || token == Token::kDeclined) return false;
    const bool rootChild = token == Token::kStart && xml.Depth() == (xml.SelfClosing() ? 1u : 2u);
    if (!rootChild || !platform::EqualsNoCase(xml.Name(), results_names::kThreats)) continue;
    const std::size_t seen = threatsSeen++;
    if (xml.SelfClosing()) continue;
    if (found) return false;  // two with content: the tree reads them
    found = true;
    threats.ordinal = seen;
    const std::size_t begin = xml.Offset();
    ThreatsReader reader(xml, threats);
    if (!reader.Read()) return false;
    threats.content = document.substr(begin, xml.TokenOffset() - begin);
  }
  for (;;) {
    token = xml.Next();
    if (token == Token::kDone) break;
    if (token != Token::kText || !Blank(xml.Raw())) return false;
  }
  return found && !threats.content.empty();
}

bool DuviroDigineResults::ReadWithStreamedThreats(std::string_view document, bool& read) {
  // The threats are read into a collection of their own and taken whole at their place:
  // only a collection that holds none yet can take them so. Nothing before the threats
  // adds any.
  if (detectedThreats_ == nullptr || !detectedThreats_->GetThreats().empty() ||
      detectedThreats_->GetNextBulkKey() != kFirstBulkKey) {
    return false;
  }
  results_read::StreamedThreats threats;
  std::string rest;
  try {
    if (!results_read::ReadStreamedThreats(document, threats)) return false;
    const auto begin = static_cast<std::size_t>(threats.content.data() - document.data());
    rest.reserve(document.size() - threats.content.size());
    rest.append(document.substr(0, begin)).append(document.substr(begin + threats.content.size()));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The rest was checked with the threats: a parser refusing it reads the whole instead.
  if (!InitXMLParser2(rest) || parser_ == nullptr || parser_->Document() == nullptr) return false;
  // Held only while this read runs, whatever leaves it.
  streamed_ = &threats;
  struct Streaming {
    results_read::StreamedThreats*& held;
    ~Streaming() { held = nullptr; }
  } streaming{streamed_};
  read = ParseXML();
  return true;
}

bool DuviroDigineResults::ApplyStreamedThreats(results_read::StreamedThreats& threats) {
  const char* const kName = HW_LOG_NAME;
  if (!detectedThreats_->TakeEntries(threats.entries)) {
    // Checked empty before the stream was read; never reached.
    ScopeTrace(kName).LogError("%s: the detected threats changed while the document was read", kName);
    platform::SetLastError(QDFW_ERROR_XML);
    return false;
  }
  if (!threats.failure) return true;
  threats.failure();
  return false;
}
