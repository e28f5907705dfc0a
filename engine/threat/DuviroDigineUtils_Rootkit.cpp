// The rootkit-engine queries of DuviroDigineUtils: files, memory and registry data read
// below the level at which a rootkit hides them, and keys and values deleted there. Each
// builds the engine's records, runs the callbacks the engine calls for what it finds, and
// copies every answer before the callback returns.
#include <cstring>
#include <iterator>
#include <new>
#include <type_traits>

#include "engine/common/FileUtils.h"
#include "engine/common/RegistryUtils.h"
#include "engine/common/ScopeTrace.h"
#include "engine/common/StringManipUtils.h"
#include "engine/common/SysInfoUtils.h"
#include "engine/threat/DuviroDigineUtils.h"
#include "engine/common/LogName.h"
#include "include/QDRECommands.h"
#include "platform/errors.h"
#include "platform/text.h"

// Answers questions about files, process memory and the registry by passing commands and request
// records through one engine entry point. Paths and key names are converted to UTF-16 locals that
// must live until the call returns, since the records hold only pointers to them. Walk commands
// report through static callbacks whose context points at a local result of the calling method.
// Some queries build on others: the command-line search probes with the file check, and a value
// query first confirms its key. The service lookup goes through the ordinary registry helpers
// instead of the engine.
static_assert(std::is_same_v<QDRECallFn, QDRECallEntry>, "the queries call the entry the rootkit engine exports");
static_assert(sizeof(QDREFileAttributeData) == sizeof(WIN32_FILE_ATTRIBUTE_DATA),
              "command 26 fills the attribute data");

namespace {

constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services";
// Process ids below this are the idle and system processes.
constexpr DWORD kFirstUserProcessId = 12;

bool HaveEngine(QDRECallEntry entry, DWORD handle) { return entry != nullptr && handle != 0; }
bool Empty(const char* text) { return text == nullptr || *text == '\0'; }

// The engine's records carry the hive as 32 bits, so the upper half of a 64-bit handle is dropped.
// For the predefined hives nothing is lost: on 64-bit Windows HKEY_LOCAL_MACHINE is the
// sign-extended 0xFFFFFFFF80000002 and becomes 0x80000002.
std::uint32_t HiveWord(HKEY hive) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(hive)); }

// Returns the string's own storage with const cast away to suit the entry's parameter. The string
// must outlive the engine call, so pass a named string or a parameter, not a temporary that dies
// first.
QDREWChar* Text(const std::u16string& text) { return const_cast<QDREWChar*>(text.c_str()); }

using platform::Narrow;

// Command 26; false when the engine does not find the file.
bool QueryAttributes(QDRECallEntry entry, DWORD handle, const std::u16string& path, WIN32_FILE_ATTRIBUTE_DATA& info) {
  // The engine fills its own structure, and the fields are copied over only after success, so a
  // failed query leaves info as the caller had it.
  QDREFileAttributeData data{};
  if (entry(handle, QDRE_CMD_FILE_ATTRIBUTES, Text(path), &data) != QDRE_STATUS_SUCCESS) return false;
  info.dwFileAttributes = data.attributes;
  info.ftCreationTime = FILETIME{data.creationTime.lowDateTime, data.creationTime.highDateTime};
  info.ftLastAccessTime = FILETIME{data.lastAccessTime.lowDateTime, data.lastAccessTime.highDateTime};
  info.ftLastWriteTime = FILETIME{data.lastWriteTime.lowDateTime, data.lastWriteTime.highDateTime};
  info.nFileSizeHigh = data.sizeHigh;
  info.nFileSizeLow = data.sizeLow;
  return true;
}

// The context of the process walk. It owns a copy of the wanted path but only borrows the result
// list, which must outlive the walk.
struct PidSearch {
  std::string exePath;
  std::list<DWORD>* out;
};

// The context of a value query. The starting type 0 equals REG_NONE and doubles as the sign that
// the callback delivered no value.
struct ValueCopy {
  DWORD type = 0;
  std::vector<BYTE> data;
};

}  // namespace

// Reads a whole file in two engine calls, attributes first and content second, and reports how far
// it got through the flags of the result. No flag set means bad input or no attributes;
// attributesRead with skipped means the size was refused; read is set only when the engine reports
// that the content was delivered.
RootkitFileRead DuviroDigineUtils::REReadFile(QDRECallEntry entry, DWORD handle, const char* path, DWORD minSize,
                                              DWORD maxSize) {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  RootkitFileRead file;
  if (!HaveEngine(entry, handle) || Empty(path)) return file;
  const std::u16string widePath = platform::Utf8ToUtf16(path);
  WIN32_FILE_ATTRIBUTE_DATA& info = file.attributes;
  if (!QueryAttributes(entry, handle, widePath, info)) return file;
  file.attributesRead = true;
  const DWORD size = info.nFileSizeLow;
  // A nonzero high word means at least 4 GiB, which the 32-bit size of the read request cannot
  // express. Both limits are inclusive: with minSize 10 and maxSize 100, sizes 10 and 100 are read
  // while 9 and 101 are skipped. An empty file is skipped even when minSize is 0.
  if (info.nFileSizeHigh != 0 || size == 0 || size > maxSize || size < minSize) {
    file.skipped = true;
    return file;
  }
  try {
    file.bytes.resize(size);
  } catch (const std::bad_alloc&) {
    // This outcome has attributesRead set but neither skipped nor read, and lastError keeps its
    // initial value, so the log line is what tells it apart.
    trace.LogError("%s: failed to allocate buffer, size<%u>", name, size);
    return file;
  }
  RootkitFileReadRequest request{widePath.c_str(), file.bytes.data(), size};
  std::uint32_t status = 0;
  if (entry(handle, QDRE_CMD_READ_FILE, &request, &status) == QDRE_STATUS_SUCCESS) {
    file.read = true;
  } else {
    // The last error is fetched directly after the failed call, before another platform call can
    // replace it. IsRootkitThreat compares it with ERROR_SHARING_VIOLATION to recognise a locked
    // file.
    file.lastError = platform::GetLastError();
  }
  return file;
}

// Copies size bytes of a process's memory into the caller's buffer, which must hold at least that
// many. Note the parameter order: the buffer comes first, and the engine entry and handle come
// last.
bool DuviroDigineUtils::REReadMemory(void* buffer, const void* baseAddress, DWORD size, DWORD processId,
                                     QDRECallEntry entry, DWORD handle) {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  if (buffer == nullptr || size == 0 || !HaveEngine(entry, handle)) {
    trace.LogError("%s: bad input buffer, size<%d>", name, size);
    return false;
  }
  // Clearing first means that after a failed call the buffer shows zeros, not the caller's old
  // bytes, wherever the engine wrote nothing.
  std::memset(buffer, 0, size);
  RootkitMemoryReadRequest request{processId, baseAddress, size, buffer};
  std::uint32_t status = 0;
  return entry(handle, QDRE_CMD_READ_MEMORY, &request, &status) == QDRE_STATUS_SUCCESS;
}

// Existence is judged by whether the attribute query succeeds. A query that fails for another
// reason therefore also reads as a missing file.
bool DuviroDigineUtils::RECheckFileExists(DWORD handle, QDRECallEntry entry, const char* path) {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  if (!HaveEngine(entry, handle) || Empty(path)) {
    trace.LogError("%s: bad RE input params", name);
    return false;
  }
  WIN32_FILE_ATTRIBUTE_DATA info{};
  return QueryAttributes(entry, handle, platform::Utf8ToUtf16(path), info);
}

// Finds the program file inside a command line by testing ever shorter prefixes against the
// engine. With "C:\Tools\app.exe" /s fast, the quotes go first, then "C:\Tools\app.exe /s fast",
// "C:\Tools\app.exe /s" and "C:\Tools\app.exe" are tried in turn. The longest prefix that exists
// wins, so paths containing blanks work without quotes. The result is out itself, empty when
// nothing matched.
std::string& DuviroDigineUtils::REGetFilePathFromPathWithCommand(DWORD handle, QDRECallEntry entry,
                                                                 const char* commandLine, std::string& out) {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  const std::string input = commandLine != nullptr ? commandLine : "";  // the input may be out's own text
  out.clear();
  if (!HaveEngine(entry, handle) || input.empty()) {
    trace.LogError("%s: bad RE input params", name);
    return out;
  }
  std::string unquoted;
  std::string text;
  StringManipUtils::ReplaceAll(input, "\"", "", unquoted);
  StringManipUtils::ReplaceAll(unquoted, "'", "", text);
  // "rundll32" starts the library that follows it, up to the comma before the entry point.
  if (const std::size_t at = text.find("rundll32"); at != std::string::npos) {
    // The erased 8 characters are the length of "rundll32". For "rundll32 my.dll,Run" this leaves
    // " my.dll,Run", the cut at the last comma gives " my.dll", and trimming removes the leading
    // blank.
    text.erase(at, 8);
    if (const std::size_t comma = text.rfind(','); comma != std::string::npos) text.erase(comma);
    StringManipUtils::TrimStr(text);
  }
  std::string expanded;
  // The expanded text replaces the original only when the call returns 0 and yields something;
  // otherwise the search goes on with the text as it was written.
  if (SysInfoUtils::ResolveAbrevEnvironmentString(text.c_str(), expanded) == 0 && !expanded.empty()) text = expanded;
  // Each round cuts the text at its last blank, so the loop ends.
  while (!text.empty()) {
    if (RECheckFileExists(handle, entry, text.c_str())) {
      out = text;
      break;
    }
    // A command may leave out the extension, so text without any dot is also tried with ".EXE"
    // added. For "C:\Tools\app /s" the match can come in the second round as "C:\Tools\app.EXE".
    // The dot is looked for in the whole text, so a dot in a folder name also suppresses this
    // attempt.
    if (text.find('.') == std::string::npos) {
      const std::string candidate = text + ".EXE";
      if (RECheckFileExists(handle, entry, candidate.c_str())) {
        out = candidate;
        break;
      }
    }
    const std::size_t blank = text.rfind(' ');
    if (blank == std::string::npos) break;
    text.erase(blank);
    StringManipUtils::TrimStr(text);
  }
  return out;
}

// Collects the ids of all processes whose image path equals exePath, ignoring case. The list is
// cleared even for bad input, and a failed walk is only logged, so out then holds whatever was
// found up to that point.
void DuviroDigineUtils::REFindProcessIDByExePath(DWORD handle, QDRECallEntry entry, const char* exePath,
                                                 std::list<DWORD>& out) {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  out.clear();
  if (!HaveEngine(entry, handle) || Empty(exePath)) {
    trace.LogError("%s: bad RE input params", name);
    return;
  }
  PidSearch search{exePath, &out};
  // The request carries the address of search, and search in turn points at out; both stay valid
  // because the engine call completes before this method returns.
  RootkitProcessWalkRequest request{1, 0, 0, 0, 0, &REFindPidCallback, &search};
  const std::int32_t status = entry(handle, QDRE_CMD_PROCESS_WALK, &request, nullptr);
  if (status != QDRE_STATUS_SUCCESS) trace.LogWarning("%s: RE proc scan returned status=%d\n", name, status);
}

// Called for each item of the process walk with a PidSearch as its context. A match does not end
// the walk, since several processes can run the same image; only missing pointers ask for a stop.
std::int32_t DuviroDigineUtils::REFindPidCallback(std::int32_t reason, void* item, void* context) {
  const char* name = HW_LOG_NAME;
  if (item == nullptr || context == nullptr) {
    ScopeTrace(name).LogError("%s: bad input params", name);
    return QDRE_WALK_STOP;
  }
  if (reason != QDRE_ITEM_PROCESS) return QDRE_WALK_CONTINUE;
  const auto* process = static_cast<const RootkitProcessItem*>(item);
  auto* search = static_cast<PidSearch*>(context);
  // With a limit of 12, the ids 0, 4 and 8 are passed over before their path is looked at.
  if (process->processId < kFirstUserProcessId) return QDRE_WALK_CONTINUE;
  // The array's full length is passed along so that the conversion has a bound that does not
  // depend on a terminator.
  const std::string path = Narrow(process->imagePath, std::size(process->imagePath));
  if (!path.empty() && platform::EqualsNoCase(path, search->exePath)) search->out->push_back(process->processId);
  return QDRE_WALK_CONTINUE;
}

// Reports whether a key exists and, through lastError, why the walk may have failed. lastError is
// optional and is left untouched when the input is refused.
bool DuviroDigineUtils::RERegistryKeyExists(DWORD handle, QDRECallEntry entry, HKEY hive, const char* key,
                                            DWORD* lastError) {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  if (!HaveEngine(entry, handle) || Empty(key)) {
    trace.LogError("%s: bad RE input params", name);
    return false;
  }
  const std::u16string wideKey = platform::Utf8ToUtf16(key);
  bool found = false;
  // The same callback fills both slots, so a key or a value reported by the engine is equally good
  // proof that the key is there.
  RootkitRegistryWalkRequest request{1,     0, HiveWord(hive), wideKey.c_str(), &RERegKeyLookupCb, &RERegKeyLookupCb,
                                     &found};
  // A stale error of an earlier call must not read as this walk's.
  platform::SetLastError(ERROR_SUCCESS);
  const std::int32_t status = entry(handle, QDRE_CMD_REGISTRY_WALK, &request, nullptr);
  if (lastError != nullptr) *lastError = platform::GetLastError();
  // Either sign is enough: an item seen by the callback, or a successful walk, which also covers a
  // key for which no item was reported.
  return found || status == QDRE_STATUS_SUCCESS;
}

// Sets the caller's flag for a key or value item. The return code is the same in every case,
// including bad input, so the flag alone carries the answer.
std::int32_t DuviroDigineUtils::RERegKeyLookupCb(std::int32_t kind, void* item, void* context) {
  const char* name = HW_LOG_NAME;
  if (item == nullptr || context == nullptr) {
    ScopeTrace(name).LogError("%s: bad input", name);
  } else if (kind == QDRE_ITEM_KEY || kind == QDRE_ITEM_VALUE) {
    *static_cast<bool*>(context) = true;
  }
  return QDRE_REG_WALK_FOUND;
}

// Judges solely by whether the callback saw the value; the status of the engine call is not
// consulted. An empty value name is accepted and only null is refused. The output pointer goes to
// the engine as it is, so the caller must provide what the engine expects there.
bool DuviroDigineUtils::RERegistryValueExists(DWORD handle, QDRECallEntry entry, HKEY hive, const char* key,
                                              const char* valueName, void* output) {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  if (!HaveEngine(entry, handle) || Empty(key) || valueName == nullptr) {
    trace.LogError("%s: bad RE input params", name);
    return false;
  }
  const std::u16string wideKey = platform::Utf8ToUtf16(key);
  const std::u16string wideName = platform::Utf8ToUtf16(valueName);
  bool found = false;
  RootkitRegistryRecord record{HiveWord(hive), wideKey.c_str(),        wideName.c_str(),
                               {0, 0, 0},      &RERegKeyValueLookupCb, &found};
  entry(handle, QDRE_CMD_VALUE_WALK, &record, output);
  return found;
}

std::int32_t DuviroDigineUtils::RERegKeyValueLookupCb(std::int32_t kind, void* item, void* context) {
  const char* name = HW_LOG_NAME;
  if (item == nullptr || context == nullptr) {
    ScopeTrace(name).LogError("%s: bad input", name);
  } else if (kind == QDRE_ITEM_VALUE) {
    *static_cast<bool*>(context) = true;
  }
  return QDRE_REG_WALK_FOUND;
}

// Reads a value's type and data. The result is 0 when read, 1 when the key is missing, -1 when the
// key check failed otherwise, 2 when the value was not read and -2 for bad parameters. type and
// data change only when the result is 0.
int DuviroDigineUtils::REQueryRegistryValue(DWORD handle, QDRECallEntry entry, HKEY hive, const char* key,
                                            const char* valueName, DWORD* type, std::vector<BYTE>& data) {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  if (!HaveEngine(entry, handle) || Empty(key) || valueName == nullptr || type == nullptr) {
    trace.LogError("%s: bad RE input params", name);
    return -2;
  }
  DWORD lastError = ERROR_SUCCESS;
  // The key is checked separately so that a missing key can be told from a missing value.
  // ERROR_NOT_FOUND can be relied on here because the key check resets the last error before its
  // walk.
  if (!RERegistryKeyExists(handle, entry, hive, key, &lastError)) return lastError == ERROR_NOT_FOUND ? 1 : -1;
  const std::u16string wideKey = platform::Utf8ToUtf16(key);
  const std::u16string wideName = platform::Utf8ToUtf16(valueName);
  ValueCopy copy;
  RootkitRegistryRecord record{HiveWord(hive), wideKey.c_str(),       wideName.c_str(),
                               {0, 0, 0},      &RERegQueryKeyValueCb, &copy};
  std::uint32_t status = 0;
  // A value of type 0 counts as not read.
  if (entry(handle, QDRE_CMD_VALUE_WALK, &record, &status) != QDRE_STATUS_SUCCESS || copy.type == REG_NONE) return 2;
  *type = copy.type;
  // The callback filled the local copy, so the caller's vector is replaced only now that success
  // is certain.
  data = std::move(copy.data);
  return 0;
}

// Copies the value into the ValueCopy while the item is still at hand, since the caller reads it
// only after the walk. Items of another kind leave the copy alone.
std::int32_t DuviroDigineUtils::RERegQueryKeyValueCb(std::int32_t kind, void* item, void* context) {
  const char* name = HW_LOG_NAME;
  if (item == nullptr || context == nullptr) {
    ScopeTrace(name).LogError("%s: bad input", name);
    return QDRE_REG_WALK_FOUND;
  }
  if (kind != QDRE_ITEM_VALUE) return QDRE_REG_WALK_FOUND;
  const auto* value = static_cast<const RootkitRegistryItem*>(item);
  auto* copy = static_cast<ValueCopy*>(context);
  copy->type = value->valueType;
  copy->data.clear();
  if (value->dataSize != 0 && value->data != nullptr) {
    // An allocation failure is caught here so that no exception passes through the engine that
    // called this function.
    try {
      copy->data.assign(value->data, value->data + value->dataSize);
    } catch (const std::bad_alloc&) {
      copy->data.clear();  // the size becomes 0
    }
  }
  return QDRE_REG_WALK_FOUND;
}

bool DuviroDigineUtils::REDeleteRegistryValue(DWORD handle, QDRECallEntry entry, HKEY hive, const char* key,
                                              const char* valueName) {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  if (!HaveEngine(entry, handle) || Empty(key) || valueName == nullptr) return false;
  const std::u16string wideKey = platform::Utf8ToUtf16(key);
  const std::u16string wideName = platform::Utf8ToUtf16(valueName);
  // No callback or context is needed, because a deletion reports only through the returned status
  // and the error word.
  RootkitRegistryRecord record{HiveWord(hive), wideKey.c_str(), wideName.c_str(), {0, 0, 0}, nullptr, nullptr};
  std::uint32_t error = 0;
  if (entry(handle, QDRE_CMD_DELETE_VALUE, &record, &error) == QDRE_STATUS_SUCCESS) return true;
  trace.LogMessage("%s: failed to delete reg value, key<0x%X\\%s> value<%s>, err<%d>\n", name, HiveWord(hive), key,
                   valueName, error);
  return false;
}

bool DuviroDigineUtils::REDeleteRegistryKey(DWORD handle, QDRECallEntry entry, HKEY hive, const char* key) {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  if (!HaveEngine(entry, handle) || Empty(key)) return false;
  const std::u16string wideKey = platform::Utf8ToUtf16(key);
  // The record has the same shape as for a value deletion, but its value name is null, and the
  // command says that the key itself is meant.
  RootkitRegistryRecord record{HiveWord(hive), wideKey.c_str(), nullptr, {0, 0, 0}, nullptr, nullptr};
  std::uint32_t error = 0;
  if (entry(handle, QDRE_CMD_DELETE_KEY, &record, &error) == QDRE_STATUS_SUCCESS) return true;
  trace.LogMessage("%s: failed to delete reg key<0x%X\\%s> err<%d>\n", name, HiveWord(hive), key, error);
  return false;
}

// Asks the engine to release a locked file. Both optional outputs are zeroed first, so false with
// two zeros points to refused input, while an engine failure puts the platform's last error in
// lastError and the engine's status in apiResult.
bool DuviroDigineUtils::REUnlockFile(DWORD handle, QDRECallEntry entry, const char* path, DWORD* lastError,
                                     int* apiResult) {
  if (lastError != nullptr) *lastError = 0;
  if (apiResult != nullptr) *apiResult = 0;
  if (!HaveEngine(entry, handle) || Empty(path)) return false;
  const std::u16string widePath = platform::Utf8ToUtf16(path);
  std::uint32_t word = 0;
  const std::int32_t status = entry(handle, QDRE_CMD_UNLOCK_FILE, Text(widePath), &word);
  if (status == QDRE_STATUS_SUCCESS) return true;
  if (lastError != nullptr) *lastError = platform::GetLastError();
  if (apiResult != nullptr) *apiResult = status;
  return false;
}

// Walks the subkeys of the services key and returns the name of the service whose program file is
// filePath, or an empty string. The four data fields arrive as the callback's object, filePath,
// int and serviceName arguments; path and serviceName are only borrowed for the walk.
std::string& DuviroDigineUtils::IsFileRunningAsService(const char* filePath, std::string& serviceName) {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  serviceName.clear();
  if (Empty(filePath)) return serviceName;
  const std::string path = filePath;
  if (!RegistryUtils::RegSubKeyWalkThru(HKEY_LOCAL_MACHINE, kServicesKey,
                                        {.cbData1 = this,
                                         .cbData2 = path.c_str(),
                                         .cbData3 = static_cast<int>(path.size()),
                                         .cbData4 = &serviceName,
                                         .onSubKey = &ServiceDetectionInRegistryCb})) {
    trace.LogWarning("%s: RegSubKeyWalkThru failed", name);
  }
  return serviceName;
}

bool DuviroDigineUtils::ServiceDetectionInRegistryCb(HKEY, const char*, const char* subKey, void* object,
                                                     const char* filePath, int, void* serviceName, void*) {
  const char* name = HW_LOG_NAME;
  if (object == nullptr || filePath == nullptr || serviceName == nullptr || subKey == nullptr) {
    ScopeTrace(name).LogError("%s: cbCtrlData pointer<%X> or  cbInputData<%X> or cbRtrnData=%X or subKey=%X is NULL",
                              name, object, filePath, serviceName, subKey);
    return true;
  }
  auto* utils = static_cast<DuviroDigineUtils*>(object);
  const std::string key = std::string(kServicesKey) + "\\" + subKey;
  std::string imagePath;
  // A subkey without a readable ImagePath cannot match, so the callback returns false as it does
  // for any other mismatch; true is kept for a match or missing pointers.
  if (!RegistryUtils::GetExpandedStringValue(HKEY_LOCAL_MACHINE, key.c_str(), "ImagePath", imagePath)) return false;
  std::string file;
  FileUtils::GetFilePathFromPathWithCommand(imagePath.c_str(), file);
  // The second resolver is used only when the command-line parser found no file, for image paths
  // in a form that parser does not settle.
  if (file.empty()) utils->Locations().ResolveImagePath(imagePath.c_str(), file);
  if (file.empty() || !platform::EqualsNoCase(file, filePath)) return false;
  *static_cast<std::string*>(serviceName) = subKey;
  return true;
}
