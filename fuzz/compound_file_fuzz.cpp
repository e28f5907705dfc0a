// Hostile compound files through the core's reader and the storage the plug-ins read
// through: every chain stays bounded, every stream read stays inside its entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "HostStorage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lurca::cfb::HostStorage storage;
  if (!storage.Open(std::vector<std::uint8_t>(data, data + size))) return 0;
  IArchHostDirTree* tree = storage.directoryTree();
  for (std::uint32_t i = 0; i < tree->entryCount(); ++i) {
    IArchHostStream* s = storage.openStreamByIndex(i);
    if (s == nullptr) continue;
    if (!s->failed() && s->size() != tree->entry(i)->size()) std::abort();
    std::uint8_t buf[512];
    while (s->read(buf, sizeof buf) > 0) {
    }
    storage.releaseStream(s);
  }
  for (const char16_t* path : {u"/WordDocument", u"/ObjectPool", u"/ITEM000/Ole10Native", u"/"})
    tree->find(path, 0, 0, 0);
  if (IArchHostListing* listing = storage.io()->openListing(u"/")) {
    while (listing->next()) listing->fullPath();
    listing->release();
  }
  return 0;
}
