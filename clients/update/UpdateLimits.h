// The limits of the enterprise update client: what a server may make it store or wait for.
#pragma once

#include <chrono>
#include <cstddef>

namespace hweu {

// FTP pieces are read and reported at most this many bytes at a time.
inline constexpr std::size_t kPieceBytes = 4096;
// A manifest larger than this is refused (the settings library refuses larger documents too).
inline constexpr std::size_t kMaxManifestBytes = std::size_t{16} << 20;
// A package larger than this is refused: the core takes no larger definitions.
inline constexpr std::size_t kMaxPackageBytes = std::size_t{256} << 20;
// A package's signature is 64 bytes; a larger file beside it is none.
inline constexpr std::size_t kMaxSignatureBytes = 4096;
// Packages in one manifest that a run takes at most.
inline constexpr std::size_t kMaxPackages = 1000;

// How long the server may make a run wait. Runs never overlap, so a server that sends
// slowly would otherwise hold back every later update.
struct TransferLimits {
  std::chrono::milliseconds connect{30'000};     // to reach the server
  std::chrono::milliseconds manifest{120'000};   // the whole manifest transfer
  std::chrono::milliseconds package{1'800'000};  // one package with its signature
  std::chrono::milliseconds run{7'200'000};      // every transfer of a run together
  long minimumRate = 1024;                       // bytes a second, averaged over...
  std::chrono::seconds rateWindow{60};           // ...this long, below which a transfer ends
};

}  // namespace hweu
