#include "engine/api/ExportSupport.h"

#include <algorithm>
#include <limits>

#include "platform/errors.h"

namespace exports {
namespace {

void LogShortBuffer(const char* logName, ShortBufferLine line, std::size_t length, std::uint32_t bufferChars) {
  ScopeTrace trace(logName);
  const auto needed = static_cast<std::uint32_t>(std::min<std::size_t>(length + 1, 0xFFFFFFFFu));
  const auto have = static_cast<std::uint32_t>(std::min<std::size_t>(length, 0xFFFFFFFFu));
  switch (line) {
    case ShortBufferLine::kResults:
      trace.LogError("%s: Results buffer size insufficient, expected buffer size<%u>, actual size<%u>\n", logName,
                     needed, bufferChars);
      break;
    case ShortBufferLine::kInput:
      trace.LogError("%s: Input buffer size<%u> is less than result size<%u>+<NULL buffer space>\n", logName,
                     bufferChars, have);
      break;
    case ShortBufferLine::kHistory:
      trace.LogError("%s: Input buffer size<%u> is less than result size<%u>+NULL buffer space>", logName, bufferChars,
                     have);
      break;
  }
}

template <typename Ch>
bool CopyUnits(std::basic_string_view<Ch> units, Ch* buffer, std::uint32_t bufferChars, const char* logName,
               ShortBufferLine line) {
  if (bufferChars == 0 || units.size() > bufferChars - 1) {
    LogShortBuffer(logName, line, units.size(), bufferChars);
    platform::SetLastError(QDFW_ERROR_BUFFER_TOO_SMALL);
    return false;
  }
  if (buffer == nullptr) {
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    return false;
  }
  units.copy(buffer, units.size());
  buffer[units.size()] = Ch(0);
  return true;
}

std::uint32_t Clamp(std::size_t length) {
  return length <= std::numeric_limits<std::uint32_t>::max() - 1 ? static_cast<std::uint32_t>(length) : 0;
}

}  // namespace

bool CopyText(std::string_view text, QDFW_WCHAR* buffer, std::uint32_t bufferChars, const char* logName,
              ShortBufferLine line) {
  const std::u16string wide = platform::Utf8ToUtf16(text);
  return CopyUnits<char16_t>(wide, buffer, bufferChars, logName, line);
}

bool CopyText(std::string_view text, char* buffer, std::uint32_t bufferChars, const char* logName,
              ShortBufferLine line) {
  return CopyUnits<char>(text, buffer, bufferChars, logName, line);
}

std::uint32_t WideLength(std::string_view text) { return Clamp(platform::Utf16Length(text)); }
std::uint32_t ByteLength(std::string_view text) { return Clamp(text.size()); }

std::string EncodeDocumentForAnsi(std::string_view text) { return platform::AsciiWithReferences(text); }

std::string ReadBuffer(const QDFW_WCHAR* buffer, std::uint32_t bufferChars) {
  if (buffer == nullptr) return {};
  std::size_t n = 0;
  while (n < bufferChars && buffer[n] != 0) ++n;
  return platform::Utf16ToUtf8(std::u16string_view(buffer, n));
}

std::string ReadBuffer(const char* buffer, std::uint32_t bufferChars) {
  if (buffer == nullptr) return {};
  std::size_t n = 0;
  while (n < bufferChars && buffer[n] != 0) ++n;
  return std::string(buffer, n);
}

}  // namespace exports
