// Text at the edges: UTF-8 inside the system, UTF-16 where Windows speaks it.
// The one place where the two are converted, and the one pair of case helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win_types.h"

namespace platform {

// Malformed input becomes U+FFFD; conversion never fails.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
// A NUL-terminated UTF-16 text from a caller or a record: null gives "", and no more than
// maxUnits units are read, so a text without its NUL never runs past its field.
std::string Narrow(const char16_t* text, std::size_t maxUnits = SIZE_MAX);

// UTF-16LE bytes (registry data, records) to and from UTF-8. An odd trailing byte is ignored.
std::vector<std::uint8_t> Utf8ToUtf16Le(std::string_view text, bool terminate);
std::string Utf16LeToUtf8(const std::uint8_t* bytes, std::size_t size);

// Reads one code point from text at pos and advances pos; malformed bytes give U+FFFD
// and advance by one byte. pos must be below text.size().
char32_t DecodeUtf8(std::string_view text, std::size_t& pos);
void AppendUtf8(std::string& out, char32_t codePoint);
// The text in ASCII: every other character becomes "&#N;" with its code point (malformed
// bytes as U+FFFD), so an XML reader of either form gets the same text back.
std::string AsciiWithReferences(std::string_view text);

// Length of UTF-8 text counted in UTF-16 units.
std::size_t Utf16Length(std::string_view text);
// Cuts text to at most maxUnits UTF-16 units, never inside a character.
void TruncateToUtf16Units(std::string& text, std::size_t maxUnits);

// Case folding of the ASCII letters only, never the locale.
constexpr char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ToUpperAscii(std::string_view text);
std::string ToLowerAscii(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);
// <0, 0, >0 like strcmp, on ASCII-upper-cased bytes.
int CompareNoCase(std::string_view a, std::string_view b);

}  // namespace platform
