// Attributes of the library's elements, found by their exact name and read or written
// in the library's encodings:
//   Flag  reads 1 for "true" in any letter case, else 0 ("1", "yes" and "" read 0);
//         writes "true" for any nonzero value, else "false".
//   Int, Long  read as the C library's atoi does (leading white space, a sign, digits up
//         to the first other character, no digits 0), clamped to the 32-bit limits;
//         write "%d".
//   Text  read and written as they stand; a text ends at its first NUL.
// A missing attribute, or a view without an element, raises E_POINTER; no setter ever
// creates or removes an attribute.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "xml/HwNode.h"
#include "xml/HwXmlApi.h"

class HWXML_API CHwCommon {
 public:
  // The attribute map is the element a view holds.
  static int GetAtrributeBOOLValue(const HwNode& attributes, std::string_view name);
  static int GetAtrributeINTValue(const HwNode& attributes, std::string_view name);
  static std::int32_t GetAtrributeLONGValue(const HwNode& attributes, std::string_view name);
  static std::string GetAtrributeSTRINGValue(const HwNode& attributes, std::string_view name);
  static void SetAtrributeBOOLValue(const HwNode& attributes, std::string_view name, int value);
  static void SetAtrributeINTValue(const HwNode& attributes, std::string_view name, int value);
  static void SetAtrributeLONGValue(const HwNode& attributes, std::string_view name, std::int32_t value);
  static void SetAtrributeSTRINGValue(const HwNode& attributes, std::string_view name, std::string_view value);
};

namespace hwxml {

int DecodeFlag(std::string_view text);
std::int32_t DecodeNumber(std::string_view text);
const char* EncodeFlag(int value);

}  // namespace hwxml
