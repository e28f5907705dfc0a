// Compound files as containers: the core parses the file itself and hands its storage to
// the plug-in its root class id asks for: pkgstreams for installer packages, docsplit for
// everything else.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "HostStorage.h"
#include "Plugins.h"

namespace lurca {

// Opens data (or the open file, when given) as a compound file through its plug-in. True
// with the storage, the plug-in and its open context when the file is one and has members.
bool OpenCompound(const PluginSet* plugins, const std::uint8_t* data, std::size_t size, std::FILE* file,
                  std::unique_ptr<cfb::HostStorage>& storage, const Plugin*& plugin, ArchContext& context);

}  // namespace lurca
