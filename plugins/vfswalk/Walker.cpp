#include "Walker.h"

#include <optional>
#include <unordered_set>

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

// The paths of every node id in one walk of the tree, in the order PathFinder searches, so
// each id gets the path a search for it alone would find first. A node met again is not
// walked again: what lies below it was named the first time, and an id left unnamed that
// way (cut off by the depth bound there) is searched for on its own.
class PathCollector {
 public:
  explicit PathCollector(std::unordered_map<std::uint32_t, std::u16string>& paths) : paths_(paths) {}

  void Under(IArchHostNode* node, const std::u16string& before, const std::u16string& after) {
    if (node == nullptr || static_cast<int>(trail_.size()) >= plugin_limits::kVfsMaxPathDepth) return;
    if (!walked_.insert(node).second) return;
    trail_.push_back(node);
    Visit(node, before, after);
    trail_.pop_back();
  }

 private:
  void Name(std::uint32_t id, std::u16string path) { paths_.try_emplace(id, std::move(path)); }

  void Visit(IArchHostNode* node, const std::u16string& before, const std::u16string& after) {
    const std::u16string name = NameOf(node);
    Name(node->id(), before + (node->kind() != kGlue && !name.empty() ? name + u"\\" : name) + after);
    const std::uint32_t count = node->childCount();
    for (std::uint32_t i = 0; i < count; ++i) {
      IArchHostNode* c = node->child(i);
      if (c == nullptr) continue;
      const std::uint32_t kind = c->kind();
      if (kind == kFile) {
        const std::u16string at = before + (name.empty() ? u"" : name + u"\\") + NameOf(c);
        Name(c->id(), at + after);
        Under(c->innerRoot(), at + u":", after);
      } else if (kind == kContainer || kind == kContainerFlat) {
        const std::u16string at = before + (kind == kContainerFlat && node->kind() == kJoin ? u"" : name + u"\\");
        Under(c, at, after);
        Under(c->innerRoot(), at + NameOf(c) + u":", u"\\" + after);
      } else if (kind == kGlue) {
        Under(c, before + name, after);
      }
    }
  }

  std::unordered_map<std::uint32_t, std::u16string>& paths_;
  std::vector<IArchHostNode*> trail_;
  std::unordered_set<IArchHostNode*> walked_;
};

}  // namespace

std::unordered_map<std::uint32_t, std::u16string> MemberPaths(IArchHostVfs& host) {
  std::unordered_map<std::uint32_t, std::u16string> paths;
  for (IArchHostNode* root : {host.firstRoot(), host.secondRoot()}) PathCollector(paths).Under(root, u"", u"");
  return paths;
}

std::u16string Walker::PathOf(std::uint32_t id) {
  if (!paths) paths = MemberPaths(*host);
  if (const auto known = paths->find(id); known != paths->end()) return known->second;
  return MemberPath(*host, id);
}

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
