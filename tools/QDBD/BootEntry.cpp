#include "tools/QDBD/BootEntry.h"

#include "platform/text.h"
#include "tools/QDBD/Limits.h"

namespace qdbd {

namespace {

constexpr std::string_view kBlanks = " \t";

// The UTF-16 units of the data, an odd final byte left out.
std::u16string UnitsOf(const std::vector<std::uint8_t>& data) {
  std::u16string units;
  units.reserve(data.size() / 2);
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  return units;
}

void AppendUnits(std::vector<std::uint8_t>& out, std::u16string_view units) {
  for (char16_t unit : units) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
}

bool IsOwnUnits(std::u16string_view entry) {
  static constexpr char16_t kName[] = u"qdbd";
  if (entry.size() < 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    char16_t c = entry[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != kName[i]) return false;
  }
  return true;
}

}  // namespace

bool IsOwnEntry(std::string_view entry) {
  return entry.size() >= 4 && platform::EqualsNoCase(entry.substr(0, 4), "qdbd");
}

BootSwitches ParseBootSwitches(std::string_view entry) {
  BootSwitches switches;
  bool folderSeen = false;
  for (std::size_t at = entry.find('/'); at != std::string_view::npos; at = entry.find('/', at + 1)) {
    if (at + 1 >= entry.size()) break;
    const char letter = static_cast<char>(platform::AsciiUpper(entry[at + 1]));
    if (letter == 'L') {
      switches.log = true;
    } else if (letter == 'D' && !folderSeen) {
      folderSeen = true;
      std::string_view rest = entry.substr(at + 2);
      rest = rest.substr(0, rest.find('/'));
      const std::size_t first = rest.find_first_not_of(kBlanks);
      if (first != std::string_view::npos) {
        rest = rest.substr(first, rest.find_last_not_of(kBlanks) - first + 1);
        switches.definitionsFolder = std::string(rest);
      }
    }
  }
  return switches;
}

std::vector<std::string> SplitMultiString(const std::vector<std::uint8_t>& data) {
  std::vector<std::string> strings;
  const std::u16string units = UnitsOf(data);
  std::size_t at = 0;
  while (at < units.size()) {
    const std::size_t nul = std::min(units.find(u'\0', at), units.size());
    if (nul == at) break;
    strings.push_back(platform::Utf16ToUtf8(std::u16string_view(units).substr(at, nul - at)));
    at = nul + 1;
  }
  return strings;
}

std::optional<std::string> FindOwnEntry(const std::vector<std::uint8_t>& data) {
  const std::u16string units = UnitsOf(data);
  std::optional<std::string> found;
  std::size_t at = 0;
  while (at < units.size()) {
    const std::size_t nul = std::min(units.find(u'\0', at), units.size());
    if (nul == at) break;
    const std::u16string_view entry = std::u16string_view(units).substr(at, nul - at);
    if (IsOwnUnits(entry)) {
      // An entry that does not fit the entry buffer fails the whole query.
      if ((entry.size() + 1) * 2 > kMaxEntryBytes) return std::nullopt;
      found = platform::Utf16ToUtf8(entry);
    }
    at = nul + 1;
  }
  return found;
}

ListError RemoveOwnEntries(const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& out) {
  out.clear();
  if (data.empty() || data.size() % 2 != 0) return ListError::BadLength;
  const std::u16string units = UnitsOf(data);
  if (units.size() < 4) return ListError::TooShort;
  const std::size_t end = units.find(std::u16string_view(u"\0\0", 2));
  if (end == std::u16string::npos) return ListError::NoTerminator;
  std::size_t at = 0;
  while (at <= end) {
    const std::size_t nul = units.find(u'\0', at);
    const std::u16string_view entry = std::u16string_view(units).substr(at, nul - at);
    if (!entry.empty() && !IsOwnUnits(entry)) {
      AppendUnits(out, entry);
      AppendUnits(out, std::u16string_view(u"\0", 1));
    }
    at = nul + 1;
  }
  AppendUnits(out, std::u16string_view(u"\0", 1));
  if (out.size() == 2) AppendUnits(out, std::u16string_view(u"\0", 1));
  return ListError::None;
}

}  // namespace qdbd
