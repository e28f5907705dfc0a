#include "engine/common/RegistryLocations.h"

#include <cstring>
#include <map>

#include "engine/common/FileUtils.h"
#include "engine/common/RegistryUtils.h"
#include "engine/common/ScopeTrace.h"
#include "engine/common/StringManipUtils.h"
#include "engine/common/SysInfoUtils.h"
#include "platform/text.h"

namespace {

constexpr const char* kCodeStore = "SOFTWARE\\MICROSOFT\\CODE STORE DATABASE\\DISTRIBUTION UNITS";
constexpr const char* kSharedDlls = "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\SHAREDDLLS";
constexpr const char* kModuleUsage = "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\MODULEUSAGE\\";
constexpr const char* kServicesPrefix = "SYSTEM\\CurrentControlSet\\Services\\";
constexpr std::size_t kMaxPathChars = 260;

bool NoText(const char* text) { return text == nullptr || *text == '\0'; }
bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }
bool IsClassesHive(HKEY hive) { return hive == HKEY_CLASSES_ROOT || hive == HKEY_USERS; }

// A path with "~" in it in its long form, when it has one.
std::string LongFormOf(const std::string& path) {
  std::string longPath;
  if (Contains(path, "~") && FileUtils::GetFileLongPath(path.c_str(), longPath) && !longPath.empty()) return longPath;
  return path;
}

}  // namespace

std::string RegistryLocations::DefaultValue(HKEY hive, const std::string& key) {
  std::string value;
  if (!RegistryUtils::GetStringValueEx(hive, key.c_str(), nullptr, value)) return {};
  return value;
}

std::string& RegistryLocations::ExtractGuidText(const char* text, std::string& out) {
  out.clear();
  if (NoText(text)) return out;
  const std::string_view view(text);
  const std::size_t open = view.find('{');
  if (open == std::string_view::npos) return out;
  const std::size_t close = view.find('}', open);
  if (close == std::string_view::npos) return out;
  out.assign(view.substr(open, close - open + 1));
  return out;
}

std::string& RegistryLocations::GetFilePathFromCLSID(const char* clsid, std::string& out) {
  const char* name = "DuviroDigineUtils::GetFilePathFromCLSID";
  ScopeTrace trace(name);
  out.clear();
  if (clsid == nullptr) {
    trace.LogError("%s: NULL value of input classid\n", name);
    return out;
  }
  const std::string key = std::string("CLSID\\") + clsid + "\\INPROCSERVER32";
  RegUserKeys locations;
  locations.Init(HKEY_CLASSES_ROOT, key.c_str(), {.allUsers = services_.AllUsers(), .onlyExisting = true});
  for (const auto& [path, hive] : locations.keys) {
    const std::string server = DefaultValue(hive, path);
    if (server.empty()) continue;
    services_.ResolvePathEx(server.c_str(), out);
    if (FileUtils::CheckFileExistsStr(out)) break;
  }
  return out;
}

std::string& RegistryLocations::GetCLSIDfromRegistryLocations(HKEY hive, const char* key, const char* valueName,
                                                              std::string& out) {
  ScopeTrace trace("DuviroDigineUtils::GetCLSIDfromRegistryLocations");
  out.clear();
  if (NoText(key)) return out;
  const std::string upper = platform::ToUpperAscii(key);
  const char* keyText = upper.c_str();
  if (Contains(upper, "EXPLORER\\BROWSER HELPER OBJECTS")) return ExtractGuidText(keyText, out);
  if (Contains(upper, "EXPLORER\\SHELLEXECUTEHOOKS")) return ExtractGuidText(valueName, out);
  if (Contains(upper, "INTERNET EXPLORER\\EXPLORER BARS")) return ExtractGuidText(keyText, out);
  if (Contains(upper, "INTERNET EXPLORER\\TOOLBAR")) return ExtractGuidText(valueName, out);
  if (Contains(upper, "INTERNET EXPLORER\\EXTENSIONS")) return ExtractGuidText(keyText, out);
  if (Contains(upper, "INTERNET EXPLORER\\URLSEARCHHOOKS")) return ExtractGuidText(valueName, out);
  if (Contains(upper, "CLSID\\")) return ExtractGuidText(keyText, out);
  if (Contains(upper, "TYPELIB")) return ExtractGuidText(keyText, out);
  const bool fileType = Contains(upper, ".") && Contains(upper, "{");
  if (IsClassesHive(hive) && fileType) {
    out = DefaultValue(hive, upper + "\\CLSID");
    return out;
  }
  if (hive == HKEY_LOCAL_MACHINE && Contains(upper, "SOFTWARE\\CLASSES") && fileType) {
    out = DefaultValue(HKEY_LOCAL_MACHINE, upper + "\\CLSID");
    return out;
  }
  if (Contains(upper, "APPID\\")) {
    // An AppID key names its application's identifier in its "AppID" value.
    std::string value;
    if (RegistryUtils::GetStringValueEx(hive, keyText, "AppID", value)) {
      ExtractGuidText(value.c_str(), out);
      if (out.size() <= kMinGuidChars) out.clear();
    }
    return out;
  }
  if (Contains(upper, "INTERFACE\\")) return ExtractGuidText(keyText, out);
  if (Contains(upper, "CODE STORE DATABASE\\DISTRIBUTION UNITS\\")) return ExtractGuidText(keyText, out);
  return out;
}

LocatedFile RegistryLocations::GetFilePathfromRegistryLocations(const RegistryLocation& location,
                                                                HiddenRegistry* hidden) {
  const char* name = "DuviroDigineUtils::GetFilePathfromRegistryLocations";
  const auto& [hive, key, valueName, valueData] = location;
  ScopeTrace trace(name);
  LocatedFile found;
  if (NoText(key)) {
    trace.LogWarning("%s: reg key is empty or NULL", name);
    return found;
  }
  const std::string upper = platform::ToUpperAscii(key);
  std::string result;
  bool fromCommandLine = false;
  if (Contains(upper, kCodeStore) && upper.back() == '}') {
    std::string clsid;
    if (!GetCLSIDfromRegistryLocations(hive, key, valueName, clsid).empty()) {
      std::map<std::string, std::string> files;
      RegistryUtils::EnumRegValues(hive, (upper + "\\CONTAINS\\FILES").c_str(), files, true);
      for (const auto& [file, data] : files) {
        if (FileUtils::CheckFileExistsStr(file)) {
          result = file;
          break;
        }
      }
      if (result.empty()) {
        const std::string unit = std::string(kCodeStore) + "\\" + clsid + "\\DOWNLOADINFORMATION";
        if (!RegistryUtils::GetStringValueEx(hive, unit.c_str(), "INF", result)) result.clear();
      }
    }
  } else if (Contains(upper, "TYPELIB\\{")) {
    std::string guid;
    if (!ExtractGuidText(upper.c_str(), guid).empty()) {
      if (IsClassesHive(hive)) {
        result = DefaultValue(hive, "TYPELIB\\" + guid + "\\1.0\\0\\WIN32");
      } else if (hive == HKEY_LOCAL_MACHINE) {
        result = DefaultValue(hive, "SOFTWARE\\CLASSES\\TYPELIB\\" + guid + "\\1.0\\0\\WIN32");
      }
    }
  } else if (Contains(upper, "INTERFACE\\")) {
    std::string guid;
    if (ExtractGuidText(upper.c_str(), guid).size() > kMinGuidChars &&
        (IsClassesHive(hive) || hive == HKEY_LOCAL_MACHINE)) {
      const std::string prefix = hive == HKEY_LOCAL_MACHINE ? "SOFTWARE\\CLASSES\\" : "";
      const std::string typeLib = DefaultValue(hive, prefix + "INTERFACE\\" + guid + "\\TYPELIB");
      if (typeLib.size() > kMinGuidChars)
        result = DefaultValue(hive, prefix + "TYPELIB\\" + typeLib + "\\1.0\\0\\WIN32");
    }
  } else if (Contains(upper, kSharedDlls) && !NoText(valueData)) {
    result = LongFormOf(valueData);
  } else {
    std::string clsid;
    const std::size_t usage = upper.find(kModuleUsage);
    const std::size_t usageEnd = usage == std::string::npos ? 0 : usage + std::strlen(kModuleUsage);
    if (usage != std::string::npos && upper.size() > usageEnd) {
      result = LongFormOf(upper.substr(usageEnd));
    } else if (!GetCLSIDfromRegistryLocations(hive, upper.c_str(), valueName, clsid).empty()) {
      GetFilePathFromCLSID(clsid.c_str(), result);
    } else if (Contains(upper, "CURRENTVERSION\\RUN")) {
      // A Run value that only the rootkit engine sees is read through it, and so is the
      // existence of the file its command line starts.
      std::string commandLine;
      bool read = RegistryUtils::GetExpandedStringValue(hive, upper.c_str(), valueName, commandLine);
      DWORD type = REG_NONE;
      std::vector<BYTE> data;
      if (!read && hidden != nullptr && valueName != nullptr &&
          hidden->QueryValue(hive, upper.c_str(), valueName, &type, data) == 0 &&
          (type == REG_SZ || type == REG_EXPAND_SZ)) {
        read = SysInfoUtils::ResolveAbrevEnvironmentString(RegistryUtils::TextUpToNul(data).c_str(), commandLine) == 0;
        StringManipUtils::StripQuotes(commandLine);
      }
      std::string file;
      if (read) FileUtils::GetFilePathFromPathWithCommand(commandLine.c_str(), file);
      if (read && file.empty() && hidden != nullptr) hidden->FileOfCommand(commandLine.c_str(), file);
      if (!file.empty()) {
        platform::TruncateToUtf16Units(file, kMaxPathChars - 1);
        FileUtils::ResolvePathEx(file.c_str(), result, true);
        fromCommandLine = true;
      }
    } else if (hidden != nullptr && upper.size() > std::strlen(kServicesPrefix) &&
               platform::EqualsNoCase(std::string_view(upper).substr(0, std::strlen(kServicesPrefix)),
                                      kServicesPrefix) &&
               upper.find('\\', std::strlen(kServicesPrefix)) == std::string::npos) {
      DWORD type = REG_NONE;
      std::vector<BYTE> data;
      if (hidden->QueryValue(hive, upper.c_str(), "ImagePath", &type, data) == 0 && !data.empty()) {
        std::string resolved;
        FileUtils::ResolvePathEx(RegistryUtils::TextUpToNul(data).c_str(), resolved, true);
        if (!resolved.empty() && platform::Utf16Length(resolved) < kMaxPathChars) {
          result = resolved;
          fromCommandLine = true;
        }
      }
    }
  }
  if (!result.empty() && !FileUtils::CheckFileExistsStr(result)) {
    // A command line's file that the ordinary functions cannot see is hidden; any other
    // missing file is no result.
    if (fromCommandLine) {
      found.hidden = true;
    } else {
      result.clear();
    }
  }
  found.path = std::move(result);
  return found;
}
