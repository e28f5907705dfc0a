// Reading a results document back into the engine context: the sections, then the
// threats with their traces.
#include <array>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "engine/common/Limits.h"
#include "engine/common/ScopeTrace.h"
#include "engine/results/DuviroDigineResults.h"
#include "engine/results/ReadTraces.h"
#include "include/ResultsDocumentNames.h"
#include "engine/results/ScanErrors.h"
#include "engine/results/StreamedThreats.h"
#include "engine/threat/ArchiveFileTrace.h"
#include "engine/threat/CleanerOptions.h"
#include "engine/threat/CookieTrace.h"
#include "engine/threat/DetectedThreats.h"
#include "engine/threat/FolderTrace.h"
#include "engine/threat/HookTraces.h"
#include "engine/threat/MBRTrace.h"
#include "engine/threat/ModuleTrace.h"
#include "engine/threat/ProcessTrace.h"
#include "engine/threat/RegistryTrace.h"
#include "engine/threat/ScannerOptions.h"
#include "engine/threat/StatsSummary.h"
#include "engine/threat/SystemModuleTrace.h"
#include "engine/threat/TraceArena.h"
#include "engine/common/LogName.h"
#include "include/Qdte.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "platform/xml_dom.h"

namespace {

constexpr const char* kSectionsFailed = "failed in parsing xml sections";
constexpr const char* kRootPath = results_names::kRootPath;

// Called by each section reader that sees a child fail, on its way out, so one failure deep in the
// document can log this same line once per level. It sets no error code; whichever step failed is
// left to do that.
void LogSectionsFailed() { ScopeTrace(nullptr).LogError(kSectionsFailed); }

// The node's name is name, by the document's rule (any case); every child of the threats
// is asked.
bool Named(XmlNode node, std::string_view name) { return results_names::ElementNameIs(node.name(), name); }

// Only the word true, in any case, reads as set. TRUE gives true; 1, yes and an empty value all
// give false.
bool ReadFlag(const std::string& text) { return platform::EqualsNoCase(text, "true"); }

// The value of an attribute looked up by its exact name.
const std::string* Exact(const XmlAttributeMap& map, const char* name) {
  // The result points into the map, so it is good only until the map is cleared or filled again.
  // Callers use it before moving on to the next element.
  const auto found = map.find(name);
  return found == map.end() ? nullptr : &found->second;
}

// An attribute's value by its exact name; the last one when the name repeats, as a map of
// the element's attributes would hold it. Null when there is none.
const char* LastAttribute(XmlNode element, const char* name) {
  // Walked from the end: the first match is the one wanted.
  for (pugi::xml_attribute attribute = element.last_attribute(); attribute;
       attribute = attribute.previous_attribute()) {
    // The returned text belongs to the parsed document and lives no longer than it does.
    if (dom::NameIs(attribute.name(), name)) return attribute.value();
  }
  // Null means the attribute is absent, which differs from one that is present but empty. For a
  // trace type, absent is logged as missing, while empty reads as 0 and is logged as an invalid
  // type.
  return nullptr;
}

}  // namespace

// Turns the number in a trace's type attribute into an empty trace object of the matching class,
// made in arena, so the arena has to outlive it. Numbers without a case, such as 0, 6 to 17, 20
// and 21, give null, and ParseThreatTraces then fails the section. A new trace class needs its
// case here before documents carrying it can be read.
TracePtr results_read::MakeTrace(std::int32_t kind, TraceArena& arena) {
  switch (kind) {
    case 1: return MakeTraceIn<CookieTrace>(arena);
    case 2: return MakeTraceIn<ProcessTrace>(arena);
    case 3: return MakeTraceIn<RegistryTrace>(arena);
    case 4: return MakeTraceIn<FileTrace>(arena);
    case 5: return MakeTraceIn<FolderTrace>(arena);
    case 18: return MakeTraceIn<ArchiveFileTrace>(arena);
    case 19: return MakeTraceIn<ModuleTrace>(arena);
    case 22: return MakeTraceIn<SystemModuleTrace>(arena);
    case 23: return MakeTraceIn<HookSSDTTrace>(arena);
    case 24: return MakeTraceIn<HookNtDllExportTrace>(arena);
    case 25: return MakeTraceIn<HookNtOsExportTrace>(arena);
    case 26: return MakeTraceIn<HookIATTrace>(arena);
    case 27: return MakeTraceIn<HookSysEnterTrace>(arena);
    case 28: return MakeTraceIn<HookDeviceTrace>(arena);
    case 29: return MakeTraceIn<HookCodeSectionRing0Trace>(arena);
    case 30: return MakeTraceIn<HookCodeSectionRing3Trace>(arena);
    case 31: return MakeTraceIn<HookIDTTrace>(arena);
    case 32: return MakeTraceIn<MBRTrace>(arena);
    default: return nullptr;
  }
}

// Never fails, so callers can't tell a real 0 from text without digits. For example " -12ab" skips
// the blank, notes the sign, gathers 12, stops at a and gives -12.
std::int32_t DuviroDigineResults::ReadNumber(std::string_view text) {
  std::size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  while (i < text.size() && blank(text[i])) ++i;
  bool negative = false;
  // The character is compared before the index moves past it. One sign at most is taken: "--5"
  // stops at the second minus with no digit read and gives 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulated with a ceiling, so any number of digits reads without overflow.
  constexpr std::int64_t kCeiling = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  // Sixty-four bits are needed because the largest step is 2147483648 * 10 + 9, which is beyond 32
  // bits.
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // With "9999999999" the tenth digit takes the value past the ceiling and it is set to
    // 2147483648. Further digits exceed it again and are set back to the same number.
    if (value > kCeiling) value = kCeiling;
  }
  // The ceiling is one above the largest positive value, so the lowest 32-bit number can be
  // reached here. The same clamped 2147483648 without a sign is brought down to 2147483647 below.
  if (negative) return static_cast<std::int32_t>(-value);  // -2147483648 at most
  return value > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                          : static_cast<std::int32_t>(value);
}

// Tries the streamed reading first and builds the full tree only when the streamed one declines
// the document.
bool DuviroDigineResults::ToXML(const char* document) {
  const char* const kName = HW_LOG_NAME;
  // A text larger than any document file the engine reads is refused before parsing.
  // Measured once, and no further than the limit.
  const std::size_t length = document == nullptr ? 0 : strnlen(document, kMaxXmlDocumentBytes + 1);
  // The length stops counting one byte past the limit: a text of exactly the limit passes, and one
  // byte more is enough to refuse it. Null and empty both arrive here as 0, and all three cases
  // share one error code.
  if (length == 0 || length > kMaxXmlDocumentBytes) {
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    ScopeTrace(kName).LogError("%s: Input XML=%X is NULL or empty", kName, static_cast<const void*>(document));
    return false;
  }
  bool read = false;
  // The return value says whether the document was taken, and read says how that went. A streamed
  // reading that failed therefore ends here too; going on to the tree would apply the sections a
  // second time, adding the same errors and paths again.
  if (ReadWithStreamedThreats(std::string_view(document, length), read)) return read;
  if (!InitXMLParser2(std::string_view(document, length))) return false;
  if (parser_ == nullptr || parser_->Document() == nullptr) {
    ScopeTrace(kName).LogError("%s: pCXP=%X or DOM Ptr pointer is NULL!\n", kName,
                               static_cast<const void*>(parser_.get()),
                               static_cast<const void*>(parser_ ? parser_->Document() : nullptr));
    return false;
  }
  return ParseXML();
}

// Checks the bound objects, finds the root and hands it on. The section readers use these four
// pointers without testing them, so they rely on this check. The error lists and cleaner options
// are left out of it because the readers manage without them.
bool DuviroDigineResults::ParseXML() {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace log(kName);
  if (detectedThreats_ == nullptr || scannerStats_ == nullptr || cleanerStats_ == nullptr ||
      scannerOptions_ == nullptr) {
    log.LogError("%s: results object not bound\n", kName);
    platform::SetLastError(QDFW_ERROR_NULL_OBJECT);
    return false;
  }
  XmlNode root;
  // A negative result means the search itself failed and 1 means nothing matched. Both set the XML
  // error but log different lines.
  const int found = parser_->GetDocMatchingNode(kRootPath, root);
  if (found < 0) {
    platform::SetLastError(QDFW_ERROR_XML);
    log.LogError("%s: XML for xpath<%s> failed", kName, kRootPath);
    return false;
  }
  if (found == 1) {
    platform::SetLastError(QDFW_ERROR_XML);
    log.LogError("%s: root element QdfwDuviroDigineResults not found using xpath<%s> rc=%d", kName, kRootPath, found);
    return false;
  }
  // Covers a search that reported success yet gave no node, with an error code of its own.
  if (!root) {
    platform::SetLastError(QDFW_ERROR_NULL_OBJECT);
    log.LogError("%s: pXMLFixNode is NULL xPath<%s>", kName, kRootPath);
    return false;
  }
  return ParseFromRoot(root);
}

// Takes the sections in document order and stops at the first that fails. Children with other
// names are passed over, and a root with no known section succeeds with nothing applied.
bool DuviroDigineResults::ParseFromRoot(XmlNode root) {
  std::size_t threatsSeen = 0;
  for (XmlNode child = root.first_child(); child; child = child.next_sibling()) {
    bool outcome = true;
    // The count advances only for threats elements, and only while streamed threats are waiting,
    // because the tests before it must hold first. With ordinal 1, the first threats element
    // compares 0 and falls through to ParseThreats, and the second compares 1 and receives the
    // streamed ones. Moving the increment ahead of the other tests would shift the match.
    if (Named(child, results_names::kThreats) && streamed_ != nullptr && threatsSeen++ == streamed_->ordinal) {
      outcome = ApplyStreamedThreats(*streamed_);
    } else if (Named(child, results_names::kSummary)) {
      outcome = ParseSummary(child);
    } else if (Named(child, "scannerOptions")) {
      outcome = ParseScannerOptions(child);
    } else if (Named(child, "cleanerOptions")) {
      outcome = ParseCleanerOptions(child);
    } else if (Named(child, results_names::kThreats)) {
      outcome = ParseThreats(child);
    }
    if (!outcome) {
      LogSectionsFailed();
      return false;
    }
  }
  return true;
}

// Applies the element's own attributes before its children. The scan description goes to the
// scanner options, while the GUID and definition version go to the detected threats.
bool DuviroDigineResults::ParseSummary(XmlNode element) {
  XmlAttributeMap map;
  try {
    const bool read = parser_->GetNodeAttribNameValues(element, map) == 0;
    for (const auto& [name, value] : map) {
      if (platform::EqualsNoCase(name, "scanGUID")) {
        detectedThreats_->SetScanGuid(value);
      } else if (platform::EqualsNoCase(name, "threatDefinitionVersion")) {
        detectedThreats_->SetIdxVersionText(value);
      } else if (platform::EqualsNoCase(name, "scanDescription")) {
        scannerOptions_->SetScanDescription(value.c_str());
      }
    }
    bool outcome = read;
    for (XmlNode child = element.first_child(); child; child = child.next_sibling()) {
      outcome = true;
      if (Named(child, results_names::kScannerResults)) {
        outcome = ParseScannerSummary(child);
      } else if (Named(child, results_names::kCleanerResults)) {
        outcome = ParseCleanerSummary(child);
      }
      if (!outcome) {
        LogSectionsFailed();
        return false;
      }
    }
    // The handler below turns an exception, such as running out of memory while strings are
    // copied, into a false result so that it does not reach the caller of ToXML.
    return outcome;
  } catch (const std::exception&) {
    CustomXMLParser::PrintComError("DuviroDigineResults::ParseSummary", ComError{E_OUTOFMEMORY, "", "", {}});
    return false;
  }
}

bool DuviroDigineResults::ParseScannerSummary(XmlNode element) {
  XmlAttributeMap map;
  // Starts as false, so an element without children is reported as a failure. Once a known child
  // has been read, a later one with an unknown name keeps that good outcome.
  bool outcome = false;
  for (XmlNode child = element.first_child(); child; child = child.next_sibling()) {
    // Scanned and found counters carry the same attribute names, so one branch reads both and the
    // element's name decides which set receives the numbers.
    const bool counters =
        Named(child, results_names::kNumTracesScanned) || Named(child, results_names::kNumTracesFound);
    if (Named(child, results_names::kNumThreats) || counters || Named(child, results_names::kDateTimeStamp)) {
      outcome = parser_->GetNodeAttribNameValues(child, map) == 0;
      const bool scanned = Named(child, results_names::kNumTracesScanned);
      for (const auto& [name, value] : map) {
        if (Named(child, results_names::kNumThreats)) {
          if (platform::EqualsNoCase(name, "found")) {
            // The number is clamped as signed before it becomes unsigned: "3000000000" is stored
            // as 2147483647, and "-1" becomes 4294967295.
            scannerStats_->SetThreatsFound(static_cast<std::uint32_t>(ReadNumber(value)));
          } else if (platform::EqualsNoCase(name, "ignored")) {
            scannerStats_->SetThreatsIgnored(static_cast<std::uint32_t>(ReadNumber(value)));
          }
        } else if (counters) {
          // The table ties an attribute name to its counter's index. Names not in it are ignored,
          // so a new counter is read once it has a row there.
          for (const results_names::Counter& counter : results_names::kCounters) {
            if (!platform::EqualsNoCase(name, counter.name)) continue;
            const auto number = static_cast<std::uint32_t>(ReadNumber(value));
            if (scanned) {
              scannerStats_->SetTracesScanned(counter.index, number);
            } else {
              scannerStats_->SetTracesFound(counter.index, number);
            }
          }
        } else if (platform::EqualsNoCase(name, "start")) {
          scannerStats_->SetStartTime(std::string_view(value));
        } else if (platform::EqualsNoCase(name, "end")) {
          scannerStats_->SetEndTime(std::string_view(value));
        }
      }
      // The map is used again for the next child, so it is left empty here.
      map.clear();
    } else if (Named(child, results_names::kErrors)) {
      outcome = ParseErrors(scanErrors_, child);
    }
    if (!outcome) {
      LogSectionsFailed();
      return false;
    }
  }
  return outcome;
}

bool DuviroDigineResults::ParseCleanerSummary(XmlNode element) {
  XmlAttributeMap map;
  // As in the scanner summary, an element without children gives false.
  bool outcome = false;
  for (XmlNode child = element.first_child(); child; child = child.next_sibling()) {
    if (Named(child, results_names::kNumThreats) || Named(child, results_names::kDateTimeStamp)) {
      outcome = parser_->GetNodeAttribNameValues(child, map) == 0;
      const bool threats = Named(child, results_names::kNumThreats);
      for (const auto& [name, value] : map) {
        // Converted before the name is known. For start and end the number goes unused, which does
        // no harm because ReadNumber accepts any text.
        const auto number = static_cast<std::uint32_t>(ReadNumber(value));
        // The element kind is tested along with the name, so a start attribute on the threat
        // counts, or a deleted one on the time stamp, has no effect.
        if (threats && platform::EqualsNoCase(name, "deleted")) {
          cleanerStats_->SetThreatsDeleted(number);
        } else if (threats && platform::EqualsNoCase(name, "quarantined")) {
          cleanerStats_->SetThreatsQuarantined(number);
        } else if (threats && platform::EqualsNoCase(name, "ignored")) {
          cleanerStats_->SetThreatsIgnored(number);
        } else if (threats && platform::EqualsNoCase(name, "reportonly")) {
          cleanerStats_->SetThreatsReportOnly(number);
        } else if (!threats && platform::EqualsNoCase(name, "start")) {
          cleanerStats_->SetStartTime(std::string_view(value));
        } else if (!threats && platform::EqualsNoCase(name, "end")) {
          cleanerStats_->SetEndTime(std::string_view(value));
        }
      }
      map.clear();
    } else if (Named(child, results_names::kErrors)) {
      outcome = ParseErrors(cleanErrors_, child);
    }
    if (!outcome) {
      LogSectionsFailed();
      return false;
    }
  }
  return outcome;
}

// Serves both the scanner's and the cleaner's list. An element with no error children succeeds.
bool DuviroDigineResults::ParseErrors(ScanErrors* errors, XmlNode element) {
  bool outcome = true;
  try {
    XmlAttributeMap map;
    for (XmlNode child = element.first_child(); child; child = child.next_sibling()) {
      if (!Named(child, results_names::kError)) continue;
      outcome = parser_->GetNodeAttribNameValues(child, map) == 0;
      if (!outcome) continue;
      // A new object for each element, so an attribute missing from one error keeps its default
      // rather than the previous error's value.
      ScanError error;
      for (const auto& [name, value] : map) {
        if (platform::EqualsNoCase(name, "action")) {
          error.SetAction(ReadNumber(value));
        } else if (platform::EqualsNoCase(name, "item")) {
          error.SetItem(value);
        } else if (platform::EqualsNoCase(name, "code")) {
          error.SetCode(ReadNumber(value));
        } else if (platform::EqualsNoCase(name, "time")) {
          error.SetTime(value);
        }
      }
      // Without a bound list the elements are still read, and what they hold is dropped.
      if (errors != nullptr) errors->Append(error);
    }
    return outcome;
  } catch (const std::exception&) {
    CustomXMLParser::PrintComError("DuviroDigineResults::ParseErrors", ComError{E_OUTOFMEMORY, "", "", {}});
    return false;
  }
}

// Each attribute is looked up in the option table and routed by its index; names not in the table
// are ignored. The nested path and threat lists are read only after the attributes were gathered
// successfully.
bool DuviroDigineResults::ParseScannerOptions(XmlNode element) {
  const char* const kName = HW_LOG_NAME;
  XmlAttributeMap map;
  const bool read = parser_->GetNodeAttribNameValues(element, map) == 0;
  for (const auto& [name, value] : map) {
    for (const results_names::OptionAttribute& option : results_names::kOptionAttributes) {
      if (!platform::EqualsNoCase(name, option.name)) continue;
      // The three named indexes need handling of their own: one is a static setting shared beyond
      // this context's object, and two are lengths rather than flags.
      switch (option.index) {
        case results_names::kLowRiskOption:
          ScannerOptions::SetLowRiskThreatDetection(ReadFlag(value));  // takes the critical section itself
          break;
        case results_names::kMaxLengthOption: scannerOptions_->maxCheckFileLen = ReadNumber(value); break;
        case results_names::kMinLengthOption: scannerOptions_->minCheckFileLen = ReadNumber(value); break;
        // Any other index is used directly as a QdfwScanOption value, so the table must hold those
        // values. A new row that is not a plain flag needs its own case above.
        default:
          // Option 20 only stores its flag: loading the rootkit engine is the export's.
          scannerOptions_->SetOption(static_cast<QdfwScanOption>(option.index), ReadFlag(value));
      }
    }
  }
  // Tested after the loop, so whatever the map holds has been applied by the time this fails.
  if (!read) {
    platform::SetLastError(QDFW_ERROR_XML);
    ScopeTrace(kName).LogError("%s: failed in getting scan option attributes", kName);
    return false;
  }
  for (XmlNode child = element.first_child(); child; child = child.next_sibling()) {
    bool outcome = true;
    if (Named(child, "userIncludedPaths")) {
      outcome = ParseScanPaths(true, child);
    } else if (Named(child, "userExcludedPaths")) {
      outcome = ParseScanPaths(false, child);
    } else if (Named(child, "ignoredThreats")) {
      outcome = ParseIgnoredThreats(true, child);
    }
    if (!outcome) {
      LogSectionsFailed();
      return false;
    }
  }
  return true;
}

// One reader for both lists, with included choosing the target. Paths added before a failing
// element stay in the list.
bool DuviroDigineResults::ParseScanPaths(bool included, XmlNode element) {
  XmlAttributeMap map;
  for (XmlNode child = element.first_child(); child; child = child.next_sibling()) {
    if (!Named(child, "path")) continue;
    if (parser_->GetNodeAttribNameValues(child, map) != 0) {
      LogSectionsFailed();
      return false;
    }
    // A path element without a value attribute is skipped, not treated as an error.
    if (const std::string* value = Exact(map, "value")) {
      if (included) {
        scannerOptions_->AddPathToScan(value->c_str());
      } else {
        scannerOptions_->AddExcludedPath(value->c_str());
      }
    }
  }
  return true;
}

// With add false the elements are read and checked but nothing is stored. The ignored list is
// reached through a static call, so it is not held by this context's options object.
bool DuviroDigineResults::ParseIgnoredThreats(bool add, XmlNode element) {
  XmlAttributeMap map;
  for (XmlNode child = element.first_child(); child; child = child.next_sibling()) {
    if (!Named(child, results_names::kThreat)) continue;
    if (parser_->GetNodeAttribNameValues(child, map) != 0) {
      LogSectionsFailed();
      return false;
    }
    const std::string* id = Exact(map, "id");
    // An id without digits is passed on as 0, and one above 2147483647 as that number.
    if (id != nullptr && add) ScannerOptions::AddIgnoredThreat(ReadNumber(*id));
  }
  return true;
}

// Needs no bound cleaner options, because the actions are stored through a static call. Children
// other than the category actions are passed over.
bool DuviroDigineResults::ParseCleanerOptions(XmlNode element) {
  for (XmlNode child = element.first_child(); child; child = child.next_sibling()) {
    if (Named(child, "threatCategoryActions") && !ParseThreatCategoryActions(child)) {
      LogSectionsFailed();
      return false;
    }
  }
  return true;
}

// The writer puts name and action on the element itself; documents may also carry
// category children with the same two attributes. Both are taken.
bool DuviroDigineResults::ParseThreatCategoryActions(XmlNode element) {
  XmlAttributeMap map;
  // Holds the map by reference, so each call sees the attributes gathered just before it.
  auto apply = [&map]() {
    const std::string* name = Exact(map, "name");
    const std::string* action = Exact(map, "action");
    // Both attributes are needed. An element that only groups category children lacks them and
    // adds nothing itself.
    if (name != nullptr && action != nullptr) {
      CleanerOptions::AddThreatCategoryAction(name->c_str(), ReadNumber(*action));
    }
  };
  if (parser_->GetNodeAttribNameValues(element, map) != 0) return false;
  apply();
  for (XmlNode child = element.first_child(); child; child = child.next_sibling()) {
    if (!Named(child, "category")) continue;
    if (parser_->GetNodeAttribNameValues(child, map) != 0) return false;
    apply();
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Threats and traces

bool DuviroDigineResults::ParseThreatAttributes(CustomXMLParser* parser, XmlNode element, ThreatData* target,
                                                XmlAttributeMap& attributes, std::string_view idName) {
  // The target is left untouched when the attributes cannot be read.
  if (parser == nullptr || target == nullptr || parser->GetNodeAttribNameValues(element, attributes) != 0) {
    return false;
  }
  ApplyThreatAttributes(attributes, *target, idName);
  return true;
}

// Fields whose attribute is absent keep what they held, so the caller must start from a fresh
// target or old values remain.
void DuviroDigineResults::ApplyThreatAttributes(const XmlAttributeMap& attributes, ThreatData& target,
                                                std::string_view idName) {
  const std::string_view id = idName.empty() ? std::string_view("id") : idName;
  for (const auto& [name, value] : attributes) {
    // Compared first, so if idName equals one of the names below, that attribute is taken as the
    // id.
    if (platform::EqualsNoCase(name, id)) {
      target.threatId = static_cast<std::uint32_t>(ReadNumber(value));
    } else if (platform::EqualsNoCase(name, "name")) {
      target.name = value;
    } else if (platform::EqualsNoCase(name, "category")) {
      target.category = value;
    } else if (platform::EqualsNoCase(name, "type")) {
      target.type = value;
    } else if (platform::EqualsNoCase(name, "author")) {
      target.author = value;
    } else if (platform::EqualsNoCase(name, "level")) {
      // Only -32768 to 32767 comes through the narrowing to 16 bits unchanged; ReadNumber itself
      // clamps to 32 bits.
      target.level = static_cast<std::int16_t>(ReadNumber(value));
    } else if (platform::EqualsNoCase(name, "adviseType")) {
      target.adviseType = static_cast<std::int16_t>(ReadNumber(value));
    } else if (platform::EqualsNoCase(name, "canQuarantine")) {
      target.canQuarantine = ReadFlag(value);
    } else if (platform::EqualsNoCase(name, "optionalScan")) {
      target.optionalScan = static_cast<std::int16_t>(ReadNumber(value));
    }
  }
}

bool DuviroDigineResults::ParseThreatDataElms(CustomXMLParser* parser, std::string_view name, XmlNode element,
                                              ThreatData* target, const ThreatDataCopy& copyTo) {
  const char* const kName = HW_LOG_NAME;
  CustomXMLParser* const copyParser = copyTo.parser;
  const XmlNode copyParent = copyTo.parent;
  if (parser == nullptr || target == nullptr) return false;
  try {
    for (const results_read::DataElement& data : results_read::kDataElements) {
      if (!platform::EqualsNoCase(name, data.name)) continue;
      std::string text;
      if (parser->GetElemText(element, text) != 0) return false;
      // The table row holds a pointer to the member, which selects the string to fill. It is
      // stored before any copying, so it stays set even if the copy fails.
      target->*data.field = text;
      if (copyParser == nullptr || !copyParent || copyParser->Document() == nullptr) return true;
      XmlNode copy;
      // The copy is named from the table, not from the element, so a differently cased name comes
      // out in the table's spelling.
      if (!CXP_HRCALL(dom::CreateElement(copyParser->Document(), data.name, copy), kName, "createElement") ||
          !CXP_HRCALL(dom::SetText(copy, text), kName, "put_text")) {
        return false;
      }
      // Attached only after its text is in place, so a failure above leaves no half-filled element
      // under the parent.
      copyParser->AppendChildToParent(copy, copyParent);
      return true;
    }
    return true;
  } catch (const std::exception&) {
    CustomXMLParser::PrintComError(kName, ComError{E_OUTOFMEMORY, "", "", {}});
    return false;
  }
}

// Reads each child of the element as a threat without testing its name, so a child that has no id
// fails the section. The entry built here reaches the detected threats only through
// ParseThreatTraces.
bool DuviroDigineResults::ParseThreats(XmlNode element) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace log(kName);
  try {
    XmlAttributeMap map;
    // The traces of every threat are made in one arena, released with the last entry.
    const auto arena = std::make_shared<TraceArena>();
    for (XmlNode child = element.first_child(); child; child = child.next_sibling()) {
      // Each threat element starts from a fresh entry: nothing of an earlier threat's
      // description or actions may leak into one that lacks them.
      ThreatTraces working;
      if (!ParseThreatAttributes(parser_.get(), child, &working.GetThreatData(), map, "")) {
        platform::SetLastError(QDFW_ERROR_XML);
        log.LogError("%s: Failed to read the attributes of a threat element", kName);
        return false;
      }
      // These two names are matched exactly, unlike the description's attributes. When one is
      // absent the entry keeps its own default.
      if (const std::string* action = Exact(map, "actionRequested")) {
        working.SetActionRequested(static_cast<std::int16_t>(ReadNumber(*action)));
      }
      if (const std::string* result = Exact(map, "cleanerResult")) {
        working.SetCleanerResult(static_cast<std::int16_t>(ReadNumber(*result)));
      }
      // Placed after the last use of the pointers Exact returned, which point into this map.
      map.clear();
      // A missing id, one without digits and a literal 0 all arrive here as 0. The test comes
      // before the traces, since reading those hands the entry to the detected threats.
      if (working.GetThreatData().threatId == 0) {
        platform::SetLastError(QDFW_ERROR_BAD_INPUT);
        log.LogError("%s: Threat id not set", kName);
        return false;
      }
      for (XmlNode data = child.first_child(); data; data = data.next_sibling()) {
        // Can be called for every child because names outside its table succeed without effect. A
        // traces element takes its outcome from the next line.
        bool outcome = ParseThreatDataElms(parser_.get(), data.name(), data, &working.GetThreatData());
        if (Named(data, results_names::kTraces)) outcome = ParseThreatTraces(&working, data, arena);
        if (!outcome) {
          LogSectionsFailed();
          // Replaces whatever code the failing child or one of its traces had set.
          platform::SetLastError(QDFW_ERROR_XML);
          return false;
        }
      }
    }
    return true;
  } catch (const std::exception&) {
    CustomXMLParser::PrintComError(kName, ComError{E_OUTOFMEMORY, "", "", {}});
    return false;
  }
}

// Makes, fills and hands over one trace at a time, so traces read before a failing one have
// already been added to the detected threats.
bool DuviroDigineResults::ParseThreatTraces(ThreatTraces* entry, XmlNode element,
                                            const std::shared_ptr<TraceArena>& arena) {
  const char* const kName = HW_LOG_NAME;
  std::size_t added = 0;
  // An empty traces element is what the writer gives for a threat without traces; it
  // reads as no traces rather than failing the whole document.
  try {
    for (XmlNode child = element.first_child(); child; child = child.next_sibling()) {
      if (!Named(child, results_names::kTrace)) continue;
      const char* type = LastAttribute(child, "type");
      if (type == nullptr) {
        platform::SetLastError(QDFW_ERROR_XML);
        ScopeTrace(kName).LogError("%s: Missing trace type attribute", kName);
        return false;
      }
      // Text without digits gives 0, which has no trace class and is refused just below.
      const std::int32_t kind = ReadNumber(type);
      // Each trace is read into an object of its own that the threat then keeps as it is.
      TracePtr trace = results_read::MakeTrace(kind, *arena);
      if (trace == nullptr) {
        platform::SetLastError(QDFW_ERROR_XML);
        ScopeTrace(kName).LogError("%s: Invalid trace type %d", kName, kind);
        LogSectionsFailed();
        return false;
      }
      if (!trace->ParseTraceInfo(parser_.get(), child)) {
        LogSectionsFailed();
        return false;
      }
      // The arena travels with the trace so that its memory lasts as long as the trace is held.
      // The last argument is true only for the first trace of this element; the count rises after
      // each handover, so skipped children do not affect it. The local pointer is given up here
      // and must not be used afterwards.
      detectedThreats_->AddThreatTrace2(entry, {std::move(trace), arena}, added == 0);
      ++added;
    }
    return true;
  } catch (const std::exception&) {
    CustomXMLParser::PrintComError(kName, ComError{E_OUTOFMEMORY, "", "", {}});
    return false;
  }
}
