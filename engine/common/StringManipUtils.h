// The engine's static text toolbox: trimming, ASCII case folding, splitting, replacing,
// GUID texts, hex, XML-safe text, registry multi-strings and the wildcard matcher.
// Results land in stored data (records, identifiers, the results document, exclusion
// lists), so the rules here are fixed; change them only together with their readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <vector>

class StringManipUtils {
 public:
  StringManipUtils() = delete;

  // NUL-terminated buffers, trimmed in place of blanks, TABs, CRs and LFs. A null
  // buffer is returned as it is.
  static char* TrimLeft(char* text);
  static char* TrimRight(char* text);
  static char* Trim(char* text);

  // String objects lose blanks, TABs and LFs only: a CR stays.
  static std::string& TrimLeftStr(std::string& text);
  static std::string& TrimRightStr(std::string& text);
  static std::string& TrimStr(std::string& text);

  // True when every character is 0-9; the empty text is numeric.
  static bool IsNumeric(std::string_view text);

  // Upper-cases the first min(srcLen, dstLen) bytes of src into dst, without a
  // terminator; returns the count written (0 for a null buffer).
  static std::size_t ToUpperCopy(const char* src, std::size_t srcLen, char* dst, std::size_t dstLen);
  static std::string& ToUpper(std::string& text);
  static std::string& ToLower(std::string& text);

  // Fills parts with the pieces between separators and returns their count. The empty
  // text and a text ending in the separator end with one empty piece.
  static std::size_t Split(std::string_view text, char separator, std::vector<std::string>& parts);

  // Removes one pair of enclosing double quotes.
  static std::string& StripQuotes(std::string& text);

  // out = text with the first occurrence of searched replaced; the rest keeps its case.
  static std::string& ReplaceFirst(std::string_view text, std::string_view searched, std::string_view replacement,
                                   std::string& out, bool ignoreCase);
  // out = text lower-cased, with every occurrence of searched (ignoring case) replaced.
  static std::string& ReplaceAll(std::string_view text, std::string_view searched, std::string_view replacement,
                                 std::string& out);

  // out = a new braced upper-case GUID text (38 characters), or empty on failure.
  static std::string& createNewGuid(std::string& out);

  // Two upper-case hex digits per byte. False (out empty) for a null or empty buffer.
  static bool HexEncode(const std::uint8_t* bytes, std::size_t count, std::string& out);
  // Either case is accepted. On failure out is empty; for empty input it is untouched.
  static bool HexDecode(std::string_view hex, std::vector<std::uint8_t>& out);
  static bool HexDecodeStr(const std::string& hex, std::vector<std::uint8_t>& out);
  static bool HexDecodeAnsi(std::string_view hex, std::vector<std::uint8_t>& out);

  // Code points that XML 1.0 does not allow: controls other than TAB, LF and CR, the
  // surrogates, U+FFFE, U+FFFF and anything beyond U+10FFFF.
  static bool IsInvalidXMLChar(char32_t c);
  // Drops those code points and malformed UTF-8; everything else keeps its order.
  static std::string& RemoveInvalidXMLChars(std::string& text);

  // Bytes of 0x80 and above become "&#N;" with the byte's value.
  static std::string& EncodeNonAsciiChars(std::string_view text, std::string& out);

  // Registry multi-strings: UTF-16LE bytes, each entry NUL-ended, one more NUL at the end.
  static void MultiStringToList(const std::uint8_t* buffer, std::size_t sizeBytes, std::list<std::string>& list);
  // True when an entry begins with text.
  static bool MultiStringContains(const std::uint8_t* buffer, std::size_t sizeBytes, std::string_view text,
                                  bool ignoreCase);
  // Empty elements are skipped; out.size() is the size in bytes.
  static void ListToMultiString(const std::list<std::string>& list, std::vector<std::uint8_t>& out);

  // "*" and "?" wildcards, ASCII letters without regard to case. In path mode neither
  // spans a backslash, and a pattern ending in a backslash matches everything below it.
  static bool WildcardMatch(std::string_view pattern, std::string_view text, bool pathMode);
};
