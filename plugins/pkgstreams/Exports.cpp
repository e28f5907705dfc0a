// The pkgstreams plug-in: the embedded streams of Windows Installer packages (data files,
// cabinets), read through the core's storage object; tables and property sets are not
// members.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/text.h"
#include "plugins/ArchPlugin.h"
#include "plugins/Limits.h"
#include "plugins/frame/ExportFrame.h"
#include "plugins/frame/File.h"
#include "plugins/pkgstreams/MsiNames.h"

namespace {

struct Walker {
  IArchHostStorage* storage = nullptr;
  IArchHostStream* stream = nullptr;
  std::uint32_t entryIndex = 0;
  std::u16string name;
  ~Walker() {
    if (stream != nullptr) storage->releaseStream(stream);
  }
};

Walker* WalkerOf(ArchContext* context) { return static_cast<Walker*>(context->parser); }

bool IsInstaller(IArchHostStorage& storage) {
  // Package, patch and transform: {000C1084-...}, {000C1086-...}, {000C1082-...}.
  static const std::uint8_t kTail[14] = {0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0,
                                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  if (storage.failed()) return false;
  IArchHostEntry* root = storage.rootEntry();
  if (root == nullptr) return false;
  const std::uint8_t* id = root->classId();
  return id != nullptr && (id[0] == 0x84 || id[0] == 0x86 || id[0] == 0x82) && id[1] == 0x10 &&
         std::memcmp(id + 2, kTail, sizeof kTail) == 0;
}

bool EntryQualifies(IArchHostEntry* entry) {
  if (entry == nullptr) return false;
  std::uint32_t bytes = 0;
  const char16_t* units = entry->storedName(&bytes);
  return pkgstreams::Qualifies(entry->type(), units, bytes / 2);
}

// The member's path: "/" and the decoded name of the entry and of each storage above it,
// written back into the core's entries. The chain is bounded by the entry count.
std::u16string BuildName(IArchHostStorage& storage, std::uint32_t index) {
  IArchHostDirTree* tree = storage.directoryTree();
  const std::uint32_t count = tree->entryCount();
  std::u16string built;
  for (std::uint32_t steps = 0; steps < count; ++steps) {
    IArchHostEntry* entry = tree->entry(index);
    if (entry == nullptr || entry->parentIndex() == 0xFFFFFFFFu) return built;
    std::uint32_t bytes = 0;
    const char16_t* units = entry->storedName(&bytes);
    std::u16string decoded;
    if (!pkgstreams::DecodeStreamName(units, bytes / 2, decoded)) return {};
    entry->setWideName(decoded.c_str());
    entry->setNarrowName(platform::Utf16ToUtf8(decoded).c_str());
    built = u"/" + decoded + built;
    index = entry->parentIndex();
  }
  return {};  // a parent chain that loops
}

void Refresh(ArchContext* context, Walker& w) {
  if (w.stream == nullptr) return;
  context->currentSize = static_cast<std::uint32_t>(w.stream->size());
  if (w.name.empty()) w.name = BuildName(*w.storage, w.entryIndex);
  context->currentName = w.name.c_str();
}

void MakeCurrent(Walker& w, IArchHostStream* stream, std::uint32_t index) {
  if (w.stream != nullptr) w.storage->releaseStream(w.stream);
  w.stream = stream;
  w.entryIndex = index;
  w.name.clear();
}

// Selects the first qualifying stream from entry index i on. Entries that are no stream
// are passed over; a stream whose chain is broken is a member whose read fails, so the
// package is reported damaged instead of clean without it.
bool SelectFrom(Walker& w, std::uint32_t i) {
  IArchHostDirTree* tree = w.storage->directoryTree();
  const std::uint32_t end = std::min(tree->entryCount(), plugin_limits::kPkgMaxEntryIndex + 1);
  for (; i < end; ++i) {
    if (w.storage->isStorage(i) || !EntryQualifies(tree->entry(i))) continue;
    IArchHostStream* s = w.storage->openStreamByIndex(i);
    if (s == nullptr) continue;
    MakeCurrent(w, s, i);
    return true;
  }
  return false;
}

// What the frame's exports call: the streams of the package the core hands over.
struct PkgStreams {
  static constexpr std::uint32_t kFormatId = FILETYPE_MSI;
  static constexpr bool kSetsWord2 = true;

  static std::uint32_t OpenBuffer(ArchContext* context, IArchHostStorage* storage) {
    if (context == nullptr || storage == nullptr) return STAT_FATAL_BAD_ARGUMENT;
    auto* w = new (std::nothrow) Walker;
    if (w == nullptr) {
      context->isOpen = 0;
      return STAT_FATAL_NO_MEMORY;
    }
    if (!IsInstaller(*storage)) {
      delete w;
      context->isOpen = 0;
      return STAT_FATAL_PARSE;
    }
    try {
      delete WalkerOf(context);
      w->storage = storage;
      context->parser = w;
      arch_frame::ShowOpen(context);
      context->flag4 = 0;
      IArchHostDirTree* tree = storage->directoryTree();
      context->hasSignature = tree->find(u"/DigitalSignature", 0, 1, 0) != nullptr ? 1 : 0;
      std::uint32_t count = 0;
      for (std::uint32_t i = 0; i < tree->entryCount(); ++i) count += EntryQualifies(tree->entry(i)) ? 1 : 0;
      context->itemCount = count;
      context->isEmpty = count == 0 ? 1 : 0;
      context->currentName = nullptr;
      context->currentSize = 0;
      if (SelectFrom(*w, 1)) context->currentIndex = 0;
      Refresh(context, *w);
      return STAT_OK;
    } catch (const std::bad_alloc&) {
      context->parser = nullptr;
      delete w;
      context->isOpen = 0;
      return STAT_FATAL_NO_MEMORY;
    }
  }

  static std::uint32_t NextItem(ArchContext* context) {
    Walker* w = nullptr;
    if (const std::uint32_t status = arch_frame::ParserState(context, context, w); status != STAT_OK) return status;
    if (w->stream == nullptr || !SelectFrom(*w, w->entryIndex + 1)) return STAT_NO_MORE_ITEMS;
    ++context->currentIndex;
    Refresh(context, *w);
    return STAT_OK;
  }

  static std::uint8_t FindItemByPath(ArchContext* context, const char16_t* path) {
    if (context == nullptr || path == nullptr) return 0;
    Walker* w = WalkerOf(context);
    if (w == nullptr) return 0;
    IArchHostStream* s = w->storage->openStreamByPath(path, 0);
    if (s == nullptr) return 0;
    IArchHostEntry* entry = s->entry();
    if (s->failed() || !EntryQualifies(entry)) {
      w->storage->releaseStream(s);
      return 0;
    }
    const std::uint32_t index = entry->index();
    MakeCurrent(*w, s, index);
    IArchHostDirTree* tree = w->storage->directoryTree();
    std::uint32_t before = 0;
    for (std::uint32_t i = 0; i < index; ++i) before += EntryQualifies(tree->entry(i)) ? 1 : 0;
    context->currentIndex = before;
    Refresh(context, *w);
    return 1;
  }

  static std::uint32_t DoesMemberExist(ArchContext* context, const char16_t* path) {
    if (context == nullptr || path == nullptr) return 0;
    Walker* w = WalkerOf(context);
    if (w == nullptr) return 0;
    return EntryQualifies(w->storage->directoryTree()->find(path, 0, 0, 0)) ? 1 : 0;
  }

  static std::uint32_t ReadMemberToBuffer(ArchContext* context, void* buffer, std::uint64_t size, ArchCount* stored) {
    Walker* w = nullptr;
    if (const std::uint32_t status = arch_frame::ParserState(context, buffer, w); status != STAT_OK) return status;
    if (w->stream == nullptr) return STAT_OK;
    if (w->stream->failed()) {
      Refresh(context, *w);
      return STAT_FATAL_DECODE;
    }
    const std::uint32_t got =
        w->stream->read(buffer, static_cast<std::uint32_t>(std::min<std::uint64_t>(size, 0xFFFFFFFFu)));
    SetCount(stored, got);
    if (got == size && got < w->stream->size()) return STAT_PARTIAL_READ;
    Refresh(context, *w);
    return STAT_OK;
  }

  static std::uint32_t ReadMemberToFile(ArchContext* context, const char16_t* path, std::uint64_t size,
                                        ArchCount* written) {
    Walker* w = nullptr;
    if (const std::uint32_t status = arch_frame::ParserState(context, path, w); status != STAT_OK) return status;
    try {
      return arch_frame::WriteMemberFile(path, [&](cFileStream& file) {
        std::uint32_t status = STAT_OK;
        std::uint64_t done = 0;
        std::vector<std::uint8_t> step(plugin_limits::kPkgCopyStep);
        while (w->stream != nullptr && status == STAT_OK) {
          const std::uint32_t want = static_cast<std::uint32_t>(std::min<std::uint64_t>(size - done, step.size()));
          const std::uint32_t got = want > 0 ? w->stream->read(step.data(), want) : 0;
          if (got == 0) break;
          ArchCount put{};
          status = file.write(step.data(), got, 0, &put);
          done += CountValue(put);
          SetCount(written, done);
          if (status == STAT_OK && CountValue(put) < got) status = STAT_FATAL_SHORT_WRITE;
        }
        // Bytes left behind the size argument: the file holds part of the member.
        if (status == STAT_OK && w->stream != nullptr && w->stream->tell() < w->stream->size())
          status = STAT_PARTIAL_READ;
        if (status == STAT_OK && w->stream != nullptr && w->stream->failed()) status = STAT_FATAL_DECODE;
        Refresh(context, *w);
        return status;
      });
    } catch (const std::bad_alloc&) {
      return STAT_FATAL_NO_MEMORY;
    }
  }

  static std::uint32_t Close(ArchContext* context) { return arch_frame::DropParserState<Walker>(context); }
};

}  // namespace

ARCH_HOST_PLUGIN_EXPORTS(PkgStreams, IArchHostStorage)
