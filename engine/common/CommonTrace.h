// The engine's debug log: one process-wide object that routes every line either to the
// host's logger callback or, filtered by the DEBUGMODE and TRACEFLAGS switches, to a
// text file that rotates at half its maximum size.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engine/common/Format.h"
#include "platform/win_types.h"

// Levels of a line.
inline constexpr int kLogError = 1;
inline constexpr int kLogWarning = 2;
inline constexpr int kLogMessage = 4;
inline constexpr int kLogDebug = 8;
inline constexpr int kLogScope = 32;

// The host's logger: (module tag, level 1 error / 2 warning or message / 3 debug, line).
using QdfwLoggerCallbackW = BOOL (*)(const WCHAR* tag, int level, const WCHAR* text);
// The engine-error hook: (action, item or null, system error code).
using EngineErrorHookFn = void (*)(int action, const char* item, int errorCode);

class CommonTrace {
 public:
  static CommonTrace& GetInstance();
  virtual ~CommonTrace();

  // A base path of more than 251 UTF-16 units (so that "_old.log" still fits in
  // MAX_PATH) or a key path of more than 259 is refused, leaving the settings as they were.
  void SetLogFile(std::string_view basePath, std::string_view keyPath, int maxSize);
  int SetDebugMode(int enable, unsigned traceFlags);
  int ReadDebugSettings();
  bool IsLevelEnabled(int level);

  template <typename... A>
  bool Print(int level, std::string_view format, const A&... args) {
    const std::array<FormatArg, sizeof...(A)> packed{FormatArg(args)...};
    return PrintV(level, format, FormatArgs(packed.data(), packed.size()));
  }
  bool PrintV(int level, std::string_view format, FormatArgs args);
  // No logger and tracing known to be off: no line goes anywhere, so a caller printing
  // often may skip gathering its arguments.
  bool Quiet() const { return debugMode_.load() == 0 && logger_.load() == nullptr; }
  bool WriteLine(std::string_view line);

  void SendEngineEvent(int action, const char* item, int errorCode);

  // Setters used by the engine's exports; the tag keeps at most 15 characters.
  void SetLoggerCallback(QdfwLoggerCallbackW callback, std::string_view tag);
  QdfwLoggerCallbackW GetLoggerCallback() const { return logger_.load(); }
  void SetEngineErrorHook(EngineErrorHookFn hook);

  static bool SplitLogPath(std::string_view path, std::string* folderOut, std::string* nameOut);
  static bool CreateLogFolder(const char* folder, bool existingIsSuccess);

 private:
  CommonTrace() = default;

  struct FileSettings {
    std::string basePath;
    int maxSize = 0;
  };
  FileSettings CopyFileSettings();
  std::string KeyPath();

  std::mutex settingsMutex_;  // guards the texts and sizes below
  std::string basePath_;
  std::string keyPath_;
  int maxSize_ = 0;
  std::string loggerTag_;

  std::atomic<int> debugMode_{-1};
  std::atomic<unsigned> traceFlags_{0xFFFFFFFFu};
  std::atomic<QdfwLoggerCallbackW> logger_{nullptr};
  std::atomic<EngineErrorHookFn> engineErrorHook_{nullptr};

  // Rotation and append of one line run under this lock, so two threads that reach
  // the threshold together rotate once and no line lands in a file being moved.
  std::mutex fileMutex_;
};

// Thrown by FormatErrorCodeText when it cannot allocate its result; caught there.
class AlreadyLoggedException {
 public:
  AlreadyLoggedException() = default;
  AlreadyLoggedException(const AlreadyLoggedException&) = default;
  virtual ~AlreadyLoggedException() = default;
};

// message + "--errorCode<N>--" + the system's text for N (without its final LF) + LF.
// nullopt only when the text cannot be allocated.
std::optional<std::string> FormatErrorCodeText(unsigned errorCode, std::string_view message);
