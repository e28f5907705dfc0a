// The limits of the enterprise update client: what a server may make it wait for or store.
#pragma once

#include <cstddef>

namespace hweu {

// FTP pieces are read and reported at most this many bytes at a time.
inline constexpr std::size_t kPieceBytes = 4096;
// A manifest larger than this is refused (the settings library refuses larger documents too).
inline constexpr std::size_t kMaxManifestBytes = std::size_t{16} << 20;
// A package larger than this is refused: the core takes no larger definitions.
inline constexpr std::size_t kMaxPackageBytes = std::size_t{256} << 20;
// Seconds to reach the server, and how long a transfer may stall below one byte a second.
inline constexpr long kConnectTimeoutSeconds = 30;
inline constexpr long kStallSeconds = 60;
// Packages in one manifest that a run takes at most.
inline constexpr std::size_t kMaxPackages = 1000;

}  // namespace hweu
