// Looks inside containers: zip, tar, gzip, 7z and rar through libarchive, and the formats
// of the archive plug-ins. Each member is scanned as an object of its own, nested
// containers too, within the bounds of ContainerLimits.h.
#pragma once

#include <cstdio>
#include <functional>

#include "LurcaEvents.h"

namespace lurca {

// The core's ordinary scan of one object request (a buffer, or a file by path).
using ObjectScan = std::function<int(LurcaObjectRequest&)>;

// Called after the object's own verdict. When the object is a container: phase 1 on its
// descriptor and, unless the callback stops there, each member in turn. file is the
// object's open file (read from its start), or null for a buffer request.
void WalkContainer(LurcaObjectRequest& request, LurcaObjectDescriptor& object, std::FILE* file, const ObjectScan& scan);

}  // namespace lurca
