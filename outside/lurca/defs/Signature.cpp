#include "Signature.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "Digest.h"

namespace lurca {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

Bio ReadOnly(std::string_view pem) {
  if (pem.size() > kMaxKeyBytes) return Bio(nullptr, &BIO_free);
  return Bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
}

// Only an Ed25519 key is a key here: a key of another kind could make a weaker check
// pass for the same file.
// The reason of a failure stays in the thread's OpenSSL error queue unless cleared, where
// the next user of the library in this process would find it.
Key Ed25519(EVP_PKEY* key) {
  Key owned(key, &EVP_PKEY_free);
  if (owned != nullptr && EVP_PKEY_get_base_id(owned.get()) != EVP_PKEY_ED25519) owned.reset();
  if (owned == nullptr) ERR_clear_error();
  return owned;
}

Key ReadPrivate(std::string_view pem) {
  const Bio bio = ReadOnly(pem);
  return Ed25519(bio == nullptr ? nullptr : PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

Key ReadPublic(std::string_view pem) {
  const Bio bio = ReadOnly(pem);
  return Ed25519(bio == nullptr ? nullptr : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

std::string ToPem(EVP_PKEY* key, bool privatePart) {
  const Bio bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (bio == nullptr) return {};
  const int written = privatePart ? PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                                  : PEM_write_bio_PUBKEY(bio.get(), key);
  if (written != 1) return {};
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

}  // namespace

bool SignDetached(std::string_view privateKeyPem, std::string_view bytes, std::string& signature, std::string& error) {
  const Key key = ReadPrivate(privateKeyPem);
  if (key == nullptr) {
    error = "not an Ed25519 private key";
    return false;
  }
  const Context context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  signature.assign(kSignatureBytes, '\0');
  std::size_t length = signature.size();
  if (context == nullptr || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1 ||
      length != kSignatureBytes) {
    ERR_clear_error();
    signature.clear();
    error = "signing failed";
    return false;
  }
  return true;
}

bool VerifyDetached(std::string_view publicKeyPem, std::string_view bytes, std::string_view signature,
                    std::string& error) {
  const Key key = ReadPublic(publicKeyPem);
  if (key == nullptr) {
    error = "the public key is not an Ed25519 key";
    return false;
  }
  if (signature.size() != kSignatureBytes) {
    error = "the signature is not " + std::to_string(kSignatureBytes) + " bytes";
    return false;
  }
  const Context context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (context == nullptr || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1) {
    ERR_clear_error();
    error = kSignatureMismatch;
    return false;
  }
  return true;
}

std::string KeyFingerprint(std::string_view publicKeyPem) {
  const Key key = ReadPublic(publicKeyPem);
  if (key == nullptr) return {};
  unsigned char* der = nullptr;
  const int size = i2d_PUBKEY(key.get(), &der);
  if (size <= 0) {
    ERR_clear_error();
    return {};
  }
  const std::string digest =
      Sha256Of(std::string_view(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size)));
  OPENSSL_free(der);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 8; ++i) {
    const auto byte = static_cast<unsigned char>(digest[i]);
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}

std::string NewPrivateKey() {
  const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
      EVP_PKEY_CTX_new_from_name(nullptr, "ED25519", nullptr), &EVP_PKEY_CTX_free);
  EVP_PKEY* made = nullptr;
  if (context == nullptr || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_generate(context.get(), &made) != 1)
    return {};
  const Key key(made, &EVP_PKEY_free);
  return ToPem(key.get(), true);
}

std::string PublicKeyOf(std::string_view privateKeyPem) {
  const Key key = ReadPrivate(privateKeyPem);
  return key == nullptr ? std::string() : ToPem(key.get(), false);
}

}  // namespace lurca
