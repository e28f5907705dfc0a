// The crypto library, bound when a digest, cipher or key is first used rather than when a
// program starts: it is the largest library the engine links, and loading it cost a scan of
// an empty folder, which digests nothing, more than its own work. Each library that calls
// it holds its own copy of these forwarders (hidden, so no other image binds to them); each
// forwards to the library's function of the same name, found under the same search its link
// would have given it. Unbound (the library cannot be loaded), a call fails as the library's
// own calls fail: a null object, or 0.
#include <dlfcn.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <type_traits>

namespace {

// One pointer per forwarded function, typed from the OpenSSL headers so that the call in Forward
// is compiled against the real signature. A function added here needs three matching edits: a
// slot, a line in the binding chain of TheCryptoCalls, and a forwarder below. A slot left out of
// the chain stays null while the table still counts as bound, so its forwarder would call through
// a null pointer.
struct CryptoCalls {
  decltype(&::EVP_CIPHER_CTX_free) cipherCtxFree = nullptr;
  decltype(&::EVP_CIPHER_CTX_new) cipherCtxNew = nullptr;
  decltype(&::EVP_CIPHER_CTX_set_padding) cipherCtxSetPadding = nullptr;
  decltype(&::EVP_CipherInit_ex) cipherInitEx = nullptr;
  decltype(&::EVP_CipherUpdate) cipherUpdate = nullptr;
  decltype(&::EVP_Digest) digest = nullptr;
  decltype(&::EVP_DigestFinal_ex) digestFinalEx = nullptr;
  decltype(&::EVP_DigestInit_ex) digestInitEx = nullptr;
  decltype(&::EVP_DigestUpdate) digestUpdate = nullptr;
  decltype(&::EVP_MD_CTX_free) mdCtxFree = nullptr;
  decltype(&::EVP_MD_CTX_get0_md) mdCtxGet0Md = nullptr;
  decltype(&::EVP_MD_CTX_new) mdCtxNew = nullptr;
  decltype(&::EVP_MD_get_size) mdGetSize = nullptr;
  decltype(&::EVP_des_ede3_cbc) desEde3Cbc = nullptr;
  decltype(&::EVP_md5) md5 = nullptr;
  decltype(&::EVP_sha1) sha1 = nullptr;
  decltype(&::EVP_sha256) sha256 = nullptr;
  decltype(&::BIO_ctrl) bioCtrl = nullptr;
  decltype(&::BIO_free) bioFree = nullptr;
  decltype(&::BIO_new) bioNew = nullptr;
  decltype(&::BIO_new_mem_buf) bioNewMemBuf = nullptr;
  decltype(&::BIO_s_mem) bioSMem = nullptr;
  decltype(&::CRYPTO_free) cryptoFree = nullptr;
  decltype(&::ERR_clear_error) errClearError = nullptr;
  decltype(&::EVP_DigestSign) digestSign = nullptr;
  decltype(&::EVP_DigestSignInit) digestSignInit = nullptr;
  decltype(&::EVP_DigestVerify) digestVerify = nullptr;
  decltype(&::EVP_DigestVerifyInit) digestVerifyInit = nullptr;
  decltype(&::EVP_PKEY_CTX_new_from_name) pkeyCtxNewFromName = nullptr;
  decltype(&::EVP_PKEY_CTX_free) pkeyCtxFree = nullptr;
  decltype(&::EVP_PKEY_keygen_init) pkeyKeygenInit = nullptr;
  decltype(&::EVP_PKEY_generate) pkeyGenerate = nullptr;
  decltype(&::EVP_PKEY_free) pkeyFree = nullptr;
  decltype(&::EVP_PKEY_get_base_id) pkeyGetBaseId = nullptr;
  decltype(&::PEM_read_bio_PUBKEY) pemReadBioPubkey = nullptr;
  decltype(&::PEM_read_bio_PrivateKey) pemReadBioPrivateKey = nullptr;
  decltype(&::PEM_write_bio_PUBKEY) pemWriteBioPubkey = nullptr;
  decltype(&::PEM_write_bio_PrivateKey) pemWriteBioPrivateKey = nullptr;
  decltype(&::i2d_PUBKEY) i2dPubkey = nullptr;
};

// F is deduced from the slot, so the cast yields that slot's own type. Nothing compares name with
// the slot: a swapped pair still compiles and then calls one function with another's signature.
template <typename F>
bool BindCryptoCall(void* library, const char* name, F& to) {
  to = reinterpret_cast<F>(::dlsym(library, name));
  return to != nullptr;
}

// Bound once by the first thread to ask; null when the library cannot be loaded.
// A local static rather than std::call_once: call_once goes through the C++ library's
// thread-local state, which every crypto call of a loaded library would then reach by a
// dynamic thread-local lookup (and the sanitizers' leak check misreads such lookups).
const CryptoCalls* TheCryptoCalls() {
  // Written only while bound is being initialised and read-only afterwards, so forwarders on
  // several threads can read it without a lock.
  static CryptoCalls calls;
  // The language runs this initialiser once and makes other threads wait for it, so none sees a
  // half-filled table. A failure is kept as well: dlopen is not tried again in this process. Code
  // in here must not call a forwarder below, such as EVP_sha256, because Forward would enter this
  // same initialisation before it has finished.
  static const bool bound = [] {
    // RTLD_NOW resolves the library's own references here, so a broken installation gives a null
    // handle and not a failure in the middle of a later call. RTLD_LOCAL keeps its symbols from
    // serving libraries loaded afterwards. The handle is not closed on any path, since the
    // pointers taken from it must stay valid.
    void* library = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    // Started as a linked library starts on its first use: with the machine's OpenSSL
    // settings, which an administrator may use to restrict what this process's TLS accepts.
    decltype(&::OPENSSL_init_crypto) init = nullptr;
    // Called through a local pointer, as it has no slot or forwarder. Null settings select the
    // default configuration, and a result other than 1 makes the whole library count as unbound.
    if (!BindCryptoCall(library, "OPENSSL_init_crypto", init) || init(OPENSSL_INIT_LOAD_CONFIG, nullptr) != 1)
      return false;
    CryptoCalls& c = calls;
    // The chain stops at the first missing symbol, with earlier slots filled and later ones null.
    // If EVP_md5 were missing, EVP_Digest would already have its pointer, yet bound is false and
    // every forwarder takes the unbound path: it is the whole table or nothing.
    return BindCryptoCall(library, "EVP_CIPHER_CTX_free", c.cipherCtxFree) &&
           BindCryptoCall(library, "EVP_CIPHER_CTX_new", c.cipherCtxNew) &&
           BindCryptoCall(library, "EVP_CIPHER_CTX_set_padding", c.cipherCtxSetPadding) &&
           BindCryptoCall(library, "EVP_CipherInit_ex", c.cipherInitEx) &&
           BindCryptoCall(library, "EVP_CipherUpdate", c.cipherUpdate) &&
           BindCryptoCall(library, "EVP_Digest", c.digest) &&
           BindCryptoCall(library, "EVP_DigestFinal_ex", c.digestFinalEx) &&
           BindCryptoCall(library, "EVP_DigestInit_ex", c.digestInitEx) &&
           BindCryptoCall(library, "EVP_DigestUpdate", c.digestUpdate) &&
           BindCryptoCall(library, "EVP_MD_CTX_free", c.mdCtxFree) &&
           BindCryptoCall(library, "EVP_MD_CTX_get0_md", c.mdCtxGet0Md) &&
           BindCryptoCall(library, "EVP_MD_CTX_new", c.mdCtxNew) &&
           BindCryptoCall(library, "EVP_MD_get_size", c.mdGetSize) &&
           BindCryptoCall(library, "EVP_des_ede3_cbc", c.desEde3Cbc) && BindCryptoCall(library, "EVP_md5", c.md5) &&
           BindCryptoCall(library, "EVP_sha1", c.sha1) && BindCryptoCall(library, "EVP_sha256", c.sha256) &&
           BindCryptoCall(library, "BIO_ctrl", c.bioCtrl) && BindCryptoCall(library, "BIO_free", c.bioFree) &&
           BindCryptoCall(library, "BIO_new", c.bioNew) && BindCryptoCall(library, "BIO_new_mem_buf", c.bioNewMemBuf) &&
           BindCryptoCall(library, "BIO_s_mem", c.bioSMem) && BindCryptoCall(library, "CRYPTO_free", c.cryptoFree) &&
           BindCryptoCall(library, "ERR_clear_error", c.errClearError) &&
           BindCryptoCall(library, "EVP_DigestSign", c.digestSign) &&
           BindCryptoCall(library, "EVP_DigestSignInit", c.digestSignInit) &&
           BindCryptoCall(library, "EVP_DigestVerify", c.digestVerify) &&
           BindCryptoCall(library, "EVP_DigestVerifyInit", c.digestVerifyInit) &&
           BindCryptoCall(library, "EVP_PKEY_CTX_new_from_name", c.pkeyCtxNewFromName) &&
           BindCryptoCall(library, "EVP_PKEY_CTX_free", c.pkeyCtxFree) &&
           BindCryptoCall(library, "EVP_PKEY_keygen_init", c.pkeyKeygenInit) &&
           BindCryptoCall(library, "EVP_PKEY_generate", c.pkeyGenerate) &&
           BindCryptoCall(library, "EVP_PKEY_free", c.pkeyFree) &&
           BindCryptoCall(library, "EVP_PKEY_get_base_id", c.pkeyGetBaseId) &&
           BindCryptoCall(library, "PEM_read_bio_PUBKEY", c.pemReadBioPubkey) &&
           BindCryptoCall(library, "PEM_read_bio_PrivateKey", c.pemReadBioPrivateKey) &&
           BindCryptoCall(library, "PEM_write_bio_PUBKEY", c.pemWriteBioPubkey) &&
           BindCryptoCall(library, "PEM_write_bio_PrivateKey", c.pemWriteBioPrivateKey) &&
           BindCryptoCall(library, "i2d_PUBKEY", c.i2dPubkey);
  }();
  return bound ? &calls : nullptr;
}

// The bound call with the arguments given, or what an unbound one gives: nothing, a null
// object or 0.
template <typename F, typename... Args>
auto Forward(F CryptoCalls::*slot, Args... args) {
  // The first call through any forwarder loads the library here; later ones pay for a check of the
  // finished static. Result is worked out in decltype, which evaluates nothing, so it may name
  // calls before the null test.
  const CryptoCalls* calls = TheCryptoCalls();
  using Result = decltype((calls->*slot)(args...));
  // Unbound, output arguments such as outl, siglen or ppkey keep what the caller put there, so the
  // result has to be tested before they are read.
  if (calls == nullptr) {
    if constexpr (std::is_void_v<Result>) {
      return;
    } else {
      // Value-initialised: an int or long becomes 0 and a pointer null. EVP_DigestUpdate thus
      // gives 0 and EVP_MD_CTX_new a null context.
      return Result{};
    }
  }
  return (calls->*slot)(args...);
}

}  // namespace

// Does nothing when unbound, and nothing is lost by it, as EVP_CIPHER_CTX_new then returned null.
// The other freeing forwarders work the same way.
void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX* c) { Forward(&CryptoCalls::cipherCtxFree, c); }
EVP_CIPHER_CTX* EVP_CIPHER_CTX_new(void) { return Forward(&CryptoCalls::cipherCtxNew); }
int EVP_CIPHER_CTX_set_padding(EVP_CIPHER_CTX* c, int pad) {
  return Forward(&CryptoCalls::cipherCtxSetPadding, c, pad);
}
int EVP_CipherInit_ex(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
                      const unsigned char* iv, int enc) {
  return Forward(&CryptoCalls::cipherInitEx, ctx, cipher, impl, key, iv, enc);
}
int EVP_CipherUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in, int inl) {
  return Forward(&CryptoCalls::cipherUpdate, ctx, out, outl, in, inl);
}
int EVP_Digest(const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type,
               ENGINE* impl) {
  return Forward(&CryptoCalls::digest, data, count, md, size, type, impl);
}
int EVP_DigestFinal_ex(EVP_MD_CTX* ctx, unsigned char* md, unsigned int* s) {
  return Forward(&CryptoCalls::digestFinalEx, ctx, md, s);
}
int EVP_DigestInit_ex(EVP_MD_CTX* ctx, const EVP_MD* type, ENGINE* impl) {
  return Forward(&CryptoCalls::digestInitEx, ctx, type, impl);
}
int EVP_DigestUpdate(EVP_MD_CTX* ctx, const void* d, size_t cnt) {
  return Forward(&CryptoCalls::digestUpdate, ctx, d, cnt);
}
void EVP_MD_CTX_free(EVP_MD_CTX* ctx) { Forward(&CryptoCalls::mdCtxFree, ctx); }
const EVP_MD* EVP_MD_CTX_get0_md(const EVP_MD_CTX* ctx) { return Forward(&CryptoCalls::mdCtxGet0Md, ctx); }
EVP_MD_CTX* EVP_MD_CTX_new(void) { return Forward(&CryptoCalls::mdCtxNew); }
int EVP_MD_get_size(const EVP_MD* md) { return Forward(&CryptoCalls::mdGetSize, md); }
// This and the three digest getters below return objects the library owns, which callers do not
// free. Unbound they are null, and the init calls that would take them return 0 as well, since all
// slots are bound together.
const EVP_CIPHER* EVP_des_ede3_cbc(void) { return Forward(&CryptoCalls::desEde3Cbc); }
const EVP_MD* EVP_md5(void) { return Forward(&CryptoCalls::md5); }
const EVP_MD* EVP_sha1(void) { return Forward(&CryptoCalls::sha1); }
const EVP_MD* EVP_sha256(void) { return Forward(&CryptoCalls::sha256); }
// BIO_reset, BIO_get_mem_data and similar names are header macros over this function, so it is
// needed even where no caller spells it out.
long BIO_ctrl(BIO* bp, int cmd, long larg, void* parg) { return Forward(&CryptoCalls::bioCtrl, bp, cmd, larg, parg); }
int BIO_free(BIO* a) { return Forward(&CryptoCalls::bioFree, a); }
BIO* BIO_new(const BIO_METHOD* type) { return Forward(&CryptoCalls::bioNew, type); }
BIO* BIO_new_mem_buf(const void* buf, int len) { return Forward(&CryptoCalls::bioNewMemBuf, buf, len); }
const BIO_METHOD* BIO_s_mem(void) { return Forward(&CryptoCalls::bioSMem); }
// Reached through the OPENSSL_free macro, which supplies file and line. Memory the library
// allocated has to go back through it and not through free.
void CRYPTO_free(void* ptr, const char* file, int line) { Forward(&CryptoCalls::cryptoFree, ptr, file, line); }
void ERR_clear_error(void) { Forward(&CryptoCalls::errClearError); }
int EVP_DigestSign(EVP_MD_CTX* ctx, unsigned char* sigret, size_t* siglen, const unsigned char* tbs, size_t tbslen) {
  return Forward(&CryptoCalls::digestSign, ctx, sigret, siglen, tbs, tbslen);
}
int EVP_DigestSignInit(EVP_MD_CTX* ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, ENGINE* e, EVP_PKEY* pkey) {
  return Forward(&CryptoCalls::digestSignInit, ctx, pctx, type, e, pkey);
}
// 1 means the signature matches, 0 that it does not, and other errors can be negative, so a caller
// must compare with 1 and not test for nonzero. The unbound 0 reads as a mismatch.
int EVP_DigestVerify(EVP_MD_CTX* ctx, const unsigned char* sigret, size_t siglen, const unsigned char* tbs,
                     size_t tbslen) {
  return Forward(&CryptoCalls::digestVerify, ctx, sigret, siglen, tbs, tbslen);
}
int EVP_DigestVerifyInit(EVP_MD_CTX* ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, ENGINE* e, EVP_PKEY* pkey) {
  return Forward(&CryptoCalls::digestVerifyInit, ctx, pctx, type, e, pkey);
}
EVP_PKEY_CTX* EVP_PKEY_CTX_new_from_name(OSSL_LIB_CTX* libctx, const char* name, const char* propquery) {
  return Forward(&CryptoCalls::pkeyCtxNewFromName, libctx, name, propquery);
}
void EVP_PKEY_CTX_free(EVP_PKEY_CTX* ctx) { Forward(&CryptoCalls::pkeyCtxFree, ctx); }
int EVP_PKEY_keygen_init(EVP_PKEY_CTX* ctx) { return Forward(&CryptoCalls::pkeyKeygenInit, ctx); }
// A null *ppkey makes the library allocate the key, so the caller must set that pointer before the
// call and later release the key with EVP_PKEY_free.
int EVP_PKEY_generate(EVP_PKEY_CTX* ctx, EVP_PKEY** ppkey) { return Forward(&CryptoCalls::pkeyGenerate, ctx, ppkey); }
void EVP_PKEY_free(EVP_PKEY* pkey) { Forward(&CryptoCalls::pkeyFree, pkey); }
// The unbound 0 equals EVP_PKEY_NONE, so it matches no real key type.
int EVP_PKEY_get_base_id(const EVP_PKEY* pkey) { return Forward(&CryptoCalls::pkeyGetBaseId, pkey); }
EVP_PKEY* PEM_read_bio_PUBKEY(BIO* bp, EVP_PKEY** x, pem_password_cb* cb, void* u) {
  return Forward(&CryptoCalls::pemReadBioPubkey, bp, x, cb, u);
}
EVP_PKEY* PEM_read_bio_PrivateKey(BIO* bp, EVP_PKEY** x, pem_password_cb* cb, void* u) {
  return Forward(&CryptoCalls::pemReadBioPrivateKey, bp, x, cb, u);
}
int PEM_write_bio_PUBKEY(BIO* bp, const EVP_PKEY* x) { return Forward(&CryptoCalls::pemWriteBioPubkey, bp, x); }
int PEM_write_bio_PrivateKey(BIO* bp, const EVP_PKEY* x, const EVP_CIPHER* enc, const unsigned char* kstr, int klen,
                             pem_password_cb* cb, void* u) {
  return Forward(&CryptoCalls::pemWriteBioPrivateKey, bp, x, enc, kstr, klen, cb, u);
}
// Returns the DER length. With pp null it only measures; with *pp null it allocates the buffer;
// otherwise it writes at *pp and moves *pp past the bytes, so the caller needs its own copy of the
// start. Unbound gives 0, a length no encoded key has.
int i2d_PUBKEY(const EVP_PKEY* a, unsigned char** pp) { return Forward(&CryptoCalls::i2dPubkey, a, pp); }
