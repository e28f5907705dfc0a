// Hostile list files: the ciphertext through the decryption, and both it and the bytes
// read as UTF-16 through the list parser. Fragments are never empty, never hold a ';' or
// a small letter, and never start or end with a blank.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "lookup/ConflictScan/Fragments.h"
#include "lookup/ConflictScan/ListFile.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckFragments(std::u16string_view text) {
  for (const auto& f : conflictscan::ParseFragments(text)) {
    Check(!f.empty());
    Check(f.find(u';') == std::u16string::npos);
    for (char16_t c : f) Check(!(c >= u'a' && c <= u'z'));
    Check(f.front() != u' ' && f.back() != u' ');
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  std::u16string plain;
  if (conflictscan::DecryptList(bytes, plain)) CheckFragments(plain);
  std::u16string raw(size / 2, u'\0');
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  CheckFragments(raw);
  return 0;
}
