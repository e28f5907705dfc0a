/*
 * Keeps a flat tree in memory: a root, one container under it, and the files under the container.
 * A file's bytes hang on a separate content node, which the file names by id. The tree owns its
 * nodes through nodes_ and links them by plain pointers, but it only borrows the bytes, which must
 * outlive it.
 */
#include "VfsTree.h"

#include <algorithm>
#include <cstring>

#include "ReadOnlyStream.h"

namespace lurca {

// A read-only stream over the member's bytes.
class VfsTree::Content final : public ReadOnlyStream {
 public:
  Content(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint32_t read(void* buffer, std::uint32_t low, std::uint32_t high, ArchCount* moved) override {
    // Zeroed first, so the early returns report nothing moved.
    SetCount(moved, 0);
    if (buffer == nullptr) return STAT_FATAL_BAD_PARAMETER;
    const std::uint64_t want = (std::uint64_t{high} << 32) | low;
    // seek keeps at_ within size_, so the subtraction cannot wrap. A read of zero bytes ends as
    // STAT_NO_DATA, like one at the end.
    const std::uint64_t n = std::min<std::uint64_t>(want, size_ - at_);
    if (n == 0) return STAT_NO_DATA;
    std::memcpy(buffer, data_ + at_, static_cast<std::size_t>(n));
    at_ += static_cast<std::size_t>(n);
    SetCount(moved, n);
    return STAT_OK;
  }
  std::int64_t length() override { return static_cast<std::int64_t>(size_); }
  std::uint32_t seek(std::int64_t offset, std::uint32_t origin) override {
    const std::int64_t base = origin == 0 ? 0 : origin == 1 ? static_cast<std::int64_t>(at_) : length();
    if (origin > 2 || base + offset < 0 || base + offset > length()) return STAT_FATAL_IO_SEEK;
    at_ = static_cast<std::size_t>(base + offset);
    return STAT_OK;
  }
  std::int64_t tell() override { return static_cast<std::int64_t>(at_); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

struct VfsTree::Node final : IArchHostNode {
  std::uint32_t kind_ = 0, id_ = 0, contentId_ = 0;
  std::u16string name_;
  // Borrowed from nodes_; the nodes stay in place when that vector grows.
  std::vector<Node*> children;
  std::unique_ptr<Content> content_;
  std::uint32_t kind() override { return kind_; }
  std::uint32_t id() override { return id_; }
  const char16_t* name() override { return name_.c_str(); }
  std::uint32_t childCount() override { return static_cast<std::uint32_t>(children.size()); }
  IArchHostNode* child(std::uint32_t i) override { return i < children.size() ? children[i] : nullptr; }
  std::uint32_t subKind() override { return 0; }
  std::uint32_t contentId() override { return contentId_; }
  IArchHostNode* innerRoot() override { return nullptr; }
  cAbstractStream* content() override { return content_.get(); }
};

// Node kinds of the tree: 7 the root, 6 the container of the members, 4 a member, and a
// kind of its own (9) for the nodes that carry contents.
VfsTree::VfsTree() {
  Node* root = Make(7, u"");
  // The container becomes nodes_[1], where AddFile expects it.
  root->children.push_back(Make(6, u""));
}

// Defined here because deleting a Node needs its full type.
VfsTree::~VfsTree() = default;

VfsTree::Node* VfsTree::Make(std::uint32_t kind, std::u16string name) {
  nodes_.push_back(std::make_unique<Node>());
  Node* n = nodes_.back().get();
  n->kind_ = kind;
  // Taken after the push, so ids start at 1 and 0 is free to mean none.
  n->id_ = static_cast<std::uint32_t>(nodes_.size());
  n->name_ = std::move(name);
  return n;
}

void VfsTree::AddFile(std::u16string path, const std::uint8_t* data, std::size_t size) {
  std::replace(path.begin(), path.end(), u'/', u'\\');
  Node* file = Make(4, std::move(path));
  Node* content = Make(9, u"");
  content->content_ = std::make_unique<Content>(data, size);
  file->contentId_ = content->id_;
  nodes_[1]->children.push_back(file);
  // The key is a view of file->name_, which must not change from here on. For a path added twice
  // the first id stays, though both nodes are in the container.
  paths_.emplace(file->name_, file->id_);
}

IArchHostNode* VfsTree::firstRoot() { return nodes_[0].get(); }

IArchHostNode* VfsTree::nodeById(std::uint32_t id) {
  return id >= 1 && id <= nodes_.size() ? nodes_[id - 1].get() : nullptr;
}

// The match is exact: a path with "/" is not converted here and finds nothing.
std::uint32_t VfsTree::idOfPath(const char16_t* path) {
  if (path == nullptr) return 0;
  auto it = paths_.find(std::u16string_view(path));
  return it == paths_.end() ? 0 : it->second;
}

}  // namespace lurca
