// Names of the results document shared by its writer and reader.
#pragma once

#include <cstddef>

namespace results_names {

inline constexpr const char* kRoot = "QdfwDuviroDigineResults";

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
