// Looks inside containers: zip, tar, gzip, 7z, rar and cabinets through libarchive, and the formats
// of the archive plug-ins. Each member is scanned as an object of its own, nested
// containers too, within the bounds of ContainerLimits.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>

#include "LurcaEvents.h"
#include "ScanHelper.h"

namespace lurca {

// What the scan of a member's bytes works out before any callback, started on the scan
// helper while the walk reads on. The scan uses it only when it is for the same bytes.
class ScanAhead : public HelperJob {
 public:
  ScanAhead(const std::uint8_t* bytes, std::size_t count) : data(bytes), size(count) {}
  virtual ~ScanAhead() = default;

  const std::uint8_t* const data;
  const std::size_t size;
  bool mayBeArchive = true;  // MayBeArchive of the bytes, once run
};

// Whether the bytes can be a container libarchive reads, by its signatures.
bool MayBeArchive(const std::uint8_t* data, std::size_t size);

struct ObjectScan {
  // Starts the work on a member's bytes ahead; null when not worth it. The bytes stay as
  // they are until the result is gone.
  std::function<std::unique_ptr<ScanAhead>(const std::uint8_t* data, std::size_t size)> ahead;
  // The core's ordinary scan of one object request (a buffer, or a file by path), with the
  // work started for its bytes, if any.
  std::function<int(LurcaObjectRequest&, ScanAhead*)> scan;
};

// The object's open file, or null for a buffer request; and its bytes when its scan read it
// whole (libarchive reads those rather than the file a second time).
struct ContainerFile {
  std::FILE* file = nullptr;
  std::span<const std::uint8_t> bytes;
};

// A file's container opened, and its first members read, while its own scan runs on the
// helper; closed unwalked when the walk does not take it.
struct OpenedAhead;
struct OpenedAheadEnd {
  void operator()(OpenedAhead* opened) const;
};
using OpenedAheadPtr = std::unique_ptr<OpenedAhead, OpenedAheadEnd>;
// Opens the file (or a buffer request's bytes, file null) as a container; calls back
// nothing. Never null. scan: the one the walk is given, kept by it.
OpenedAheadPtr OpenContainerAhead(const ContainerFile& file, const ObjectScan& scan);
// Reads its members up to where its walk would first call back; calls back nothing.
void ReadMembersAhead(OpenedAhead& opened);

// Called after the object's own verdict. When the object is a container: phase 1 on its
// descriptor and, unless the callback stops there, each member in turn. opened: the file
// opened ahead as a container with the same scan, if it was.
void WalkContainer(LurcaObjectRequest& request, LurcaObjectDescriptor& object, const ContainerFile& file,
                   const ObjectScan& scan, OpenedAhead* opened = nullptr);

}  // namespace lurca
