// Registry text in the REGEDIT5 form, imported through the ordinary registry calls.
#include <cctype>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace platform {

namespace {

// The result is a view into text, so text must outlive it. Dropping a trailing carriage return
// lets lines with CRLF ends compare like plain ones.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Physical lines joined where a line ends in a backslash (long hex lists).
std::vector<std::string> LogicalLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string current;
  bool continuing = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    // On the last line find gives npos, which min turns into the end of the text.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = Trim(text.substr(start, end - start));
    start = end + 1;
    const bool continues =
        !line.empty() && line.back() == '\\' && (continuing || line.find("hex") != std::string_view::npos);
    if (continues) line.remove_suffix(1);
    current += line;
    continuing = continues;
    if (!continuing) {
      lines.push_back(std::move(current));
      current.clear();
    }
    if (end == text.size()) break;
  }
  // Text that stops in the middle of a continuation still yields what was gathered.
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

// Letter case does not matter. A name outside the table gives nullptr, which RegImport turns into
// ERROR_INVALID_DATA.
HKEY RootByName(std::string_view name) {
  const struct {
    const char* full;
    const char* abbreviation;
    HKEY key;
  } roots[] = {
      {"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE},   {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER},
      {"HKEY_CLASSES_ROOT", "HKCR", HKEY_CLASSES_ROOT},     {"HKEY_USERS", "HKU", HKEY_USERS},
      {"HKEY_CURRENT_CONFIG", "HKCC", HKEY_CURRENT_CONFIG},
  };
  for (const auto& root : roots) {
    if (EqualsNoCase(name, root.full) || EqualsNoCase(name, root.abbreviation)) return root.key;
  }
  return nullptr;
}

// Reads a double-quoted text with \\ and \" escapes; pos ends after the closing quote.
bool ReadQuoted(std::string_view line, std::size_t& pos, std::string& out) {
  // pos must stand on the opening quote, else nothing changes. A missing closing quote also gives
  // false, but out and pos have moved by then, so callers must drop both.
  if (pos >= line.size() || line[pos] != '"') return false;
  out.clear();
  for (++pos; pos < line.size(); ++pos) {
    const char c = line[pos];
    if (c == '"') {
      ++pos;
      return true;
    }
    if (c == '\\' && pos + 1 < line.size())
      c == '\\' ? out += line[++pos] : out += c;
    else
      out += c;
  }
  return false;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each byte needs exactly two digits, so "1,2" is refused. Empty text succeeds with no bytes, and
// a list may end in a comma.
bool ReadHexBytes(std::string_view text, std::vector<BYTE>& bytes) {
  bytes.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size()) break;
    if (i + 1 >= text.size() || HexDigit(text[i]) < 0 || HexDigit(text[i + 1]) < 0) return false;
    // "4F" gives 4 * 16 + 15 = 79.
    bytes.push_back(static_cast<BYTE>(HexDigit(text[i]) * 16 + HexDigit(text[i + 1])));
    i += 2;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i < text.size() && text[i] != ',') return false;
    ++i;
  }
  return true;
}

// Splits the line into name and data, then chooses the type by the data's prefix, in lower case.
// The line must not be empty, since its first character is read unchecked; RegImport skips empty
// lines.
LONG ImportValue(HKEY key, std::string_view line) {
  std::size_t pos = 0;
  std::string name;
  if (line[0] == '@') {
    // The name stays empty, which addresses the key's default value.
    pos = 1;
  } else if (!ReadQuoted(line, pos, name)) {
    return ERROR_INVALID_DATA;
  }
  const std::string_view rest = Trim(line.substr(pos));
  if (rest.empty() || rest[0] != '=') return ERROR_INVALID_DATA;
  const std::string_view value = Trim(rest.substr(1));
  // A bare - deletes the value, while a quoted "-" is stored as text. A value that is already
  // absent counts as deleted.
  if (value == "-") {
    const LONG error = RegDeleteValue(key, name);
    return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
  }
  if (!value.empty() && value[0] == '"') {
    std::size_t at = 0;
    std::string text;
    if (!ReadQuoted(value, at, text) || !Trim(value.substr(at)).empty()) return ERROR_INVALID_DATA;
    const std::vector<std::uint8_t> bytes = Utf8ToUtf16Le(text, true);
    return RegSetValueEx(key, name, REG_SZ, bytes.data(), static_cast<DWORD>(bytes.size()));
  }
  if (value.substr(0, 6) == "dword:") {
    const std::string_view digits = value.substr(6);
    // Eight hex digits fill a DWORD; a ninth would overflow it. Fewer are accepted: dword:10 is
    // 16.
    if (digits.empty() || digits.size() > 8) return ERROR_INVALID_DATA;
    DWORD number = 0;
    for (char c : digits) {
      if (HexDigit(c) < 0) return ERROR_INVALID_DATA;
      number = number * 16 + static_cast<DWORD>(HexDigit(c));
    }
    // Lowest byte first, whatever the host's order: 0000000a is stored as 0A 00 00 00.
    const BYTE bytes[4] = {static_cast<BYTE>(number), static_cast<BYTE>(number >> 8), static_cast<BYTE>(number >> 16),
                           static_cast<BYTE>(number >> 24)};
    return RegSetValueEx(key, name, REG_DWORD, bytes, 4);
  }
  if (value.substr(0, 3) == "hex") {
    DWORD type = REG_BINARY;
    std::size_t colon = 3;
    if (value.size() > 3 && value[3] == '(') {
      const std::size_t close = value.find(')');
      // The digits start at index 4, so this allows one to eight of them. For hex(7): the bracket
      // is at 5, type becomes 7 and the colon must be at 6.
      if (close == std::string_view::npos || close == 4 || close > 12) return ERROR_INVALID_DATA;
      type = 0;
      for (char c : value.substr(4, close - 4)) {
        if (HexDigit(c) < 0) return ERROR_INVALID_DATA;
        type = type * 16 + static_cast<DWORD>(HexDigit(c));
      }
      colon = close + 1;
    }
    if (colon >= value.size() || value[colon] != ':') return ERROR_INVALID_DATA;
    std::vector<BYTE> bytes;
    if (!ReadHexBytes(value.substr(colon + 1), bytes)) return ERROR_INVALID_DATA;
    return RegSetValueEx(key, name, type, bytes.data(), static_cast<DWORD>(bytes.size()));
  }
  return ERROR_INVALID_DATA;
}

}  // namespace

// Changes are applied as lines are read, so those made before a failing line stay in the registry.
// The first error ends the import and is returned.
LONG RegImport(std::string_view text) {
  // A UTF-8 byte order mark would keep the header line from matching.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const std::vector<std::string> lines = LogicalLines(text);
  bool headerSeen = false;
  HKEY current = nullptr;
  LONG result = ERROR_SUCCESS;
  for (const std::string& raw : lines) {
    const std::string_view line = Trim(raw);
    if (line.empty() || line[0] == ';') continue;
    if (!headerSeen) {
      if (line != "Windows Registry Editor Version 5.00" && line != "REGEDIT4") return ERROR_INVALID_DATA;
      headerSeen = true;
      continue;
    }
    if (line[0] == '[') {
      // One key is open at a time. current stays null after a [-key] section, so a value line
      // there is refused below.
      if (current) RegCloseKey(current);
      current = nullptr;
      if (line.back() != ']') {
        result = ERROR_INVALID_DATA;
        break;
      }
      const bool remove = line.size() > 1 && line[1] == '-';
      // Cuts off the brackets and the minus sign: [HKLM\A] has 8 characters and gives 6 from index
      // 1, [-HKLM\A] has 9 and gives 6 from index 2.
      const std::string_view path = line.substr(remove ? 2 : 1, line.size() - (remove ? 3 : 2));
      const std::size_t slash = path.find('\\');
      const HKEY root = RootByName(path.substr(0, slash));
      const std::string_view subKey = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
      if (root == nullptr) {
        result = ERROR_INVALID_DATA;
        break;
      }
      if (remove) {
        const LONG error = RegDeleteTree(root, subKey);
        if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) {
          result = error;
          break;
        }
      } else if (LONG error = RegCreateKeyEx(root, subKey, KEY_ALL_ACCESS, &current, nullptr); error != ERROR_SUCCESS) {
        result = error;
        break;
      }
      continue;
    }
    if (current == nullptr) {
      result = ERROR_INVALID_DATA;
      break;
    }
    // Errors leave the loop by break rather than return, so that the open key is closed below.
    if (LONG error = ImportValue(current, line); error != ERROR_SUCCESS) {
      result = error;
      break;
    }
  }
  if (current) RegCloseKey(current);
  // Text without a header, even empty text, is invalid rather than a successful import of nothing.
  return headerSeen || result != ERROR_SUCCESS ? result : ERROR_INVALID_DATA;
}

}  // namespace platform
