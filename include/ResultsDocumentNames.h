// The results document's names and how its readers match them, shared by its writer and
// its four readers (the engine, HwXml, the results library and hwscan), as the engine has
// always read it: the root's name exactly, every other element's name in any ASCII letter
// case, an attribute's name exactly.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace results_names {

// Elements, from the root down.
inline constexpr const char* kRoot = "QdfwDuviroDigineResults";
// The path that selects the root (the engine's DOM finds it by path).
inline constexpr const char* kRootPath = "//QdfwDuviroDigineResults";
static_assert(std::string_view(kRootPath).substr(2) == kRoot);
inline constexpr const char* kSummary = "summary";
inline constexpr const char* kScannerResults = "scannerResults";
inline constexpr const char* kCleanerResults = "cleanerResults";
inline constexpr const char* kDateTimeStamp = "dateTimeStampUTC";
inline constexpr const char* kNumThreats = "numThreats";
inline constexpr const char* kNumTracesScanned = "numTracesScanned";
inline constexpr const char* kNumTracesFound = "numTracesFound";
inline constexpr const char* kErrors = "errors";
inline constexpr const char* kError = "error";
inline constexpr const char* kThreats = "threats";
inline constexpr const char* kThreat = "threat";
inline constexpr const char* kTraces = "traces";
inline constexpr const char* kTrace = "trace";

// Attributes the readers outside the engine ask for.
inline constexpr const char* kFound = "found";                      // of numThreats (scanner)
inline constexpr const char* kTotal = "total";                      // of numThreats (cleaner)
inline constexpr const char* kAction = "action";                    // of error
inline constexpr const char* kCode = "code";                        // of error
inline constexpr const char* kItem = "item";                        // of error
inline constexpr const char* kAdviseType = "adviseType";            // of threat
inline constexpr const char* kActionRequested = "actionRequested";  // of threat

// Whether an element's name (held, NUL-ended) is name in any ASCII letter case. Compared
// where the document holds it, without measuring it first; name holds no NUL.
constexpr bool ElementNameIs(const char* held, std::string_view name) {
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  std::size_t i = 0;
  while (i < name.size() && held[i] != '\0' && upper(held[i]) == upper(name[i])) ++i;
  return i == name.size() && held[i] == '\0';
}

// The document's root element when it is the results document's; an empty node else.
// Node is a DOM node type with child, first_child, next_sibling and name (pugi::xml_node).
template <typename Node>
Node RootOf(Node document) {
  return document.child(kRoot);
}

// The first child element of parent named name (ElementNameIs); an empty node for none.
template <typename Node>
Node ChildElement(Node parent, std::string_view name) {
  for (Node child = parent.first_child(); child; child = child.next_sibling()) {
    if (ElementNameIs(child.name(), name)) return child;
  }
  return Node();
}

// The element a path of names reaches from node, one child a name; an empty node when a
// step finds none.
template <typename Node>
Node ElementAt(Node node, std::initializer_list<std::string_view> path) {
  for (const std::string_view name : path) {
    if (!node) break;
    node = ChildElement(node, name);
  }
  return node;
}

// Trace counters of numTracesScanned and numTracesFound, in document order, with their
// statistics index. The IDT hook counter (11) has no attribute and is not in total.
struct Counter {
  const char* name;
  std::size_t index;
};
inline constexpr Counter kCounters[] = {
    {"cookies", 3},
    {"registry", 2},
    {"files", 0},
    {"folders", 4},
    {"processes", 1},
    {"archives", 5},
    {"procModule", 6},
    {"procMemory", 7},
    {"threads", 8},
    {"sysModules", 9},
    {"ssdt", 10},
    {"ntdllExport", 12},
    {"ntosExport", 13},
    {"hookIAT", 14},
    {"scanSysEnter", 15},
    {"hookDevice", 16},
    {"hookCodeSectionRing0", 17},
    {"hookCodeSectionRing3", 18},
    {"MBR", 19},
};

// Attributes of scannerOptions in document order: a scan option index, or one of the
// three values that are not scan option flags.
inline constexpr int kLowRiskOption = -1;
inline constexpr int kMaxLengthOption = -2;
inline constexpr int kMinLengthOption = -3;
struct OptionAttribute {
  const char* name;
  int index;
};
inline constexpr OptionAttribute kOptionAttributes[] = {
    {"scanAllLocalDrives", 0},
    {"excludeRemovableDrives", 21},
    {"scanCookies", 1},
    {"scanProcesses", 2},
    {"scanProcessThread", 35},
    {"scanRegistry", 3},
    {"scanProcessesDeep", 4},
    {"suspendActiveThreats", 6},
    {"scanAllUsers", 7},
    {"useFileNameAndCRC8", 33},
    {"dontCalcCRC8", 34},
    {"scanCommonTactics", 10},
    {"scanArchives", 11},
    {"scanKnownFileTypes", 12},
    {"recursiveFileScan", 13},
    {"findLowRiskThreats", kLowRiskOption},
    {"keepScanRecord", 16},
    {"maxCheckFileLen", kMaxLengthOption},
    {"minCheckFileLen", kMinLengthOption},
    {"scanLurcaSuspicious", 18},
    {"scanDerivatives", 19},
    {"scanRootkits", 20},
    {"scanProcessMemory", 22},
    {"scanSystemModule", 23},
    {"ssdt", 24},
    {"ntdllExport", 25},
    {"ntosExport", 26},
    {"hookIAT", 27},
    {"scanSysEnter", 28},
    {"scanDevice", 29},
    {"scanCodeSectionRing0", 30},
    {"scanCodeSectionRing3", 31},
    {"scanMBR", 36},
};

}  // namespace results_names
