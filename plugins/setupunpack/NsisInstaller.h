// Reads the data blocks of an installer: block 0 (the installer's header) and each stored
// file, every one decompressed into a temp file when it becomes current.
#pragma once

#include <cstdint>
#include <memory>

#include "plugins/ArchPlugin.h"
#include "plugins/setupunpack/Decoders.h"

namespace setupunpack {

// The bounds one installer is read within (plugins/Limits.h by default).
struct InstallerCaps {
  std::uint64_t member = plugin_limits::kNsisMaxMember;
  std::uint64_t installer = plugin_limits::kNsisMaxInstaller;
  std::uint64_t input = plugin_limits::kNsisMaxInput;
  std::uint64_t ratio = plugin_limits::kNsisMaxRatio;
  std::uint64_t ratioFloor = plugin_limits::kNsisRatioFloor;
};

class cNsisInstaller {
 public:
  // Reads the input from its position to its end. isValid() tells whether it is an
  // installer; openStatus() why not (STAT_FAILED, or STAT_FATAL_LIMIT for a bound).
  explicit cNsisInstaller(cAbstractStream& input, const InstallerCaps& caps = {});
  virtual ~cNsisInstaller();
  cNsisInstaller(const cNsisInstaller&) = delete;
  cNsisInstaller& operator=(const cNsisInstaller&) = delete;

  bool isValid() const { return isValid_; }
  std::uint32_t openStatus() const { return openStatus_; }

  // Moves to the next block and extracts it: 0, 15 after the last, 13 on failure.
  std::uint32_t nextBlock();
  // Decompresses or copies the current block into the target (from empty).
  std::uint32_t extractBlock(cAbstractStream* target);

  std::uint32_t blockCount() const { return blockCount_; }
  std::uint32_t currentIndex() const { return currentIndex_; }
  std::uint64_t itemSize() const { return itemSize_; }
  const char16_t* itemName() const { return itemName_; }
  bool itemFailed() const { return itemFailed_; }
  // Why the current block failed: STAT_FAILED, or STAT_FATAL_LIMIT.
  std::uint32_t itemStatus() const { return itemStatus_; }
  const char16_t* itemTempName() const { return itemTempName_; }
  bool isSolid() const { return isSolid_; }
  std::uint32_t method() const { return method_; }

  // The current block's bytes: at most `size` of them from the start of its temp file.
  std::uint32_t readItem(void* buffer, std::uint64_t size, std::uint64_t* moved);
  // The current block's bytes written to target, read through the open temp file.
  std::uint32_t copyItem(cAbstractStream& target, std::uint64_t* moved);

 private:
  bool CopyInput(cAbstractStream& input);
  bool FindFirstHeader();
  // The blocks that fit the data; one more when the data was cut (that one cannot be read).
  std::uint32_t CountBlocks(bool cut);
  bool DecodeSolid();
  std::uint32_t decodeBlock(cAbstractStream& target, std::uint64_t compressedSize);
  void SetName();

  InstallerCaps caps_;
  std::unique_ptr<cAbstractStream> dataStream_;
  std::unique_ptr<cAbstractStream> itemStream_;
  char16_t* itemTempName_ = nullptr;
  char16_t* solidTempName_ = nullptr;
  std::uint64_t dataSize_ = 0;
  std::uint64_t dataEnd_ = 0;
  std::uint64_t ofsFirstBlock_ = 0;
  std::uint64_t ofsCurBlock_ = 0;
  std::uint32_t blockCount_ = 0;
  std::uint32_t currentIndex_ = 0;
  std::uint64_t itemSize_ = 0;
  char16_t itemName_[22] = {};
  bool itemFailed_ = false;
  std::uint32_t itemStatus_ = STAT_OK;
  std::uint32_t method_ = kMethodUnknown;
  bool isSolid_ = false;
  bool isValid_ = false;
  std::uint32_t openStatus_ = STAT_FAILED;
  std::uint64_t extracted_ = 0;  // bytes of all members so far, against the installer bound
};

}  // namespace setupunpack
