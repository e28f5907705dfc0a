/*
 * Turns a scan's results document into what the user is told. The errors in the document are
 * sorted by action into skipped, registry and unscanned objects, and each list can be summed up in
 * one line that counts its objects by reason. Single objects are named by the path the user gave
 * rather than the engine's, with registry keys left as they are. The exit code is chosen
 * separately, from the outcome the caller passes in.
 */
#include "tools/hwscan/ScanReport.h"

#include <pugixml.hpp>

#include <map>

#include "include/Qdte.h"
#include "include/ResultsDocumentNames.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "plugins/ArchPlugin.h"
#include "tools/hwscan/Options.h"

namespace hwscan {
namespace {

// The system's code for an object that is no regular file (a pipe, socket or device).
constexpr DWORD kCannotAccessFile = 1920;

bool IsSkipped(std::int32_t action) {
  return action == QDFW_EVENT_SKIPPED_LINK || action == QDFW_EVENT_SKIPPED_SPECIAL_FILE;
}

// A damaged container's entry carries its format id as the code: the reason names its kind.
const char* DamagedContainer(std::int32_t formatId) {
  // The code was read as a signed number; it is compared with the format ids as unsigned.
  switch (static_cast<std::uint32_t>(formatId)) {
    case FILETYPE_NSIS:
    case FILETYPE_MSI: return "damaged installer";
    case FILETYPE_EMAIL: return "damaged message";
    case FILETYPE_OLE_ARCHIVE: return "damaged document";
    default: return "damaged archive";
  }
}

bool IsRegistry(std::int32_t action) {
  return action == QDFW_EVENT_REGISTRY_SUBKEYS_NOT_LISTED || action == QDFW_EVENT_REGISTRY_VALUES_NOT_LISTED ||
         action == QDFW_EVENT_REGISTRY_KEY_NOT_OPENED;
}

// Access denied, in use and access denied again give "Could not scan 3 objects: 2 access denied, 1
// in use". An empty list gives an empty string, not a count of 0.
std::string Summary(const std::vector<Unscanned>& objects, const std::string& head) {
  if (objects.empty()) return {};
  // Reasons in the order they first came up.
  std::vector<std::pair<std::string, std::size_t>> reasons;
  std::map<std::string, std::size_t> position;
  for (const Unscanned& object : objects) {
    const std::string reason = ReasonText(object);
    // The map holds each reason's index in the vector, which keeps the order. A new reason gets
    // the current size, the very slot the next line fills.
    const auto [it, added] = position.emplace(reason, reasons.size());
    if (added) reasons.emplace_back(reason, 0);
    ++reasons[it->second].second;
  }
  // The noun hangs on the exact text RegistrySummary passes, so the two have to change together.
  const bool keys = head == "Could not read";
  std::string line = head + " " + std::to_string(objects.size()) +
                     (keys ? (objects.size() == 1 ? " registry key" : " registry keys")
                           : (objects.size() == 1 ? " object" : " objects"));
  line += ": ";
  for (std::size_t i = 0; i < reasons.size(); ++i) {
    if (i != 0) line += ", ";
    line += std::to_string(reasons[i].second) + " " + reasons[i].first;
  }
  return line;
}

}  // namespace

// The report is reset first, so a false return leaves it empty rather than holding an earlier
// scan's figures. A document that parses but has no scanner results is also refused; a missing
// threat count reads as 0.
bool ReadScanReport(std::string_view document, ScanReport& report) {
  report = ScanReport{};
  pugi::xml_document xml;
  if (!xml.load_buffer(document.data(), document.size())) return false;
  namespace names = results_names;
  const pugi::xml_node scanner =
      names::ElementAt(names::RootOf(static_cast<pugi::xml_node>(xml)), {names::kSummary, names::kScannerResults});
  if (!scanner) return false;
  report.threatsFound = names::ChildElement(scanner, names::kNumThreats).attribute(names::kFound).as_uint();
  const pugi::xml_node errors = names::ChildElement(scanner, names::kErrors);
  for (pugi::xml_node error = errors.first_child(); error; error = error.next_sibling()) {
    if (!names::ElementNameIs(error.name(), names::kError)) continue;
    Unscanned object{error.attribute(names::kAction).as_int(), error.attribute(names::kCode).as_int(),
                     error.attribute(names::kItem).as_string()};
    (IsSkipped(object.action)    ? report.skipped
     : IsRegistry(object.action) ? report.registry
                                 : report.unscanned)
        .push_back(std::move(object));
  }
  return true;
}

// The action is looked at before the code, because the code's meaning depends on it: for a damaged
// container it is a format id, which must not reach the system codes further down.
std::string ReasonText(const Unscanned& object) {
  switch (object.action) {
    // The results document keeps the engine's code; the user reads what it means.
    case QDFW_EVENT_ARCHIVE_CORRUPTED: return DamagedContainer(object.code);
    case QDFW_EVENT_ARCHIVE_ENCRYPTED: return "encrypted archive";
    case QDFW_EVENT_ARCHIVE_DEPTH_LIMIT: return "archive nesting limit";
    case QDFW_EVENT_ARCHIVE_MEMBER_LIMIT: return "archive member count limit";
    case QDFW_EVENT_ARCHIVE_SIZE_LIMIT: return "archive size limit";
    case QDFW_EVENT_ARCHIVE_RATIO_LIMIT: return "archive compression ratio limit";
    case QDFW_EVENT_ARCHIVE_READER_LIMIT: return "archive reader limit";
    case QDFW_EVENT_ARCHIVE_NO_TEMP_SPACE: return "no temporary space";
    case QDFW_EVENT_SKIPPED_LINK:
      switch (static_cast<DWORD>(object.code)) {
        case kCannotAccessFile: return "link to a device, FIFO or socket";
        case ERROR_STOPPED_ON_SYMLINK: return "link to a folder, not followed";
        default: return "link to nothing";
      }
    case QDFW_EVENT_SKIPPED_SPECIAL_FILE: return "device, FIFO or socket";
    default: break;
  }
  switch (static_cast<DWORD>(object.code)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "not found";
    case ERROR_ACCESS_DENIED: return "access denied";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return "in use";
    case ERROR_FILENAME_EXCED_RANGE: return "name too long";
    case ERROR_STOPPED_ON_SYMLINK: return "symbolic link";
    case kCannotAccessFile: return "special file";
    default: break;
  }
  // Codes without wording of their own get the system's message. Its line end and full stop are
  // cut, as the text is placed inside a list parted by commas. Code 0 names no error, so it goes
  // straight to the numbers.
  std::string text;
  if (object.code != 0 && platform::FormatSystemMessage(static_cast<DWORD>(object.code), text)) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
    return text;
  }
  return "error " + std::to_string(object.code) + " (engine event " + std::to_string(object.action) + ")";
}

std::string UnscannedSummary(const std::vector<Unscanned>& objects) { return Summary(objects, "Could not scan"); }

std::string SkippedSummary(const std::vector<Unscanned>& objects) { return Summary(objects, "Skipped"); }

std::string RegistrySummary(const std::vector<Unscanned>& objects) { return Summary(objects, "Could not read"); }

// With hostFolder "/srv/data" and given "data", an item that maps to "/srv/data/a.zip" and has the
// member "|b.txt" becomes "data/a.zip|b.txt". A name that has no host path is returned unchanged,
// member included.
std::string HostItem(std::string_view item, const std::string& hostFolder, const std::string& given) {
  // A member's name is the archive's text, not a path of this machine.
  const std::size_t bar = item.find('|');
  const std::string_view outer = item.substr(0, bar);
  std::string host;
  if (!platform::ToHostPath(outer, host)) return std::string(item);
  // The prefix has to end at a path boundary: "/srv/data2" does not lie within "/srv/data". The
  // root folder already ends in its slash, so it needs its own case.
  if (!hostFolder.empty() && host.compare(0, hostFolder.size(), hostFolder) == 0 &&
      (host.size() == hostFolder.size() || host[hostFolder.size()] == '/' || hostFolder == "/")) {
    std::string rest = host.substr(hostFolder.size());
    // Cutting "/" off "/etc" leaves "etc", so the slash is put back. If given ends in a slash, it
    // is dropped again below, so "/" gives "/etc" and "." gives "./etc".
    if (hostFolder == "/" && !rest.empty()) rest.insert(rest.begin(), '/');
    host = given;
    if (!rest.empty() && !host.empty() && host.back() == '/') rest.erase(0, 1);
    host += rest;
  }
  if (bar != std::string_view::npos) host.append(item.substr(bar));
  return host;
}

std::string ItemText(const Unscanned& object, const std::string& hostFolder, const std::string& given) {
  if (IsRegistry(object.action)) return "registry key " + object.item;
  std::string_view item = object.item;
  // A folder that could not be listed is named with the pattern it was listed with.
  if (object.action == QDFW_EVENT_FOLDER_NOT_LISTED) {
    // Only a wildcard after the last backslash marks a pattern: "\docs\*" becomes "\docs". Other
    // actions keep such characters, as they may belong to the name.
    const std::size_t slash = item.rfind('\\');
    if (slash != std::string_view::npos && item.find_first_of("*?", slash) != std::string_view::npos)
      item = item.substr(0, slash);
  }
  return HostItem(item, hostFolder, given);
}

// The order of the tests sets what wins: a scan that was interrupted, did not finish or was not
// saved counts as failed even if it found threats, and 2 threats with 5 unscanned objects report
// the threats. A needed reboot still counts as finished.
int ExitCodeFor(const ScanOutcome& outcome) {
  const bool finished =
      outcome.scanResult == QDFW_SCANNING_SUCCESS || outcome.scanResult == QDFW_SCANNING_REBOOT_NEEDED;
  if (outcome.interrupted || !finished || !outcome.saved) return kExitFailed;
  if (outcome.threats != 0) return kExitThreatsFound;
  if (outcome.unscanned != 0) return kExitIncomplete;
  return kExitClean;
}

}  // namespace hwscan
