// vfswalk through its exports over a tree of the test's own: the walk order, member paths,
// searches, reads that move on, and the bounds of path building.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/testkit/MachineFixture.h"
#include "platform/text.h"
#include "plugins/ArchPlugin.h"
#include "plugins/frame/MemoryStream.h"
#include "plugins/vfswalk/Walker.h"

extern "C" {
std::uint32_t ArchInit(ArchInitInfo*);
std::uint32_t ArchOpenBuffer(ArchContext*, IArchHostVfs*);
std::uint32_t ArchOpenFile(ArchContext*, const char16_t*);
std::uint32_t ArchNextItem(ArchContext*);
std::uint8_t ArchFindItemByPath(ArchContext*, const char16_t*);
std::uint32_t ArchDoesMemberExist(ArchContext*, const char16_t*);
std::uint32_t ArchReadMemberToBuffer(ArchContext*, void*, std::uint32_t, std::uint32_t, ArchCount*);
std::uint32_t ArchReadMemberToFile(ArchContext*, const char16_t*, std::uint32_t, std::uint32_t, ArchCount*);
std::uint32_t ArchRemoveMember(ArchContext*, const void*, const void*);
std::uint32_t ArchClose(ArchContext*);
}

namespace {

struct Node final : IArchHostNode {
  std::uint32_t kind_ = 4, id_ = 0, subKind_ = 0, contentId_ = 0;
  std::u16string name_;
  std::vector<Node*> children;
  Node* inner = nullptr;
  std::unique_ptr<cMemoryStream> stream;
  std::string bytes;
  std::uint32_t kind() override { return kind_; }
  std::uint32_t id() override { return id_; }
  const char16_t* name() override { return name_.c_str(); }
  std::uint32_t childCount() override { return static_cast<std::uint32_t>(children.size()); }
  IArchHostNode* child(std::uint32_t i) override { return i < children.size() ? children[i] : nullptr; }
  std::uint32_t subKind() override { return subKind_; }
  std::uint32_t contentId() override { return contentId_; }
  IArchHostNode* innerRoot() override { return inner; }
  cAbstractStream* content() override { return stream.get(); }
};

// A tree of nodes; every file gets a content node of its own holding its bytes.
struct Tree final : IArchHostVfs {
  std::vector<std::unique_ptr<Node>> nodes;
  Node* first = nullptr;
  Node* second = nullptr;
  std::map<std::u16string, std::uint32_t> paths;

  Node* Make(std::uint32_t kind, const char16_t* name, Node* parent = nullptr) {
    nodes.push_back(std::make_unique<Node>());
    Node* n = nodes.back().get();
    n->kind_ = kind;
    n->id_ = static_cast<std::uint32_t>(nodes.size());
    n->name_ = name;
    if (parent != nullptr) parent->children.push_back(n);
    return n;
  }
  Node* File(const char16_t* name, Node* parent, const std::string& bytes, std::uint32_t subKind = 0) {
    Node* f = Make(4, name, parent);
    f->subKind_ = subKind;
    Node* content = Make(9, u"");
    content->bytes = bytes;
    content->stream = std::make_unique<cMemoryStream>(content->bytes.data(), content->bytes.size(), 0);
    f->contentId_ = content->id_;
    return f;
  }
  IArchHostNode* firstRoot() override { return first; }
  IArchHostNode* secondRoot() override { return second; }
  IArchHostNode* nodeById(std::uint32_t id) override {
    return id >= 1 && id <= nodes.size() ? nodes[id - 1].get() : nullptr;
  }
  std::uint32_t idOfPath(const char16_t* path) override {
    auto it = paths.find(path);
    return it == paths.end() ? 0 : it->second;
  }
};

std::string Name(const ArchContext& c) {
  return c.currentName == nullptr ? "<null>" : platform::Utf16ToUtf8(std::u16string_view(c.currentName));
}

// Root with A (a1, a2 and container X holding x1), an empty top-level child, and B (b1).
struct Sample {
  Tree tree;
  Node* a1;
  Node* hidden;
  Sample() {
    Node* root = tree.first = tree.Make(7, u"");
    Node* a = tree.Make(5, u"A", root);
    tree.Make(5, u"Empty", root);
    Node* b = tree.Make(5, u"B", root);
    a1 = tree.File(u"a1", a, "first member");
    Node* x = tree.Make(5, u"X", a);
    hidden = tree.File(u"skipped", a, "never listed", 1);
    tree.File(u"a2", a, std::string(5000, 'q'));
    tree.File(u"x1", x, "inner");
    tree.File(u"b1", b, "last");
  }
};

std::vector<std::string> WalkNames(ArchContext& c) {
  std::vector<std::string> names{Name(c)};
  while (ArchNextItem(&c) == STAT_OK) names.push_back(Name(c));
  return names;
}

TEST(VfsWalk, WalksFilesInTreeOrderAndEndsWithError) {
  ArchInitInfo info{};
  EXPECT_EQ(ArchInit(&info), STAT_OK);
  EXPECT_EQ(info.formatId, FILETYPE_VFS);
  Sample s;
  ArchContext c{};
  ASSERT_EQ(ArchOpenBuffer(&c, &s.tree), STAT_OK);
  EXPECT_EQ(c.itemCount, 4u);
  EXPECT_EQ(c.isOpen, 1);
  EXPECT_EQ(c.isEmpty, 0);
  EXPECT_EQ(c.currentIndex, 0u);
  EXPECT_EQ(c.currentSize, 12u);
  EXPECT_EQ(WalkNames(c), (std::vector<std::string>{"\\A\\a1", "\\A\\a2", "\\A\\X\\x1", "\\B\\b1"}));
  EXPECT_EQ(ArchNextItem(&c), STAT_ERROR);
  EXPECT_EQ(ArchClose(&c), STAT_OK);
  EXPECT_EQ(c.parser, nullptr);
  EXPECT_EQ(ArchClose(&c), STAT_OK);
  EXPECT_EQ(ArchOpenFile(&c, u"x"), STAT_NOT_SUPPORTED);
  EXPECT_EQ(ArchRemoveMember(nullptr, nullptr, nullptr), STAT_NOT_SUPPORTED);
}

TEST(VfsWalk, AnEmptyTreeOpensWithNothingToRead) {
  Tree tree;
  tree.first = tree.Make(7, u"");
  tree.Make(5, u"A", tree.first);
  ArchContext c{};
  ASSERT_EQ(ArchOpenBuffer(&c, &tree), STAT_OK);
  EXPECT_EQ(c.itemCount, 0u);
  EXPECT_EQ(c.isEmpty, 1);
  EXPECT_EQ(c.currentName, nullptr);
  char buf[4];
  ArchCount n{};
  EXPECT_EQ(ArchReadMemberToBuffer(&c, buf, 4, 0, &n), STAT_FATAL_STREAM);
  EXPECT_EQ(ArchReadMemberToBuffer(&c, nullptr, 4, 0, &n), STAT_BAD_ARGUMENT);
  ArchClose(&c);
}

TEST(VfsWalk, MemberPathsFollowTheKindsOnTheWay) {
  struct Case {
    std::uint32_t containerKind;
    bool inArchive;
    std::vector<std::string> paths;
  } cases[] = {{6, false, {"C\\f"}}, {5, false, {"\\C\\f"}}, {6, true, {"C\\arc.zip", "C\\arc.zip:m"}}};
  for (const Case& k : cases) {
    Tree tree;
    tree.first = tree.Make(7, u"");
    Node* c = tree.Make(k.containerKind, u"C", tree.first);
    if (k.inArchive) {
      Node* arc = tree.File(u"arc.zip", c, "zip bytes");
      arc->inner = tree.Make(7, u"");
      Node* m = tree.File(u"m", arc->inner, "member");
      // Listed from a later top-level container; its path is found in the archive first.
      tree.Make(5, u"", tree.first)->children.push_back(m);
    } else {
      tree.File(u"f", c, "file");
    }
    ArchContext ctx{};
    ASSERT_EQ(ArchOpenBuffer(&ctx, &tree), STAT_OK);
    EXPECT_EQ(WalkNames(ctx), k.paths) << k.containerKind << k.inArchive;
    ArchClose(&ctx);
  }
}

// Naming every id in one pass gives each the path a search for it alone gives, whatever
// the kinds, shared nodes, loops and depth bounds on the way.
TEST(VfsWalk, EveryIdIsNamedInOnePassAsASearchForItNamesIt) {
  Tree tree;
  tree.first = tree.Make(7, u"");
  Node* a = tree.Make(5, u"A", tree.first);
  Node* archive = tree.File(u"arc.zip", a, "zip");
  archive->inner = tree.Make(7, u"");
  Node* member = tree.File(u"m", archive->inner, "member");
  Node* flat = tree.Make(6, u"F", archive->inner);
  tree.File(u"n", flat, "n");
  Node* boxed = tree.Make(5, u"Box", tree.first);
  boxed->inner = tree.Make(7, u"");
  tree.File(u"inside", boxed->inner, "i");
  Node* glue = tree.Make(8, u"G", tree.first);
  tree.File(u"h", glue, "h");
  glue->children.push_back(glue);
  // A chain past the depth bound, one of its links and its end shared with shallow places.
  Node* deep = tree.Make(8, u"d", tree.first);
  Node* middle = nullptr;
  for (int i = 0; i < 100; ++i) {
    deep = tree.Make(8, u"d", deep);
    if (i == 60) middle = deep;
  }
  Node* far = tree.File(u"far", deep, "far");
  tree.File(u"belowMiddle", middle, "x");
  Node* later = tree.Make(5, u"L", tree.first);
  later->children.push_back(member);
  later->children.push_back(far);
  later->children.push_back(middle);
  tree.second = tree.Make(7, u"");
  tree.File(u"s", tree.Make(5, u"S", tree.second), "s");

  const std::unordered_map<std::uint32_t, std::u16string> paths = vfswalk::MemberPaths(tree);
  vfswalk::Walker walker;
  walker.host = &tree;
  for (std::uint32_t id = 1; id <= tree.nodes.size(); ++id) {
    const std::u16string searched = vfswalk::MemberPath(tree, id);
    if (const auto named = paths.find(id); named != paths.end()) {
      EXPECT_EQ(named->second, searched) << id;
    }
    EXPECT_EQ(walker.PathOf(id), searched) << id;
  }
  EXPECT_EQ(platform::Utf16ToUtf8(walker.PathOf(member->id())), "\\A\\arc.zip:m");
}

TEST(VfsWalk, LoopingOrDeepBranchesAreLeftForTheNextOne) {
  Tree tree;
  tree.first = tree.Make(7, u"");
  Node* loop = tree.Make(8, u"L", tree.first);
  loop->children.push_back(loop);  // a glue node holding itself
  Node* deep = tree.Make(8, u"d", tree.first);
  for (int i = 0; i < 200; ++i) deep = tree.Make(8, u"d", deep);
  Node* far = tree.File(u"far", deep, "x");
  tree.Make(5, u"", tree.first)->children.push_back(far);
  ArchContext c{};
  ASSERT_EQ(ArchOpenBuffer(&c, &tree), STAT_OK);
  EXPECT_EQ(c.itemCount, 1u);
  // Neither the loop nor the 200-deep branch gives a path: the later container does.
  EXPECT_EQ(Name(c), "\\far");
  ArchClose(&c);
}

TEST(VfsWalk, SearchesMoveForwardAndAFailedOneKeepsItsPlace) {
  Sample s;
  ArchContext c{};
  ASSERT_EQ(ArchOpenBuffer(&c, &s.tree), STAT_OK);
  // The current member itself is not compared.
  EXPECT_EQ(ArchFindItemByPath(&c, u"\\A\\a1"), 0);
  EXPECT_EQ(Name(c), "\\A\\a1");
  EXPECT_EQ(c.currentIndex, 0u);
  EXPECT_EQ(ArchFindItemByPath(&c, u"\\A\\X\\x1"), 1);
  EXPECT_EQ(c.currentIndex, 2u);
  EXPECT_EQ(ArchFindItemByPath(&c, u"\\a\\a2"), 0);  // case counts
  EXPECT_EQ(Name(c), "\\A\\X\\x1");
  EXPECT_EQ(c.currentIndex, 2u);
  EXPECT_EQ(ArchNextItem(&c), STAT_OK);
  EXPECT_EQ(Name(c), "\\B\\b1");
  EXPECT_EQ(ArchFindItemByPath(nullptr, u"x"), 0);
  ArchClose(&c);
}

TEST(VfsWalk, MembersExistOnlyWhenListed) {
  Sample s;
  s.tree.paths[u"\\A\\a1"] = s.a1->id_;
  s.tree.paths[u"\\A\\skipped"] = s.hidden->id_;
  s.tree.paths[u"\\A"] = s.tree.nodes[1]->id_;
  ArchContext c{};
  ASSERT_EQ(ArchOpenBuffer(&c, &s.tree), STAT_OK);
  EXPECT_EQ(ArchDoesMemberExist(&c, u"\\A\\a1"), 1u);
  EXPECT_EQ(ArchDoesMemberExist(&c, u"\\A\\skipped"), 0u);
  EXPECT_EQ(ArchDoesMemberExist(&c, u"\\A"), 0u);
  EXPECT_EQ(ArchDoesMemberExist(&c, u"\\nowhere"), 0u);
  EXPECT_EQ(c.currentIndex, 0u);
  ArchClose(&c);
}

TEST(VfsWalk, ReadsMoveOnAndSayWhenTheyWereCut) {
  Sample s;
  ArchContext c{};
  ASSERT_EQ(ArchOpenBuffer(&c, &s.tree), STAT_OK);
  std::string buf(100, '\0');
  ArchCount n{};
  EXPECT_EQ(ArchReadMemberToBuffer(&c, buf.data(), 100, 0, &n), STAT_OK);
  EXPECT_EQ(buf.substr(0, CountValue(n)), "first member");
  EXPECT_EQ(Name(c), "\\A\\a2");
  // a2 holds 5000 bytes: a 100-byte buffer is cut, and says so.
  EXPECT_EQ(ArchReadMemberToBuffer(&c, buf.data(), 100, 0, &n), STAT_PARTIAL_READ);
  EXPECT_EQ(CountValue(n), 100u);
  EXPECT_EQ(buf, std::string(100, 'q'));
  EXPECT_EQ(Name(c), "\\A\\X\\x1");
  ArchClose(&c);
}

class VfsWalkFiles : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    setenv("HARROWIND_MACHINE", root_.c_str(), 1);
    ArchInit(nullptr);
  }
};

TEST_F(VfsWalkFiles, FileReadsCopyTheContentCutOnlyByASmallerSize) {
  Sample s;
  ArchContext c{};
  ASSERT_EQ(ArchOpenBuffer(&c, &s.tree), STAT_OK);
  ASSERT_EQ(ArchNextItem(&c), STAT_OK);  // a2, 5000 bytes
  struct Case {
    std::uint32_t limit;
    std::uint32_t status;
    std::size_t size;
  } cases[] = {{0, STAT_OK, 5000}, {1 << 20, STAT_OK, 5000}, {300, STAT_PARTIAL_READ, 300}};
  for (const Case& k : cases) {
    ASSERT_EQ(ArchClose(&c), STAT_OK);
    c = ArchContext{};
    ASSERT_EQ(ArchOpenBuffer(&c, &s.tree), STAT_OK);
    ASSERT_EQ(ArchNextItem(&c), STAT_OK);
    ArchCount n{};
    EXPECT_EQ(ArchReadMemberToFile(&c, u"C:\\out.bin", k.limit, 0, &n), k.status) << k.limit;
    EXPECT_EQ(CountValue(n), k.size);
    EXPECT_EQ(ReadHostFile("C:\\out.bin"), std::string(k.size, 'q'));
    EXPECT_EQ(Name(c), "\\A\\X\\x1");  // moved on
  }
  // The last member read to a file ends the walk.
  ASSERT_EQ(ArchNextItem(&c), STAT_OK);
  ArchCount n{};
  EXPECT_EQ(ArchReadMemberToFile(&c, u"C:\\last.bin", 0, 0, &n), STAT_OK);
  EXPECT_EQ(ReadHostFile("C:\\last.bin"), "last");
  EXPECT_EQ(ArchNextItem(&c), STAT_ERROR);
  EXPECT_EQ(ArchReadMemberToFile(&c, u"C:\\none.bin", 0, 0, &n), STAT_FATAL_STREAM);
  EXPECT_EQ(ArchReadMemberToFile(&c, nullptr, 0, 0, &n), STAT_BAD_ARGUMENT);
  ArchClose(&c);
}

}  // namespace
