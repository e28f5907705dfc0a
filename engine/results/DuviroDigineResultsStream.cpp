// Reading a results document's threats from its text as a stream. The threats are nearly
// all of a document, and a tree of them costs several times the parse; the other sections
// are few and are read from a tree as before. Only a document in the plain form the
// writer prints is read this way, checked whole before anything of it is applied; any
// other form is read as a tree throughout.
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
#include "platform/errors.h"
#include "platform/text.h"

namespace {

constexpr std::string_view kRoot = "QdfwDuviroDigineResults";
// Deeper documents are left to the tree, which has no such bound.
constexpr std::size_t kMaxLevels = 256;

void LogSectionsFailed() { ScopeTrace(nullptr).LogError("failed in parsing xml sections"); }

bool Blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

}  // namespace

bool results_read::FindStreamedThreats(std::string_view document, std::size_t& ordinal, std::string_view& content) {
  std::size_t from = 0;
  // The declaration the writer puts first; a parser taking the text as UTF-8 skips it.
  if (document.starts_with("<?xml") && document.size() > 5 && (document[5] == ' ' || document[5] == '?')) {
    const std::size_t close = document.find("?>", 5);
    if (close == std::string_view::npos || document.substr(1, close).find('<') != std::string_view::npos) return false;
    from = close + 2;
  }
  PlainXml xml(document, from);
  PlainXml::Token token = xml.Next();
  if (token == PlainXml::Token::kText) {
    if (!Blank(xml.Raw())) return false;
    token = xml.Next();
  }
  if (token != PlainXml::Token::kStart || xml.Name() != kRoot || xml.SelfClosing()) return false;
  std::vector<std::string_view> open{xml.Name()};
  std::size_t threatsSeen = 0;
  std::size_t contentBegin = 0;
  bool found = false;
  bool inside = false;
  while (!open.empty()) {
    switch (xml.Next()) {
      case PlainXml::Token::kStart:
        if (open.size() == 1 && platform::EqualsNoCase(xml.Name(), "threats")) {
          const std::size_t seen = threatsSeen++;
          if (!xml.SelfClosing()) {
            if (found) return false;
            found = inside = true;
            ordinal = seen;
            contentBegin = xml.Offset();
          }
        }
        if (!xml.SelfClosing()) {
          if (open.size() == kMaxLevels) return false;
          open.push_back(xml.Name());
        }
        break;
      case PlainXml::Token::kEnd:
        if (xml.Name() != open.back()) return false;
        open.pop_back();
        if (inside && open.size() == 1) {
          content = document.substr(contentBegin, xml.TokenOffset() - contentBegin);
          inside = false;
        }
        break;
      case PlainXml::Token::kText: break;
      case PlainXml::Token::kDone:
      case PlainXml::Token::kDeclined: return false;
    }
  }
  for (;;) {
    token = xml.Next();
    if (token == PlainXml::Token::kDone) break;
    if (token != PlainXml::Token::kText || !Blank(xml.Raw())) return false;
  }
  return found && !content.empty();
}

namespace {

// One `attr` child of a trace: where its decoded name and value start in the held text.
constexpr std::size_t kNoValue = static_cast<std::size_t>(-1);
struct Gathered {
  std::size_t nameAt;
  std::size_t valueAt;  // kNoValue: the child has no `v`
};

// Reads a trace element's content up to its end tag, keeping each `attr` child's first
// `n` and first `v` (as a lookup by name finds them), decoded and NUL-ended, in held.
bool GatherAttrChildren(PlainXml& xml, std::string& held, std::vector<Gathered>& gathered) {
  for (;;) {
    const PlainXml::Token child = xml.Next();
    if (child == PlainXml::Token::kEnd) return true;
    if (child == PlainXml::Token::kText) continue;
    if (child != PlainXml::Token::kStart) return false;
    if (xml.Name() == "attr") {
      const PlainXml::Attribute* name = nullptr;
      const PlainXml::Attribute* value = nullptr;
      for (const PlainXml::Attribute& attribute : xml.Attributes()) {
        if (attribute.name == "n" && name == nullptr) name = &attribute;
        if (attribute.name == "v" && value == nullptr) value = &attribute;
      }
      if (name != nullptr) {
        Gathered entry{held.size(), kNoValue};
        PlainXml::Decode(name->raw, held);
        held += '\0';
        if (value != nullptr) {
          entry.valueAt = held.size();
          PlainXml::Decode(value->raw, held);
          held += '\0';
        }
        gathered.push_back(entry);
      }
    }
    if (!xml.SkipElement()) return false;
  }
}

}  // namespace

bool DuviroDigineResults::ReadWithStreamedThreats(std::string_view document, bool& read) {
  std::size_t ordinal = 0;
  std::string_view content;
  if (!results_read::FindStreamedThreats(document, ordinal, content)) return false;
  std::string rest;
  try {
    const auto begin = static_cast<std::size_t>(content.data() - document.data());
    rest.reserve(document.size() - content.size());
    rest.append(document.substr(0, begin)).append(document.substr(begin + content.size()));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The rest was checked with the threats: a parser refusing it reads the whole instead.
  if (!InitXMLParser2(rest) || parser_ == nullptr || parser_->Document() == nullptr) return false;
  streamed_ = {.active = true, .ordinal = ordinal, .content = content};
  read = ParseXML();
  streamed_ = {};
  return true;
}

bool DuviroDigineResults::ParseThreatsText(std::string_view content) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace log(kName);
  try {
    PlainXml xml(content);
    XmlAttributeMap map;
    // The traces of every threat are made in one arena, released with the last entry.
    const auto arena = std::make_shared<TraceArena>();
    for (;;) {
      const PlainXml::Token token = xml.Next();
      if (token == PlainXml::Token::kDone) return true;
      if (token != PlainXml::Token::kStart) {
        // Text between threats, as the tree reader finds it: a child with no attributes.
        platform::SetLastError(QDFW_ERROR_XML);
        log.LogError("%s: Failed to read the attributes of a threat element", kName);
        return false;
      }
      // Each threat element starts from a fresh entry, as in the tree reader.
      ThreatTraces working;
      map.clear();
      for (const PlainXml::Attribute& attribute : xml.Attributes()) {
        std::string value;
        PlainXml::Decode(attribute.raw, value);
        map[std::string(attribute.name)] = std::move(value);  // the last of a name counts
      }
      ApplyThreatAttributes(map, working.GetThreatData(), "");
      if (const auto action = map.find("actionRequested"); action != map.end()) {
        working.SetActionRequested(static_cast<std::int16_t>(ReadNumber(action->second)));
      }
      if (const auto result = map.find("cleanerResult"); result != map.end()) {
        working.SetCleanerResult(static_cast<std::int16_t>(ReadNumber(result->second)));
      }
      if (working.GetThreatData().threatId == 0) {
        platform::SetLastError(QDFW_ERROR_BAD_INPUT);
        log.LogError("%s: Threat id not set", kName);
        return false;
      }
      if (xml.SelfClosing()) continue;
      for (;;) {
        const PlainXml::Token child = xml.Next();
        if (child == PlainXml::Token::kEnd) break;
        if (child == PlainXml::Token::kText) continue;
        const results_read::DataElement* data = nullptr;
        for (const results_read::DataElement& candidate : results_read::kDataElements) {
          if (child == PlainXml::Token::kStart && platform::EqualsNoCase(xml.Name(), candidate.name)) data = &candidate;
        }
        bool outcome = false;
        if (child != PlainXml::Token::kStart) {
          // Declined: cannot happen in checked content.
        } else if (data != nullptr) {
          std::string text;
          outcome = xml.SkipElement(&text);
          working.GetThreatData().*data->field = std::move(text);
        } else if (platform::EqualsNoCase(xml.Name(), "traces")) {
          outcome = xml.SelfClosing() || ParseThreatTracesText(xml, &working, arena);
        } else {
          outcome = xml.SkipElement();
        }
        if (!outcome) {
          LogSectionsFailed();
          platform::SetLastError(QDFW_ERROR_XML);
          return false;
        }
      }
    }
  } catch (const std::exception&) {
    CustomXMLParser::PrintComError(kName, ComError{E_OUTOFMEMORY, "", "", {}});
    return false;
  }
}

bool DuviroDigineResults::ParseThreatTracesText(PlainXml& xml, ThreatTraces* entry,
                                                const std::shared_ptr<TraceArena>& arena) {
  const char* const kName = HW_LOG_NAME;
  std::size_t added = 0;
  std::string type;
  // Each `attr` child's decoded name and value, NUL-ended, one trace at a time.
  std::string held;
  std::vector<Gathered> gathered;
  try {
    for (;;) {
      const PlainXml::Token token = xml.Next();
      if (token == PlainXml::Token::kEnd) return true;
      if (token == PlainXml::Token::kText) continue;
      if (token != PlainXml::Token::kStart) return false;
      if (!platform::EqualsNoCase(xml.Name(), "trace")) {
        if (!xml.SkipElement()) return false;
        continue;
      }
      const PlainXml::Attribute* typeAttribute = nullptr;
      for (const PlainXml::Attribute& attribute : xml.Attributes()) {
        if (attribute.name == "type") typeAttribute = &attribute;  // the last counts
      }
      if (typeAttribute == nullptr) {
        platform::SetLastError(QDFW_ERROR_XML);
        ScopeTrace(kName).LogError("%s: Missing trace type attribute", kName);
        return false;
      }
      type.clear();
      PlainXml::Decode(typeAttribute->raw, type);
      const std::int32_t kind = ReadNumber(type);
      TracePtr trace = results_read::MakeTrace(kind, *arena);
      if (trace == nullptr) {
        platform::SetLastError(QDFW_ERROR_XML);
        ScopeTrace(kName).LogError("%s: Invalid trace type %d", kName, kind);
        LogSectionsFailed();
        return false;
      }
      held.clear();
      gathered.clear();
      if (!xml.SelfClosing() && !GatherAttrChildren(xml, held, gathered)) return false;
      TraceAttributes attributes;
      for (const Gathered& child : gathered) {
        attributes.Add(held.data() + child.nameAt, child.valueAt == kNoValue ? nullptr : held.data() + child.valueAt);
      }
      if (!trace->ParseTraceInfo(attributes)) {
        LogSectionsFailed();
        return false;
      }
      detectedThreats_->AddThreatTrace2(entry, {std::move(trace), arena}, added == 0);
      ++added;
    }
  } catch (const std::exception&) {
    CustomXMLParser::PrintComError(kName, ComError{E_OUTOFMEMORY, "", "", {}});
    return false;
  }
}
