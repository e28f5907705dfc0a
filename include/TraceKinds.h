// Every trace class's kind number (the `type` of a results `trace` element), sort order
// (the order in which a threat's traces are removed) and scan statistics counter.
// Stored documents and the host's callbacks carry these numbers: never renumber. Every
// reader of a results document takes them from here, the engine and the programs alike.
#pragma once

#include <cstdint>

inline constexpr int kNoStatsCounter = -1;

struct TraceKindInfo {
  std::uint32_t kind;
  std::uint16_t sortOrder;
  int counterIndex;              // kNoStatsCounter: never counted
  const char* counterAttribute;  // attribute of the results document; null: never written
};

namespace trace_kinds {

inline constexpr TraceKindInfo kCookie{1, 21, 3, "cookies"};
inline constexpr TraceKindInfo kProcess{2, 15, 1, "processes"};
inline constexpr TraceKindInfo kRegistry{3, 18, 2, "registry"};
inline constexpr TraceKindInfo kFile{4, 16, 0, "files"};
inline constexpr TraceKindInfo kFolder{5, 20, 4, "folders"};
inline constexpr TraceKindInfo kBuffer{16, 17, kNoStatsCounter, nullptr};
inline constexpr TraceKindInfo kArchiveFile{18, 19, 5, "archives"};
inline constexpr TraceKindInfo kModule{19, 13, 6, "procModule"};
inline constexpr TraceKindInfo kSystemModule{22, 6, 9, "sysModules"};
inline constexpr TraceKindInfo kHookSSDT{23, 1, 10, "ssdt"};
inline constexpr TraceKindInfo kHookNtDllExport{24, 8, 12, "ntdllExport"};
inline constexpr TraceKindInfo kHookNtOsExport{25, 7, 13, "ntosExport"};
inline constexpr TraceKindInfo kHookIAT{26, 3, 14, "hookIAT"};
inline constexpr TraceKindInfo kHookSysEnter{27, 4, 15, "scanSysEnter"};
inline constexpr TraceKindInfo kHookDevice{28, 5, 16, "hookDevice"};
inline constexpr TraceKindInfo kHookCodeSectionRing0{29, 9, 17, "hookCodeSectionRing0"};
inline constexpr TraceKindInfo kHookCodeSectionRing3{30, 10, 18, "hookCodeSectionRing3"};
// Counted, but the results document has no attribute for it.
inline constexpr TraceKindInfo kHookIDT{31, 2, 11, nullptr};
inline constexpr TraceKindInfo kMBR{32, 14, 19, "MBR"};

inline constexpr TraceKindInfo kAll[] = {
    kCookie,
    kProcess,
    kRegistry,
    kFile,
    kFolder,
    kBuffer,
    kArchiveFile,
    kModule,
    kSystemModule,
    kHookSSDT,
    kHookNtDllExport,
    kHookNtOsExport,
    kHookIAT,
    kHookSysEnter,
    kHookDevice,
    kHookCodeSectionRing0,
    kHookCodeSectionRing3,
    kHookIDT,
    kMBR,
};

}  // namespace trace_kinds
