#include "console/ConsoleRegistration.h"

#include <cstdint>
#include <vector>

#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/unique_handle.h"

namespace hwconsole {

namespace {

constexpr const char* kClasses = "SOFTWARE\\Classes\\";
constexpr const char* kAppId = "{640B1C90-2848-414C-89C2-441AF655E855}";
constexpr const char* kLibId = "{15E48CC3-08F1-45EB-AA7C-635EECCAF771}";

struct ConsoleClass {
  const char* clsid;
  const char* progId;  // version-independent; the versioned one adds ".1"
  const char* displayName;
};

constexpr ConsoleClass kConsoleClasses[] = {
    {"{6BE095F6-942F-4BA2-BC27-EABE4F2786A8}", "HWGUI.HWContextScan", "HWContextScan Class"},
    {"{571F698F-2C96-4CAD-A7B9-9FFD18112EDF}", "HWGUI.HwScanControlSink", "HwScanControlSink Class"},
    {"{EC3CEA7C-B1EE-48E9-BB38-376C5A6DA0BA}", "HWGUI.UpdateControlSink", "UpdateControlSink Class"},
    {"{C51FEE15-1778-4FEB-B3A3-6E0F26CE7760}", "HWGUI.CHwApControlSink", "CHwApControlSink Class"},
};

// Creates the key under HKLM and sets its text values (name "" is the default value).
LONG WriteKey(const std::string& path, const std::vector<std::pair<const char*, std::string>>& values) {
  platform::UniqueKey key;
  LONG error = platform::RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, key.put(), nullptr);
  if (error != ERROR_SUCCESS) return error;
  for (const auto& [name, value] : values) {
    const std::vector<std::uint8_t> bytes = platform::Utf8ToUtf16Le(value, true);
    error = platform::RegSetValueEx(key.get(), name, REG_SZ, bytes.data(), static_cast<DWORD>(bytes.size()));
    if (error != ERROR_SUCCESS) break;
  }
  return error;
}

LONG DeleteKeyTree(const std::string& path) {
  const LONG error = platform::RegDeleteTree(HKEY_LOCAL_MACHINE, path);
  return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
}

std::string ClassKey(const ConsoleClass& c) { return std::string(kClasses) + "CLSID\\" + c.clsid; }

}  // namespace

StartKind ParseStartKind(const QStringList& arguments) {
  if (arguments.isEmpty()) return StartKind::kOrdinary;
  const QString& first = arguments.first();
  if (!first.startsWith(u'-') && !first.startsWith(u'/')) return StartKind::kOrdinary;
  const QString word = first.mid(1);
  if (word.compare(QStringLiteral("RegServer"), Qt::CaseInsensitive) == 0) return StartKind::kRegServer;
  if (word.compare(QStringLiteral("UnregServer"), Qt::CaseInsensitive) == 0) return StartKind::kUnregServer;
  if (word.compare(QStringLiteral("Embedding"), Qt::CaseInsensitive) == 0 ||
      word.compare(QStringLiteral("Automation"), Qt::CaseInsensitive) == 0) {
    return StartKind::kEmbedding;
  }
  return StartKind::kOrdinary;
}

LONG RegisterConsole(const std::string& programPath) {
  const std::string classes = kClasses;
  std::vector<std::pair<std::string, std::vector<std::pair<const char*, std::string>>>> keys = {
      {classes + "AppID\\" + kAppId, {{"", "HWGUI"}}},
      {classes + "AppID\\HWGUI.EXE", {{"AppID", kAppId}}},
      {classes + "TypeLib\\" + kLibId + "\\1.0", {{"", "HWGUILib"}}},
  };
  for (const ConsoleClass& c : kConsoleClasses) {
    const std::string versioned = std::string(c.progId) + ".1";
    const std::string clsid = ClassKey(c);
    keys.push_back({classes + c.progId, {{"", c.displayName}}});
    keys.push_back({classes + c.progId + "\\CLSID", {{"", c.clsid}}});
    keys.push_back({classes + c.progId + "\\CurVer", {{"", versioned}}});
    keys.push_back({classes + versioned, {{"", c.displayName}}});
    keys.push_back({classes + versioned + "\\CLSID", {{"", c.clsid}}});
    keys.push_back({clsid, {{"", c.displayName}, {"AppID", ""}}});
    keys.push_back({clsid + "\\ProgID", {{"", versioned}}});
    keys.push_back({clsid + "\\VersionIndependentProgID", {{"", c.progId}}});
    keys.push_back({clsid + "\\Programmable", {}});
    keys.push_back({clsid + "\\LocalServer32", {{"", programPath}}});
    keys.push_back({clsid + "\\TypeLib", {{"", kLibId}}});
  }
  for (const auto& [path, values] : keys) {
    if (const LONG error = WriteKey(path, values); error != ERROR_SUCCESS) return error;
  }
  return ERROR_SUCCESS;
}

LONG UnregisterConsole() {
  const std::string classes = kClasses;
  std::vector<std::string> keys = {classes + "AppID\\" + kAppId, classes + "AppID\\HWGUI.EXE",
                                   classes + "TypeLib\\" + kLibId};
  for (const ConsoleClass& c : kConsoleClasses) {
    keys.push_back(classes + c.progId);
    keys.push_back(classes + c.progId + ".1");
    keys.push_back(ClassKey(c));
  }
  LONG result = ERROR_SUCCESS;
  for (const std::string& key : keys) {
    const LONG error = DeleteKeyTree(key);
    if (result == ERROR_SUCCESS) result = error;
  }
  return result;
}

}  // namespace hwconsole
