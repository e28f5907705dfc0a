// How a scan kind configures the engine: options, scan paths and the user's exclusions
// from its profile, and the cleaning mode the profile's action asks for.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "services/scan/ScanEngine.h"
#include "services/scan/ScanProfiles.h"

namespace scansvc {

// Scan kinds of the worker.
inline constexpr int kCustomScan = 1;
inline constexpr int kQuickScan = 2;
inline constexpr int kDeepScan = 3;
inline constexpr int kContextScan = 4;

// Cleaning modes.
inline constexpr int kCleanQuarantineAll = 3;
inline constexpr int kCleanByAdvice = -1;
inline constexpr int kCleanPrompt = 9;

// The cleaning mode for a profile's action: 0 quarantines all, 1 follows the engine's
// advice, anything else prompts.
int CleanerModeFor(int action);

// The user's exclusions as known entities, as every scan adds them: folders, files, then
// extensions ("*." before each), each only when its flag is set. add answers whether the
// engine took the entity; each is logged either way.
void AddExclusionEntities(const ScanExclusionSettings& exclusions, const std::function<bool(const KnownEntity&)>& add);

// Resets the options and registers the four callbacks.
void PrepareScanCallbacks(IScanEngine& engine, IScanProgress& progress);

// What a custom scan sets beyond its profile's areas: the service also switches on all
// users, the scan record, derivatives and deep process scanning, and sets the low-risk
// detection; the safe-mode scanner leaves those as they are.
enum class CustomScanSet { kService, kSafeMode };

// The areas and folders a caller chose for its custom scan, in place of the custom
// profile's: they are the caller's own, kept where the caller may write.
struct CustomScanChoice {
  bool systemMemory = false;
  bool registry = false;
  bool cookies = false;
  bool rootkits = false;
  bool bootSectors = false;
  std::vector<std::string> paths;  // drive paths
};

// The scan to configure.
struct ScanKindChoice {
  int kind = 0;
  std::string path{};  // the one path of a context scan ({}: else g++ 12 warns where a designated initializer omits it)
  CustomScanSet customSet = CustomScanSet::kService;
  // A custom scan's own areas and folders (none: the profile's); a quick scan's folders of
  // the caller's own, scanned beside the known folders.
  std::optional<CustomScanChoice> chosen{};
};

// Configures the engine for the kind and answers the cleaning mode.
int ConfigureScanByKind(IScanEngine& engine, IScanProfiles& profiles, IScanProgress& progress,
                        const ScanKindChoice& scan);

}  // namespace scansvc
