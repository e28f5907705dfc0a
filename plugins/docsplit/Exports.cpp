// The docsplit plug-in: the embedded objects of compound documents and the bodies and
// attachments of Outlook messages, read through the core's storage object.
#include <algorithm>
#include <new>
#include <vector>

#include "plugins/ArchPlugin.h"
#include "plugins/Limits.h"
#include "plugins/docsplit/CompressedRtf.h"
#include "plugins/docsplit/Splitter.h"
#include "plugins/frame/ExportFrame.h"
#include "plugins/frame/File.h"

namespace {

using docsplit::Splitter;

Splitter* SplitterOf(ArchContext* context) { return static_cast<Splitter*>(context->parser); }

void Refresh(ArchContext* context, Splitter& s) {
  context->currentSize = s.size;
  context->currentName = s.name.c_str();
}

// Selects the next member; one that cannot be read is selected too, and its reads fail.
bool SelectNext(Splitter& s) {
  while (s.next < s.members.size())
    if (s.Select(s.next++)) return true;
  return false;
}

// Writes the rich-text body decompressed: the first count bytes of its stream are the
// decompressor's input.
std::uint32_t WriteRtf(Splitter& s, cFileStream& file, std::uint64_t count, ArchCount* written) {
  count = std::min<std::uint64_t>(count, s.stream->size());
  std::vector<std::uint8_t> input;
  std::vector<std::uint8_t> output;
  try {
    input.resize(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    return STAT_FATAL_NO_MEMORY;
  }
  std::uint32_t got = 0;
  if (count > 0 && s.stream->seek(0)) got = s.stream->read(input.data(), static_cast<std::uint32_t>(count));
  if (got == 0) return STAT_FATAL_DECODE;
  const std::uint32_t status = docsplit::DecompressRtf(input.data(), got, output);
  if (status != STAT_OK) return status;
  if (output.empty()) return STAT_OK;
  ArchCount put{};
  const std::uint32_t wrote = file.write(output.data(), static_cast<std::uint32_t>(output.size()), 0, &put);
  SetCount(written, CountValue(put));
  return wrote;
}

// Copies count bytes of the member's data in steps; asking for more than the member holds
// writes the member and says the data ran out.
std::uint32_t CopyData(Splitter& s, cFileStream& file, std::uint64_t count, ArchCount* written) {
  if (count == 0) return STAT_OK;
  if (!s.stream->seek(s.dataOffset)) return STAT_FATAL_DECODE;
  std::vector<std::uint8_t> step(plugin_limits::kDocsplitCopyStep);
  std::uint64_t done = 0;
  const std::uint64_t available = std::min<std::uint64_t>(count, s.size);
  while (done < count) {
    const std::uint32_t want =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(step.size(), available - std::min(available, done)));
    const std::uint32_t got = want > 0 ? s.stream->read(step.data(), want) : 0;
    if (got == 0) return STAT_FATAL_DECODE;
    ArchCount put{};
    const std::uint32_t wrote = file.write(step.data(), got, 0, &put);
    done += CountValue(put);
    SetCount(written, done);
    if (wrote != STAT_OK) return wrote;
    if (CountValue(put) < got) return STAT_FATAL_SHORT_WRITE;
  }
  return STAT_OK;
}

// What the frame's exports call: the members of the storage the core hands over.
struct DocSplit {
  static constexpr std::uint32_t kFormatId = FILETYPE_OLE_ARCHIVE;

  static std::uint32_t OpenBuffer(ArchContext* context, IArchHostStorage* storage) {
    if (context == nullptr || storage == nullptr) return STAT_FATAL_BAD_ARGUMENT;
    Splitter* s = new (std::nothrow) Splitter;
    if (s == nullptr) {
      context->isOpen = 0;
      return STAT_FATAL_NO_MEMORY;
    }
    try {
      delete SplitterOf(context);
      context->parser = s;
      s->storage = storage;
      arch_frame::ShowOpen(context);
      context->flag4 = 0;
      context->currentName = nullptr;
      context->currentSize = 0;
      context->currentIndex = 0;
      s->type = s->Probe();
      s->Collect();
      context->itemCount = static_cast<std::uint32_t>(s->members.size());
      context->isEmpty = context->itemCount == 0 ? 1 : 0;
      s->next = 0;
      if (SelectNext(*s)) Refresh(context, *s);
      return STAT_OK;
    } catch (const std::bad_alloc&) {
      delete s;
      context->parser = nullptr;
      context->isOpen = 0;
      return STAT_FATAL_NO_MEMORY;
    }
  }

  static std::uint32_t NextItem(ArchContext* context) {
    Splitter* s = nullptr;
    if (const std::uint32_t status = arch_frame::ParserState(context, context, s); status != STAT_OK) return status;
    if (!SelectNext(*s)) return STAT_NO_MORE_ITEMS;
    ++context->currentIndex;
    Refresh(context, *s);
    return STAT_OK;
  }

  static std::uint32_t ReadMemberToBuffer(ArchContext* context, void* buffer, std::uint64_t size, ArchCount* stored) {
    Splitter* s = nullptr;
    if (const std::uint32_t status = arch_frame::ParserState(context, buffer, s); status != STAT_OK) return status;
    if (s->broken != STAT_OK) {
      SetCount(stored, 0);
      return s->broken;
    }
    if (s->stream == nullptr) return STAT_OK;
    const std::uint32_t want = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, s->size));
    const std::uint32_t got = s->stream->seek(s->dataOffset) ? s->stream->read(buffer, want) : 0;
    SetCount(stored, got);
    if (got == size && got < s->size) return STAT_PARTIAL_READ;
    Refresh(context, *s);
    return STAT_OK;
  }

  static std::uint32_t ReadMemberToFile(ArchContext* context, const char16_t* path, std::uint64_t count,
                                        ArchCount* written) {
    Splitter* s = nullptr;
    if (const std::uint32_t status = arch_frame::ParserState(context, path, s); status != STAT_OK) return status;
    try {
      return arch_frame::WriteMemberFile(path, [&](cFileStream& file) {
        std::uint32_t status = s->broken;
        if (status == STAT_OK && s->stream != nullptr) {
          status = s->nameKind == docsplit::kRtfBody && s->type == docsplit::FILETYPE_OUTLOOK_MSG
                       ? WriteRtf(*s, file, count, written)
                       : CopyData(*s, file, count, written);
        }
        Refresh(context, *s);
        return status;
      });
    } catch (const std::bad_alloc&) {
      return STAT_FATAL_NO_MEMORY;
    }
  }

  static std::uint32_t Close(ArchContext* context) { return arch_frame::DropParserState<Splitter>(context); }
};

}  // namespace

ARCH_HOST_PLUGIN_EXPORTS(DocSplit, IArchHostStorage)
