// The fourteen exports of a plug-in, defined in one place. A plug-in writes a class with
// what is its own (its format id, and the operations it has as static members) and names
// it in ARCH_PLUGIN_EXPORTS or ARCH_HOST_PLUGIN_EXPORTS; an operation it leaves out
// answers as a plug-in without it does (0 for the lookups, STAT_NOT_SUPPORTED otherwise).
// Counts come in as 64-bit values; the count a read reports starts at 0 before the
// plug-in sees the call.
#pragma once

#include <cstdint>

#include "plugins/ArchPlugin.h"
#include "plugins/frame/File.h"

#define ARCH_EXPORT extern "C" __attribute__((visibility("default")))

namespace arch_frame {

inline std::uint64_t Join(std::uint32_t low, std::uint32_t high) { return (std::uint64_t{high} << 32) | low; }

// The init record: word0 1, the format id, and word2 1 for the plug-ins that set it.
inline std::uint32_t Describe(ArchInitInfo* info, std::uint32_t formatId, bool setsWord2) {
  if (info != nullptr) {
    info->word0 = 1;
    info->formatId = formatId;
    if (setsWord2) info->word2 = 1;
  }
  return STAT_OK;
}

// The context as open with a current member: flags the core reads cleared, no signature.
inline void ShowOpen(ArchContext* context, std::uint8_t open = 1) {
  context->isOpen = open;
  context->flag1 = open;
  context->flag2 = context->flag3 = context->flag5 = 0;
  context->hasSignature = context->flag7 = 0;
  context->reserved = 0;
}

// Reads the file at path through a file stream handed to take; the open's failure
// otherwise.
template <class Take>
std::uint32_t TakeFileInput(const char16_t* path, Take&& take) {
  cFileStream stream(path);
  const std::uint32_t status = stream.open(FIO_MODE_READ, 128);
  if (status != STAT_OK) return status;
  return take(static_cast<cAbstractStream&>(stream));
}

// Makes the file at path (emptied when it exists) and lets write fill it; a fatal close
// fails a write that went well.
template <class Write>
std::uint32_t WriteMemberFile(const char16_t* path, Write&& write) {
  cFileStream file(path);
  std::uint32_t status = file.open(FIO_MODE_WRITE | FIO_MODE_TRUNCATE, 128);
  if (status != STAT_OK) return status;
  status = write(file);
  const std::uint32_t closed = file.close();
  if (status == STAT_OK && RSLT_IS_FATAL(closed)) status = closed;
  return status;
}

// The state a plug-in keeps in the context's parser slot, for an export given an argument
// it needs: STAT_FATAL_BAD_ARGUMENT without the context or the argument, STAT_FATAL_NOT_OPEN
// before an open.
template <class State>
std::uint32_t ParserState(ArchContext* context, const void* argument, State*& state) {
  state = nullptr;
  if (context == nullptr || argument == nullptr) return STAT_FATAL_BAD_ARGUMENT;
  state = static_cast<State*>(context->parser);
  return state == nullptr ? STAT_FATAL_NOT_OPEN : STAT_OK;
}

// Ends the state in the parser slot; the name shown was the state's.
template <class State>
std::uint32_t DropParserState(ArchContext* context) {
  if (context == nullptr) return STAT_FATAL_BAD_ARGUMENT;
  context->currentName = nullptr;
  delete static_cast<State*>(context->parser);
  context->parser = nullptr;
  return STAT_OK;
}

// A member under an operation's name that cannot take the export's call would otherwise be
// passed over for the frame's answer without a word.
// clang-format off
#define ARCH_FRAME_LEFT_OUT(name) static_assert(!requires { &P::name; }, #name " cannot take the export's call")
// clang-format on

template <class P>
struct Exports {
  static std::uint32_t Init(ArchInitInfo* info) {
    if constexpr (requires { P::Init(info); }) {
      return P::Init(info);
    } else {
      ARCH_FRAME_LEFT_OUT(Init);
      bool setsWord2 = false;
      if constexpr (requires { P::kSetsWord2; }) setsWord2 = P::kSetsWord2;
      return Describe(info, P::kFormatId, setsWord2);
    }
  }

  static std::uint32_t OpenFile(ArchContext* context, const char16_t* path) {
    if constexpr (requires { P::OpenFile(context, path); }) {
      return P::OpenFile(context, path);
    } else {
      ARCH_FRAME_LEFT_OUT(OpenFile);
      return STAT_NOT_SUPPORTED;
    }
  }

  template <class Source>
  static std::uint32_t OpenBuffer(ArchContext* context, Source* source) {
    return P::OpenBuffer(context, source);
  }

  static std::uint32_t OpenBuffer(ArchContext* context, const void* data, std::uint32_t sizeLow,
                                  std::uint32_t sizeHigh) {
    return P::OpenBuffer(context, data, Join(sizeLow, sizeHigh));
  }

  static std::uint32_t OpenStream(ArchContext* context, cAbstractStream* stream) {
    if constexpr (requires { P::OpenStream(context, stream); }) {
      return P::OpenStream(context, stream);
    } else {
      ARCH_FRAME_LEFT_OUT(OpenStream);
      return STAT_NOT_SUPPORTED;
    }
  }

  static std::uint32_t NextItem(ArchContext* context) { return P::NextItem(context); }

  static std::uint8_t FindItemByPath(ArchContext* context, const char16_t* path) {
    if constexpr (requires { P::FindItemByPath(context, path); }) {
      return P::FindItemByPath(context, path);
    } else {
      ARCH_FRAME_LEFT_OUT(FindItemByPath);
      return 0;
    }
  }

  static std::uint32_t DoesMemberExist(ArchContext* context, const char16_t* path) {
    if constexpr (requires { P::DoesMemberExist(context, path); }) {
      return P::DoesMemberExist(context, path);
    } else {
      ARCH_FRAME_LEFT_OUT(DoesMemberExist);
      return 0;
    }
  }

  static std::uint32_t ReadMemberToBuffer(ArchContext* context, void* buffer, std::uint32_t sizeLow,
                                          std::uint32_t sizeHigh, ArchCount* stored) {
    SetCount(stored, 0);
    return P::ReadMemberToBuffer(context, buffer, Join(sizeLow, sizeHigh), stored);
  }

  static std::uint32_t ReadMemberToFile(ArchContext* context, const char16_t* path, std::uint32_t limitLow,
                                        std::uint32_t limitHigh, ArchCount* written) {
    SetCount(written, 0);
    return P::ReadMemberToFile(context, path, Join(limitLow, limitHigh), written);
  }

  static std::uint32_t WriteMemberFromBuffer(ArchContext* context, const char16_t* name, const void* data,
                                             std::uint32_t sizeLow, std::uint32_t sizeHigh, ArchCount* taken) {
    if constexpr (requires { P::WriteMemberFromBuffer(context, name, data, Join(sizeLow, sizeHigh), taken); }) {
      return P::WriteMemberFromBuffer(context, name, data, Join(sizeLow, sizeHigh), taken);
    } else {
      ARCH_FRAME_LEFT_OUT(WriteMemberFromBuffer);
      return STAT_NOT_SUPPORTED;
    }
  }

  static std::uint32_t WriteMemberFromFile(ArchContext* context, const char16_t* name, const char16_t* source,
                                           std::uint32_t sizeLow, std::uint32_t sizeHigh, ArchCount* taken) {
    if constexpr (requires { P::WriteMemberFromFile(context, name, source, Join(sizeLow, sizeHigh), taken); }) {
      return P::WriteMemberFromFile(context, name, source, Join(sizeLow, sizeHigh), taken);
    } else {
      ARCH_FRAME_LEFT_OUT(WriteMemberFromFile);
      return STAT_NOT_SUPPORTED;
    }
  }

  static std::uint32_t RemoveMember(ArchContext*, const void*, const void*) { return STAT_NOT_SUPPORTED; }

  static std::uint32_t SetEncryptionKey(ArchContext*, const void*, const void*) { return STAT_NOT_SUPPORTED; }

  static std::uint32_t Close(ArchContext* context) { return P::Close(context); }
};

}  // namespace arch_frame

#undef ARCH_FRAME_LEFT_OUT

// Every export but ArchOpenBuffer, whose arguments depend on what the plug-in reads.
#define ARCH_COMMON_EXPORTS(P)                                                                                         \
  ARCH_EXPORT std::uint32_t ArchInit(ArchInitInfo* info) { return ::arch_frame::Exports<P>::Init(info); }              \
  ARCH_EXPORT std::uint32_t ArchOpenFile(ArchContext* context, const char16_t* path) {                                 \
    return ::arch_frame::Exports<P>::OpenFile(context, path);                                                          \
  }                                                                                                                    \
  ARCH_EXPORT std::uint32_t ArchOpenStream(ArchContext* context, cAbstractStream* stream) {                            \
    return ::arch_frame::Exports<P>::OpenStream(context, stream);                                                      \
  }                                                                                                                    \
  ARCH_EXPORT std::uint32_t ArchNextItem(ArchContext* context) { return ::arch_frame::Exports<P>::NextItem(context); } \
  ARCH_EXPORT std::uint8_t ArchFindItemByPath(ArchContext* context, const char16_t* path) {                            \
    return ::arch_frame::Exports<P>::FindItemByPath(context, path);                                                    \
  }                                                                                                                    \
  ARCH_EXPORT std::uint32_t ArchDoesMemberExist(ArchContext* context, const char16_t* path) {                          \
    return ::arch_frame::Exports<P>::DoesMemberExist(context, path);                                                   \
  }                                                                                                                    \
  ARCH_EXPORT std::uint32_t ArchReadMemberToBuffer(ArchContext* context, void* buffer, std::uint32_t sizeLow,          \
                                                   std::uint32_t sizeHigh, ArchCount* stored) {                        \
    return ::arch_frame::Exports<P>::ReadMemberToBuffer(context, buffer, sizeLow, sizeHigh, stored);                   \
  }                                                                                                                    \
  ARCH_EXPORT std::uint32_t ArchReadMemberToFile(ArchContext* context, const char16_t* path, std::uint32_t limitLow,   \
                                                 std::uint32_t limitHigh, ArchCount* written) {                        \
    return ::arch_frame::Exports<P>::ReadMemberToFile(context, path, limitLow, limitHigh, written);                    \
  }                                                                                                                    \
  ARCH_EXPORT std::uint32_t ArchWriteMemberFromBuffer(ArchContext* context, const char16_t* name, const void* data,    \
                                                      std::uint32_t sizeLow, std::uint32_t sizeHigh,                   \
                                                      ArchCount* taken) {                                              \
    return ::arch_frame::Exports<P>::WriteMemberFromBuffer(context, name, data, sizeLow, sizeHigh, taken);             \
  }                                                                                                                    \
  ARCH_EXPORT std::uint32_t ArchWriteMemberFromFile(ArchContext* context, const char16_t* name,                        \
                                                    const char16_t* source, std::uint32_t sizeLow,                     \
                                                    std::uint32_t sizeHigh, ArchCount* taken) {                        \
    return ::arch_frame::Exports<P>::WriteMemberFromFile(context, name, source, sizeLow, sizeHigh, taken);             \
  }                                                                                                                    \
  ARCH_EXPORT std::uint32_t ArchRemoveMember(ArchContext* context, const void* unused1, const void* unused2) {         \
    return ::arch_frame::Exports<P>::RemoveMember(context, unused1, unused2);                                          \
  }                                                                                                                    \
  ARCH_EXPORT std::uint32_t ArchSetEncryptionKey(ArchContext* context, const void* unused1, const void* unused2) {     \
    return ::arch_frame::Exports<P>::SetEncryptionKey(context, unused1, unused2);                                      \
  }                                                                                                                    \
  ARCH_EXPORT std::uint32_t ArchClose(ArchContext* context) { return ::arch_frame::Exports<P>::Close(context); }

// A plug-in that reads data: ArchOpenBuffer takes the bytes and their size.
#define ARCH_PLUGIN_EXPORTS(P)                                                                            \
  ARCH_COMMON_EXPORTS(P)                                                                                  \
  ARCH_EXPORT std::uint32_t ArchOpenBuffer(ArchContext* context, const void* data, std::uint32_t sizeLow, \
                                           std::uint32_t sizeHigh) {                                      \
    return ::arch_frame::Exports<P>::OpenBuffer(context, data, sizeLow, sizeHigh);                        \
  }

// A plug-in that reads through the core's host object: ArchOpenBuffer takes that object.
#define ARCH_HOST_PLUGIN_EXPORTS(P, Host)                                      \
  ARCH_COMMON_EXPORTS(P)                                                       \
  ARCH_EXPORT std::uint32_t ArchOpenBuffer(ArchContext* context, Host* host) { \
    return ::arch_frame::Exports<P>::OpenBuffer(context, host);                \
  }
