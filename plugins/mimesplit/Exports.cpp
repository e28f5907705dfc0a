// The mimesplit plug-in: a mail message's body parts, decoded, as members; a member can be
// replaced in the message the context holds (nothing is ever written back).
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/handles.h"
#include "platform/text.h"
#include "platform/unique_handle.h"
#include "plugins/ArchPlugin.h"
#include "plugins/Limits.h"
#include "plugins/frame/ExportFrame.h"
#include "plugins/mimesplit/MailMessage.h"

using mimesplit::MailMessage;

namespace {

// Everything an open context owns. Setup allocates it and stores it in the context's parser field,
// StateOf gets it back for each call, and Discard deletes it. The context's currentName points
// into it, so that pointer must never outlive it.
struct State {
  MailMessage message;
  std::u16string name;  // the current member's name, which currentName points to
};

// Dropped before parsing because it begins with "From ", which MailMessage::Setup would otherwise
// take as the start of a mailbox rather than of a single message.
constexpr char kMilterLine[] = "From clamav-milter\n";
// Without the terminating NUL: 20 bytes of array, 19 of text to compare and skip.
constexpr std::size_t kMilterLength = sizeof kMilterLine - 1;

using platform::Narrow;

// Gives null for a closed context as well as a null one, so the exports need a single test before
// they touch the message.
State* StateOf(ArchContext* context) {
  return context == nullptr || !context->isOpen ? nullptr : static_cast<State*>(context->parser);
}

void Refresh(ArchContext* context, State& state) {
  context->currentIndex = state.message.index();
  const std::string* bytes = nullptr;
  // Decodes the member to learn its size. The message keeps the result, so a read that follows
  // does not decode again. Content sets the pointer before it checks anything, so it can be
  // dereferenced even past the last member.
  state.message.Content(bytes);
  context->currentSize = static_cast<std::uint32_t>(bytes->size());
  state.name = state.message.HasCurrent() ? platform::Utf8ToUtf16(state.message.Name()) : std::u16string();
  // Taken again after each assignment, since assigning to the string may move its buffer.
  context->currentName = state.name.c_str();
}

// Whether a read gives the member's bytes: whole, offered whole past the nesting bound, or
// holding parts lost to damage (reported by the status all the same).
bool GivesBytes(std::uint32_t status) {
  return status == STAT_OK || status == STAT_FATAL_LIMIT || status == STAT_FATAL_PARSE;
}

// Can be called on a context that is already closed: deleting null does nothing. The name pointer
// is cleared with the state because it points into it.
void Discard(ArchContext* context) {
  delete static_cast<State*>(context->parser);
  context->parser = nullptr;
  context->currentName = nullptr;
  context->isOpen = 0;
}

// Parses the text and fills the context; every failure leaves it closed.
std::uint32_t Setup(ArchContext* context, const char* text, std::size_t size, bool skipMilterLine) {
  // The earlier message goes first, so a failed open never leaves the old one showing.
  Discard(context);
  // The comparison is strict, so at least one byte is left to parse: a text that is just this line
  // is passed on unchanged.
  if (skipMilterLine && size > kMilterLength && std::memcmp(text, kMilterLine, kMilterLength) == 0) {
    text += kMilterLength;
    size -= kMilterLength;
  }
  auto* state = new (std::nothrow) State;
  if (state == nullptr) return STAT_FATAL_NO_MEMORY;
  const std::uint32_t status = state->message.Setup(text, size);
  // A message without members fails here too, so an open context has at least one.
  if (status != STAT_OK) {
    delete state;
    return status;
  }
  arch_frame::ShowOpen(context);
  context->flag4 = 0;
  context->itemCount = state->message.count();
  context->isEmpty = context->itemCount == 0 ? 1 : 0;
  // Stored before Refresh, which allocates and may throw: the callers' handlers then free the
  // state through Discard.
  context->parser = state;
  Refresh(context, *state);
  return STAT_OK;
}

// The whole of a file, when it has from 1 to the bound's bytes.
bool ReadWhole(const std::string& path, std::uint64_t bound, std::vector<char>& bytes) {
  const platform::UniqueHandle file(platform::CreateFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0));
  if (file.get() == INVALID_HANDLE_VALUE) return false;
  LONGLONG size = 0;
  // The sign is tested before the cast, as a negative size would turn into a huge unsigned one.
  bool ok = platform::GetFileSizeEx(file.get(), &size) && size > 0 && static_cast<std::uint64_t>(size) <= bound;
  if (ok) {
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t have = 0;
    while (ok && have < bytes.size()) {
      DWORD got = 0;
      // A read may give fewer bytes than asked, hence the loop. One that gives none before the
      // size is reached fails the whole file.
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
  // Done after the last member as well: the index then equals the count and the name is empty.
  Refresh(context, state);
  return moved;
}

// The index of the member of that name, or the count when there is none; the current
// member is as it was afterwards.
std::uint32_t Find(State& state, const char16_t* name) {
  MailMessage& m = state.message;
  const std::uint32_t before = m.index();
  const std::u16string wanted = name == nullptr ? std::u16string() : std::u16string(name);
  std::uint32_t found = m.count();
  // Stops at the first match. Names carry their index, so no two members share one: member 1 with
  // part name a.txt matches only "EmbeddedItem_1_a.txt".
  for (std::uint32_t i = 0; i < m.count() && found == m.count(); ++i) {
    m.Select(i);
    if (platform::Utf8ToUtf16(m.Name()) == wanted) found = i;
  }
  // Also restores a position past the last member, since Select accepts the count itself.
  m.Select(before);
  return found;
}

// What the frame's exports call: the message opened from any source, its members read and
// replaced.
struct MimeSplit {
  static std::uint32_t Init(ArchInitInfo* info) {
    arch_frame::Describe(info, FILETYPE_EMAIL, false);
    // GMime has to be initialised before the first parse. Repeated calls of Init start it just
    // once.
    mimesplit::StartKit();
    return STAT_OK;
  }

  static std::uint32_t OpenFile(ArchContext* context, const char16_t* path) {
    try {
      // A bad argument leaves a message that is already open as it was; the failures below close
      // it.
      if (context == nullptr || path == nullptr) return STAT_FATAL_BAD_ARGUMENT;
      std::vector<char> bytes;
      if (!ReadWhole(Narrow(path), plugin_limits::kMailMaxInput, bytes)) {
        Discard(context);
        return STAT_FATAL_NO_MEMORY;
      }
      // The vector may go once this returns, because GMime's memory stream copies the buffer it is
      // given.
      return Setup(context, bytes.data(), bytes.size(), true);
    } catch (...) {
      Discard(context);
      return STAT_FATAL_NO_MEMORY;
    }
  }

  static std::uint32_t OpenBuffer(ArchContext* context, const void* data, std::uint64_t size) {
    try {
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

  static std::uint32_t OpenStream(ArchContext* context, cAbstractStream* stream) {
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
          // Zeroed on each turn. The count alone decides whether to go on, as the result of read
          // is not looked at.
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
      // Unlike a file or a buffer, a stream keeps a leading milter line, so such a text is parsed
      // as a mailbox.
      return Setup(context, bytes.data(), bytes.size(), false);
    } catch (...) {
      Discard(context);
      return STAT_FATAL_NO_MEMORY;
    }
  }

  // Opening already makes the first member current, so a caller reads before it steps. STAT_FAILED
  // means either the end or no open message.
  static std::uint32_t NextItem(ArchContext* context) {
    State* state = StateOf(context);
    if (state == nullptr) return STAT_FAILED;
    return StepOn(context, *state) ? STAT_OK : STAT_FAILED;
  }

  static std::uint8_t FindItemByPath(ArchContext* context, const char16_t* name) {
    State* state = StateOf(context);
    if (state == nullptr || name == nullptr) return 0;
    const std::uint32_t found = Find(*state, name);
    if (found == state->message.count()) return 0;
    // The found member is current; the name and size shown stay as they were.
    state->message.Select(found);
    // Set by hand because Refresh is not called here.
    context->currentIndex = found;
    return 1;
  }

  // Leaves the current member where it was, unlike FindItemByPath.
  static std::uint32_t DoesMemberExist(ArchContext* context, const char16_t* name) {
    State* state = StateOf(context);
    if (state == nullptr || name == nullptr) return 0;
    return Find(*state, name) < state->message.count() ? 1 : 0;
  }

  static std::uint32_t ReadMemberToBuffer(ArchContext* context, void* buffer, std::uint64_t size, ArchCount* stored) {
    State* state = StateOf(context);
    if (state == nullptr) return STAT_FAILED;
    const std::string* bytes = nullptr;
    std::uint32_t status = state->message.Content(bytes);
    if (state->message.HasCurrent() && GivesBytes(status)) {
      // All or nothing: a 10-byte member and an 8-byte buffer give STAT_FAILED with nothing copied
      // and the count untouched. A null buffer is accepted for an empty member.
      if (bytes->size() > size || (buffer == nullptr && !bytes->empty())) {
        status = STAT_FAILED;
      } else {
        if (!bytes->empty()) std::memcpy(buffer, bytes->data(), bytes->size());
        SetCount(stored, bytes->size());
      }
    }
    // Steps whatever the outcome, so a retry must first select the member again by name. It has to
    // follow the copy, because decoding the next member overwrites the buffer that bytes points
    // to.
    StepOn(context, *state);
    return status;
  }

  static std::uint32_t ReadMemberToFile(ArchContext* context, const char16_t* path, std::uint64_t, ArchCount* written) {
    State* state = StateOf(context);
    if (state == nullptr) return STAT_FAILED;
    const std::string* bytes = nullptr;
    // With a null path nothing is decoded or created, yet the walk still moves on.
    std::uint32_t status = path == nullptr ? STAT_FAILED : state->message.Content(bytes);
    if (state->message.HasCurrent() && GivesBytes(status)) {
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
        // A failed close counts as a failed write. Otherwise the status of Content stands, so a
        // damaged member is written and still reported.
        if (!file.close() || have != bytes->size()) status = STAT_FAILED;
        SetCount(written, have);
      }
    }
    StepOn(context, *state);
    return status;
  }

  static std::uint32_t WriteMemberFromBuffer(ArchContext* context, const char16_t* name, const void* data,
                                             std::uint64_t size, ArchCount* taken) {
    try {
      return ReplaceNamed(context, name, data, static_cast<std::size_t>(size), taken);
    } catch (...) {
      return STAT_FAILED;
    }
  }

  static std::uint32_t WriteMemberFromFile(ArchContext* context, const char16_t* name, const char16_t* source,
                                           std::uint64_t, ArchCount* taken) {
    try {
      SetCount(taken, 0);
      std::vector<char> bytes;
      // The context is checked before the source is read. An empty source fails in ReadWhole, so a
      // member cannot be replaced by nothing.
      if (StateOf(context) == nullptr || source == nullptr ||
          !ReadWhole(Narrow(source), plugin_limits::kMailMaxInput, bytes))
        return STAT_FAILED;
      return ReplaceNamed(context, name, bytes.data(), bytes.size(), taken);
    } catch (...) {
      return STAT_FAILED;
    }
  }

  static std::uint32_t Close(ArchContext* context) {
    // A second Close fails, since the first one cleared the parser field.
    if (context == nullptr || context->parser == nullptr) return STAT_FAILED;
    Discard(context);
    return STAT_OK;
  }

  static std::uint32_t ReplaceNamed(ArchContext* context, const char16_t* name, const void* data, std::size_t size,
                                    ArchCount* taken) {
    SetCount(taken, 0);
    State* state = StateOf(context);
    // Replace works on the current member, so the search has to select it. It stays current even
    // when a later check fails.
    if (state == nullptr || name == nullptr || !FindItemByPath(context, name)) return STAT_FAILED;
    if (data == nullptr || size == 0) return STAT_FAILED;
    // Refused for a container past the nesting bound and for text outside a multipart's parts,
    // though both can be read.
    if (!state->message.Replace(static_cast<const std::uint8_t*>(data), size)) return STAT_FAILED;
    // Counts the bytes given, not their length after conversion to the part's character set.
    SetCount(taken, size);
    return STAT_OK;
  }
};

}  // namespace

// Has to stand in this file, as MimeSplit is in an unnamed namespace and cannot be named from
// another.
ARCH_PLUGIN_EXPORTS(MimeSplit)
