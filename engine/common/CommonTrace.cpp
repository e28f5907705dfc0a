/*
 * Formats log messages and sends each one either to a registered callback or, when there is none,
 * to a log file that is rotated by size. PrintV is the way in: it checks for silence, then hands
 * over to the callback or asks IsLevelEnabled and goes on to WriteLine. The level switches are
 * atomics, loaded from the registry when first needed. settingsMutex_ guards the paths, size limit
 * and tag, and is held only to copy or replace them; fileMutex_ covers rotation and writing. The
 * two are not held together.
 */
#include "engine/common/CommonTrace.h"

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/threads.h"
#include "platform/unique_handle.h"

namespace {

constexpr std::size_t kLineLimit = 1999;   // UTF-16 units of one line, prefix included
// 251 units and the 8 of "_old.log" make 259, which leaves room for the closing NUL in MAX_PATH.
constexpr std::size_t kMaxBasePath = 251;  // so that "_old.log" still fits in MAX_PATH
constexpr std::size_t kMaxKeyPath = MAX_PATH - 1;
constexpr std::size_t kMaxTag = 15;

// Null stands for an unknown level. PrintV gets here only after IsLevelEnabled has refused such
// levels, so the null is never formatted.
const char* LevelText(int level) {
  switch (level) {
    case kLogError: return "ERR";
    case kLogWarning: return "WRN";
    case kLogMessage: return "MSG";
    case kLogDebug: return "DBG";
    default: return nullptr;
  }
}

// Logging must never change the reason a caller is about to report.
class LastErrorKeeper {
 public:
  LastErrorKeeper() : saved_(platform::GetLastError()) {}
  ~LastErrorKeeper() { platform::SetLastError(saved_); }

 private:
  DWORD saved_;
};

// Leaves value untouched on failure or when the type is not REG_DWORD. The bytes are joined lowest
// first, whatever the machine's own order: 01 02 00 00 gives 513.
bool ReadDword(HKEY key, const char* name, DWORD& value) {
  DWORD type = REG_NONE;
  BYTE data[4] = {};
  DWORD size = sizeof data;
  if (platform::RegQueryValueEx(key, name, &type, data, &size) != ERROR_SUCCESS || type != REG_DWORD) return false;
  value = DWORD{data[0]} | (DWORD{data[1]} << 8) | (DWORD{data[2]} << 16) | (DWORD{data[3]} << 24);
  return true;
}

LONG WriteDword(HKEY key, const char* name, DWORD value) {
  const BYTE data[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                        static_cast<BYTE>(value >> 24)};
  return platform::RegSetValueEx(key, name, REG_DWORD, data, sizeof data);
}

// Text mode: every line feed reaches the file as CR LF.
std::string ToTextMode(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 8);
  for (char c : line) {
    if (c == '\n') out += '\r';
    out += c;
  }
  out += "\r\n";
  return out;
}

}  // namespace

CommonTrace& CommonTrace::GetInstance() {
  static CommonTrace instance;
  return instance;
}

CommonTrace::~CommonTrace() = default;

void CommonTrace::SetLogFile(std::string_view basePath, std::string_view keyPath, int maxSize) {
  // A path that is too long leaves all earlier settings in place, and the caller isn't told.
  if (platform::Utf16Length(basePath) > kMaxBasePath || platform::Utf16Length(keyPath) > kMaxKeyPath) return;
  std::string folder;
  // Done before the lock is taken, so that disk work doesn't hold up threads that only want the
  // settings. A folder that can't be made doesn't stop the settings from being stored.
  if (SplitLogPath(basePath, &folder, nullptr) && !folder.empty()) CreateLogFolder(folder.c_str(), true);
  std::lock_guard lock(settingsMutex_);
  basePath_.assign(basePath);
  keyPath_.assign(keyPath);
  maxSize_ = maxSize;
}

// The switches take effect in this process even when the registry can't be written; -1 says only
// that they weren't saved. With no key path set, nothing is saved and the result is 0.
int CommonTrace::SetDebugMode(int enable, unsigned traceFlags) {
  int result = 0;
  const std::string key = KeyPath();
  if (!key.empty()) {
    platform::UniqueKey handle;
    if (platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, key, 0, KEY_READ | KEY_WRITE, handle.put()) != ERROR_SUCCESS) {
      result = -1;
    } else {
      if (WriteDword(handle.get(), "DEBUGMODE", static_cast<DWORD>(enable)) != ERROR_SUCCESS ||
          WriteDword(handle.get(), "TRACEFLAGS", traceFlags) != ERROR_SUCCESS) {
        result = -1;
      }
    }
  }
  // Flags go first and the mode second, because IsLevelEnabled reads them the other way round: a
  // thread that sees the new mode also finds its flags.
  traceFlags_.store(traceFlags);
  debugMode_.store(enable);
  return result;
}

int CommonTrace::ReadDebugSettings() {
  const std::string key = KeyPath();
  if (key.empty()) return 0;
  // Worked out in locals and published at the end, so a thread that reads the
  // switches meanwhile never sees a half-read pair.
  int mode = -1;
  unsigned flags = 0xFFFFFFFFu;
  platform::UniqueKey handle;
  if (platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, handle.put()) == ERROR_SUCCESS) {
    DWORD value = 0;
    if (ReadDword(handle.get(), "DEBUGMODE", value)) {
      mode = value != 0 ? 1 : 0;
      if (ReadDword(handle.get(), "TRACEFLAGS", value)) {
        flags = value;
      } else {
        // A mode without flags counts as no setting at all, so the pair falls back to -1.
        mode = -1;
      }
    }
  }
  traceFlags_.store(flags);
  debugMode_.store(mode);
  return 0;
}

bool CommonTrace::IsLevelEnabled(int level) {
  // -1 means not read yet. If it is still -1 after reading, or the flags lie outside 1 to 8, the
  // mode becomes 0, so the registry isn't opened again for every line. Logging then stays off
  // until the settings are set or read anew.
  if (debugMode_.load() == -1) {
    ReadDebugSettings();
    const unsigned flags = traceFlags_.load();
    if (debugMode_.load() == -1 || flags == 0 || flags > 8) debugMode_.store(0);
  }
  if (debugMode_.load() == 0) return false;
  const unsigned flags = traceFlags_.load();
  // The flags work as a threshold, not as separate bits: 4 lets errors, warnings and messages
  // through, and 5 to 7 do the same. Debug lines need exactly 8.
  switch (level) {
    case kLogError: return flags >= 1;
    case kLogWarning: return flags >= 2;
    case kLogMessage: return flags >= 4;
    case kLogDebug: return flags == 8;
    default: return false;
  }
}

bool CommonTrace::PrintV(int level, std::string_view format, FormatArgs args) {
  // Every scope's lines end here, before anything that costs.
  if (Quiet()) return false;
  const LastErrorKeeper keeper;
  // A callback replaces the file entirely, and the level switches are not consulted for it.
  // Warnings and messages both reach it as 2, and an unknown level is dropped.
  if (QdfwLoggerCallbackW logger = logger_.load()) {
    int mapped;
    switch (level) {
      case kLogError: mapped = 1; break;
      case kLogWarning:
      case kLogMessage: mapped = 2; break;
      case kLogDebug: mapped = 3; break;
      default: return false;
    }
    std::string message = FormatV(format, args);
    platform::TruncateToUtf16Units(message, kLineLimit);
    // One line feed at the end is removed, as the callback gets a message and not a line of a
    // file.
    if (!message.empty() && message.back() == '\n') message.pop_back();
    std::string tag;
    {
      // The tag is copied under the lock and the callback runs outside it, so a callback that
      // changes the logger settings doesn't block itself.
      std::lock_guard lock(settingsMutex_);
      tag = loggerTag_;
    }
    return logger(platform::Utf8ToUtf16(tag).c_str(), mapped, platform::Utf8ToUtf16(message).c_str()) != FALSE;
  }
  if (!IsLevelEnabled(level)) return false;
  SYSTEMTIME now;
  platform::GetLocalTime(&now);
  std::string line = Format("%s TID%04d %02d/%02d/%04d %02d:%02d:%02d: ", LevelText(level),
                            static_cast<int>(platform::GetCurrentThreadId()), now.wMonth, now.wDay, now.wYear,
                            now.wHour, now.wMinute, now.wSecond);
  FormatAppend(line, format, args);
  // The cut comes after the prefix is added, so the time and thread count towards the limit and
  // the message gives way.
  platform::TruncateToUtf16Units(line, kLineLimit);
  WriteLine(line);
  return true;
}

// The result is true even when the file couldn't be opened; a lost line is not reported.
bool CommonTrace::WriteLine(std::string_view line) {
  const LastErrorKeeper keeper;
  const FileSettings settings = CopyFileSettings();
  std::string current;
  std::string old;
  if (settings.basePath.empty()) {
    // Each thread's default file rotates to a name of its own.
    const int thread = static_cast<int>(platform::GetCurrentThreadId());
    // Thread 12 writes to c:\QuendalDefault0012.log, so threads don't mix their lines here.
    current = Format("c:\\QuendalDefault%04d.log", thread);
    old = Format("c:\\QuendalDefault%04d_old.log", thread);
  } else {
    current = Format("%s.log", settings.basePath);
    old = Format("%s_old.log", settings.basePath);
  }
  const std::string text = ToTextMode(line);
  std::lock_guard lock(fileMutex_);
  std::uint64_t size = 0;
  // Rotation starts at half the limit: with maxSize 1000, a file of 500 bytes or more is renamed
  // before the line is written. The current and old files together thus stay near the limit. Zero
  // or less turns rotation off.
  if (settings.maxSize > 0 && platform::GetFileSize(current, size) &&
      size >= static_cast<std::uint64_t>(settings.maxSize / 2)) {
    // A log that cannot be rotated keeps growing; the line is still written.
    static_cast<void>(platform::MoveFileEx(current, old, MOVEFILE_REPLACE_EXISTING));
  }
  // Opened and closed for each line, so the file isn't held open when the next call wants to
  // rename it.
  if (std::FILE* file = platform::OpenFile(current, "ab")) {
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
  return true;
}

void CommonTrace::SendEngineEvent(int action, const char* item, int errorCode) {
  // The pointer is loaded once into a local, so it can't become null between the test and the call
  // if another thread clears it.
  if (EngineErrorHookFn hook = engineErrorHook_.load()) hook(action, item, errorCode);
}

void CommonTrace::SetLoggerCallback(QdfwLoggerCallbackW callback, std::string_view tag) {
  {
    // The tag is stored before the callback, so a thread that sees the new callback also finds its
    // tag. It is cut to 15 bytes.
    std::lock_guard lock(settingsMutex_);
    loggerTag_.assign(tag.substr(0, kMaxTag));
  }
  logger_.store(callback);
}

void CommonTrace::SetEngineErrorHook(EngineErrorHookFn hook) { engineErrorHook_.store(hook); }

// "C:\logs\app" gives "C:\logs" and "app"; "C:\logs\" is all folder, closing backslash kept, with
// an empty name; "app" is all name. Either output may be null, but not both.
bool CommonTrace::SplitLogPath(std::string_view path, std::string* folderOut, std::string* nameOut) {
  if (path.empty() || (folderOut == nullptr && nameOut == nullptr)) return false;
  const std::size_t slash = path.rfind('\\');
  std::string_view folder;
  std::string_view name;
  if (slash == std::string_view::npos) {
    name = path;
  } else if (slash + 1 == path.size()) {
    folder = path;
  } else {
    folder = path.substr(0, slash);
    name = path.substr(slash + 1);
  }
  if (folderOut) folderOut->assign(folder);
  if (nameOut) nameOut->assign(name);
  return true;
}

// Creates the levels from the top down: for "C:\a\b" first C:\a, then C:\a\b. With
// existingIsSuccess false, a parent that is already there ends the call with false. Levels made
// before a failure are left in place.
bool CommonTrace::CreateLogFolder(const char* folder, bool existingIsSuccess) {
  if (folder == nullptr) {
    GetInstance().Print(kLogError, "%s: Bad value of folder path\n", "FileUtils::FolderCreate");
    return false;
  }
  const std::string_view path(folder);
  // Refuses network paths as well as doubled separators inside a path.
  if (path.find("\\\\") != std::string_view::npos) return false;
  std::size_t slash = path.find('\\');
  const std::size_t colon = path.find(':');
  if (colon != std::string_view::npos && slash != std::string_view::npos && colon < slash) {
    slash = path.find('\\', slash + 1);  // never create the drive root
  }
  bool result = false;
  for (;;) {
    const std::string_view candidate = slash == std::string_view::npos ? path : path.substr(0, slash);
    if (!platform::CreateDirectory(candidate) &&
        (platform::GetLastError() != ERROR_ALREADY_EXISTS || !existingIsSuccess)) {
      return false;
    }
    result = true;
    if (slash == std::string_view::npos) break;
    slash = path.find('\\', slash + 1);
  }
  return result;
}

// Path and limit are copied together under one lock, so WriteLine can't pair the path of one
// setting with the limit of another.
CommonTrace::FileSettings CommonTrace::CopyFileSettings() {
  std::lock_guard lock(settingsMutex_);
  return FileSettings{basePath_, maxSize_};
}

std::string CommonTrace::KeyPath() {
  std::lock_guard lock(settingsMutex_);
  return keyPath_;
}
