#include "tools/hwscan/ScanReport.h"

#include <pugixml.hpp>

#include <map>

#include "include/Qdte.h"
#include "platform/errors.h"
#include "tools/hwscan/Options.h"

namespace hwscan {
namespace {

// Engine events about archives (they name the archive, not a system error).
constexpr std::int32_t kCorruptedArchive = 38;
constexpr std::int32_t kEncryptedArchive = 39;
constexpr std::int32_t kNestingLimit = 40;
// The system's code for an object that is no regular file (a pipe, socket or device).
constexpr DWORD kCannotAccessFile = 1920;

}  // namespace

bool ReadScanReport(std::string_view document, ScanReport& report) {
  report = ScanReport{};
  pugi::xml_document xml;
  if (!xml.load_buffer(document.data(), document.size())) return false;
  const pugi::xml_node scanner = xml.child("QdfwDuviroDigineResults").child("summary").child("scannerResults");
  if (!scanner) return false;
  report.threatsFound = scanner.child("numThreats").attribute("found").as_uint();
  for (const pugi::xml_node error : scanner.child("errors").children("error")) {
    report.unscanned.push_back(
        {error.attribute("action").as_int(), error.attribute("code").as_int(), error.attribute("item").as_string()});
  }
  return true;
}

std::string ReasonText(const Unscanned& object) {
  switch (object.action) {
    case kCorruptedArchive: return "corrupted archive";
    case kEncryptedArchive: return "encrypted archive";
    case kNestingLimit: return "archive nesting limit";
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
  std::string text;
  if (object.code != 0 && platform::FormatSystemMessage(static_cast<DWORD>(object.code), text)) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
    return text;
  }
  return "error " + std::to_string(object.code) + " (engine event " + std::to_string(object.action) + ")";
}

std::string UnscannedSummary(const std::vector<Unscanned>& objects) {
  if (objects.empty()) return {};
  // Reasons in the order they first came up.
  std::vector<std::pair<std::string, std::size_t>> reasons;
  std::map<std::string, std::size_t> position;
  for (const Unscanned& object : objects) {
    const std::string reason = ReasonText(object);
    const auto [it, added] = position.emplace(reason, reasons.size());
    if (added) reasons.emplace_back(reason, 0);
    ++reasons[it->second].second;
  }
  std::string line = "Could not scan " + std::to_string(objects.size()) + (objects.size() == 1 ? " object: " : " objects: ");
  for (std::size_t i = 0; i < reasons.size(); ++i) {
    if (i != 0) line += ", ";
    line += std::to_string(reasons[i].second) + " " + reasons[i].first;
  }
  return line;
}

int ExitCodeFor(std::int32_t scanResult, bool interrupted, bool saved, std::size_t threats, std::size_t unscanned) {
  const bool finished = scanResult == QDFW_SCANNING_SUCCESS || scanResult == QDFW_SCANNING_REBOOT_NEEDED;
  if (interrupted || !finished || !saved) return kExitFailed;
  if (threats != 0) return kExitThreatsFound;
  if (unscanned != 0) return kExitIncomplete;
  return kExitClean;
}

}  // namespace hwscan
