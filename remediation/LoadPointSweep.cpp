// The load-point sweep of a detected file: the places a Windows system starts or loads
// it from, each find handed to the report step (which removes it first when asked).
// Every comparison is of whole texts without regard to case.
#include <algorithm>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "engine/common/FileUtils.h"
#include "engine/common/ScopeTrace.h"
#include "engine/common/ShellFiles.h"
#include "engine/common/StringManipUtils.h"
#include "engine/common/SysInfoUtils.h"
#include "engine/common/SystemData.h"
#include "platform/com.h"
#include "platform/files.h"
#include "platform/task_scheduler.h"
#include "platform/text.h"
#include "remediation/Derivatives.h"
#include "remediation/SystemSide.h"

namespace rem {

namespace {

constexpr const char* kHklm = "HKEY_LOCAL_MACHINE";
constexpr const char* kHkcr = "HKEY_CLASSES_ROOT";
constexpr const char* kHkcu = "HKEY_CURRENT_USER";
constexpr std::uint32_t kValueBytes = 520;
constexpr std::uint32_t kCatalogPathBytes = 260;
constexpr std::uint32_t kCatalogBuffer = 4096;
constexpr std::size_t kTaskBatch = 20;

bool Equal(const std::string& a, const std::string& b) { return platform::EqualsNoCase(a, b); }

std::string TextOf(const std::vector<std::uint8_t>& data) {
  std::string text = platform::Utf16LeToUtf8(data.data(), data.size() & ~std::size_t{1});
  return text.substr(0, text.find('\0'));
}

std::vector<std::uint8_t> BytesOf(const std::string& text) { return platform::Utf8ToUtf16Le(text, true); }

// A registry, driver or task path made comparable: mode 0, then mode 1 when that is empty.
std::string Resolved(const std::string& path) {
  std::string out;
  FileUtils::ResolvePathEx(path.c_str(), out, false);
  if (out.empty()) FileUtils::ResolvePathEx(path.c_str(), out, true);
  return out;
}

class Sweep {
 public:
  Sweep(DerivativeScan& scan, std::string path) : scan_(scan), path_(std::move(path)) {}

  void RunKeys() {
    const char* const kRun = "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\";
    const std::pair<const char*, const char*> keys[] = {
        {kHklm, "RUN"},         {kHklm, "RUNONCE"},   {kHklm, "RUNONCEEX"},       {kHkcu, "RUN"},
        {kHkcu, "RUNONCE"},     {kHkcu, "RUNONCEEX"}, {kHklm, "RUNSERVICESONCE"}, {kHklm, "RUNSERVICES"},
        {kHkcu, "RUNSERVICES"},
    };
    for (const auto& [hive, name] : keys) {
      for (const std::string& key : scan_.Locations(std::string(hive) + "\\" + kRun + name)) {
        for (const std::string& value : scan_.ValueNames(key)) {
          std::vector<std::uint8_t> data;
          std::uint32_t type = 0;
          if (!scan_.ReadValue(key, &value, kValueBytes, data, type)) continue;
          // Only a text value is started from a Run key: a binary or multi-string value
          // holding the same bytes starts nothing and stays.
          if ((type == REM_REG_SZ || type == REM_REG_EXPAND_SZ) && Equal(TextOf(data), path_)) {
            scan_.ReportDeleteValue(key, &value, type, data);
          }
        }
      }
    }
  }

  void ComSweep() {
    std::vector<std::string> clsids;
    for (const std::string& root : scan_.Locations(std::string(kHkcr) + "\\CLSID")) {
      for (const std::string& sub : scan_.SubKeys(root)) {
        if (sub.size() < 21) continue;
        std::string server;
        if (scan_.ReadText(root + "\\" + sub + "\\INPROCSERVER32", nullptr, server) && Equal(server, path_)) {
          clsids.push_back(sub);
        }
      }
    }
    for (const std::string& clsid : clsids) {
      const std::string machineKey = std::string(kHklm) + "\\SOFTWARE\\CLASSES\\CLSID\\" + clsid;
      if (scan_.KeyExists(machineKey)) scan_.ReportDeleteKey(machineKey);
      ProgIds(clsid);
      ProtocolFilters(clsid);
      BrowserRegistrations(clsid);
    }
  }

  void ProgIds(const std::string& clsid) {
    for (const std::string& progIdKey : scan_.Locations(std::string(kHkcr) + "\\CLSID\\" + clsid + "\\PROGID")) {
      for (const std::string& sub : scan_.SubKeys(progIdKey)) {
        std::string progId;
        if (!scan_.ReadText(progIdKey + "\\" + sub, nullptr, progId) || progId.find('.') == std::string::npos) continue;
        for (const std::string& key :
             {std::string(kHkcr) + "\\" + progId, std::string(kHklm) + "\\SOFTWARE\\CLASSES\\" + progId}) {
          if (scan_.KeyExists(key)) scan_.ReportDeleteKey(key);
        }
      }
    }
  }

  void ProtocolFilters(const std::string& clsid) {
    for (const std::string& base :
         {std::string(kHklm) + "\\SOFTWARE\\CLASSES\\PROTOCOLS\\FILTER", std::string(kHkcr) + "\\PROTOCOLS\\FILTER"}) {
      for (const std::string& root : scan_.Locations(base)) {
        for (const std::string& sub : scan_.SubKeys(root)) {
          std::string value;
          const std::string name = "CLSID";
          if (scan_.ReadText(root + "\\" + sub, &name, value) && Equal(value, clsid)) {
            scan_.NoteDeleteKey(root + "\\" + sub);
          }
        }
      }
    }
  }

  // Reported, never removed.
  void BrowserRegistrations(const std::string& clsid) {
    struct Entry {
      const char* hive;
      const char* key;  // <CLSID> is appended when value is "" or a value name
      bool keyForm;
      bool clsidInKey;
      const char* value;  // null: the value named by the CLSID
    };
    const std::string ie = "SOFTWARE\\MICROSOFT\\INTERNET EXPLORER\\";
    const Entry entries[] = {
        {kHklm, "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\EXPLORER\\BROWSER HELPER OBJECTS", true, true, ""},
        {kHklm, "SOFTWARE\\MICROSOFT\\INTERNET EXPLORER\\EXTENSIONS", false, true, "CLSID"},
        {kHklm, "SOFTWARE\\MICROSOFT\\INTERNET EXPLORER\\EXTENSIONS", false, true, "BANDCLSID"},
        {kHkcu, "SOFTWARE\\MICROSOFT\\INTERNET EXPLORER\\EXTENSIONS", false, true, "CLSID"},
        {kHkcu, "SOFTWARE\\MICROSOFT\\INTERNET EXPLORER\\EXTENSIONS", false, true, "BANDCLSID"},
        {kHklm, "SOFTWARE\\MICROSOFT\\INTERNET EXPLORER\\TOOLBAR", false, false, nullptr},
        {kHklm, "SOFTWARE\\MICROSOFT\\INTERNET EXPLORER\\EXPLORER BARS", true, true, ""},
        {kHkcu, "SOFTWARE\\MICROSOFT\\INTERNET EXPLORER\\TOOLBAR\\SHELLBROWSER", false, false, nullptr},
        {kHkcu, "SOFTWARE\\MICROSOFT\\INTERNET EXPLORER\\TOOLBAR\\WEBBROWSER", false, false, nullptr},
        {kHkcu, "SOFTWARE\\MICROSOFT\\INTERNET EXPLORER\\URLSEARCHHOOKS", false, false, nullptr},
        {kHklm, "SOFTWARE\\MICROSOFT\\CODE STORE DATABASE\\DISTRIBUTION UNITS", true, true, ""},
        {kHklm, "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\EXPLORER\\SHELLEXECUTEHOOKS", false, false, nullptr},
    };
    for (const Entry& e : entries) {
      std::string key = std::string(e.hive) + "\\" + e.key;
      if (e.clsidInKey) key += "\\" + clsid;
      for (const std::string& location : scan_.Locations(key)) {
        if (e.keyForm) {
          if (scan_.KeyExists(location)) scan_.NoteDeleteKey(location);
          continue;
        }
        const std::string value = e.value != nullptr ? std::string(e.value) : clsid;
        std::vector<std::uint8_t> data;
        std::uint32_t type = 0;
        if (scan_.ReadValue(location, &value, kValueBytes, data, type))
          scan_.NoteDeleteValue(location, value, type, data);
      }
    }
  }

  void WinlogonNotify() {
    const std::string root = std::string(kHklm) + "\\SOFTWARE\\MICROSOFT\\WINDOWS NT\\CURRENTVERSION\\WINLOGON\\NOTIFY";
    for (const std::string& sub : scan_.SubKeys(root)) {
      std::string dll;
      const std::string name = "DLLNAME";
      if (scan_.ReadText(root + "\\" + sub, &name, dll) && Equal(Resolved(dll), path_)) {
        scan_.ReportDeleteKey(root + "\\" + sub);
      }
    }
  }

  void LsaPackages() {
    const std::string key = std::string(kHklm) + "\\SYSTEM\\CURRENTCONTROLSET\\CONTROL\\LSA";
    for (const char* name : {"Authentication Packages", "Notification Packages", "Security Packages"}) {
      const std::string valueName = name;
      std::vector<std::uint8_t> data;
      std::uint32_t type = 0;
      if (!scan_.ReadValue(key, &valueName, kValueBytes, data, type)) continue;
      std::list<std::string> entries;
      StringManipUtils::MultiStringToList(data.data(), data.size(), entries);
      const std::size_t before = entries.size();
      entries.remove_if([&](const std::string& entry) {
        std::string file = entry;
        if (file.find('.') == std::string::npos) file += ".DLL";
        std::string resolved;
        FileUtils::ResolvePathEx(file.c_str(), resolved, false);
        return Equal(resolved, path_);
      });
      if (entries.size() == before) continue;
      std::vector<std::uint8_t> rest;
      StringManipUtils::ListToMultiString(entries, rest);
      // The old data goes with the change, so it can be undone.
      scan_.ReportSetValue(key, &valueName, type, data, rest);
    }
  }

  void Winsock() {
    const std::string parent =
        std::string(kHklm) + "\\SYSTEM\\CurrentControlSet\\SERVICES\\WINSOCK2\\PARAMETERS\\PROTOCOL_CATALOG9";
    const std::string catalog = parent + "\\CATALOG_ENTRIES";
    const std::string itemName = "PackedCatalogItem";
    std::vector<std::string> collected;
    std::vector<std::string> all = scan_.SubKeys(catalog);
    for (const std::string& entry : all) {
      std::vector<std::uint8_t> data;
      std::uint32_t type = 0;
      // Only the path part at the start is asked for; the answer is bounded by it.
      if (!scan_.ReadValue(catalog + "\\" + entry, &itemName, kCatalogPathBytes, data, type) ||
          type != REM_REG_BINARY) {
        continue;
      }
      const auto zero = std::find(data.begin(), data.end(), std::uint8_t{0});
      if (zero == data.end()) continue;
      std::string text;
      SysInfoUtils::ResolveAbrevEnvironmentString(std::string(data.begin(), zero).c_str(), text);
      std::string full;
      if (Equal(text, path_) ||
          (!text.empty() && FileUtils::GetFullPath(text.c_str(), full, 0) && Equal(full, path_))) {
        collected.push_back(entry);
      }
    }
    if (collected.empty()) return;
    for (const std::string& entry : collected) scan_.ReportDeleteKey(catalog + "\\" + entry);
    std::vector<std::string> remaining;
    for (const std::string& entry : all) {
      if (entry.size() > 2 && StringManipUtils::IsNumeric(entry) &&
          std::none_of(collected.begin(), collected.end(), [&](const std::string& c) { return Equal(c, entry); })) {
        remaining.push_back(entry);
      }
    }
    std::sort(remaining.begin(), remaining.end());
    for (std::size_t n = 1; n <= remaining.size(); ++n) {
      std::string sequential = std::to_string(n);
      sequential.insert(0, sequential.size() < 12 ? 12 - sequential.size() : 0, '0');
      const std::string& name = remaining[n - 1];
      if (name == sequential) continue;
      std::vector<std::uint8_t> data;
      std::uint32_t type = 0;
      if (!scan_.ReadValue(catalog + "\\" + name, &itemName, kCatalogBuffer, data, type)) return;
      const std::string target = catalog + "\\" + sequential;
      if (!scan_.KeyExists(target) && scan_.ReportCreateKey(target) != kOk) return;
      if (scan_.ReportSetValue(target, &itemName, type, {}, data) != kOk) return;
      if (scan_.ReportDeleteKey(catalog + "\\" + name) != kOk) return;
    }
    const std::string countName = "Num_Catalog_Entries";
    const auto count = static_cast<std::uint32_t>(remaining.size());
    std::vector<std::uint8_t> newData(4);
    std::memcpy(newData.data(), &count, 4);
    scan_.ReportSetValue(parent, &countName, REM_REG_DWORD, {}, newData);
  }

  // The first folder of a token; empty when the machine has none.
  std::string FirstFolder(const char* token) {
    const char* folder = scan_.systemData().GetSpecialFolder(token);
    return folder != nullptr ? folder : "";
  }

  void WalkShortcuts(const std::string& folder, int depth) {
    RemScanContext& context = scan_.context();
    if (depth > kMaxWalkDepth || context.findFirst == nullptr || context.findNext == nullptr) return;
    const std::u16string wide = Wide(folder);
    void* handle = nullptr;
    RemWChar name[kNameChars] = {};
    std::uint32_t size = kNameChars;
    std::uint32_t attributes = 0;
    if (context.findFirst(&context, reinterpret_cast<const RemWChar*>(wide.c_str()), &handle, name, &size,
                          &attributes) == kOk) {
      do {
        std::size_t n = 0;
        while (n < kNameChars && name[n] != 0) ++n;
        const std::string entry =
            platform::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(name), n));
        const std::string full = folder + "\\" + entry;
        if (entry.empty() || entry == "." || entry == ".." || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
          // Links are not followed.
        } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
          WalkShortcuts(full, depth + 1);
        } else if (entry.find(".lnk") != std::string::npos) {
          std::string target;
          if (shellfiles::ResolveLink(full.c_str(), target, kNameChars) == S_OK && !target.empty() &&
              Equal(target, path_)) {
            scan_.ReportFile(full, REM_FILE_ITSELF);
          }
        }
        std::memset(name, 0, sizeof name);
        size = kNameChars;
        attributes = 0;
      } while (context.findNext(&context, handle, name, &size, &attributes) == kOk);
    }
    if (handle != nullptr && context.findClose != nullptr) context.findClose(&context, handle);
  }

  void Shortcuts() {
    SystemData& sd = scan_.systemData();
    const std::string altStartup = FirstFolder("%COMMMON_ALTSTARTUP%");
    if (!altStartup.empty()) WalkShortcuts(altStartup, 0);
    for (const char* token : {"%STARTMENU%", "%DESKTOPDIRECTORY%"}) {
      SystemData::TextSet folders;  // the folders are the keys
      sd.GetSpecialFolderList(token, folders);
      for (const auto& [folder, unused] : folders) {
        if (!folder.empty()) WalkShortcuts(folder, 0);
      }
    }
  }

  void ScheduledTasks() {
    std::string folder;
    const std::string name = "TASKSFOLDER";
    if (!scan_.ReadText(std::string(kHklm) + "\\SOFTWARE\\MICROSOFT\\SCHEDULINGAGENT", &name, folder)) return;
    std::string expanded;
    SysInfoUtils::ResolveAbrevEnvironmentString(folder.c_str(), expanded);
    if (!expanded.empty()) folder = expanded;
    if (!FileUtils::CheckFolderExists(folder.c_str())) return;
    platform::ITaskScheduler* scheduler = nullptr;
    if (FAILED(platform::CreateTaskScheduler(&scheduler)) || scheduler == nullptr) return;
    platform::IEnumWorkItems* items = nullptr;
    if (SUCCEEDED(scheduler->Enum(&items)) && items != nullptr) {
      std::vector<std::string> batch;
      ULONG fetched = 0;
      while (SUCCEEDED(items->Next(kTaskBatch, batch, &fetched)) && fetched > 0) {
        for (std::size_t i = batch.size(); i-- > 0;) {
          platform::ITask* task = nullptr;
          if (FAILED(scheduler->Activate(batch[i], &task)) || task == nullptr) continue;
          std::string application;
          if (SUCCEEDED(task->GetApplicationName(application)) && Equal(Resolved(application), path_)) {
            HRESULT status = 0;
            if (scan_.remove() && SUCCEEDED(task->GetStatus(&status)) && status == SCHED_S_TASK_RUNNING) {
              const HRESULT ended = task->Terminate();
              if (FAILED(ended))
                ScopeTrace(nullptr).LogWarning("%s: task <%s> not ended, result 0x%08X",
                                               "LoadPointSweep::ScheduledTasks", batch[i].c_str(),
                                               static_cast<unsigned>(ended));
            }
            scan_.ReportFile(folder + "\\" + batch[i], REM_FILE_ITSELF);
          }
          task->Release();
        }
        if (fetched < kTaskBatch) break;
      }
      items->Release();
    }
    scheduler->Release();
  }

  void Userinit() {
    const std::string key = std::string(kHklm) + "\\SOFTWARE\\MICROSOFT\\WINDOWS NT\\CURRENTVERSION\\WINLOGON";
    const std::string name = "USERINIT";
    std::vector<std::uint8_t> data;
    std::uint32_t type = 0;
    if (!scan_.ReadValue(key, &name, kValueBytes, data, type)) return;
    const std::string text = TextOf(data);
    std::string kept;
    bool dropped = false;
    std::size_t start = 0;
    while (start <= text.size()) {
      const std::size_t end = text.find_first_of(",;", start);
      const std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
      std::string trimmed = part;
      const std::size_t first = trimmed.find_first_not_of(" \t\n");
      trimmed = first == std::string::npos ? std::string()
                                           : trimmed.substr(first, trimmed.find_last_not_of(" \t\n") - first + 1);
      if (!trimmed.empty()) {
        std::string program;
        FileUtils::GetFilePathFromPathWithCommand(trimmed.c_str(), program);
        if (Equal(program, path_)) {
          dropped = true;
        } else {
          kept += part + ",";
        }
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
    if (!dropped) return;
    if (kept.empty()) {
      const std::string system = FirstFolder("%SYSTEM%");
      if (system.empty()) return;  // no system folder to fall back to
      kept = system + "\\userinit.exe,";
    }
    // The new text goes with its NUL, as every string value is stored.
    scan_.ReportSetValue(key, &name, type, data, BytesOf(kept));
  }

  void TextFiles() {
    std::vector<std::string> files;
    if (const std::string system = FirstFolder("%SYSTEM%"); !system.empty()) {
      files.push_back(system + "\\DRIVERS\\ETC\\HOSTS");
    }
    if (const std::string windows = FirstFolder("%WINDOWS%"); !windows.empty()) {
      files.push_back(windows + "\\SYSTEM.INI");
      files.push_back(windows + "\\WIN.INI");
    }
    for (const std::string& file : files) {
      if (FileUtils::CheckFileExists(file.c_str()) && FileHasLineNaming(file, path_)) {
        scan_.ReportFile(file, REM_FILE_LINE, path_);
      }
    }
  }

  void ExeFileCommand() {
    int fileType = 0;
    if (!FileUtils::GetFileType(path_.c_str(), fileType) || fileType != kFileTypeExe) return;
    // The system's own command, "%1" %*: seven characters and their NUL, 16 bytes. No
    // eighth character is known to belong to it, so nothing is written past the NUL.
    const std::string command = "\"%1\" %*";
    bool failed = false;
    for (const std::string& key : scan_.Locations(std::string(kHkcr) + "\\EXEFILE\\SHELL\\OPEN\\COMMAND")) {
      std::vector<std::uint8_t> data;
      std::uint32_t type = 0;
      if (scan_.ReadValue(key, nullptr, kValueBytes, data, type) && Equal(TextOf(data), path_)) {
        failed = scan_.ReportSetValue(key, nullptr, REM_REG_SZ, data, BytesOf(command)) != kOk;
      }
    }
    if (failed) return;
    const std::string machine = std::string(kHklm) + "\\SOFTWARE\\CLASSES\\EXEFILE\\SHELL\\OPEN\\COMMAND";
    std::vector<std::uint8_t> data;
    std::uint32_t type = 0;
    if (scan_.ReadValue(machine, nullptr, kValueBytes, data, type) && Equal(TextOf(data), path_)) {
      scan_.ReportSetValue(machine, nullptr, REM_REG_SZ, data, BytesOf(command));
    }
  }

  void Services() {
    const std::string root = std::string(kHklm) + "\\SYSTEM\\CurrentControlSet\\Services";
    const std::string name = "ImagePath";
    for (const std::string& sub : scan_.SubKeys(root)) {
      std::string image;
      if (scan_.ReadText(root + "\\" + sub, &name, image) && Equal(Resolved(image), path_)) {
        scan_.ReportDeleteKey(root + "\\" + sub);
      }
    }
  }

 private:
  DerivativeScan& scan_;
  std::string path_;
};

bool Ask(uint8_t (*predicate)(RemScanContext*), RemScanContext& context) {
  return predicate != nullptr && predicate(&context) != 0;
}

}  // namespace

std::int32_t LoadPointSweep(DerivativeScan& scan, const std::string& path) {
  if (shellfiles::IsSfcProtectedFile(path.c_str())) return kOk;
  platform::CoInitialize(nullptr);
  RemScanContext& context = scan.context();
  const bool module = Ask(context.modulePredicate, context);
  const bool loadPoint = Ask(context.loadPointPredicate1, context) || Ask(context.loadPointPredicate2, context) ||
                         Ask(context.loadPointPredicate3, context);
  Sweep sweep(scan, path);
  if (module) sweep.ComSweep();
  if (loadPoint) {
    sweep.RunKeys();
    if (module) {
      sweep.WinlogonNotify();
      sweep.LsaPackages();
      sweep.Winsock();
    } else {
      sweep.Shortcuts();
      sweep.ScheduledTasks();
    }
    sweep.Userinit();
    sweep.TextFiles();
    sweep.ExeFileCommand();
    sweep.Services();
  }
  platform::CoUninitialize();
  return kOk;
}

}  // namespace rem
