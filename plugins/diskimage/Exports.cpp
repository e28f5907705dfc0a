// The diskimage plug-in: one member, the boot sector "MBR", of a Teledisk image.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/machine.h"
#include "plugins/ArchPlugin.h"
#include "plugins/Limits.h"
#include "plugins/diskimage/TeledReader.h"
#include "plugins/frame/File.h"
#include "plugins/frame/MemoryStream.h"

#define ARCH_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const char16_t kMemberName[] = u"MBR";

struct Reader {
  diskimage::BootSector sector;
};

std::uint32_t Finish(ArchContext* context, cAbstractStream& stream) {
  auto* reader = new (std::nothrow) Reader;
  if (reader == nullptr) return STAT_FATAL_NO_MEMORY;
  const std::uint32_t status = diskimage::ReadTeledisk(stream, reader->sector);
  if (status != STAT_OK) {
    delete reader;
    return status;
  }
  delete static_cast<Reader*>(context->reader);
  context->isOpen = 1;
  context->flag1 = 1;
  context->flag2 = 0;
  context->flag3 = 0;
  context->flag5 = 0;
  context->hasSignature = 0;
  context->flag7 = 0;
  context->isEmpty = 0;
  context->reserved = 0;
  context->itemCount = 1;
  context->currentSize = reader->sector.length;
  context->currentName = kMemberName;
  context->reader = reader;
  return STAT_OK;
}

Reader* OpenReader(ArchContext* context) {
  return context != nullptr && context->isOpen ? static_cast<Reader*>(context->reader) : nullptr;
}

}  // namespace

ARCH_EXPORT std::uint32_t ArchInit(ArchInitInfo* info) {
  // Paths are those of the machine the setting names now, as the core's are.
  platform::SetMachineRoot("");
  if (info != nullptr) {
    info->word0 = 1;
    info->formatId = FILETYPE_TELEDISK;
    info->word2 = 1;
  }
  return STAT_OK;
}

ARCH_EXPORT std::uint32_t ArchOpenFile(ArchContext* context, const char16_t* path) {
  try {
    if (context == nullptr || path == nullptr) return STAT_FATAL_BAD_ARGUMENT;
    cFileStream stream(path);
    std::uint32_t status = stream.open(FIO_MODE_READ, 128);
    if (status != STAT_OK) return status;
    return Finish(context, stream);
  } catch (...) {
    return STAT_FATAL_NO_MEMORY;
  }
}

ARCH_EXPORT std::uint32_t ArchOpenBuffer(ArchContext* context, const void* data, std::uint32_t sizeLow,
                                         std::uint32_t sizeHigh) {
  try {
    if (context == nullptr || data == nullptr) return STAT_BAD_ARGUMENT;
    const std::uint64_t size = (std::uint64_t{sizeHigh} << 32) | sizeLow;
    cMemoryStream stream(const_cast<void*>(data), size, 0);
    if (stream.ctorStat() != STAT_OK) return STAT_FATAL_NO_MEMORY;
    return Finish(context, stream);
  } catch (...) {
    return STAT_FATAL_NO_MEMORY;
  }
}

ARCH_EXPORT std::uint32_t ArchOpenStream(ArchContext* context, cAbstractStream* stream) {
  try {
    if (context == nullptr || stream == nullptr) return STAT_FATAL_BAD_ARGUMENT;
    // Read from the caller's position on; the reader never keeps the caller's stream.
    return Finish(context, *stream);
  } catch (...) {
    return STAT_FATAL_NO_MEMORY;
  }
}

ARCH_EXPORT std::uint32_t ArchNextItem(ArchContext*) { return STAT_ERROR; }

ARCH_EXPORT std::uint8_t ArchFindItemByPath(ArchContext*, const char16_t*) { return 0; }

ARCH_EXPORT std::uint32_t ArchDoesMemberExist(ArchContext*, const char16_t*) { return 0; }

ARCH_EXPORT std::uint32_t ArchReadMemberToBuffer(ArchContext* context, void* buffer, std::uint32_t sizeLow,
                                                 std::uint32_t sizeHigh, ArchCount* stored) {
  SetCount(stored, 0);
  Reader* reader = OpenReader(context);
  const std::uint64_t size = (std::uint64_t{sizeHigh} << 32) | sizeLow;
  if (reader == nullptr || buffer == nullptr || size == 0) return STAT_FATAL_BAD_ARGUMENT;
  const std::uint64_t n = std::min<std::uint64_t>(size, reader->sector.length);
  std::memcpy(buffer, reader->sector.bytes, n);
  SetCount(stored, n);
  context->currentIndex = 1;
  return n < reader->sector.length ? STAT_PARTIAL_READ : STAT_OK;
}

ARCH_EXPORT std::uint32_t ArchReadMemberToFile(ArchContext* context, const char16_t* path, std::uint32_t, std::uint32_t,
                                               ArchCount* written) {
  try {
    SetCount(written, 0);
    Reader* reader = OpenReader(context);
    if (reader == nullptr || path == nullptr) return STAT_BAD_ARGUMENT;
    cFileStream file(path);
    std::uint32_t status = file.open(FIO_MODE_WRITE | FIO_MODE_TRUNCATE, 128);
    if (status != STAT_OK) return status;
    ArchCount put{};
    status = file.write(reader->sector.bytes, reader->sector.length, 0, &put);
    if (written != nullptr) *written = put;
    const std::uint32_t closed = file.close();
    context->currentIndex = 1;
    return status != STAT_OK ? status : closed;
  } catch (...) {
    return STAT_FATAL_NO_MEMORY;
  }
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
  if (context == nullptr) return STAT_OK;
  delete static_cast<Reader*>(context->reader);
  context->reader = nullptr;
  context->currentName = nullptr;
  context->isOpen = 0;
  return STAT_OK;
}
