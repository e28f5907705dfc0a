// What every plug-in's export file needs: the export attribute, and the one stub that the
// plug-ins reading through host objects give every export they do not support (the
// caller removes the arguments, so one function serves every argument count).
#pragma once

#include <cstdint>

#include "plugins/ArchPlugin.h"

#define ARCH_EXPORT extern "C" __attribute__((visibility("default")))

#define ARCH_STUB_ALIAS(name) extern "C" __attribute__((visibility("default"), alias("ArchStub"))) std::uint32_t name();

// ArchOpenFile, ArchOpenStream, both writes, ArchRemoveMember and ArchSetEncryptionKey.
#define ARCH_HOST_PLUGIN_STUBS()                                        \
  ARCH_EXPORT std::uint32_t ArchStub() { return STAT_NOT_SUPPORTED; } \
  ARCH_STUB_ALIAS(ArchOpenFile)                                         \
  ARCH_STUB_ALIAS(ArchOpenStream)                                       \
  ARCH_STUB_ALIAS(ArchWriteMemberFromBuffer)                            \
  ARCH_STUB_ALIAS(ArchWriteMemberFromFile)                              \
  ARCH_STUB_ALIAS(ArchRemoveMember)                                     \
  ARCH_STUB_ALIAS(ArchSetEncryptionKey)
