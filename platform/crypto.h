// The cryptographic provider in CryptoAPI shape: provider contexts, hashes, derived
// session keys and the block cipher the quarantine needs. Behaviour follows the
// provider's documented rules, so bytes written here read back on the original system.
#pragma once

#include <cstdint>

#include "platform/win_types.h"

using HCRYPTPROV = std::uintptr_t;
using HCRYPTHASH = std::uintptr_t;
using HCRYPTKEY = std::uintptr_t;
using ALG_ID = DWORD;

inline constexpr ALG_ID CALG_MD5 = 0x8003;
inline constexpr ALG_ID CALG_SHA1 = 0x8004;
inline constexpr ALG_ID CALG_3DES = 0x6603;

inline constexpr DWORD PROV_RSA_FULL = 1;
inline constexpr DWORD CRYPT_VERIFYCONTEXT = 0xF0000000;
inline constexpr DWORD CRYPT_EXPORTABLE = 0x00000001;

// CryptGetHashParam parameters.
inline constexpr DWORD HP_ALGID = 0x0001;
inline constexpr DWORD HP_HASHVAL = 0x0002;
inline constexpr DWORD HP_HASHSIZE = 0x0004;

// The provider's failure codes (as last errors).
inline constexpr DWORD NTE_BAD_UID = 0x80090001;
inline constexpr DWORD NTE_BAD_HASH = 0x80090002;
inline constexpr DWORD NTE_BAD_KEY = 0x80090003;
inline constexpr DWORD NTE_BAD_LEN = 0x80090004;
inline constexpr DWORD NTE_BAD_DATA = 0x80090005;
inline constexpr DWORD NTE_BAD_FLAGS = 0x80090009;
inline constexpr DWORD NTE_BAD_ALGID = 0x80090008;
inline constexpr DWORD NTE_BAD_HASH_STATE = 0x8009000C;
inline constexpr DWORD NTE_FAIL = 0x80090020;

namespace platform {

// Stores a new non-zero context in *prov. FALSE with ERROR_INVALID_PARAMETER when prov is null.
[[nodiscard]] BOOL CryptAcquireContext(HCRYPTPROV* prov, DWORD provType, DWORD flags);
// FALSE with ERROR_INVALID_HANDLE for a context that is unknown or already released,
// with ERROR_INVALID_PARAMETER (the context stays held) when flags is not 0.
BOOL CryptReleaseContext(HCRYPTPROV prov, DWORD flags);

// CALG_SHA1 or CALG_MD5; key must be 0 (no keyed hashes). NTE_BAD_ALGID otherwise,
// ERROR_INVALID_HANDLE for an unknown provider.
[[nodiscard]] BOOL CryptCreateHash(HCRYPTPROV prov, ALG_ID algorithm, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash);
// Fails with NTE_BAD_HASH_STATE once the value was read or a key derived from it.
[[nodiscard]] BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags);
// HP_HASHVAL finishes the hash; a null data gives the size. ERROR_MORE_DATA when short.
[[nodiscard]] BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* length, DWORD flags);
BOOL CryptDestroyHash(HCRYPTHASH hash);

// CALG_3DES from a hash, derived as the provider publishes it: the hash value alone is
// too short for 24 bytes, so the key is the first 24 bytes of H(pad36 ^ h) || H(pad5C ^ h)
// over 64-byte pads. The key keeps the provider defaults: CBC, zero IV, PKCS#5 padding.
// The hash is finished by the derivation.
[[nodiscard]] BOOL CryptDeriveKey(HCRYPTPROV prov, ALG_ID algorithm, HCRYPTHASH hash, DWORD flags, HCRYPTKEY* key);
BOOL CryptDestroyKey(HCRYPTKEY key);

// In place. Between final calls the key carries the chaining state of one message; a
// final call pads and starts the next message afresh. A non-final length must be a
// multiple of 8 (NTE_BAD_DATA). data null: *length receives the size needed. A buffer
// of bufferLength too small for the output gives ERROR_MORE_DATA with the size needed.
// hash must be 0 and flags 0.
[[nodiscard]] BOOL CryptEncrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* length,
                                DWORD bufferLength);
// In place; the length must be a multiple of 8 (NTE_BAD_DATA). A final call checks and
// strips the padding of the last block it is given (NTE_BAD_DATA when the padding is
// wrong or no block is given) and starts the next message afresh; failures also reset
// the message.
[[nodiscard]] BOOL CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* length);

}  // namespace platform
