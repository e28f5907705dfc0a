// The settings windows' limits in one place.
#pragma once

namespace hwconsole {

// How long "Update" keeps the busy cursor when the service does not report the end.
inline constexpr int kManualUpdateWaitMs = 15000;
// How long the proxy test waits for its connection.
inline constexpr int kProxyTestTimeoutMs = 5000;
// Visible characters of an exclusion list's tool tip.
inline constexpr int kToolTipChars = 79;
// Days a log maintenance age may hold.
inline constexpr int kMinLogAge = 1;
inline constexpr int kMaxLogAge = 100;
// Hours of the automatic update and notification intervals.
inline constexpr int kMinIntervalHours = 1;
inline constexpr int kMaxIntervalHours = 24;

}  // namespace hwconsole
