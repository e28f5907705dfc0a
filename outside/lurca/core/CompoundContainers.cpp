#include "CompoundContainers.h"

#include <unistd.h>

#include <vector>

#include "ContainerLimits.h"

namespace lurca {
namespace {

enum class Whole { kNone, kRead, kTooLarge, kUnreadable };

// The file's bytes, from its start, when it is a compound file small enough to hold.
Whole ReadWhole(std::FILE* file, std::vector<std::uint8_t>& out) {
  // The signature is read beside the stream: most files are not compound files, and a
  // seek of the stream would drop its buffer.
  std::uint8_t head[8];
  if (::pread(::fileno(file), head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) ||
      !cfb::HasSignature(head, sizeof head))
    return Whole::kNone;
  if (::fseeko(file, 0, SEEK_END) != 0) return Whole::kUnreadable;
  const off_t size = ::ftello(file);
  if (size < 0) return Whole::kUnreadable;
  if (static_cast<std::uint64_t>(size) > limits::kMaxCompoundFile) {
    std::rewind(file);
    return Whole::kTooLarge;
  }
  out.resize(static_cast<std::size_t>(size));
  std::rewind(file);
  const bool ok = std::fread(out.data(), 1, out.size(), file) == out.size();
  std::rewind(file);
  return ok ? Whole::kRead : Whole::kUnreadable;
}

OpenedCompound Refused(int limit, std::uint32_t formatId = 0) {
  OpenedCompound refused;
  refused.limit = limit;
  refused.formatId = formatId;
  return refused;
}

}  // namespace

std::optional<OpenedCompound> OpenCompound(const PluginSet* plugins, const std::uint8_t* data, std::size_t size,
                                           std::FILE* file) {
  if (plugins == nullptr) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  if (file != nullptr) {
    switch (ReadWhole(file, bytes)) {
      case Whole::kNone: return std::nullopt;
      case Whole::kTooLarge: return Refused(LURCA_RC_READER_LIMIT);
      case Whole::kUnreadable: return Refused(LURCA_RC_CORRUPTED_OBJECT);
      case Whole::kRead: break;
    }
  } else {
    if (!cfb::HasSignature(data, size)) return std::nullopt;
    if (size > limits::kMaxCompoundFile) return Refused(LURCA_RC_READER_LIMIT);
    bytes.assign(data, data + size);
  }
  OpenedCompound opened;
  opened.storage = std::make_unique<cfb::HostStorage>();
  // The signature said compound file: one that does not hold together is damaged.
  if (!opened.storage->Open(std::move(bytes))) return Refused(LURCA_RC_CORRUPTED_OBJECT);
  const std::uint32_t formatId = opened.storage->IsInstaller() ? FILETYPE_MSI : FILETYPE_OLE_ARCHIVE;
  const Plugin* p = plugins->Find(formatId);
  if (p == nullptr) return std::nullopt;
  // ArchOpenBuffer of these plug-ins takes the storage object.
  const auto open = reinterpret_cast<ArchOpenHostStorageFn>(reinterpret_cast<void (*)()>(p->openBuffer));
  const std::uint32_t status = open(&opened.context, opened.storage.get());
  const std::uint32_t items = opened.context.itemCount;
  if (status != STAT_OK || items == 0) {
    p->close(&opened.context);
    // A file that holds together and embeds nothing is read as it is; one its plug-in
    // refuses is not.
    if (status == STAT_OK) return std::nullopt;
    return Refused(status == STAT_FATAL_NO_MEMORY ? LURCA_RC_READER_LIMIT : LURCA_RC_CORRUPTED_OBJECT, formatId);
  }
  opened.plugin = p;
  return opened;
}

}  // namespace lurca
