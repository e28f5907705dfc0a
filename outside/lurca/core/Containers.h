// Looks inside containers: zip, tar, gzip, 7z and rar through libarchive, and the formats
// of the archive plug-ins. Each member is scanned as an object of its own, nested
// containers too, within the bounds of ContainerLimits.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>

#include "LurcaEvents.h"

namespace lurca {

// The core's ordinary scan of one object request (a buffer, or a file by path).
using ObjectScan = std::function<int(LurcaObjectRequest&)>;

// The object's open file, or null for a buffer request; and its bytes when its scan read it
// whole (libarchive reads those rather than the file a second time).
struct ContainerFile {
  std::FILE* file = nullptr;
  std::span<const std::uint8_t> bytes;
};

// Called after the object's own verdict. When the object is a container: phase 1 on its
// descriptor and, unless the callback stops there, each member in turn.
void WalkContainer(LurcaObjectRequest& request, LurcaObjectDescriptor& object, const ContainerFile& file,
                   const ObjectScan& scan);

}  // namespace lurca
