// Detached Ed25519 signatures of definitions sets and update files: the publisher signs
// the file's bytes whole, the core checks them with the public key of its folder before
// it reads anything the file says.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lurca {

// A signature is these many raw bytes, kept beside its file as "<file>.sig".
inline constexpr std::size_t kSignatureBytes = 64;
inline constexpr std::string_view kSignatureSuffix = ".sig";
// The public key (PEM) in the core folder that every update must be signed for.
inline constexpr const char* kPublicKeyFile = "lurca.pub";
// A folder of the core folder whose files are further public keys (PEM), one a file, that
// an admin trusts beside lurca.pub; only files nobody but root can change count.
inline constexpr const char* kAdminKeysFolder = "update-keys";
// Key files are small; anything larger is no key.
inline constexpr std::size_t kMaxKeyBytes = 16384;
// Admin key files read at most; a folder holding more is not read beyond them.
inline constexpr std::size_t kMaxAdminKeys = 64;

// Signs bytes with an Ed25519 private key in PEM form; false, with the reason in error,
// when the key is not one.
bool SignDetached(std::string_view privateKeyPem, std::string_view bytes, std::string& signature, std::string& error);

// True when signature is an Ed25519 signature of bytes by the PEM public key; otherwise
// error says whether the key or the signature failed.
bool VerifyDetached(std::string_view publicKeyPem, std::string_view bytes, std::string_view signature,
                    std::string& error);
// VerifyDetached's error when the key and the signature read but do not verify the bytes.
inline constexpr std::string_view kSignatureMismatch = "the signature does not match the file";

// A short name of a PEM public key: the first 16 hex digits of the SHA-256 of its DER form
// (`openssl pkey -pubin -in KEY -outform DER | sha256sum`); empty when it is no Ed25519 key.
std::string KeyFingerprint(std::string_view publicKeyPem);

// A new Ed25519 private key in PEM form, and the PEM public key of a private one (empty
// when it is no Ed25519 key).
std::string NewPrivateKey();
std::string PublicKeyOf(std::string_view privateKeyPem);

}  // namespace lurca
