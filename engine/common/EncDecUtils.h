// The quarantine cipher: Triple DES (CBC, zero IV, PKCS#5) under a key derived from the
// engine's fixed pass phrase, so every engine reads every other engine's quarantine. An
// encrypted file is exactly the one-message encryption of the plaintext, no header.
// Not for two threads at once: the work buffer and block sizes are members.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "platform/crypto.h"
#include "platform/handles.h"
#include "platform/win_types.h"

struct MD5Context;

class EncDecUtils {
 public:
  static constexpr DWORD kBlockSize = 1000;
  static constexpr DWORD kEncryptBufferSize = 1008;  // one block and its padding
  static constexpr int kEncrypt = 1;
  static constexpr int kDecrypt = 0;
  // Files of any size go through in pieces of this many bytes (a multiple of the block).
  static constexpr DWORD kStreamPiece = 1000 * kBlockSize;

  EncDecUtils() = default;
  ~EncDecUtils() { Release(); }
  EncDecUtils(const EncDecUtils&) = delete;
  EncDecUtils& operator=(const EncDecUtils&) = delete;

  // Acquires the provider, hashes the pass phrase and derives the key; on failure every
  // handle is released again.
  [[nodiscard]] bool Initialize(const char* passPhrase);
  // The destination is created or replaced. mapped: the source is read through a
  // read-only mapping (an empty source cannot be mapped and fails).
  [[nodiscard]] bool FileEncrypt(const char* srcFilePath, const char* destFilePath, bool mapped);
  // Goes on after a failed step, so the destination holds what could be processed; true
  // only when no step failed.
  [[nodiscard]] bool FileDecrypt(const char* srcFilePath, const char* destFilePath);
  [[nodiscard]] bool EncryptBuffer(const BYTE* buffer, DWORD length, const char* destFilePath);

  // Open files, read from their current position to the end in pieces, so memory stays
  // bounded whatever their size; the same bytes as the whole-message forms above.
  // plainDigest, when given, is fed every plaintext byte. A piece buffer that cannot be
  // had, or a failed read or write, fails the whole (ERROR_NOT_ENOUGH_MEMORY or the
  // host's error); the destination then holds what was written.
  [[nodiscard]] bool EncryptStream(HANDLE source, HANDLE destination, MD5Context* plainDigest);
  [[nodiscard]] bool DecryptStream(HANDLE source, HANDLE destination, MD5Context* plainDigest);
  [[nodiscard]] bool EncryptBufferTo(const BYTE* buffer, DWORD length, HANDLE destination);
  // direction kEncrypt or anything else for decryption; dest must hold the whole output.
  [[nodiscard]] bool BlockEncryptDecrypt(HCRYPTKEY key, int direction, const BYTE* src, DWORD length, BYTE* dest,
                                         DWORD* written);

  [[nodiscard]] bool InitBuffers(int direction);
  void SetBlockSizes(int direction);
  [[nodiscard]] bool OpenSrcDestFiles(const char* srcFilePath, const char* destFilePath, HANDLE* src, HANDLE* dest);
  void CloseSrcDestFiles(HANDLE* src, HANDLE* dest);
  [[nodiscard]] bool OpenDestFile(const char* destFilePath, HANDLE* dest);
  void CloseDestFile(HANDLE* dest);
  [[nodiscard]] bool MapSourceFile(HANDLE src, ULONGLONG* size, HANDLE* mapping, const BYTE** view);

  // Frees the buffer, destroys key and hash, releases the provider, clears every member.
  void Release();

  HCRYPTKEY Key() const { return hKey_; }
  DWORD BlockSize() const { return blockSize_; }
  DWORD WorkBufferSize() const { return workBufferSize_; }

 private:
  // Encrypts, as one message, the pieces next hands over (fewer than kStreamPiece bytes:
  // the last) into destination.
  [[nodiscard]] bool EncryptPieces(const char* logName, HANDLE destination,
                                   const std::function<bool(BYTE* piece, DWORD* taken)>& next);

  HCRYPTPROV hProv_ = 0;
  HCRYPTKEY hKey_ = 0;
  HCRYPTHASH hHash_ = 0;
  DWORD blockSize_ = 0;
  DWORD workBufferSize_ = 0;
  std::unique_ptr<BYTE[]> workBuffer_;
};
