#include "lookup/ConflictScan/ListFile.h"

#include <algorithm>
#include <cstring>

#include "lookup/ConflictScan/IncompatLog.h"
#include "lookup/ConflictScan/Limits.h"
#include "lookup/ConflictScan/PassPhrase.h"
#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/unique_handle.h"

namespace conflictscan {

namespace {

constexpr const char* kReadFromFile = "ReadFromFile";
constexpr const char* kCrypt = "Crypt";
constexpr const char* kBlockCrypt = "BlockCrypt";
// What the failure texts show in place of the key.
constexpr const char* kKeyShown = "<not shown>";
constexpr std::size_t kCipherBlock = 8;

// Releases the provider objects in the order the key was built from them.
struct CryptSession {
  HCRYPTPROV prov = 0;
  HCRYPTHASH hash = 0;
  HCRYPTKEY key = 0;
  ~CryptSession() {
    if (key) platform::CryptDestroyKey(key);
    if (hash) platform::CryptDestroyHash(hash);
    if (prov) platform::CryptReleaseContext(prov, 0);
  }
};

bool ReadExactly(HANDLE file, std::uint8_t* into, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    DWORD read = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 20));
    if (!platform::ReadFile(file, into + done, chunk, &read)) return false;
    if (read == 0) {
      platform::SetLastError(ERROR_HANDLE_EOF);
      return false;
    }
    done += read;
  }
  return true;
}

bool BlockCrypt(HCRYPTKEY key, const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& plain) {
  std::uint8_t work[kCryptBlockBytes];
  const std::size_t fullBlocks = data.size() / kCryptBlockBytes;
  const std::size_t rest = data.size() % kCryptBlockBytes;
  auto step = [&](std::size_t offset, std::size_t size, bool final) {
    std::memcpy(work, data.data() + offset, size);
    DWORD length = static_cast<DWORD>(size);
    if (!platform::CryptDecrypt(key, 0, final ? TRUE : FALSE, 0, work, &length)) {
      Log(kLogError, kModuleFiles, kBlockCrypt, "Couldn't decrypt block of data. Decryptation will abort now.");
      return false;
    }
    plain.insert(plain.end(), work, work + length);
    return true;
  };
  for (std::size_t i = 0; i < fullBlocks; ++i) {
    if (!step(i * kCryptBlockBytes, kCryptBlockBytes, rest == 0 && i + 1 == fullBlocks)) return false;
  }
  if (rest != 0 && !step(fullBlocks * kCryptBlockBytes, rest, true)) return false;
  return true;
}

}  // namespace

bool ReadFromFile(std::string_view path, std::vector<std::uint8_t>& data) {
  const std::string shown(path);
  data.clear();
  platform::UniqueHandle file(platform::CreateFile(path, GENERIC_READ, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
  if (file.get() == INVALID_HANDLE_VALUE) {
    const DWORD error = platform::GetLastError();
    Log(kLogError, kModuleFiles, kReadFromFile, "Couldn't open file path <%s>. Couldn't read file.%s", shown.c_str(),
        SystemErrorSuffix(error).c_str());
    return false;
  }

  LONGLONG size = 0;
  if (!platform::GetFileSizeEx(file.get(), &size)) {
    Log(kLogError, kModuleFiles, kReadFromFile, "Couldn't get file size. Abort reading file now.");
    return false;
  }
  Log(kLogDetail, kModuleFiles, kReadFromFile, "Successfully retrieved file size <%lld>.",
      static_cast<long long>(size));

  std::uint8_t bom[2];
  if (size < 2 || !ReadExactly(file.get(), bom, sizeof bom)) {
    const DWORD error = size < 2 ? ERROR_HANDLE_EOF : platform::GetLastError();
    Log(kLogError, kModuleFiles, kReadFromFile, "Failed reading BOM from file path <%s>. Couldn't read file.%s",
        shown.c_str(), SystemErrorSuffix(error).c_str());
    return false;
  }
  const std::size_t rest = static_cast<std::size_t>(size) - 2;
  if (rest > kMaxListFileBytes) {
    Log(kLogError, kModuleFiles, kReadFromFile, "Failed reading data from file on path <%s>. Couldn't read file.%s",
        shown.c_str(), SystemErrorSuffix(ERROR_NOT_ENOUGH_MEMORY).c_str());
    return false;
  }
  data.resize(rest);
  if (!ReadExactly(file.get(), data.data(), rest)) {
    const DWORD error = platform::GetLastError();
    data.clear();
    Log(kLogError, kModuleFiles, kReadFromFile, "Failed reading data from file on path <%s>. Couldn't read file.%s",
        shown.c_str(), SystemErrorSuffix(error).c_str());
    return false;
  }
  Log(kLogInfo, kModuleFiles, kReadFromFile, "Read data of length <%zu> from file on path <%s>.", rest, shown.c_str());
  return true;
}

bool DecryptList(const std::vector<std::uint8_t>& data, std::u16string& text) {
  text.clear();
  // Ciphertext is whole 8-byte blocks; any byte may come first.
  if (data.empty() || data.size() % kCipherBlock != 0) {
    Log(kLogDetail, kModuleFiles, kCrypt,
        "Invalid source buffer pSourceBuff=[0x%zx], dwSourceLen=[%zu]. Crypt will abort now.",
        reinterpret_cast<std::size_t>(data.data()), data.size());
    return false;
  }
  CryptSession session;
  if (!platform::CryptAcquireContext(&session.prov, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
    Log(kLogError, kModuleFiles, kCrypt, "Couldn't acquire cryptographic context. Crypt will abort now.");
    return false;
  }
  if (!platform::CryptCreateHash(session.prov, CALG_SHA1, 0, 0, &session.hash)) {
    Log(kLogError, kModuleFiles, kCrypt, "Couldn't create cryptographic hash object. Crypt will abort now.");
    return false;
  }
  if (!platform::CryptHashData(session.hash, reinterpret_cast<const BYTE*>(kPassPhrase), sizeof kPassPhrase - 1, 0)) {
    Log(kLogError, kModuleFiles, kCrypt,
        "Couldn't populate cryptographic hash object using key=[%s]. Crypt will abort now.", kKeyShown);
    return false;
  }
  if (!platform::CryptDeriveKey(session.prov, CALG_3DES, session.hash, CRYPT_EXPORTABLE, &session.key)) {
    Log(kLogError, kModuleFiles, kCrypt,
        "Couldn't create block cypher session basd on hash of key=[%s]. Crypt will abort now.", kKeyShown);
    return false;
  }
  std::vector<std::uint8_t> plain;
  plain.reserve(data.size());
  if (!BlockCrypt(session.key, data, plain)) {
    Log(kLogError, kModuleFiles, kCrypt, "Couldn't encrypt/decrypt data using key=[%s]. Crypt failed.", kKeyShown);
    return false;
  }
  Log(kLogDetail, kModuleFiles, kBlockCrypt, "Decryption successfully completed.");
  Log(kLogDetail, kModuleFiles, kCrypt, "Got crypted data successfully, return now.");
  text.resize(plain.size() / 2);
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(plain[2 * i] | (plain[2 * i + 1] << 8));
  return true;
}

bool Crypt(std::string_view path, std::u16string& text) {
  if (path.empty()) {
    Log(kLogError, kModuleFiles, kCrypt, "Invalid source path string length=[%d]. Crypt will abort now.", 0);
    return false;
  }
  const std::string shown(path);
  std::vector<std::uint8_t> data;
  if (!ReadFromFile(path, data)) {
    Log(kLogError, kModuleFiles, kCrypt, "Coulnd't read file size on path <%s>. Crypt will abort now.", shown.c_str());
    return false;
  }
  Log(kLogDetail, kModuleFiles, kCrypt, "Got source data <0x%zx> and size <%zu> from path <%s> successfully.",
      reinterpret_cast<std::size_t>(data.data()), data.size(), shown.c_str());
  return DecryptList(data, text);
}

}  // namespace conflictscan
