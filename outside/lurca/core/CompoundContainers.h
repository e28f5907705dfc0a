// Compound files as containers: the core parses the file itself and hands its storage to
// the plug-in its root class id asks for: pkgstreams for installer packages, docsplit for
// everything else.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "HostStorage.h"
#include "Plugins.h"

namespace lurca {

// A compound file open through its plug-in: the storage the plug-in reads until it is
// closed, the plug-in, and its open context.
struct OpenedCompound {
  std::unique_ptr<cfb::HostStorage> storage;
  const Plugin* plugin = nullptr;
  ArchContext context{};
  // Not opened: a file with the signature that does not hold together or that its plug-in
  // refuses (corrupted), or is too large to parse (the reader's bound). Reported, never
  // passed as a plain file; formatId the refusing plug-in's format (0 before one is chosen).
  int limit = 0;
  std::uint32_t formatId = 0;
};

// Opens data (or the open file, when given) as a compound file through its plug-in;
// nothing when the file is none or has no members, or only the limit that refused it.
std::optional<OpenedCompound> OpenCompound(const PluginSet* plugins, const std::uint8_t* data, std::size_t size,
                                           std::FILE* file);

}  // namespace lurca
