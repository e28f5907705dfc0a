// The mimesplit plug-in: a mail message's body parts, decoded, as members; a member can be
// replaced in the message the context holds (nothing is ever written back).
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/handles.h"
#include "platform/machine.h"
#include "platform/text.h"
#include "platform/unique_handle.h"
#include "plugins/ArchPlugin.h"
#include "plugins/Limits.h"
#include "plugins/mimesplit/MailMessage.h"

#define ARCH_EXPORT extern "C" __attribute__((visibility("default")))

using mimesplit::MailMessage;

namespace {

struct State {
  MailMessage message;
  std::u16string name;  // the current member's name, which currentName points to
};

constexpr char kMilterLine[] = "From clamav-milter\n";
constexpr std::size_t kMilterLength = sizeof kMilterLine - 1;

using platform::Narrow;

State* StateOf(ArchContext* context) {
  return context == nullptr || !context->isOpen ? nullptr : static_cast<State*>(context->parser);
}

void Refresh(ArchContext* context, State& state) {
  context->currentIndex = state.message.index();
  const std::string* bytes = nullptr;
  state.message.Content(bytes);
  context->currentSize = static_cast<std::uint32_t>(bytes->size());
  state.name = state.message.HasCurrent() ? platform::Utf8ToUtf16(state.message.Name()) : std::u16string();
  context->currentName = state.name.c_str();
}

void Discard(ArchContext* context) {
  delete static_cast<State*>(context->parser);
  context->parser = nullptr;
  context->currentName = nullptr;
  context->isOpen = 0;
}

// Parses the text and fills the context; every failure leaves it closed.
std::uint32_t Setup(ArchContext* context, const char* text, std::size_t size, bool skipMilterLine) {
  Discard(context);
  if (skipMilterLine && size > kMilterLength && std::memcmp(text, kMilterLine, kMilterLength) == 0) {
    text += kMilterLength;
    size -= kMilterLength;
  }
  auto* state = new (std::nothrow) State;
  if (state == nullptr) return STAT_FATAL_NO_MEMORY;
  const std::uint32_t status = state->message.Setup(text, size);
  if (status != STAT_OK) {
    delete state;
    return status;
  }
  context->isOpen = 1;
  context->flag1 = 1;
  context->flag2 = context->flag3 = context->flag4 = context->flag5 = 0;
  context->hasSignature = 0;
  context->flag7 = 0;
  context->reserved = 0;
  context->itemCount = state->message.count();
  context->isEmpty = context->itemCount == 0 ? 1 : 0;
  context->parser = state;
  Refresh(context, *state);
  return STAT_OK;
}

// The whole of a file, when it has from 1 to the bound's bytes.
bool ReadWhole(const std::string& path, std::uint64_t bound, std::vector<char>& bytes) {
  const platform::UniqueHandle file(platform::CreateFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0));
  if (file.get() == INVALID_HANDLE_VALUE) return false;
  LONGLONG size = 0;
  bool ok = platform::GetFileSizeEx(file.get(), &size) && size > 0 && static_cast<std::uint64_t>(size) <= bound;
  if (ok) {
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t have = 0;
    while (ok && have < bytes.size()) {
      DWORD got = 0;
      ok =
          platform::ReadFile(file.get(), bytes.data() + have, static_cast<DWORD>(bytes.size() - have), &got) && got > 0;
      have += got;
    }
  }
  return ok;
}

// Steps to the next member and refreshes the context; false after the last.
bool StepOn(ArchContext* context, State& state) {
  const bool moved = state.message.Step();
  Refresh(context, state);
  return moved;
}

}  // namespace

ARCH_EXPORT std::uint32_t ArchInit(ArchInitInfo* info) {
  platform::SetMachineRoot("");
  if (info != nullptr) {
    info->word0 = 1;
    info->formatId = FILETYPE_EMAIL;
  }
  mimesplit::StartKit();
  return STAT_OK;
}

ARCH_EXPORT std::uint32_t ArchOpenFile(ArchContext* context, const char16_t* path) {
  try {
    if (context == nullptr || path == nullptr) return STAT_FATAL_BAD_ARGUMENT;
    std::vector<char> bytes;
    if (!ReadWhole(Narrow(path), plugin_limits::kMailMaxInput, bytes)) {
      Discard(context);
      return STAT_FATAL_NO_MEMORY;
    }
    return Setup(context, bytes.data(), bytes.size(), true);
  } catch (...) {
    Discard(context);
    return STAT_FATAL_NO_MEMORY;
  }
}

ARCH_EXPORT std::uint32_t ArchOpenBuffer(ArchContext* context, const void* data, std::uint32_t sizeLow,
                                         std::uint32_t sizeHigh) {
  try {
    const std::uint64_t size = (std::uint64_t{sizeHigh} << 32) | sizeLow;
    if (context == nullptr || data == nullptr || size == 0) return STAT_FATAL_BAD_ARGUMENT;
    // The same bound as a file's: a message is taken in whole.
    if (size > plugin_limits::kMailMaxInput) {
      Discard(context);
      return STAT_FATAL_NO_MEMORY;
    }
    return Setup(context, static_cast<const char*>(data), static_cast<std::size_t>(size), true);
  } catch (...) {
    Discard(context);
    return STAT_FATAL_NO_MEMORY;
  }
}

ARCH_EXPORT std::uint32_t ArchOpenStream(ArchContext* context, cAbstractStream* stream) {
  try {
    if (context == nullptr || stream == nullptr) return STAT_FATAL_BAD_ARGUMENT;
    const std::int64_t length = stream->length();
    std::vector<char> bytes;
    bool ok = length > 0 && static_cast<std::uint64_t>(length) <= plugin_limits::kMailMaxInput &&
              stream->seek(0, 0) == STAT_OK;
    if (ok) {
      bytes.resize(static_cast<std::size_t>(length));
      std::size_t have = 0;
      while (ok && have < bytes.size()) {
        ArchCount got{};
        stream->read(bytes.data() + have, static_cast<std::uint32_t>(bytes.size() - have), 0, &got);
        ok = CountValue(got) > 0;
        have += static_cast<std::size_t>(CountValue(got));
      }
    }
    if (!ok) {
      Discard(context);
      return STAT_FATAL_NO_MEMORY;
    }
    return Setup(context, bytes.data(), bytes.size(), false);
  } catch (...) {
    Discard(context);
    return STAT_FATAL_NO_MEMORY;
  }
}

ARCH_EXPORT std::uint32_t ArchNextItem(ArchContext* context) {
  State* state = StateOf(context);
  if (state == nullptr) return STAT_FAILED;
  return StepOn(context, *state) ? STAT_OK : STAT_FAILED;
}

namespace {

// The index of the member of that name, or the count when there is none; the current
// member is as it was afterwards.
std::uint32_t Find(State& state, const char16_t* name) {
  MailMessage& m = state.message;
  const std::uint32_t before = m.index();
  const std::u16string wanted = name == nullptr ? std::u16string() : std::u16string(name);
  std::uint32_t found = m.count();
  for (std::uint32_t i = 0; i < m.count() && found == m.count(); ++i) {
    m.Select(i);
    if (platform::Utf8ToUtf16(m.Name()) == wanted) found = i;
  }
  m.Select(before);
  return found;
}

}  // namespace

ARCH_EXPORT std::uint8_t ArchFindItemByPath(ArchContext* context, const char16_t* name) {
  State* state = StateOf(context);
  if (state == nullptr || name == nullptr) return 0;
  const std::uint32_t found = Find(*state, name);
  if (found == state->message.count()) return 0;
  // The found member is current; the name and size shown stay as they were.
  state->message.Select(found);
  context->currentIndex = found;
  return 1;
}

ARCH_EXPORT std::uint32_t ArchDoesMemberExist(ArchContext* context, const char16_t* name) {
  State* state = StateOf(context);
  if (state == nullptr || name == nullptr) return 0;
  return Find(*state, name) < state->message.count() ? 1 : 0;
}

ARCH_EXPORT std::uint32_t ArchReadMemberToBuffer(ArchContext* context, void* buffer, std::uint32_t sizeLow,
                                                 std::uint32_t sizeHigh, ArchCount* stored) {
  SetCount(stored, 0);
  State* state = StateOf(context);
  if (state == nullptr) return STAT_FAILED;
  const std::uint64_t size = (std::uint64_t{sizeHigh} << 32) | sizeLow;
  const std::string* bytes = nullptr;
  std::uint32_t status = state->message.Content(bytes);
  if (state->message.HasCurrent() && (status == STAT_OK || status == STAT_FATAL_LIMIT)) {
    if (bytes->size() > size || (buffer == nullptr && !bytes->empty())) {
      status = STAT_FAILED;
    } else {
      if (!bytes->empty()) std::memcpy(buffer, bytes->data(), bytes->size());
      SetCount(stored, bytes->size());
    }
  }
  StepOn(context, *state);
  return status;
}

ARCH_EXPORT std::uint32_t ArchReadMemberToFile(ArchContext* context, const char16_t* path, std::uint32_t, std::uint32_t,
                                               ArchCount* written) {
  SetCount(written, 0);
  State* state = StateOf(context);
  if (state == nullptr) return STAT_FAILED;
  const std::string* bytes = nullptr;
  std::uint32_t status = path == nullptr ? STAT_FAILED : state->message.Content(bytes);
  if (state->message.HasCurrent() && (status == STAT_OK || status == STAT_FATAL_LIMIT)) {
    platform::UniqueHandle file(platform::CreateFile(Narrow(path), GENERIC_WRITE, 0, CREATE_ALWAYS,
                                                     FILE_ATTRIBUTE_NORMAL));
    if (file.get() == INVALID_HANDLE_VALUE) {
      status = STAT_FAILED;
    } else {
      // An empty member makes an empty file: the whole of it was written.
      std::size_t have = 0;
      while (have < bytes->size()) {
        DWORD put = 0;
        if (!platform::WriteFile(file.get(), bytes->data() + have, static_cast<DWORD>(bytes->size() - have), &put) ||
            put == 0)
          break;
        have += put;
      }
      if (!file.close() || have != bytes->size()) status = STAT_FAILED;
      SetCount(written, have);
    }
  }
  StepOn(context, *state);
  return status;
}

namespace {

std::uint32_t ReplaceNamed(ArchContext* context, const char16_t* name, const void* data, std::size_t size,
                           ArchCount* taken) {
  SetCount(taken, 0);
  State* state = StateOf(context);
  if (state == nullptr || name == nullptr || !ArchFindItemByPath(context, name)) return STAT_FAILED;
  if (data == nullptr || size == 0) return STAT_FAILED;
  if (!state->message.Replace(static_cast<const std::uint8_t*>(data), size)) return STAT_FAILED;
  SetCount(taken, size);
  return STAT_OK;
}

}  // namespace

ARCH_EXPORT std::uint32_t ArchWriteMemberFromBuffer(ArchContext* context, const char16_t* name, const void* data,
                                                    std::uint32_t sizeLow, std::uint32_t sizeHigh, ArchCount* taken) {
  try {
    const std::uint64_t size = (std::uint64_t{sizeHigh} << 32) | sizeLow;
    return ReplaceNamed(context, name, data, static_cast<std::size_t>(size), taken);
  } catch (...) {
    return STAT_FAILED;
  }
}

ARCH_EXPORT std::uint32_t ArchWriteMemberFromFile(ArchContext* context, const char16_t* name, const char16_t* source,
                                                  std::uint32_t, std::uint32_t, ArchCount* taken) {
  try {
    SetCount(taken, 0);
    std::vector<char> bytes;
    if (StateOf(context) == nullptr || source == nullptr ||
        !ReadWhole(Narrow(source), plugin_limits::kMailMaxInput, bytes))
      return STAT_FAILED;
    return ReplaceNamed(context, name, bytes.data(), bytes.size(), taken);
  } catch (...) {
    return STAT_FAILED;
  }
}

ARCH_EXPORT std::uint32_t ArchRemoveMember(ArchContext*, const void*, const void*) { return STAT_NOT_SUPPORTED; }

ARCH_EXPORT std::uint32_t ArchSetEncryptionKey(ArchContext*, const void*, const void*) { return STAT_NOT_SUPPORTED; }

ARCH_EXPORT std::uint32_t ArchClose(ArchContext* context) {
  if (context == nullptr || context->parser == nullptr) return STAT_FAILED;
  Discard(context);
  return STAT_OK;
}
