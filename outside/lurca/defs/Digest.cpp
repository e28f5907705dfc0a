/*
 * Computes MD5 and SHA-256 digests and converts raw digest bytes to and from hex text. MD5 goes
 * through OpenSSL's EVP interface, while SHA-256 is done here as a stream: Update cuts the input
 * into 64-byte blocks, Compress folds them into state_, and Final pads the tail and writes out the
 * result. Compress picks the processor's SHA instructions where present and portable rounds
 * otherwise, and both paths leave the same state. Final feeds its padding through Update and
 * resets nothing, so one Sha256Digest object serves one message.
 */
#include "Digest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace lurca {

namespace {

// Both compression paths read this table: CompressOne one entry per round, the instruction path
// four at a time with unaligned loads, so the array needs no special alignment.
constexpr std::uint32_t kRounds[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

#if defined(__x86_64__)
// The processor's SHA-256 instructions: a start-up digests the definitions and the whole
// image, several times faster this way than a round at a time.
bool HasShaInstructions() {
  // The processor is queried once, on the first call, and the answer is kept. SSSE3 and SSE4.1 are
  // tested besides SHA because the byte shuffles, alignr and blends below need them.
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_SSE4_1) == 0 || (c & bit_SSSE3) == 0) return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_SHA) != 0;
  }();
  return has;
}

__attribute__((target("sha,sse4.1"))) void CompressWithShaInstructions(std::uint32_t state[8],
                                                                       const unsigned char* data, std::size_t blocks) {
  // Reverses the bytes within each 32-bit word, since SHA-256 reads its message words big-endian
  // and the load is little-endian.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  // The instructions keep the state as ABEF and CDGH.
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abefBefore = abef;
    const __m128i cdghBefore = cdgh;
    __m128i w[4];
    for (int i = 0; i < 4; ++i)
      w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteSwap);
#pragma GCC unroll 16
    // Each pass does four rounds. w is a ring of the last sixteen schedule words: at g = 4, w[0]
    // holds W[0..3] and is overwritten with W[16..19].
    for (int g = 0; g < 16; ++g) {
      if (g >= 4) {
        // W[t] = W[t-16] + s0(W[t-15]) + W[t-7] + s1(W[t-2]), four words at a time.
        __m128i next = _mm_sha256msg1_epu32(w[g & 3], w[(g + 1) & 3]);
        // Shifting the joined pair by one word yields W[t-7]: at g = 4, w[3] and w[2] hold
        // W[8..15], and the result is W[9..12].
        next = _mm_add_epi32(next, _mm_alignr_epi8(w[(g + 3) & 3], w[(g + 2) & 3], 4));
        w[g & 3] = _mm_sha256msg2_epu32(next, w[(g + 3) & 3]);
      }
      __m128i message = _mm_add_epi32(w[g & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRounds[4 * g])));
      // Each instruction does two rounds and returns the new ABEF, while the old ABEF becomes the
      // new CDGH. The roles therefore swap here and swap back in the second call, so the names are
      // right again after four rounds.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
      // The second pair of rounds takes its words from the low half, so the upper two are moved
      // down.
      message = _mm_shuffle_epi32(message, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
    }
    abef = _mm_add_epi32(abef, abefBefore);
    cdgh = _mm_add_epi32(cdgh, cdghBefore);
  }
  // Undoes the shuffling done on entry, so state is again a to h in order, as CompressOne and
  // Final expect.
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(dchg, feba, 8));
}
#endif

// Gives an empty string when OpenSSL reports failure, so Md5Of can return one too.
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

// n must be 1 to 31; at 0 the left shift would be by 32, which is undefined.
std::uint32_t Rotate(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

// SHA-256 in place of the crypto library's: the image check at every start-up digests the
// definitions and the image, and the library's first digest alone (its providers and
// settings made ready) cost more than the rest of opening the engine.
void Sha256Digest::Update(std::string_view bytes) {
  length_ += bytes.size();
  // A partial block left by an earlier call is filled first. After 100 bytes, 36 are held; 50 more
  // give 28 to complete that block, and 22 are kept.
  if (used_ != 0) {
    const std::size_t take = std::min(bytes.size(), sizeof block_ - used_);
    std::memcpy(block_ + used_, bytes.data(), take);
    used_ += take;
    bytes.remove_prefix(take);
    if (used_ < sizeof block_) return;
    Compress(block_, 1);
    used_ = 0;
  }
  const std::size_t blocks = bytes.size() / sizeof block_;
  Compress(reinterpret_cast<const unsigned char*>(bytes.data()), blocks);
  bytes.remove_prefix(blocks * sizeof block_);
  std::memcpy(block_, bytes.data(), bytes.size());
  used_ = bytes.size();
}

std::string Sha256Digest::Final() {
  // The bit length is taken before padding, because the Update call below adds the padding to
  // length_.
  const std::uint64_t bits = length_ * 8;
  unsigned char pad[sizeof block_ + 8] = {0x80};
  // Counts the 0x80 byte and the zeros up to the eight length bytes. With 3 bytes held it is 53,
  // and 3 + 53 + 8 fills one block; with 56 held the length no longer fits, so it is 64 and a
  // second block is filled. That is the largest case, and pad is sized for it.
  const std::size_t zeros = (used_ < 56 ? 56 : 120) - used_;
  for (int i = 0; i < 8; ++i) pad[zeros + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  Update(std::string_view(reinterpret_cast<const char*>(pad), zeros + 8));
  std::string out(32, '\0');
  for (int i = 0; i < 32; ++i) out[i] = static_cast<char>(state_[i / 4] >> (24 - 8 * (i % 4)));
  return out;
}

void Sha256Digest::Compress(const unsigned char* blocks, std::size_t count) {
#if defined(__x86_64__)
  if (HasShaInstructions()) {
    CompressWithShaInstructions(state_, blocks, count);
    return;
  }
#endif
  for (std::size_t i = 0; i < count; ++i) CompressOne(blocks + i * sizeof block_);
}

void Sha256Digest::CompressOne(const unsigned char* block) {
  std::uint32_t w[64];
  // Each byte is widened to unsigned before shifting, so a top byte of 0x80 or more does not shift
  // into an int's sign bit.
  for (int i = 0; i < 16; ++i)
    w[i] = (std::uint32_t{block[4 * i]} << 24) | (std::uint32_t{block[4 * i + 1]} << 16) |
           (std::uint32_t{block[4 * i + 2]} << 8) | std::uint32_t{block[4 * i + 3]};
  for (int i = 16; i < 64; ++i) {
    const std::uint32_t s0 = Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const std::uint32_t s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  std::uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
  for (int i = 0; i < 64; ++i) {
    const std::uint32_t t1 =
        h + (Rotate(e, 6) ^ Rotate(e, 11) ^ Rotate(e, 25)) + ((e & f) ^ (~e & g)) + kRounds[i] + w[i];
    const std::uint32_t t2 = (Rotate(a, 2) ^ Rotate(a, 13) ^ Rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
  state_[5] += f;
  state_[6] += g;
  state_[7] += h;
}

std::string Md5Of(std::string_view bytes) { return Digest(EVP_md5(), bytes); }
std::string Sha256Of(std::string_view bytes) {
  Sha256Digest digest;
  digest.Update(bytes);
  return digest.Final();
}

std::string ToHex(std::string_view raw) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(raw.size() * 2);
  // The unsigned loop variable keeps bytes above 0x7f from becoming negative indexes into kDigits.
  for (unsigned char c : raw) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// size counts raw bytes, so 16 asks for exactly 32 digits of either case. A wrong length leaves
// raw untouched, but a bad digit leaves it partly written, so raw is meaningful only on true.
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
