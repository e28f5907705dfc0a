// The hidden overlay: what only the rootkit engine sees of a machine (files with their
// content, folders, registry keys and values, processes with their threads, modules and
// memory, kernel modules, hooks and the boot record), and whether it sees the machine's own
// processes. It is read from the machine root's
// "qdre-overlay" text file (README.md gives the format) and written back in canonical
// form after a destructive command changed it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qdre {

inline constexpr const char* kOverlayFileName = "qdre-overlay";
inline constexpr const char* kActionLogFileName = "qdre.log";

// Limits of the reader: whatever lies beyond them is refused, never cut.
inline constexpr std::size_t kMaxOverlayBytes = std::size_t{16} << 20;
inline constexpr std::size_t kMaxEntries = 100000;
inline constexpr std::size_t kMaxThreads = 4096;  // per process
inline constexpr std::size_t kMaxSectorBytes = 4096;
inline constexpr std::size_t kBootHookDetailBytes = 268;
inline constexpr std::size_t kHookCodeBytes = 20;

// Registry value types as the overlay names them.
inline constexpr std::uint32_t kRegNone = 0;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegMultiSz = 7;
inline constexpr std::uint32_t kRegQword = 11;

// A file or folder that the ordinary file functions do not show. A file's content is
// `content` followed by zero bytes up to `size`.
struct OverlayFile {
  std::string path;  // "X:\..." without a final backslash
  bool folder = false;
  std::string content;
  std::uint64_t size = 0;
  std::uint32_t attributes = 0;
  std::uint64_t time = 0;  // creation, access and write time (FILETIME)
  bool locked = false;     // refuses deletion with ERROR_SHARING_VIOLATION until unlocked
};

struct OverlayKey {
  std::uint32_t hive = 0;  // predefined root handle value
  std::string path;        // below the hive
};

struct OverlayValue {
  std::uint32_t hive = 0;
  std::string keyPath;
  std::string name;  // empty: the key's default value
  std::uint32_t type = kRegSz;
  std::vector<std::uint8_t> data;
};

struct OverlayThread {
  std::uint32_t id = 0;
  std::uint32_t startAddress = 0;
  bool suspended = false;
};

struct OverlayProcess {
  std::uint32_t pid = 0;
  std::uint32_t parent = 0;
  std::string path;
  std::vector<OverlayThread> threads;
  bool hidden = true;
};

struct OverlayModule {
  std::uint32_t pid = 0;  // 0: a kernel module
  std::string path;
  std::uint32_t base = 0;
  std::uint32_t entry = 0;
  std::uint32_t size = 0;
  bool hidden = true;
};

// Bytes of a process's memory at an address.
struct OverlayMemory {
  std::uint32_t pid = 0;
  std::uint32_t base = 0;
  std::string bytes;
};

// Item types 6 to 14 of the hook walks.
struct OverlayHook {
  std::int32_t itemType = 0;
  bool hidden = true;
  std::uint32_t flags = 0;
  std::uint32_t ssdtIndex = 0;
  std::uint32_t pid = 0;
  std::string processPath;
  std::uint32_t patchCount = 0;
  std::string sectionName;
  std::string targetModule;
  std::string targetFunction;
  std::uint32_t targetAddress = 0;
  std::uint32_t targetBase = 0;
  std::uint32_t targetSize = 0;
  std::string rootkitModule;
  std::string rootkitFunction;
  std::uint32_t rootkitAddress = 0;
  std::uint32_t rootkitBase = 0;
  std::uint32_t rootkitSize = 0;
  std::vector<std::uint8_t> targetCode;  // at most kHookCodeBytes, as long as rootkitCode
  std::vector<std::uint8_t> rootkitCode;
  std::string device;  // device hooks
  std::string driver;
  std::uint16_t irp = 0;
  bool fastIo = false;
};

struct OverlaySector {
  std::uint32_t number = 0;
  std::string data;
  bool rootkit = false;
  std::uint32_t dispatch = 0;
  std::uint32_t leads = 0;
  std::string module;
};

struct OverlayBootHook {
  std::uint32_t rootkitAddress = 0;
  std::uint32_t targetAddress = 0;
  bool rootkit = false;
  std::vector<std::uint8_t> details;  // at most kBootHookDetailBytes
};

struct Overlay {
  std::vector<OverlayFile> files;
  std::vector<OverlayKey> keys;
  std::vector<OverlayValue> values;
  std::vector<OverlayProcess> processes;
  std::vector<OverlayModule> modules;
  std::vector<OverlayMemory> memory;
  std::vector<OverlayModule> systemModules;
  std::vector<OverlayHook> hooks;
  std::vector<OverlaySector> sectors;
  std::vector<OverlayBootHook> bootHooks;
  // Whether the process commands also see the machine's own processes ("machine
  // processes=yes"), as an engine on a real machine does. Off by default: the overlay alone
  // then says what the engine sees, and the host's processes are not a test's.
  bool machineProcesses = false;

  bool Empty() const;
};

// Reads overlay text. False with "line N: why" in error; out is then unspecified.
bool ParseOverlay(std::string_view text, Overlay& out, std::string& error);
// The canonical text of an overlay, which ParseOverlay reads back to the same overlay.
std::string WriteOverlay(const Overlay& overlay);

// "HKLM", "HKEY_LOCAL_MACHINE", ... to the root's handle value, 0 for anything else; and
// back to the short name (null for an unknown value).
std::uint32_t HiveFromName(std::string_view name);
const char* HiveShortName(std::uint32_t hive);

// A Windows path for comparisons: "\\?\" and "\??\" prefixes and final backslashes
// dropped (a drive root keeps its backslash).
std::string NormalizePath(std::string_view path);
// Case-insensitive (ASCII letters) equality of two normalised paths, and whether child
// lies directly in folder.
bool SamePath(std::string_view a, std::string_view b);
bool IsDirectChild(std::string_view folder, std::string_view child);
// Whether path lies somewhere below folder.
bool IsBelow(std::string_view folder, std::string_view path);

}  // namespace qdre
