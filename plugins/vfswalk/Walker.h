// The walk over the core's virtual file system: the file nodes of the first root's
// children, containers met inside scanned after their container (the last found first),
// each member named by its path in the tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "plugins/ArchPlugin.h"

namespace vfswalk {

// Whether a file node of this sub-kind is listed as a member.
bool ListedSubKind(std::uint32_t subKind);

// The path of a node id: under the first root, else the second, else empty. Branches
// deeper than the bound, or that loop back, are not followed.
std::u16string MemberPath(IArchHostVfs& host, std::uint32_t id);
// The same for every id of the tree at once: a walk of n members names them in one pass
// instead of n searches.
std::unordered_map<std::uint32_t, std::u16string> MemberPaths(IArchHostVfs& host);

struct Position {
  std::vector<IArchHostNode*> stack;
  IArchHostNode* member = nullptr;
  IArchHostNode* container = nullptr;
  std::int64_t childIndex = -1;
  std::uint32_t topIndex = 0;
};

struct Walker {
  IArchHostVfs* host = nullptr;
  Position at;
  std::u16string path;
  // Every id's path, made on the first member named.
  std::optional<std::unordered_map<std::uint32_t, std::u16string>> paths;

  void Restart();
  // An id's path, as MemberPath gives it.
  std::u16string PathOf(std::uint32_t id);
  // Moves to the next member; false when the walk is over.
  bool Next();
  // The current member's content stream, or null.
  cAbstractStream* Content();
};

}  // namespace vfswalk
