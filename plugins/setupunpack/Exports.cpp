// The setupunpack plug-in: the data blocks of installers as members, block 0 (the
// installer's header) first, each decompressed when it becomes current.
#include <new>

#include "plugins/ArchPlugin.h"
#include "plugins/frame/ExportFrame.h"
#include "plugins/frame/File.h"
#include "plugins/frame/MemoryStream.h"
#include "plugins/setupunpack/NsisInstaller.h"

using setupunpack::cNsisInstaller;

namespace {

cNsisInstaller* ReaderOf(ArchContext* context) {
  return context == nullptr ? nullptr : static_cast<cNsisInstaller*>(context->reader);
}

void Refresh(ArchContext* context, const cNsisInstaller& reader) {
  context->currentIndex = reader.currentIndex();
  context->currentSize = static_cast<std::uint32_t>(reader.itemSize());
  context->currentName = reader.itemName();
}

// Builds the reader over the input; the input is not kept.
std::uint32_t Open(ArchContext* context, cAbstractStream& input) {
  auto* reader = new (std::nothrow) cNsisInstaller(input);
  if (reader == nullptr) return STAT_FAILED;
  if (!reader->isValid()) {
    const std::uint32_t open = reader->openStatus();
    const std::uint32_t status = open == STAT_FATAL_LIMIT || open == STAT_FATAL_NO_TEMP ? open : STAT_FAILED;
    delete reader;
    return status;
  }
  delete ReaderOf(context);
  context->flag1 = 1;
  context->flag2 = 0;
  context->flag3 = 1;
  context->flag5 = 0;
  context->flag7 = 0;
  context->itemCount = reader->blockCount();
  context->isEmpty = context->itemCount == 0 ? 1 : 0;
  context->reader = reader;
  context->spare = nullptr;
  context->parser = nullptr;
  Refresh(context, *reader);
  return STAT_OK;
}

// What the frame's exports call: the installer opened from any source, its blocks read
// in order.
struct SetupUnpack {
  static std::uint32_t Init(ArchInitInfo* info) {
    if (info == nullptr) return STAT_FAILED;
    // Temp files go to the machine the setting names now, as the core's do.
    return arch_frame::Describe(info, FILETYPE_NSIS, false);
  }

  static std::uint32_t OpenFile(ArchContext* context, const char16_t* path) {
    try {
      if (context == nullptr || path == nullptr) return STAT_BAD_ARGUMENT;
      return arch_frame::TakeFileInput(path, [&](cAbstractStream& stream) { return Open(context, stream); });
    } catch (...) {
      return STAT_FAILED;
    }
  }

  static std::uint32_t OpenBuffer(ArchContext* context, const void* data, std::uint64_t size) {
    try {
      if (context == nullptr || data == nullptr || size == 0) return STAT_FAILED;
      cMemoryStream stream(const_cast<void*>(data), size, 0);
      if (stream.ctorStat() != STAT_OK || stream.open(FIO_MODE_READ, 0) != STAT_OK) return STAT_FAILED;
      return Open(context, stream);
    } catch (...) {
      return STAT_FAILED;
    }
  }

  static std::uint32_t OpenStream(ArchContext* context, cAbstractStream* stream) {
    try {
      if (context == nullptr || stream == nullptr) return STAT_BAD_ARGUMENT;
      return Open(context, *stream);
    } catch (...) {
      return STAT_FAILED;
    }
  }

  static std::uint32_t NextItem(ArchContext* context) {
    cNsisInstaller* reader = ReaderOf(context);
    if (reader == nullptr) return STAT_FAILED;
    const std::uint32_t status = reader->nextBlock();
    Refresh(context, *reader);
    return status;
  }

  static std::uint32_t ReadMemberToBuffer(ArchContext* context, void* buffer, std::uint64_t size, ArchCount* stored) {
    cNsisInstaller* reader = ReaderOf(context);
    if (reader == nullptr || buffer == nullptr || size == 0) return STAT_FAILED;
    std::uint64_t moved = 0;
    const std::uint32_t status = reader->readItem(buffer, size, &moved);
    SetCount(stored, moved);
    NextItem(context);
    return status;
  }

  static std::uint32_t ReadMemberToFile(ArchContext* context, const char16_t* path, std::uint64_t, ArchCount* written) {
    cNsisInstaller* reader = ReaderOf(context);
    if (reader == nullptr || path == nullptr) return STAT_FAILED;
    std::uint32_t status = reader->itemStatus();
    if (!reader->itemFailed()) {
      // Copied from the open temp file: opening it again by its name would meet protection.
      std::uint64_t copied = 0;
      status = arch_frame::WriteMemberFile(path, [&](cFileStream& file) { return reader->copyItem(file, &copied); });
      if (status != STAT_OK) status = STAT_ERROR;
      if (status == STAT_OK) SetCount(written, copied);
    }
    NextItem(context);
    return status;
  }

  static std::uint32_t Close(ArchContext* context) {
    cNsisInstaller* reader = ReaderOf(context);
    if (reader == nullptr) return STAT_FAILED;
    delete reader;
    context->reader = nullptr;
    context->spare = nullptr;
    context->currentName = nullptr;
    return STAT_OK;
  }
};

}  // namespace

ARCH_PLUGIN_EXPORTS(SetupUnpack)
