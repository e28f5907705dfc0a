#include "Digest.h"

#include <openssl/evp.h>

namespace lurca {

namespace {

std::string Digest(const EVP_MD* md, std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out, &length, md, nullptr) != 1) return {};
  return std::string(reinterpret_cast<const char*>(out), length);
}

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string Md5Of(std::string_view bytes) { return Digest(EVP_md5(), bytes); }
std::string Sha256Of(std::string_view bytes) { return Digest(EVP_sha256(), bytes); }

std::string ToHex(std::string_view raw) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(raw.size() * 2);
  for (unsigned char c : raw) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

bool FromHex(std::string_view text, std::size_t size, std::string& raw) {
  if (text.size() != size * 2) return false;
  raw.assign(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    const int high = Nibble(text[2 * i]);
    const int low = Nibble(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    raw[i] = static_cast<char>(high * 16 + low);
  }
  return true;
}

}  // namespace lurca
