#include "engine/common/EncDecUtils.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "engine/common/FileUtils.h"
#include "engine/common/MD5.h"
#include "engine/common/ScopeTrace.h"
#include "engine/common/LogName.h"
#include "platform/data_regions.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/text.h"
#include "platform/unique_handle.h"

namespace {

bool Empty(const char* text) { return text == nullptr || *text == '\0'; }

// Reads until count bytes or the end of the file, so a short read means the end.
bool ReadFull(HANDLE file, BYTE* buffer, DWORD count, DWORD* got) {
  *got = 0;
  while (*got < count) {
    DWORD read = 0;
    if (!platform::ReadFile(file, buffer + *got, count - *got, &read)) return false;
    if (read == 0) break;
    *got += read;
  }
  return true;
}

bool WriteAll(HANDLE file, const BYTE* data, DWORD count) {
  DWORD written = 0;
  return count == 0 || (platform::WriteFile(file, data, count, &written) && written == count);
}

// The key carries a message's chaining state until its final step; a message that an
// earlier failure left open is ended here, so every message starts with a fresh context.
void StartFreshMessage(HCRYPTKEY key, bool encrypt) {
  BYTE scratch[8] = {};
  DWORD length = 0;
  const DWORD saved = platform::GetLastError();
  // Either answer ends the message, which is all this asks (a decrypt is refused).
  if (encrypt)
    static_cast<void>(platform::CryptEncrypt(key, 0, TRUE, 0, scratch, &length, sizeof scratch));
  else
    static_cast<void>(platform::CryptDecrypt(key, 0, TRUE, 0, scratch, &length));
  platform::SetLastError(saved);
}

// The source and destination of one pass, open; the pass closes them.
struct PassFiles {
  HANDLE src = INVALID_HANDLE_VALUE;
  HANDLE dest = INVALID_HANDLE_VALUE;
};

// Both names given and both files opened for the pass trace is named after; nothing,
// logged, otherwise.
std::optional<PassFiles> OpenPassFiles(EncDecUtils& utils, ScopeTrace& trace, const char* srcFilePath,
                                       const char* destFilePath) {
  if (Empty(srcFilePath) || Empty(destFilePath)) {
    trace.LogError("%s: Bad input file names srcFilePath<%X> destFilePath<%X>", trace.Name(),
                   static_cast<const void*>(srcFilePath), static_cast<const void*>(destFilePath));
    return std::nullopt;
  }
  PassFiles files;
  if (!utils.OpenSrcDestFiles(srcFilePath, destFilePath, &files.src, &files.dest)) {
    trace.LogError("%s: Failed in opening src/dest files", trace.Name());
    return std::nullopt;
  }
  return files;
}

}  // namespace

bool EncDecUtils::Initialize(const char* passPhrase) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (Empty(passPhrase)) {
    trace.LogError("%s: Input password is NULL or empty, szPassword=%X", kName, static_cast<const void*>(passPhrase));
    return false;
  }
  Release();
  bool ok = false;
  try {
    // The format hashes as many bytes of the UTF-16LE text as it has characters: 33 of
    // the 66 bytes of a 33-character phrase. Existing quarantine files depend on it.
    const std::vector<std::uint8_t> wide = platform::Utf8ToUtf16Le(passPhrase, false);
    const DWORD hashed = static_cast<DWORD>(wide.size() / 2);
    if (!platform::CryptAcquireContext(&hProv_, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
      trace.LogError("%s: CryptAcquireContext failed, errorCode<%d>", kName, platform::GetLastError());
    } else if (!platform::CryptCreateHash(hProv_, CALG_SHA1, 0, 0, &hHash_)) {
      trace.LogError("%s: CryptCreateHash failed, errorCode<%d>", kName, platform::GetLastError());
    } else if (!platform::CryptHashData(hHash_, wide.data(), hashed, 0)) {
      trace.LogError("%s: CryptHashData failed, errorCode<%d>", kName, platform::GetLastError());
    } else if (!platform::CryptDeriveKey(hProv_, CALG_3DES, hHash_, CRYPT_EXPORTABLE, &hKey_)) {
      trace.LogError("%s: CryptDeriveKey failed, errorCode<%d>", kName, platform::GetLastError());
    } else {
      ok = true;
    }
  } catch (...) {
    trace.LogError("%s: caught an exception", kName);
    ok = false;
  }
  if (!ok) Release();
  return ok;
}

void EncDecUtils::SetBlockSizes(int direction) {
  blockSize_ = kBlockSize;
  workBufferSize_ = direction == kEncrypt ? kEncryptBufferSize : kBlockSize;
}

bool EncDecUtils::InitBuffers(int direction) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  SetBlockSizes(direction);
  workBuffer_.reset();
  workBuffer_.reset(new (std::nothrow) BYTE[workBufferSize_]());
  if (!workBuffer_) {
    trace.LogError("%s: Unable to alloc buffer, size=%u", kName, workBufferSize_);
    return false;
  }
  return true;
}

bool EncDecUtils::OpenSrcDestFiles(const char* srcFilePath, const char* destFilePath, HANDLE* src, HANDLE* dest) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  *src = INVALID_HANDLE_VALUE;
  *dest = INVALID_HANDLE_VALUE;
  trace.LogDebug("%s: destFilePath=%s", kName, destFilePath);
  platform::UniqueHandle source(platform::CreateFile(srcFilePath, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                                                     FILE_FLAG_BACKUP_SEMANTICS));
  if (source.get() == INVALID_HANDLE_VALUE) {
    trace.LogError("%s: Error opening source  file<%s> errno=%d", kName, srcFilePath, platform::GetLastError());
    return false;
  }
  HANDLE destination = platform::CreateFile(destFilePath, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_FLAG_BACKUP_SEMANTICS);
  if (destination == INVALID_HANDLE_VALUE) {
    trace.LogError("%s: Error opening destination file<%s> errno=%d", kName, destFilePath, platform::GetLastError());
    return false;
  }
  *src = source.release();
  *dest = destination;
  return true;
}

void EncDecUtils::CloseSrcDestFiles(HANDLE* src, HANDLE* dest) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (*src != INVALID_HANDLE_VALUE && !platform::CloseHandle(*src))
    trace.LogError("%s: Error closing source file. errno=%d", kName, platform::GetLastError());
  *src = INVALID_HANDLE_VALUE;
  if (*dest != INVALID_HANDLE_VALUE && !platform::CloseHandle(*dest))
    trace.LogError("%s: Error closing destination file. errno=%d", kName, platform::GetLastError());
  *dest = INVALID_HANDLE_VALUE;
}

bool EncDecUtils::OpenDestFile(const char* destFilePath, HANDLE* dest) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  trace.LogDebug("%s: destFilePath=%s", kName, destFilePath);
  *dest = platform::CreateFile(destFilePath, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_FLAG_BACKUP_SEMANTICS);
  if (*dest == INVALID_HANDLE_VALUE) {
    trace.LogError("%s: Error opening destination file<%s> errno=%d", kName, destFilePath, platform::GetLastError());
    return false;
  }
  return true;
}

void EncDecUtils::CloseDestFile(HANDLE* dest) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (*dest != INVALID_HANDLE_VALUE && !platform::CloseHandle(*dest))
    trace.LogError("%s: Error closing destination file. errno=%d", kName, platform::GetLastError());
  *dest = INVALID_HANDLE_VALUE;
}

bool EncDecUtils::MapSourceFile(HANDLE src, ULONGLONG* size, HANDLE* mapping, const BYTE** view) {
  *mapping = INVALID_HANDLE_VALUE;
  *view = nullptr;
  LONGLONG length = 0;
  if (!platform::GetFileSizeEx(src, &length) || length <= 0) return false;
  *size = static_cast<ULONGLONG>(length);
  DWORD error = 0;
  *mapping = FileUtils::MemMapFileHandle(src, *size, view, &error);
  return *mapping != INVALID_HANDLE_VALUE && *view != nullptr;
}

bool EncDecUtils::FileEncrypt(const char* srcFilePath, const char* destFilePath, bool mapped) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  const std::optional<PassFiles> files = OpenPassFiles(*this, trace, srcFilePath, destFilePath);
  if (!files) return false;
  auto [src, dest] = *files;
  HANDLE mapping = INVALID_HANDLE_VALUE;
  const BYTE* view = nullptr;
  ULONGLONG size = 0;
  bool ok = true;
  if (mapped && !MapSourceFile(src, &size, &mapping, &view)) {
    trace.LogError("%s: Failed to map src file", kName);
    ok = false;
  }
  if (ok && !InitBuffers(kEncrypt)) {
    trace.LogError("%s: InitBuffers failed", kName);
    ok = false;
  }
  ULONGLONG offset = 0;
  if (ok) StartFreshMessage(hKey_, true);
  for (bool final = false; ok && !final;) {
    DWORD taken = 0;
    if (mapped) {
      const ULONGLONG left = size - offset;
      taken = static_cast<DWORD>(left < blockSize_ ? left : blockSize_);
      if (taken != 0) std::memcpy(workBuffer_.get(), view + offset, taken);
      offset += taken;
    } else if (!ReadFull(src, workBuffer_.get(), blockSize_, &taken)) {
      trace.LogError("%s: Error reading plaintext!errno=%d", kName, platform::GetLastError());
      ok = false;
      break;
    }
    // A source that is a multiple of the block ends with an empty step: the padding.
    final = taken < blockSize_;
    DWORD length = taken;
    if (!platform::CryptEncrypt(hKey_, 0, final ? TRUE : FALSE, 0, workBuffer_.get(), &length, workBufferSize_)) {
      trace.LogError("%s: Error during CryptEncrypt. errCode=%d", kName, platform::GetLastError());
      ok = false;
    } else if (!WriteAll(dest, workBuffer_.get(), length)) {
      trace.LogError("%s: Error writing ciphertext.errno=%d", kName, platform::GetLastError());
      ok = false;
    }
  }
  if (mapping != INVALID_HANDLE_VALUE) FileUtils::FreeMappedFle(mapping, INVALID_HANDLE_VALUE, view);
  CloseSrcDestFiles(&src, &dest);
  return ok;
}

bool EncDecUtils::FileDecrypt(const char* srcFilePath, const char* destFilePath) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  const std::optional<PassFiles> files = OpenPassFiles(*this, trace, srcFilePath, destFilePath);
  if (!files) return false;
  auto [src, dest] = *files;
  if (!InitBuffers(kDecrypt)) {
    trace.LogError("%s: InitBuffers failed", kName);
    CloseSrcDestFiles(&src, &dest);
    return false;
  }
  // One block is read ahead so that the last block of a ciphertext whose length is a
  // multiple of the block size still gets the final step, which strips the padding.
  std::vector<BYTE> ahead(blockSize_);
  DWORD aheadLength = 0;
  bool ok = true;
  StartFreshMessage(hKey_, false);
  bool readFailed = !ReadFull(src, ahead.data(), blockSize_, &aheadLength);
  for (bool final = false; !final;) {
    if (readFailed) {
      trace.LogError("%s: Error reading ciphertext! errno=%d", kName, platform::GetLastError());
      ok = false;
      break;  // nothing more can be read
    }
    DWORD length = aheadLength;
    std::memcpy(workBuffer_.get(), ahead.data(), length);
    aheadLength = 0;
    if (length == blockSize_) readFailed = !ReadFull(src, ahead.data(), blockSize_, &aheadLength);
    final = length < blockSize_ || (!readFailed && aheadLength == 0);
    if (!platform::CryptDecrypt(hKey_, 0, final ? TRUE : FALSE, 0, workBuffer_.get(), &length)) {
      trace.LogError("%s: Error during CryptDecrypt! errCode=%d", kName, platform::GetLastError());
      ok = false;
      continue;
    }
    if (!WriteAll(dest, workBuffer_.get(), length)) {
      trace.LogError("%s: Error writing plaintext! errno=%d", kName, platform::GetLastError());
      ok = false;
    }
  }
  CloseSrcDestFiles(&src, &dest);
  return ok;
}

bool EncDecUtils::EncryptBuffer(const BYTE* buffer, DWORD length, const char* destFilePath) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (hKey_ == 0) {
    trace.LogError("%s: Must call Initialize first", kName);
    return false;
  }
  if (Empty(destFilePath)) {
    trace.LogError("%s: Bad input file name destFilePath<%X>", kName, static_cast<const void*>(destFilePath));
    return false;
  }
  HANDLE dest = INVALID_HANDLE_VALUE;
  if (!OpenDestFile(destFilePath, &dest)) {
    trace.LogError("%s: Failed in opening src/dest files", kName);
    return false;
  }
  // Room for every block with its padding: at least one block, so an empty input reaches
  // BlockEncryptDecrypt's own check.
  const ULONGLONG blocks = length == 0 ? 1 : (ULONGLONG{length} + kBlockSize - 1) / kBlockSize;
  const ULONGLONG outputSize = blocks * kEncryptBufferSize;
  std::unique_ptr<BYTE[]> output(outputSize <= 0xFFFFFFFFu ? new (std::nothrow) BYTE[outputSize]() : nullptr);
  bool ok = false;
  if (!output) {
    trace.LogError("%s: Unable to alloc buffer, size=%u", kName, static_cast<DWORD>(outputSize));
  } else {
    DWORD written = 0;
    if (!BlockEncryptDecrypt(hKey_, kEncrypt, buffer, length, output.get(), &written)) {
      trace.LogError("%s: BlockEncryptDecrypt failed", kName);
    } else if (!WriteAll(dest, output.get(), written)) {
      trace.LogError("%s: Error writing ciphertext.errno=%d", kName, platform::GetLastError());
    } else {
      ok = true;
    }
  }
  output.reset();
  if (dest != INVALID_HANDLE_VALUE && !platform::CloseHandle(dest))
    trace.LogError("%s: Error closing destination file. errno=%d", kName, platform::GetLastError());
  return ok;
}

bool EncDecUtils::EncryptStream(HANDLE source, HANDLE destination, MD5Context* plainDigest) {
  static constexpr const char* kName = "EncDecUtils::FileEncrypt";
  // Holes are encrypted as the zeros they read as, without reading them.
  platform::DataRegionReader reader(source, kStreamPiece);
  platform::FilePiece pending;
  std::uint64_t used = 0;  // of the pending piece
  return EncryptPieces(kName, destination, [&](BYTE* piece, DWORD* taken) {
    *taken = 0;
    while (*taken < kStreamPiece) {
      if (used == pending.size) {
        if (!reader.Next(pending)) break;
        used = 0;
      }
      const DWORD count = static_cast<DWORD>(std::min<std::uint64_t>(kStreamPiece - *taken, pending.size - used));
      if (pending.bytes != nullptr) {
        std::memcpy(piece + *taken, pending.bytes + used, count);
      } else {
        std::memset(piece + *taken, 0, count);
      }
      used += count;
      *taken += count;
    }
    if (reader.Failed()) {
      ScopeTrace(kName).LogError("%s: Error reading plaintext!errno=%d", kName, platform::GetLastError());
      return false;
    }
    if (plainDigest != nullptr && *taken != 0) MD5Update(plainDigest, piece, *taken);
    return true;
  });
}

bool EncDecUtils::DecryptStream(HANDLE source, HANDLE destination, MD5Context* plainDigest) {
  static constexpr const char* kName = "EncDecUtils::FileDecrypt";
  ScopeTrace trace(kName);
  if (hKey_ == 0) {
    trace.LogError("%s: Must call Initialize first", kName);
    return false;
  }
  const platform::HeapBlock<BYTE> current = platform::HeapAllocBytes(kStreamPiece);
  const platform::HeapBlock<BYTE> ahead = current ? platform::HeapAllocBytes(kStreamPiece) : nullptr;
  if (!ahead) {
    trace.LogError("%s: Unable to alloc buffer, size=%u", kName, kStreamPiece);
    return false;
  }
  // One piece is read ahead, so the last piece of a ciphertext whose length is a multiple
  // of the piece still gets the final step that strips the padding.
  BYTE* now = current.get();
  BYTE* next = ahead.get();
  DWORD nowLength = 0;
  DWORD nextLength = 0;
  StartFreshMessage(hKey_, false);
  if (!ReadFull(source, now, kStreamPiece, &nowLength)) {
    trace.LogError("%s: Error reading ciphertext! errno=%d", kName, platform::GetLastError());
    return false;
  }
  for (bool final = false; !final;) {
    nextLength = 0;
    if (nowLength == kStreamPiece && !ReadFull(source, next, kStreamPiece, &nextLength)) {
      trace.LogError("%s: Error reading ciphertext! errno=%d", kName, platform::GetLastError());
      StartFreshMessage(hKey_, false);
      return false;
    }
    final = nextLength == 0;
    DWORD length = nowLength;
    if (!platform::CryptDecrypt(hKey_, 0, final ? TRUE : FALSE, 0, now, &length)) {
      trace.LogError("%s: Error during CryptDecrypt! errCode=%d", kName, platform::GetLastError());
      return false;
    }
    if (plainDigest != nullptr && length != 0) MD5Update(plainDigest, now, length);
    if (!WriteAll(destination, now, length)) {
      trace.LogError("%s: Error writing plaintext! errno=%d", kName, platform::GetLastError());
      if (!final) StartFreshMessage(hKey_, false);
      return false;
    }
    std::swap(now, next);
    nowLength = nextLength;
  }
  return true;
}

bool EncDecUtils::EncryptBufferTo(const BYTE* buffer, DWORD length, HANDLE destination) {
  static constexpr const char* kName = "EncDecUtils::EncryptBuffer";
  if (buffer == nullptr || length == 0) {
    ScopeTrace(kName).LogError("%s: Input data passed in NULL. <srcBuffer=0%X> srcLen<%d>", kName,
                               static_cast<const void*>(buffer), length);
    return false;
  }
  DWORD offset = 0;
  return EncryptPieces(kName, destination, [&](BYTE* piece, DWORD* taken) {
    *taken = std::min(kStreamPiece, length - offset);
    std::memcpy(piece, buffer + offset, *taken);
    offset += *taken;
    return true;
  });
}

bool EncDecUtils::EncryptPieces(const char* kName, HANDLE destination,
                                const std::function<bool(BYTE* piece, DWORD* taken)>& next) {
  ScopeTrace trace(kName);
  if (hKey_ == 0) {
    trace.LogError("%s: Must call Initialize first", kName);
    return false;
  }
  // Room for a piece and the padding block the final step adds.
  const platform::HeapBlock<BYTE> piece = platform::HeapAllocBytes(kStreamPiece + 8);
  if (!piece) {
    trace.LogError("%s: Unable to alloc buffer, size=%u", kName, kStreamPiece + 8);
    return false;
  }
  StartFreshMessage(hKey_, true);
  for (bool final = false; !final;) {
    DWORD taken = 0;
    if (!next(piece.get(), &taken)) {
      StartFreshMessage(hKey_, true);
      return false;
    }
    // What is a multiple of the piece ends with an empty step: the padding.
    final = taken < kStreamPiece;
    DWORD length = taken;
    if (!platform::CryptEncrypt(hKey_, 0, final ? TRUE : FALSE, 0, piece.get(), &length, kStreamPiece + 8)) {
      trace.LogError("%s: Error during CryptEncrypt. errCode=%d", kName, platform::GetLastError());
      StartFreshMessage(hKey_, true);
      return false;
    }
    if (!WriteAll(destination, piece.get(), length)) {
      trace.LogError("%s: Error writing ciphertext.errno=%d", kName, platform::GetLastError());
      if (!final) StartFreshMessage(hKey_, true);
      return false;
    }
  }
  return true;
}

bool EncDecUtils::BlockEncryptDecrypt(HCRYPTKEY key, int direction, const BYTE* src, DWORD length, BYTE* dest,
                                      DWORD* written) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (src == nullptr || length == 0) {
    trace.LogError("%s: Input data passed in NULL. <srcBuffer=0%X> srcLen<%d>", kName, static_cast<const void*>(src),
                   length);
    return false;
  }
  if (dest == nullptr || written == nullptr || !InitBuffers(direction)) return false;
  const bool encrypt = direction == kEncrypt;
  *written = 0;
  StartFreshMessage(key, encrypt);
  const DWORD fullBlocks = length / blockSize_;
  const DWORD rest = length % blockSize_;
  // One step: copy, run in place, append. Returns false with the provider's error set.
  auto step = [&](const BYTE* from, DWORD count, bool final) {
    std::memcpy(workBuffer_.get(), from, count);
    DWORD produced = count;
    const BOOL done =
        encrypt ? platform::CryptEncrypt(key, 0, final ? TRUE : FALSE, 0, workBuffer_.get(), &produced, workBufferSize_)
                : platform::CryptDecrypt(key, 0, final ? TRUE : FALSE, 0, workBuffer_.get(), &produced);
    if (!done) return false;
    std::memcpy(dest + *written, workBuffer_.get(), produced);
    *written += produced;
    return true;
  };
  for (DWORD i = 0; i < fullBlocks; ++i) {
    if (!step(src + std::size_t{i} * blockSize_, blockSize_, rest == 0 && i + 1 == fullBlocks)) {
      trace.LogError(encrypt ? "%s: CryptEncrypt1 failed. dwLastError<%d>"
                             : "%s: CryptDecrypt1 failed. dwLastError<%d>",
                     kName, platform::GetLastError());
      return false;
    }
  }
  if (rest > 0 && !step(src + std::size_t{fullBlocks} * blockSize_, rest, true)) {
    trace.LogError(encrypt ? "%s: CryptEncrypt2 failed. dwLastError<%d>" : "%s: CryptDecrypt2 failed. dwLastError<%d>",
                   kName, platform::GetLastError());
    return false;
  }
  return true;
}

void EncDecUtils::Release() {
  workBuffer_.reset();
  if (hKey_ != 0) platform::CryptDestroyKey(hKey_);
  if (hHash_ != 0) platform::CryptDestroyHash(hHash_);
  if (hProv_ != 0) platform::CryptReleaseContext(hProv_, 0);
  hKey_ = 0;
  hHash_ = 0;
  hProv_ = 0;
  blockSize_ = 0;
  workBufferSize_ = 0;
}
