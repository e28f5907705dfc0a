// The walk over the core's virtual file system: the file nodes of the first root's
// children, containers met inside scanned after their container (the last found first),
// each member named by its path in the tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugins/ArchPlugin.h"

namespace vfswalk {

// Whether a file node of this sub-kind is listed as a member.
bool ListedSubKind(std::uint32_t subKind);

// The path of a node id: under the first root, else the second, else empty. Branches
// deeper than the bound, or that loop back, are not followed.
std::u16string MemberPath(IArchHostVfs& host, std::uint32_t id);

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

  void Restart();
  // Moves to the next member; false when the walk is over.
  bool Next();
  // The current member's content stream, or null.
  cAbstractStream* Content();
};

}  // namespace vfswalk
