#include "CompoundContainers.h"

#include <unistd.h>

#include <vector>

#include "ContainerLimits.h"

namespace lurca {
namespace {

// The file's bytes, from its start, when it is a compound file small enough to hold.
bool ReadWhole(std::FILE* file, std::vector<std::uint8_t>& out) {
  // The signature is read beside the stream: most files are not compound files, and a
  // seek of the stream would drop its buffer.
  std::uint8_t head[8];
  if (::pread(::fileno(file), head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) ||
      !cfb::HasSignature(head, sizeof head))
    return false;
  if (::fseeko(file, 0, SEEK_END) != 0) return false;
  const off_t size = ::ftello(file);
  if (size < 0 || static_cast<std::uint64_t>(size) > limits::kMaxCompoundFile) return false;
  out.resize(static_cast<std::size_t>(size));
  std::rewind(file);
  const bool ok = std::fread(out.data(), 1, out.size(), file) == out.size();
  std::rewind(file);
  return ok;
}

}  // namespace

std::optional<OpenedCompound> OpenCompound(const PluginSet* plugins, const std::uint8_t* data, std::size_t size,
                                           std::FILE* file) {
  if (plugins == nullptr) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  if (file != nullptr) {
    if (!ReadWhole(file, bytes)) return std::nullopt;
  } else {
    if (!cfb::HasSignature(data, size) || size > limits::kMaxCompoundFile) return std::nullopt;
    bytes.assign(data, data + size);
  }
  OpenedCompound opened;
  opened.storage = std::make_unique<cfb::HostStorage>();
  if (!opened.storage->Open(std::move(bytes))) return std::nullopt;
  const Plugin* p = plugins->Find(opened.storage->IsInstaller() ? FILETYPE_MSI : FILETYPE_OLE_ARCHIVE);
  if (p == nullptr) return std::nullopt;
  // ArchOpenBuffer of these plug-ins takes the storage object.
  const auto open = reinterpret_cast<ArchOpenHostStorageFn>(reinterpret_cast<void (*)()>(p->openBuffer));
  if (open(&opened.context, opened.storage.get()) != STAT_OK || opened.context.itemCount == 0) {
    p->close(&opened.context);
    return std::nullopt;
  }
  opened.plugin = p;
  return opened;
}

}  // namespace lurca
