#include "Walker.h"

#include <optional>

#include "plugins/Limits.h"

namespace vfswalk {
namespace {

constexpr std::uint32_t kFile = 4;
constexpr std::uint32_t kContainer = 5;
constexpr std::uint32_t kContainerFlat = 6;
constexpr std::uint32_t kJoin = 7;
constexpr std::uint32_t kGlue = 8;

std::u16string NameOf(IArchHostNode* node) {
  const char16_t* name = node->name();
  return name != nullptr ? std::u16string(name) : std::u16string();
}

class PathFinder {
 public:
  explicit PathFinder(std::uint32_t id) : id_(id) {}

  // The path of the id under node, or nothing.
  std::optional<std::u16string> Under(IArchHostNode* node) {
    if (node == nullptr || static_cast<int>(trail_.size()) >= plugin_limits::kVfsMaxPathDepth) return std::nullopt;
    for (IArchHostNode* n : trail_)
      if (n == node) return std::nullopt;
    trail_.push_back(node);
    std::optional<std::u16string> found = Search(node);
    trail_.pop_back();
    return found;
  }

 private:
  std::optional<std::u16string> Search(IArchHostNode* node) {
    const std::u16string name = NameOf(node);
    if (node->id() == id_) return node->kind() != kGlue && !name.empty() ? name + u"\\" : name;
    const std::uint32_t count = node->childCount();
    for (std::uint32_t i = 0; i < count; ++i) {
      IArchHostNode* c = node->child(i);
      if (c == nullptr) continue;
      const std::uint32_t kind = c->kind();
      std::optional<std::u16string> r;
      if (kind == kFile) {
        if (c->id() == id_) {
          r = NameOf(c);
        } else if (auto inner = Under(c->innerRoot())) {
          r = NameOf(c) + u":" + *inner;
        }
        if (r) return name.empty() ? *r : name + u"\\" + *r;
      } else if (kind == kContainer || kind == kContainerFlat) {
        r = Under(c);
        if (!r) {
          if (auto inner = Under(c->innerRoot())) r = NameOf(c) + u":" + *inner + u"\\";
        }
        if (r) return kind == kContainerFlat && node->kind() == kJoin ? *r : name + u"\\" + *r;
      } else if (kind == kGlue) {
        r = Under(c);
        if (r) return name.empty() ? *r : name + *r;
      }
    }
    return std::nullopt;
  }

  std::uint32_t id_;
  std::vector<IArchHostNode*> trail_;
};

}  // namespace

bool ListedSubKind(std::uint32_t subKind) { return subKind == 0 || subKind == 4 || subKind == 5 || subKind == 6; }

std::u16string MemberPath(IArchHostVfs& host, std::uint32_t id) {
  for (IArchHostNode* root : {host.firstRoot(), host.secondRoot()}) {
    PathFinder finder(id);
    if (auto path = finder.Under(root)) return *path;
  }
  return {};
}

void Walker::Restart() {
  at.topIndex = 0;
  IArchHostNode* root = host->firstRoot();
  at.container = root != nullptr && root->childCount() > 0 ? root->child(0) : nullptr;
  at.childIndex = -1;
  at.member = nullptr;
}

bool Walker::Next() {
  ++at.childIndex;
  IArchHostNode* root = host->firstRoot();
  if (root == nullptr) return false;
  const std::uint32_t tops = root->childCount();
  while (at.topIndex < tops) {
    const std::uint32_t count = at.container != nullptr ? at.container->childCount() : 0;
    for (; at.childIndex >= 0 && at.childIndex < count; ++at.childIndex) {
      IArchHostNode* c = at.container->child(static_cast<std::uint32_t>(at.childIndex));
      if (c == nullptr) continue;
      const std::uint32_t kind = c->kind();
      if (kind == kContainer) {
        at.stack.push_back(c);
      } else if (kind == kFile && ListedSubKind(c->subKind())) {
        at.member = c;
        return true;
      }
    }
    if (at.stack.empty()) {
      at.container = nullptr;
      for (++at.topIndex; at.topIndex < tops; ++at.topIndex) {
        IArchHostNode* top = root->child(at.topIndex);
        if (top != nullptr && top->childCount() > 0) {
          at.container = top;
          break;
        }
      }
    } else {
      at.container = at.stack.back();
      at.stack.pop_back();
    }
    at.childIndex = 0;
  }
  at.member = nullptr;
  return false;
}

cAbstractStream* Walker::Content() {
  if (at.member == nullptr) return nullptr;
  const std::uint32_t id = at.member->contentId();
  if (id == 0) return nullptr;
  IArchHostNode* node = host->nodeById(id);
  return node != nullptr ? node->content() : nullptr;
}

}  // namespace vfswalk
