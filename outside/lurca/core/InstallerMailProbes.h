// What the core looks for before it hands an object to a plug-in that opens it by its
// content (and before that plug-in is even loaded): an installer's first header at a
// 512-byte boundary from 0x4000 of a Windows program, a message's header lines at the
// start, a disk image's signature at the start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace lurca {

// Whether the object may be of the format: false for a format no plug-in opens by content.
// The object is a buffer (data, size) or an open file (its position is kept).
bool ProbeContentKind(std::uint32_t formatId, const std::uint8_t* data, std::size_t size, std::FILE* file);

// What a plug-in's failed open means for an object its probe accepted: 51 (a bound of the
// reader was hit), 52 (no temporary space), 0 (the plug-in says the object is not of its
// format: 31) or else 20 (a damaged object of the format).
int InstallerOrMailOpenFailure(std::uint32_t formatId, std::uint32_t status);

}  // namespace lurca
