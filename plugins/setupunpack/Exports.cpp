// The setupunpack plug-in: the data blocks of installers as members, block 0 (the
// installer's header) first, each decompressed when it becomes current.
#include <new>

#include "platform/machine.h"
#include "plugins/ArchPlugin.h"
#include "plugins/frame/File.h"
#include "plugins/frame/MemoryStream.h"
#include "plugins/frame/TempFiles.h"
#include "plugins/setupunpack/NsisInstaller.h"

#define ARCH_EXPORT extern "C" __attribute__((visibility("default")))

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
    const std::uint32_t status = reader->openStatus() == STAT_FATAL_LIMIT ? STAT_FATAL_LIMIT : STAT_FAILED;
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

}  // namespace

ARCH_EXPORT std::uint32_t ArchInit(ArchInitInfo* info) {
  if (info == nullptr) return STAT_FAILED;
  // Temp files go to the machine the setting names now, as the core's do.
  platform::SetMachineRoot("");
  info->word0 = 1;
  info->formatId = FILETYPE_NSIS;
  return STAT_OK;
}

ARCH_EXPORT std::uint32_t ArchOpenFile(ArchContext* context, const char16_t* path) {
  try {
    if (context == nullptr || path == nullptr) return STAT_BAD_ARGUMENT;
    cFileStream stream(path);
    const std::uint32_t status = stream.open(FIO_MODE_READ, 128);
    if (status != STAT_OK) return status;
    return Open(context, stream);
  } catch (...) {
    return STAT_FAILED;
  }
}

ARCH_EXPORT std::uint32_t ArchOpenBuffer(ArchContext* context, const void* data, std::uint32_t sizeLow,
                                         std::uint32_t sizeHigh) {
  try {
    const std::uint64_t size = (std::uint64_t{sizeHigh} << 32) | sizeLow;
    if (context == nullptr || data == nullptr || size == 0) return STAT_FAILED;
    cMemoryStream stream(const_cast<void*>(data), size, 0);
    if (stream.ctorStat() != STAT_OK || stream.open(FIO_MODE_READ, 0) != STAT_OK) return STAT_FAILED;
    return Open(context, stream);
  } catch (...) {
    return STAT_FAILED;
  }
}

ARCH_EXPORT std::uint32_t ArchOpenStream(ArchContext* context, cAbstractStream* stream) {
  try {
    if (context == nullptr || stream == nullptr) return STAT_BAD_ARGUMENT;
    return Open(context, *stream);
  } catch (...) {
    return STAT_FAILED;
  }
}

ARCH_EXPORT std::uint32_t ArchNextItem(ArchContext* context) {
  cNsisInstaller* reader = ReaderOf(context);
  if (reader == nullptr) return STAT_FAILED;
  const std::uint32_t status = reader->nextBlock();
  Refresh(context, *reader);
  return status;
}

ARCH_EXPORT std::uint8_t ArchFindItemByPath(ArchContext*, const char16_t*) { return 0; }

ARCH_EXPORT std::uint32_t ArchDoesMemberExist(ArchContext*, const char16_t*) { return 0; }

ARCH_EXPORT std::uint32_t ArchReadMemberToBuffer(ArchContext* context, void* buffer, std::uint32_t sizeLow,
                                                 std::uint32_t sizeHigh, ArchCount* stored) {
  SetCount(stored, 0);
  cNsisInstaller* reader = ReaderOf(context);
  const std::uint64_t size = (std::uint64_t{sizeHigh} << 32) | sizeLow;
  if (reader == nullptr || buffer == nullptr || size == 0) return STAT_FAILED;
  std::uint64_t moved = 0;
  const std::uint32_t status = reader->readItem(buffer, size, &moved);
  SetCount(stored, moved);
  ArchNextItem(context);
  return status;
}

ARCH_EXPORT std::uint32_t ArchReadMemberToFile(ArchContext* context, const char16_t* path, std::uint32_t, std::uint32_t,
                                               ArchCount* written) {
  SetCount(written, 0);
  cNsisInstaller* reader = ReaderOf(context);
  if (reader == nullptr || path == nullptr) return STAT_FAILED;
  std::uint32_t status = reader->itemStatus();
  if (!reader->itemFailed()) {
    status = ublCopyFile(reader->itemTempName(), path, true) == 0 ? STAT_OK : STAT_ERROR;
    if (status == STAT_OK) SetCount(written, reader->itemSize());
  }
  ArchNextItem(context);
  return status;
}

ARCH_EXPORT std::uint32_t ArchWriteMemberFromBuffer(ArchContext*, const char16_t*, const void*, std::uint32_t,
                                                    std::uint32_t, ArchCount*) {
  return STAT_NOT_SUPPORTED;
}

ARCH_EXPORT std::uint32_t ArchWriteMemberFromFile(ArchContext*, const char16_t*, const char16_t*, std::uint32_t,
                                                  std::uint32_t, ArchCount*) {
  return STAT_NOT_SUPPORTED;
}

ARCH_EXPORT std::uint32_t ArchRemoveMember(ArchContext*, const void*, const void*) { return STAT_NOT_SUPPORTED; }

ARCH_EXPORT std::uint32_t ArchSetEncryptionKey(ArchContext*, const void*, const void*) { return STAT_NOT_SUPPORTED; }

ARCH_EXPORT std::uint32_t ArchClose(ArchContext* context) {
  cNsisInstaller* reader = ReaderOf(context);
  if (reader == nullptr) return STAT_FAILED;
  delete reader;
  context->reader = nullptr;
  context->spare = nullptr;
  context->currentName = nullptr;
  return STAT_OK;
}
