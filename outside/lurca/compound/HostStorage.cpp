#include "HostStorage.h"

#include <algorithm>
#include <cstring>

namespace lurca::cfb {
namespace {

// The three installer class ids: {000C1084,...}, {000C1086,...}, {000C1082,...}, as stored.
bool IsInstallerClass(const std::uint8_t* id) {
  static const std::uint8_t kTail[12] = {0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  if (std::memcmp(id + 4, kTail, sizeof kTail) != 0 || id[2] != 0x0C || id[3] != 0x00 || id[1] != 0x10) return false;
  return id[0] == 0x84 || id[0] == 0x86 || id[0] == 0x82;
}

char16_t Fold(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

bool SameName(std::u16string_view want, std::u16string_view have) {
  auto equal = [](std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return Fold(x) == Fold(y); });
  };
  if (equal(want, have)) return true;
  // A stored name's leading control character ("\x05DigitalSignature") may be left out.
  return !have.empty() && have[0] < 0x20 && equal(want, have.substr(1));
}

}  // namespace

HostEntry::HostEntry(const CompoundFile& file, std::uint32_t index)
    : file_(file), index_(index), wide_(file.entries()[index].name) {}

std::uint32_t HostEntry::parentIndex() { return file_.entries()[index_].parent; }
std::uint32_t HostEntry::type() { return file_.entries()[index_].type; }
const std::uint8_t* HostEntry::classId() { return file_.entries()[index_].classId; }
std::uint64_t HostEntry::size() { return file_.entries()[index_].size; }

const char16_t* HostEntry::storedName(std::uint32_t* byteLength) {
  const std::u16string& name = file_.entries()[index_].name;
  if (byteLength != nullptr) *byteLength = static_cast<std::uint32_t>(name.size() * 2);
  return name.data();
}

void HostEntry::setNarrowName(const char* name) { narrow_ = name != nullptr ? name : ""; }
void HostEntry::setWideName(const char16_t* name) { wide_ = name != nullptr ? name : u""; }

struct HostStorage::Stream final : IArchHostStream {
  std::vector<std::uint8_t> bytes;
  std::uint64_t position = 0;
  bool bad = false;
  HostEntry* owner = nullptr;
  std::uint64_t size() override { return bytes.size(); }
  std::uint32_t read(void* buffer, std::uint32_t count) override {
    if (bad || buffer == nullptr || position >= bytes.size()) return 0;
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, bytes.size() - position));
    std::memcpy(buffer, bytes.data() + position, n);
    position += n;
    return n;
  }
  bool failed() override { return bad; }
  IArchHostEntry* entry() override { return owner; }
  bool seek(std::uint64_t to) override {
    if (bad || to > bytes.size()) return false;
    position = to;
    return true;
  }
  std::uint64_t tell() override { return position; }
};

struct HostStorage::Listing final : IArchHostListing {
  HostStorage* storage = nullptr;
  std::u16string base;  // the storage's path, ending in "/"
  std::vector<std::uint32_t> children;
  std::size_t at = 0;
  bool started = false;
  std::u16string path;
  bool next() override {
    if (started) ++at;
    started = true;
    if (at >= children.size()) return false;
    path = base + storage->entries_[children[at]]->wideName();
    return true;
  }
  bool isStorage() override { return at < children.size() && storage->isStorage(children[at]); }
  const char16_t* name() override { return at < children.size() ? storage->entries_[children[at]]->wideName() : u""; }
  const char16_t* fullPath() override { return path.c_str(); }
  void release() override {
    storage->listings_.remove_if([this](const std::unique_ptr<Listing>& l) { return l.get() == this; });
  }
};

HostStorage::HostStorage() = default;
HostStorage::~HostStorage() = default;

bool HostStorage::Open(std::vector<std::uint8_t> bytes) {
  open_ = file_.Open(std::move(bytes));
  entries_.clear();
  if (!open_) return false;
  for (std::uint32_t i = 0; i < file_.entries().size(); ++i) entries_.push_back(std::make_unique<HostEntry>(file_, i));
  return true;
}

bool HostStorage::IsInstaller() const { return open_ && IsInstallerClass(file_.entries()[0].classId); }

std::uint32_t HostStorage::Lookup(const char16_t* path) {
  if (!open_ || path == nullptr) return kNoEntry;
  std::u16string_view rest(path);
  std::uint32_t at = 0;
  while (!rest.empty()) {
    const std::size_t slash = rest.find(u'/');
    const std::u16string_view part = rest.substr(0, slash);
    rest = slash == std::u16string_view::npos ? std::u16string_view() : rest.substr(slash + 1);
    if (part.empty()) continue;
    std::uint32_t found = kNoEntry;
    for (std::uint32_t c : file_.entries()[at].children) {
      if (SameName(part, entries_[c]->wideName())) {
        found = c;
        break;
      }
    }
    if (found == kNoEntry) return kNoEntry;
    at = found;
  }
  return at;
}

IArchHostEntry* HostStorage::find(const char16_t* path, std::uint32_t, std::uint32_t, std::uint32_t) {
  const std::uint32_t index = Lookup(path);
  return index == kNoEntry ? nullptr : entries_[index].get();
}

IArchHostEntry* HostStorage::entry(std::uint32_t index) {
  return index < entries_.size() ? entries_[index].get() : nullptr;
}

bool HostStorage::isStorage(std::uint32_t index) {
  if (index >= entries_.size()) return false;
  const std::uint8_t type = file_.entries()[index].type;
  return type == kStorage || type == kRoot;
}

IArchHostStream* HostStorage::openStreamByIndex(std::uint32_t index) {
  if (!open_ || index >= entries_.size() || file_.entries()[index].type != kStream) return nullptr;
  auto stream = std::make_unique<Stream>();
  stream->owner = entries_[index].get();
  // A broken chain gives a stream that says so.
  stream->bad = !file_.ReadStream(index, stream->bytes);
  streams_.push_back(std::move(stream));
  return streams_.back().get();
}

IArchHostStream* HostStorage::openStreamByPath(const char16_t* path, std::uint32_t) {
  const std::uint32_t index = Lookup(path);
  return index == kNoEntry ? nullptr : openStreamByIndex(index);
}

void HostStorage::releaseStream(IArchHostStream* stream) {
  streams_.remove_if([stream](const std::unique_ptr<Stream>& s) { return s.get() == stream; });
}

IArchHostListing* HostStorage::openListing(const char16_t* path) {
  const std::uint32_t index = Lookup(path);
  if (index == kNoEntry || !isStorage(index)) return nullptr;
  auto listing = std::make_unique<Listing>();
  listing->storage = this;
  listing->base = path;
  while (!listing->base.empty() && listing->base.back() == u'/') listing->base.pop_back();
  listing->base += u'/';
  listing->children = file_.entries()[index].children;
  listings_.push_back(std::move(listing));
  return listings_.back().get();
}

}  // namespace lurca::cfb
