#include "tools/QDRC/RegFixRecords.h"

#include "engine/common/RegistryUtils.h"
#include "platform/text.h"

namespace qdrc {

namespace {

constexpr std::string_view kKeywords[] = {"BEGIN", "HIVE", "KEY", "VALUENAME", "VALUEDATA", "VALUETYPE", "END"};

// The text after the first "=", and whether there was one.
bool ValueOf(std::string_view line, std::string& value) {
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) {
    value.clear();
    return false;
  }
  value = std::string(line.substr(equals + 1));
  return true;
}

HKEY HiveOf(const std::string& name) {
  HKEY hive = RegistryUtils::GetHiveFromFullName(name.c_str());
  if (hive == nullptr) hive = RegistryUtils::GetHiveFromAbbrevName(name.c_str());
  return hive;
}

// Forward slashes become backslashes; a final backslash would make the parent the key
// that a whole-key record deletes, so it goes.
std::string KeyPathOf(std::string text) {
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  while (!text.empty() && text.back() == '\\') text.pop_back();
  return text;
}

// A decimal number as _wtoi reads it: blanks, a sign, digits; 0 when none.
int DecimalOf(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  long long value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + (text[at] - '0');
    if (value > 0x7FFFFFFF) return 0;
  }
  return static_cast<int>(negative ? -value : value);
}

}  // namespace

FixKeyword ClassifyFixLine(std::string_view line) {
  for (std::size_t i = 0; i < std::size(kKeywords); ++i) {
    const std::string_view keyword = kKeywords[i];
    if (line.size() >= keyword.size() && platform::EqualsNoCase(line.substr(0, keyword.size()), keyword)) {
      return static_cast<FixKeyword>(i);
    }
  }
  return FixKeyword::Other;
}

void RegFixReader::Reset() {
  record_ = RegFixRecord{};
  hasValueName_ = false;
}

void RegFixReader::Line(std::string_view line) {
  std::string value;
  switch (ClassifyFixLine(line)) {
    case FixKeyword::Begin:
      Reset();
      state_ = FixKeyword::Begin;
      break;
    case FixKeyword::Hive: {
      const bool hasValue = ValueOf(line, value);
      record_.hive = state_ == FixKeyword::Begin && hasValue ? HiveOf(value) : nullptr;
      state_ = record_.hive != nullptr ? FixKeyword::Hive : FixKeyword::End;
      break;
    }
    case FixKeyword::Key:
      if (state_ == FixKeyword::Hive) {
        ValueOf(line, value);
        record_.key = KeyPathOf(std::move(value));
      } else {
        record_.key.clear();
      }
      state_ = record_.key.empty() ? FixKeyword::End : FixKeyword::Key;
      break;
    case FixKeyword::ValueName:
      // A value line without a name would turn the record into a whole-key deletion.
      if (state_ == FixKeyword::Key && ValueOf(line, value) && !value.empty()) {
        record_.valueName = std::move(value);
        hasValueName_ = true;
        state_ = FixKeyword::ValueName;
      } else {
        state_ = FixKeyword::End;
      }
      break;
    case FixKeyword::ValueData:
      if (state_ == FixKeyword::ValueName && hasValueName_) {
        ValueOf(line, record_.dataHex);
        state_ = FixKeyword::ValueData;
      } else {
        state_ = FixKeyword::End;
      }
      break;
    case FixKeyword::ValueType:
      if (state_ == FixKeyword::ValueData && ValueOf(line, value)) {
        record_.valueType = DecimalOf(value);
        state_ = FixKeyword::ValueType;
      } else {
        state_ = FixKeyword::End;
      }
      break;
    case FixKeyword::End:
      if ((state_ == FixKeyword::Key || state_ == FixKeyword::ValueName || state_ == FixKeyword::ValueType) &&
          record_.hive != nullptr && !record_.key.empty() && apply_) {
        apply_(record_);
      }
      state_ = FixKeyword::End;
      break;
    case FixKeyword::Other: break;
  }
}

}  // namespace qdrc
