// The cryptographic provider in CryptoAPI shape. For now it only hands out and takes
// back provider contexts; hashing and ciphers come when the engine needs them.
#pragma once

#include <cstdint>

#include "platform/win_types.h"

using HCRYPTPROV = std::uintptr_t;
using ALG_ID = DWORD;

inline constexpr ALG_ID CALG_MD5 = 0x8003;

inline constexpr DWORD PROV_RSA_FULL = 1;
inline constexpr DWORD CRYPT_VERIFYCONTEXT = 0xF0000000;

namespace platform {

// Stores a new non-zero context in *prov. FALSE with ERROR_INVALID_PARAMETER when prov is null.
BOOL CryptAcquireContext(HCRYPTPROV* prov, DWORD provType, DWORD flags);
// FALSE with ERROR_INVALID_HANDLE for a context that is unknown or already released,
// with ERROR_INVALID_PARAMETER (the context stays held) when flags is not 0.
BOOL CryptReleaseContext(HCRYPTPROV prov, DWORD flags);

}  // namespace platform
