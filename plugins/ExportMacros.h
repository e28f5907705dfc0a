// What every plug-in's export file needs: the export attribute, and the stubs that the
// plug-ins reading through host objects give every export they do not support. Each stub
// has its export's own type: a call through a pointer of another function type is
// undefined, even where the caller removes the arguments.
#pragma once

#include <cstdint>

#include "plugins/ArchPlugin.h"

#define ARCH_EXPORT extern "C" __attribute__((visibility("default")))

#define ARCH_STUB(name, ...) \
  ARCH_EXPORT std::uint32_t name(__VA_ARGS__) { return STAT_NOT_SUPPORTED; }

// ArchOpenFile, ArchOpenStream, both writes, ArchRemoveMember and ArchSetEncryptionKey.
#define ARCH_HOST_PLUGIN_STUBS()                                                                                   \
  ARCH_STUB(ArchOpenFile, ArchContext*, const char16_t*)                                                           \
  ARCH_STUB(ArchOpenStream, ArchContext*, cAbstractStream*)                                                        \
  ARCH_STUB(ArchWriteMemberFromBuffer, ArchContext*, const char16_t*, const void*, std::uint32_t, std::uint32_t,   \
            ArchCount*)                                                                                            \
  ARCH_STUB(ArchWriteMemberFromFile, ArchContext*, const char16_t*, const char16_t*, std::uint32_t, std::uint32_t, \
            ArchCount*)                                                                                            \
  ARCH_STUB(ArchRemoveMember, ArchContext*, const void*, const void*)                                              \
  ARCH_STUB(ArchSetEncryptionKey, ArchContext*, const void*, const void*)
