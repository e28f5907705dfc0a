#include "plugins/docsplit/Splitter.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "plugins/Limits.h"
#include "plugins/docsplit/Ole10Native.h"

namespace docsplit {
namespace {

struct Probe {
  const char16_t* path;
  std::uint32_t type;
};
const Probe kProbes[] = {
    {u"/WordDocument", FILETYPE_WORD},
    {u"/Book", FILETYPE_EXCEL5},
    {u"/Workbook", FILETYPE_EXCEL},
    {u"/PowerPoint Document", FILETYPE_POWERPOINT},
    {u"/ITEM000/Ole10Native", FILETYPE_OLE_PACKAGE},
    {u"/__substg1.0_001A001F", FILETYPE_OUTLOOK_MSG},
    {u"/__substg1.0_001A001E", FILETYPE_OUTLOOK_MSG},
};

constexpr char16_t kAttachPrefix[] = u"__attach_version1.0_#";

std::uint32_t Find(IArchHostStorage& storage, const std::u16string& path) {
  IArchHostEntry* e = storage.directoryTree()->find(path.c_str(), 0, 0, 0);
  return e != nullptr ? e->index() : 0;
}

bool StartsWith(const char16_t* name, std::u16string_view prefix) {
  return name != nullptr && std::u16string_view(name).substr(0, prefix.size()) == prefix;
}

// The storages of a directory whose names pass the filter, as full paths.
template <typename Filter>
std::vector<std::u16string> Storages(IArchHostStorage& storage, const char16_t* path, Filter filter) {
  std::vector<std::u16string> out;
  IArchHostListing* listing = storage.io()->openListing(path);
  if (listing == nullptr) return out;
  while (listing->next())
    if (filter(*listing)) out.emplace_back(listing->fullPath());
  listing->release();
  return out;
}

// An attachment's long name: the stream read whole, as UTF-16 text.
std::u16string AttachmentName(IArchHostStorage& storage, std::uint32_t index) {
  std::u16string name;
  IArchHostStream* s = storage.io()->openStreamByIndex(index);
  if (s == nullptr) return u"object";
  const std::uint64_t size = s->size();
  if (!s->failed() && size < plugin_limits::kMsgMaxNameStream) {
    std::vector<char16_t> text(static_cast<std::size_t>(size / 2 + 2), 0);
    if (s->read(text.data(), static_cast<std::uint32_t>(size)) == size) name = text.data();
  }
  storage.releaseStream(s);
  return name.empty() ? u"object" : name;
}

}  // namespace

std::uint32_t Splitter::Probe() {
  for (const auto& probe : kProbes) {
    IArchHostStream* s = storage->io()->openStreamByPath(probe.path);
    if (s == nullptr) continue;
    std::uint32_t found = probe.type;
    if (found == FILETYPE_WORD) {
      std::uint8_t word[4];
      if (!s->seek(0) || s->read(word, 4) != 4) {
        found = FILETYPE_OLE;
      } else {
        const std::uint32_t nFib = word[2] | (word[3] << 8);
        if (nFib == 101 || nFib == 104) found = FILETYPE_WORD6;
      }
    }
    storage->releaseStream(s);
    return found;
  }
  return FILETYPE_OLE;
}

void Splitter::Collect() {
  auto addNative = [this](const std::u16string& holder) {
    if (std::uint32_t index = Find(*storage, holder + u"/Ole10Native")) members.push_back({index, kOle10});
  };
  switch (type) {
    case FILETYPE_WORD6:
    case FILETYPE_WORD:
      for (const auto& path : Storages(*storage, u"/ObjectPool", [](IArchHostListing&) { return true; }))
        addNative(path);
      break;
    case FILETYPE_EXCEL5:
    case FILETYPE_EXCEL:
      for (const auto& path :
           Storages(*storage, u"/", [](IArchHostListing& l) { return l.isStorage() && StartsWith(l.name(), u"MBD"); }))
        addNative(path);
      break;
    case FILETYPE_OLE_PACKAGE: addNative(u"/ITEM000"); break;
    case FILETYPE_OUTLOOK_MSG: CollectMessage(u"", 0); break;
    default: break;
  }
  CollectStrayObjects();
}

void Splitter::CollectMessage(const std::u16string& at, int depth) {
  if (std::uint32_t rtf = Find(*storage, at + u"/__substg1.0_10090102")) members.push_back({rtf, kRtfBody});
  if (std::uint32_t html = Find(*storage, at + u"/__substg1.0_1013001E")) members.push_back({html, kHtmlBody});
  for (const auto& path : Storages(*storage, at.empty() ? u"/" : at.c_str(), [](IArchHostListing& l) {
         return l.isStorage() && StartsWith(l.name(), kAttachPrefix);
       })) {
    if (const std::uint32_t data = Find(*storage, path + u"/__substg1.0_37010102")) {
      const std::uint32_t named = Find(*storage, path + u"/__substg1.0_3707001F");
      members.push_back({data, named != 0 ? static_cast<std::int32_t>(named) : kUnnamedAttachment});
      continue;
    }
    // An attached message is a storage of its own, read as a message in turn.
    const std::u16string inner = path + u"/__substg1.0_3701000D";
    const std::uint32_t message = Find(*storage, inner);
    if (message == 0 || !storage->isStorage(message)) continue;
    if (depth + 1 >= plugin_limits::kMsgMaxNesting) {
      members.push_back({message, kTooDeep});
      continue;
    }
    CollectMessage(inner, depth + 1);
  }
}

void Splitter::CollectStrayObjects() {
  IArchHostDirTree* tree = storage->directoryTree();
  std::vector<bool> listed(tree->entryCount(), false);
  for (const Member& m : members)
    if (m.dataIndex < listed.size()) listed[m.dataIndex] = true;
  for (std::uint32_t i = 1; i < listed.size(); ++i) {
    IArchHostEntry* entry = tree->entry(i);
    if (listed[i] || entry == nullptr || entry->type() != 2) continue;
    std::uint32_t bytes = 0;
    const char16_t* units = entry->storedName(&bytes);
    std::u16string_view stored(units != nullptr ? units : u"", units != nullptr ? bytes / 2 : 0);
    if (!stored.empty() && stored.front() < 0x20) stored.remove_prefix(1);
    if (stored == u"Ole10Native" || HoldsObject(i)) members.push_back({i, kOle10});
  }
}

// Whether stream i holds an Ole10Native object whatever its name: its first word gives the
// size of the rest, and the layout parses.
bool Splitter::HoldsObject(std::uint32_t index) {
  IArchHostEntry* entry = storage->directoryTree()->entry(index);
  if (entry == nullptr || entry->size() < 8) return false;
  IArchHostStream* s = storage->io()->openStreamByIndex(index);
  if (s == nullptr) return false;
  std::uint8_t word[4] = {};
  bool holds = !s->failed() && s->seek(0) && s->read(word, 4) == 4 &&
               (word[0] | (word[1] << 8) | (word[2] << 16) | (std::uint64_t{word[3]} << 24)) + 4 == s->size();
  Ole10Object object;
  holds = holds && ParseOle10Native(*s, object);
  storage->releaseStream(s);
  return holds;
}

void Splitter::CloseStream() {
  if (stream != nullptr && storage != nullptr) storage->releaseStream(stream);
  stream = nullptr;
}

bool Splitter::Select(std::uint32_t i) {
  if (i >= members.size() || storage == nullptr) return false;
  CloseStream();
  const Member& m = members[i];
  nameKind = m.nameKind;
  broken = STAT_OK;
  size = 0;
  dataOffset = 0;
  if (m.nameKind == kTooDeep) {
    name = u"message";
    broken = STAT_FATAL_LIMIT;
    return true;
  }
  IArchHostStream* s = m.dataIndex != 0 ? storage->io()->openStreamByIndex(m.dataIndex) : nullptr;
  Ole10Object object;
  const bool readable = s != nullptr && !s->failed() && (m.nameKind != kOle10 || ParseOle10Native(*s, object));
  if (!readable) {
    if (s != nullptr) storage->releaseStream(s);
    name = u"object";
    broken = STAT_FATAL_DECODE;
    return true;
  }
  if (m.nameKind != kOle10) {
    name = m.nameKind == kRtfBody    ? u"mail.rtf"
           : m.nameKind == kHtmlBody ? u"mail.htm"
           : m.nameKind > 0          ? AttachmentName(*storage, static_cast<std::uint32_t>(m.nameKind))
                                     : u"object";
    const std::uint64_t length = s->size();
    size = length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(length);
  } else {
    name = object.name;
    size = object.size;
    dataOffset = object.dataOffset;
  }
  stream = s;
  return true;
}

}  // namespace docsplit
