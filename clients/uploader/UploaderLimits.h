// Bounds of one exchange with the reporting service.
#pragma once

#include <cstddef>

namespace hwul {

// A request may wait this long for its connection, and this long in all.
inline constexpr long kConnectTimeoutMs = 5000;
inline constexpr long kRequestTimeoutMs = 15000;
// An answer is one small envelope; a longer one is not read.
inline constexpr std::size_t kMaxAnswerBytes = 1024 * 1024;

}  // namespace hwul
