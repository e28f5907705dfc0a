// Shared by the export units: the fault guard, the context rule, the engine lock sides and
// the copy of a text result into a host's buffer. Internal to the engine library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/api/DuviroDigineManager.h"
#include "engine/api/EngineFrame.h"
#include "engine/common/ScopeTrace.h"
#include "include/Qdte.h"
#include "platform/text.h"

namespace exports {

using platform::Narrow;
inline std::string Ansi(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// Runs body; a fault is logged with the export's name and answers fallback.
template <typename R, typename F>
R Guard(const char* name, const char* message, R fallback, F&& body) {
  try {
    return body();
  } catch (...) {
    ScopeTrace trace(name);
    trace.LogError(message, name);
    return fallback;
  }
}
template <typename R, typename F>
R Guard(const char* name, R fallback, F&& body) {
  return Guard<R>(name, "%s: Caught exception", fallback, static_cast<F&&>(body));
}

// Rule of every context export: no context, FALSE (or 0) at once, no last error, no log line.
template <typename R, typename F>
R WithContextAs(const char* name, const char* message, R fallback, F&& body) {
  return Guard<R>(name, message, fallback, [&]() -> R {
    DuviroDigineManager* context = engine_frame::GetEngineContext(true);
    if (context == nullptr) return fallback;
    return body(*context);
  });
}
template <typename F>
QDFW_BOOL WithContext(const char* name, F&& body) {
  return WithContextAs<QDFW_BOOL>(name, "%s: Caught exception", FALSE,
                                  [&](DuviroDigineManager& context) { return body(context) ? TRUE : FALSE; });
}

// Releases only a side actually taken.
class ReaderSide {
 public:
  ReaderSide() : taken_(engine_frame::EngineLock().LockReader(nullptr) == 0) {}
  ~ReaderSide() {
    if (taken_) engine_frame::EngineLock().UnlockReader(nullptr);
  }
  ReaderSide(const ReaderSide&) = delete;
  ReaderSide& operator=(const ReaderSide&) = delete;

 private:
  bool taken_;
};

class WriterSide {
 public:
  WriterSide() : taken_(engine_frame::EngineLock().LockWriter() == 0) {}
  ~WriterSide() {
    if (taken_) engine_frame::EngineLock().UnlockWriter();
  }
  WriterSide(const WriterSide&) = delete;
  WriterSide& operator=(const WriterSide&) = delete;

 private:
  bool taken_;
};

// The log line of a buffer too small for its text.
enum class ShortBufferLine {
  kResults,  // expected size, then actual size
  kInput,    // buffer size, then text length
  kHistory,  // the same, in the quarantine getters' words
};

// Copies text and its NUL when the buffer holds bufferChars units of its own type (UTF-16
// units for the wide form, bytes for the ANSI form). Otherwise FALSE and 17006; a null
// buffer that would have been large enough gives 16007. Nothing is cut short.
bool CopyText(std::string_view text, QDFW_WCHAR* buffer, std::uint32_t bufferChars, const char* logName,
              ShortBufferLine line);
bool CopyText(std::string_view text, char* buffer, std::uint32_t bufferChars, const char* logName,
              ShortBufferLine line);

// The length a size call answers: in UTF-16 units or in bytes; 0 when it does not fit.
std::uint32_t WideLength(std::string_view text);
std::uint32_t ByteLength(std::string_view text);

// The ANSI form of a document: every non-ASCII character becomes "&#N;" with its code
// point, so a reader of either form gets the same text back.
std::string EncodeDocumentForAnsi(std::string_view text);

// The text held in a host's buffer of bufferChars units: up to its NUL, never past the end.
std::string ReadBuffer(const QDFW_WCHAR* buffer, std::uint32_t bufferChars);
std::string ReadBuffer(const char* buffer, std::uint32_t bufferChars);

}  // namespace exports
