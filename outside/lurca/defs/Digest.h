// Whole-content digests and their hex texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lurca {

std::string Md5Of(std::string_view bytes);     // 16 raw bytes
std::string Sha256Of(std::string_view bytes);  // 32 raw bytes
std::string ToHex(std::string_view raw);       // lower case
// False unless text is exactly 2 * size hex digits.
bool FromHex(std::string_view text, std::size_t size, std::string& raw);

}  // namespace lurca
