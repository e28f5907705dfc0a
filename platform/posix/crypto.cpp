// Provider contexts, hashes and keys live in one process-wide table, so a released or
// made-up handle is refused rather than used. The algorithms run on libcrypto.
#include "platform/posix/immortal.h"
#include "platform/crypto.h"

#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <variant>

#include "platform/errors.h"

namespace platform {
namespace {

constexpr DWORD kDesBlock = 8;
constexpr std::size_t k3DesKeyBytes = 24;

struct Provider {
  DWORD type = 0;
  DWORD flags = 0;
};

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

struct Hash {
  HCRYPTPROV prov = 0;
  ALG_ID algorithm = 0;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx;
  bool finished = false;
  std::array<unsigned char, EVP_MAX_MD_SIZE> value{};
  unsigned int valueLength = 0;
};

struct Key {
  HCRYPTPROV prov = 0;
  std::array<unsigned char, k3DesKeyBytes> bytes{};
  // One message's chaining state for each direction; reset by a final call.
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> encrypt;
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> decrypt;
};

using Object = std::variant<Provider, Hash, Key>;

class CryptoTable {
 public:
  std::mutex mutex;  // held for a whole operation: the calls are short

  HCRYPTPROV Add(Object object) {
    nextValue_ += 4;  // never reused, so a stale handle cannot reach a newer object
    objects_.emplace(nextValue_, std::move(object));
    return nextValue_;
  }
  template <typename T>
  T* Find(std::uintptr_t handle) {
    auto it = objects_.find(handle);
    return it == objects_.end() ? nullptr : std::get_if<T>(&it->second);
  }
  bool Remove(std::uintptr_t handle) { return objects_.erase(handle) != 0; }

 private:
  std::uintptr_t nextValue_ = 0x1000;
  std::unordered_map<std::uintptr_t, Object> objects_;
};

CryptoTable& Table() { return Immortal<CryptoTable>(); }

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

const EVP_MD* Digest(ALG_ID algorithm) {
  switch (algorithm) {
    case CALG_SHA1: return EVP_sha1();
    case CALG_MD5: return EVP_md5();
    default: return nullptr;
  }
}

bool FinishHash(Hash& hash) {
  if (hash.finished) return true;
  if (EVP_DigestFinal_ex(hash.ctx.get(), hash.value.data(), &hash.valueLength) != 1) return false;
  hash.finished = true;
  return true;
}

bool DigestOf(const EVP_MD* md, const unsigned char* data, std::size_t length, unsigned char* out,
              unsigned int* outLength) {
  return EVP_Digest(data, length, out, outLength, md, nullptr) == 1;
}

// A fresh context at the start of a message: zero IV, padding done here so that the
// final-call rules stay the provider's.
std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> StartMessage(const Key& key, bool encrypt) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return nullptr;
  static constexpr unsigned char kZeroIv[kDesBlock] = {};
  if (EVP_CipherInit_ex(ctx.get(), EVP_des_ede3_cbc(), nullptr, key.bytes.data(), kZeroIv, encrypt ? 1 : 0) != 1)
    return nullptr;
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  return ctx;
}

bool RunBlocks(EVP_CIPHER_CTX* ctx, BYTE* data, DWORD length) {
  if (length == 0) return true;
  int produced = 0;
  if (EVP_CipherUpdate(ctx, data, &produced, data, static_cast<int>(length)) != 1) return false;
  return produced == static_cast<int>(length);
}

}  // namespace

BOOL CryptAcquireContext(HCRYPTPROV* prov, DWORD provType, DWORD flags) {
  if (!prov) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(Table().mutex);
  *prov = Table().Add(Provider{provType, flags});
  return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV prov, DWORD flags) {
  std::lock_guard lock(Table().mutex);
  const bool known = Table().Find<Provider>(prov) != nullptr;
  if (!known) return Fail(ERROR_INVALID_HANDLE);
  if (flags != 0) return Fail(ERROR_INVALID_PARAMETER);
  Table().Remove(prov);
  return TRUE;
}

BOOL CryptCreateHash(HCRYPTPROV prov, ALG_ID algorithm, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash) {
  if (!hash) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(Table().mutex);
  if (!Table().Find<Provider>(prov)) return Fail(ERROR_INVALID_HANDLE);
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  const EVP_MD* md = Digest(algorithm);
  if (!md || key != 0) return Fail(NTE_BAD_ALGID);
  Hash object;
  object.prov = prov;
  object.algorithm = algorithm;
  object.ctx.reset(EVP_MD_CTX_new());
  if (!object.ctx || EVP_DigestInit_ex(object.ctx.get(), md, nullptr) != 1) return Fail(NTE_FAIL);
  *hash = Table().Add(std::move(object));
  return TRUE;
}

BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags) {
  std::lock_guard lock(Table().mutex);
  Hash* object = Table().Find<Hash>(hash);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  if (!data && length != 0) return Fail(ERROR_INVALID_PARAMETER);
  if (object->finished) return Fail(NTE_BAD_HASH_STATE);
  if (length != 0 && EVP_DigestUpdate(object->ctx.get(), data, length) != 1) return Fail(NTE_FAIL);
  return TRUE;
}

BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* length, DWORD flags) {
  if (!length) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(Table().mutex);
  Hash* object = Table().Find<Hash>(hash);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  const DWORD size = static_cast<DWORD>(EVP_MD_CTX_get_size(object->ctx.get()));
  BYTE scratch[sizeof(DWORD)];
  const BYTE* source = nullptr;
  DWORD needed = 0;
  switch (param) {
    case HP_ALGID:
    case HP_HASHSIZE: {
      const DWORD v = param == HP_ALGID ? object->algorithm : size;
      std::memcpy(scratch, &v, sizeof v);
      source = scratch;
      needed = sizeof v;
      break;
    }
    case HP_HASHVAL: needed = size; break;
    default: return Fail(NTE_BAD_FLAGS);
  }
  if (!data) {
    *length = needed;
    return TRUE;
  }
  if (*length < needed) {
    *length = needed;
    return Fail(ERROR_MORE_DATA);
  }
  if (param == HP_HASHVAL) {
    if (!FinishHash(*object)) return Fail(NTE_FAIL);
    source = object->value.data();
  }
  std::memcpy(data, source, needed);
  *length = needed;
  return TRUE;
}

BOOL CryptDestroyHash(HCRYPTHASH hash) {
  std::lock_guard lock(Table().mutex);
  if (!Table().Find<Hash>(hash)) return Fail(ERROR_INVALID_HANDLE);
  Table().Remove(hash);
  return TRUE;
}

BOOL CryptDeriveKey(HCRYPTPROV prov, ALG_ID algorithm, HCRYPTHASH hash, DWORD flags, HCRYPTKEY* key) {
  if (!key) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(Table().mutex);
  if (!Table().Find<Provider>(prov)) return Fail(ERROR_INVALID_HANDLE);
  Hash* source = Table().Find<Hash>(hash);
  if (!source) return Fail(NTE_BAD_HASH);
  if (algorithm != CALG_3DES) return Fail(NTE_BAD_ALGID);
  // Only the exportable flag and the key-size field (upper 16 bits: 0 or 192) are known.
  const DWORD keyBits = flags >> 16;
  if ((flags & 0xFFFF & ~CRYPT_EXPORTABLE) != 0 || (keyBits != 0 && keyBits != 192)) return Fail(NTE_BAD_FLAGS);
  if (!FinishHash(*source)) return Fail(NTE_FAIL);

  // The hash value is shorter than the key, so the key comes from the two pad digests.
  const EVP_MD* md = Digest(source->algorithm);
  unsigned char material[2 * EVP_MAX_MD_SIZE];
  unsigned int produced = 0;
  for (unsigned char padByte : {static_cast<unsigned char>(0x36), static_cast<unsigned char>(0x5C)}) {
    unsigned char pad[64];
    std::memset(pad, padByte, sizeof pad);
    for (unsigned int i = 0; i < source->valueLength && i < sizeof pad; ++i) pad[i] ^= source->value[i];
    unsigned int length = 0;
    if (!DigestOf(md, pad, sizeof pad, material + produced, &length)) return Fail(NTE_FAIL);
    produced += length;
  }
  if (produced < k3DesKeyBytes) return Fail(NTE_BAD_ALGID);

  Key object;
  object.prov = prov;
  std::memcpy(object.bytes.data(), material, k3DesKeyBytes);
  *key = Table().Add(std::move(object));
  return TRUE;
}

BOOL CryptDestroyKey(HCRYPTKEY key) {
  std::lock_guard lock(Table().mutex);
  Key* object = Table().Find<Key>(key);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  object->bytes.fill(0);
  Table().Remove(key);
  return TRUE;
}

BOOL CryptEncrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* length,
                  DWORD bufferLength) {
  if (!length) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(Table().mutex);
  Key* object = Table().Find<Key>(key);
  if (!object) return Fail(NTE_BAD_KEY);
  if (hash != 0) return Fail(NTE_BAD_HASH);
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  const DWORD input = *length;
  if (!final && input % kDesBlock != 0) return Fail(NTE_BAD_DATA);
  if (input > 0xFFFFFFFFu - kDesBlock) return Fail(NTE_BAD_LEN);
  const DWORD output = final ? (input / kDesBlock + 1) * kDesBlock : input;
  if (!data) {
    *length = output;
    return TRUE;
  }
  if (bufferLength < output) {
    *length = output;
    return Fail(ERROR_MORE_DATA);
  }
  if (!object->encrypt) {
    object->encrypt = StartMessage(*object, true);
    if (!object->encrypt) return Fail(NTE_FAIL);
  }
  if (final) {
    const BYTE pad = static_cast<BYTE>(output - input);
    std::memset(data + input, pad, pad);
  }
  const bool ok = RunBlocks(object->encrypt.get(), data, output);
  if (final || !ok) object->encrypt.reset();
  if (!ok) return Fail(NTE_FAIL);
  *length = output;
  return TRUE;
}

BOOL CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* length) {
  if (!length) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(Table().mutex);
  Key* object = Table().Find<Key>(key);
  if (!object) return Fail(NTE_BAD_KEY);
  if (hash != 0) return Fail(NTE_BAD_HASH);
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  const DWORD input = *length;
  if (!data && input != 0) return Fail(ERROR_INVALID_PARAMETER);
  if (input % kDesBlock != 0 || (final && input == 0)) {
    object->decrypt.reset();
    return Fail(NTE_BAD_DATA);
  }
  if (!object->decrypt) {
    object->decrypt = StartMessage(*object, false);
    if (!object->decrypt) return Fail(NTE_FAIL);
  }
  const bool ok = RunBlocks(object->decrypt.get(), data, input);
  if (final || !ok) object->decrypt.reset();
  if (!ok) return Fail(NTE_FAIL);
  if (final) {
    const BYTE pad = data[input - 1];
    if (pad == 0 || pad > kDesBlock) return Fail(NTE_BAD_DATA);
    for (DWORD i = input - pad; i < input; ++i)
      if (data[i] != pad) return Fail(NTE_BAD_DATA);
    *length = input - pad;
  }
  return TRUE;
}

}  // namespace platform
