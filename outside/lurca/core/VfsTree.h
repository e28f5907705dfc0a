// The core's virtual file system over members it has unpacked: what vfswalk walks. One
// top-level container holds the members as file nodes named by their paths ("dir\file");
// each file's content is a read-only stream over bytes the caller keeps.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/ArchPlugin.h"

namespace lurca {

class VfsTree final : public IArchHostVfs {
 public:
  VfsTree();
  ~VfsTree();
  VfsTree(const VfsTree&) = delete;
  VfsTree& operator=(const VfsTree&) = delete;

  // Adds a member; "/" in the path becomes "\".
  void AddFile(std::u16string path, const std::uint8_t* data, std::size_t size);

  IArchHostNode* firstRoot() override;
  IArchHostNode* secondRoot() override { return nullptr; }
  IArchHostNode* nodeById(std::uint32_t id) override;
  std::uint32_t idOfPath(const char16_t* path) override;

 private:
  struct Node;
  class Content;
  Node* Make(std::uint32_t kind, std::u16string name);
  std::vector<std::unique_ptr<Node>> nodes_;  // id = index + 1
  // Keyed by the names the file nodes hold: they stay as long as the tree.
  std::map<std::u16string_view, std::uint32_t, std::less<>> paths_;
};

}  // namespace lurca
