#include "services/ap/QdteApEngine.h"

#include <cstdint>

#include "include/Qdte.h"
#include "include/LurcaEvents.h"
#include "platform/text.h"

namespace apsvc {

namespace {

constexpr std::uint32_t kVersionChars = 24;

std::u16string Wide(std::string_view text) { return platform::Utf8ToUtf16(text); }

// A text field of a record: up to its first NUL, never past the field.
template <std::size_t N>
std::string Field(const char16_t (&field)[N]) {
  std::size_t length = 0;
  while (length < N && field[length] != 0) ++length;
  return platform::Utf16ToUtf8(std::u16string_view(field, length));
}

}  // namespace

bool QdteApEngine::Open(std::string_view definitionsFolder, std::string_view quarantineFolder) {
  return QdfwOpenDuviroDigineW(Wide(definitionsFolder).c_str(), Wide(quarantineFolder).c_str()) != FALSE;
}

bool QdteApEngine::Close() { return QdfwCloseDuviroDigine() != FALSE; }

bool QdteApEngine::ClearUserKnownEntityList() { return QdfwClearUserKnownEntityList() != FALSE; }

bool QdteApEngine::AddUserKnownEntity(const scansvc::KnownEntity& entity) {
  const QdfwUserKnownEntity record{
      static_cast<std::uint32_t>(entity.matchKind), static_cast<std::uint32_t>(entity.knownType), entity.data.data(),
      static_cast<std::uint32_t>(entity.dataBytes), static_cast<std::uint32_t>(entity.callerTag)};
  return QdfwAddUserKnownEntity(&record) != FALSE;
}

ThreatDetails QdteApEngine::QueryThreatData(int threatId) {
  // Zeroed first: for an unknown id the call fails and leaves the record untouched, and its
  // texts must then be empty rather than whatever the stack held.
  QdfwThreatData data{};
  (void)QdfwQueryThreatDataW(threatId, &data);
  ThreatDetails details;
  details.name = Field(data.name);
  details.advice = Field(data.adviceDetails);
  details.category = Field(data.category);
  details.description = Field(data.description);
  details.level = data.level;
  return details;
}

std::optional<std::string> QdteApEngine::DefinitionsVersion() {
  // Room for a 64-bit decimal version: ten characters would not hold the ten-digit
  // versions definitions carry, and every answer would be "N/A".
  char16_t buffer[kVersionChars] = {};
  if (!QdfwGetDefVersionW(buffer, kVersionChars)) return std::nullopt;
  return Field(buffer);
}

std::optional<std::string> QdteApEngine::DefinitionsReleaseDate() {
  char buffer[30] = {};
  if (!QdfwGetDefReleaseDateA(buffer, 30)) return std::nullopt;
  buffer[29] = '\0';
  return std::string(buffer);
}

std::optional<std::string> QdteApEngine::NextQuarantineId(std::string_view previous) {
  char16_t buffer[kQuarantineIdChars] = {};
  const std::u16string wide = Wide(previous).substr(0, kQuarantineIdChars - 1);
  wide.copy(buffer, wide.size());
  if (!QdfwQueryQuarantineIDW(buffer, kQuarantineIdChars)) return std::nullopt;
  return Field(buffer);
}

std::optional<std::string> QdteApEngine::QuarantineRecord(std::string_view id) {
  const std::u16string wide = Wide(id);
  const std::uint32_t size = QdfwGetQuarantineRecordSizeW(wide.c_str());
  if (size == 0) return std::nullopt;
  std::u16string text(size + 1u, u'\0');
  if (!QdfwGetQuarantineRecordW(wide.c_str(), text.data(), size + 1u)) return std::nullopt;
  text.resize(size);
  return platform::Utf16ToUtf8(text);
}

bool QdteApEngine::Unquarantine(std::string_view id) {
  return QdfwUnquarantineThreatW(Wide(id).c_str(), nullptr) != FALSE;
}

bool QdteApEngine::DeleteThreat(std::string_view id) { return QdfwDeleteThreatW(Wide(id).c_str()) != FALSE; }

bool QdteApEngine::PurgeQuarantine(int ageDays) { return QdfwPurgeQuarantine(ageDays) != FALSE; }

std::optional<std::string> QdteApEngine::QuarantineFile(int source, int threatId, std::string_view path) {
  char16_t buffer[kQuarantineIdChars] = {};
  if (QdfwQuarantineFile2W(source, threatId, Wide(path).c_str(), buffer, kQuarantineIdChars) == QDFW_CLEANING_FAILED)
    return std::nullopt;
  return Field(buffer);
}

}  // namespace apsvc
