// The program's own entry in the Session Manager's BootExecute list: finding it, reading
// its switches, and taking it out so that the program runs once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qdbd {

inline constexpr const char* kSessionManagerKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
inline constexpr const char* kBootExecuteValue = "BootExecute";

struct BootSwitches {
  std::string definitionsFolder;  // empty: no usable "/d"
  bool log = false;
};

// Whether a list string is one of ours: at least four characters, "qdbd" in any case.
bool IsOwnEntry(std::string_view entry);

// Switches of an entry: "/d" (any case), blanks, the folder up to the next "/" or the
// end with trailing blanks cut (the first "/d" counts); "/l" (any case) asks for the log.
BootSwitches ParseBootSwitches(std::string_view entry);

// The strings of a UTF-16LE multi-string value, up to its first empty string.
std::vector<std::string> SplitMultiString(const std::vector<std::uint8_t>& data);

// The last own entry of the value, when one exists and fits the entry buffer.
std::optional<std::string> FindOwnEntry(const std::vector<std::uint8_t>& data);

enum class ListError { None, BadLength, TooShort, NoTerminator };

// The value without our entries, each kept string with its NUL and the list's final NUL;
// an empty list is two NULs. ListError says why the data was not a list.
ListError RemoveOwnEntries(const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& out);

}  // namespace qdbd
