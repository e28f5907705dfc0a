// The Arch* exports as a test program linked with one plug-in calls them.
#pragma once

#include <cstdint>

#include "plugins/ArchPlugin.h"

extern "C" {
std::uint32_t ArchInit(ArchInitInfo*);
std::uint32_t ArchOpenFile(ArchContext*, const char16_t*);
std::uint32_t ArchOpenBuffer(ArchContext*, const void*, std::uint32_t, std::uint32_t);
std::uint32_t ArchOpenStream(ArchContext*, cAbstractStream*);
std::uint32_t ArchNextItem(ArchContext*);
std::uint8_t ArchFindItemByPath(ArchContext*, const char16_t*);
std::uint32_t ArchDoesMemberExist(ArchContext*, const char16_t*);
std::uint32_t ArchReadMemberToBuffer(ArchContext*, void*, std::uint32_t, std::uint32_t, ArchCount*);
std::uint32_t ArchReadMemberToFile(ArchContext*, const char16_t*, std::uint32_t, std::uint32_t, ArchCount*);
std::uint32_t ArchWriteMemberFromBuffer(ArchContext*, const char16_t*, const void*, std::uint32_t, std::uint32_t,
                                        ArchCount*);
std::uint32_t ArchWriteMemberFromFile(ArchContext*, const char16_t*, const char16_t*, std::uint32_t, std::uint32_t,
                                      ArchCount*);
std::uint32_t ArchRemoveMember(ArchContext*, const void*, const void*);
std::uint32_t ArchSetEncryptionKey(ArchContext*, const void*, const void*);
std::uint32_t ArchClose(ArchContext*);
}
