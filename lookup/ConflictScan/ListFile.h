// Reading and decrypting the list file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace conflictscan {

// The bytes after the file's 2 leading bytes. False after logging the failing step.
bool ReadFromFile(std::string_view path, std::vector<std::uint8_t>& data);

// Decrypts data (3DES-CBC under the pass phrase's key) into UTF-16 text. False after
// logging the failing step; data that is empty or not whole blocks is refused.
bool DecryptList(const std::vector<std::uint8_t>& data, std::u16string& text);

// Both steps: the plaintext of the list file at path.
bool Crypt(std::string_view path, std::u16string& text);

}  // namespace conflictscan
