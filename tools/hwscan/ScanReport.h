// What a finished scan tells its user: the threats the results document counts, the
// objects the scan could not look at, and the process's exit code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hwscan {

// One error entry of the scan: an object the scan could not look at.
struct Unscanned {
  std::int32_t action = 0;  // the engine event that recorded it
  std::int32_t code = 0;    // the system error number, or 0
  std::string item;         // the object as the engine names it
};

struct ScanReport {
  std::uint32_t threatsFound = 0;
  std::vector<Unscanned> unscanned;
  // Objects passed over: nothing behind them can be scanned (a link to nothing, a device,
  // FIFO or socket), or the walk never follows them (a link to a folder). Listed, but no
  // reason to call the scan incomplete.
  std::vector<Unscanned> skipped;
  // Registry keys the engine could not read (a found program's start-up entries): the item
  // is a key, never a file of the scan.
  std::vector<Unscanned> registry;
};

// Reads the scanner's results from a results document. False when it does not parse or
// lacks the scanner's summary.
bool ReadScanReport(std::string_view document, ScanReport& report);

// Why an object could not be scanned or was passed over, in a few words ("access
// denied", "member count limit", "link to nothing", ...).
std::string ReasonText(const Unscanned& object);

// One line for the user: "Could not scan 3 objects: 2 access denied, 1 not found".
// Empty when nothing was left out.
std::string UnscannedSummary(const std::vector<Unscanned>& objects);

// The same for the objects passed over: "Skipped 2 objects: 1 link to nothing, ...".
std::string SkippedSummary(const std::vector<Unscanned>& objects);

// The same for registry lookups: "Could not read 2 registry keys: 2 access denied".
std::string RegistrySummary(const std::vector<Unscanned>& objects);

// An object of the results document as the user knows it: a drive path becomes its host
// path, a folder listing loses its pattern, and a member keeps its own name after
// "archive|" (never read as a path). `hostFolder` is the host form of the folder scanned
// and `given` how the user wrote it: a path under that folder is shown under `given`.
// A registry key is named as one ("registry key HKLM\\..."), never as a path.
std::string ItemText(const Unscanned& object, const std::string& hostFolder, const std::string& given);
std::string HostItem(std::string_view item, const std::string& hostFolder, const std::string& given);

// How a scan ended.
struct ScanOutcome {
  std::int32_t scanResult = 0;  // QdfwRunScanner's value
  bool interrupted = false;
  bool saved = false;  // the results document was saved
  std::size_t threats = 0;
  std::size_t unscanned = 0;  // objects and registry keys not read
};

// The scan's outcome as the documented exit code.
int ExitCodeFor(const ScanOutcome& outcome);

}  // namespace hwscan
