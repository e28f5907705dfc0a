// The console's limits and timings, in one place.
#pragma once

#include <cstddef>

namespace hwconsole {

// How long a call of a service may take before it counts as unanswered.
inline constexpr int kServiceCallTimeoutMs = 15000;
// How long the window waits for an answer before it shows the service as not responding.
inline constexpr int kSlowAnswerMs = 1000;
// The same for a call the service may hold while the user authenticates.
inline constexpr int kAuthorisedCallTimeoutMs = 120000;
// The detail thread's wait before it writes a real-time record.
inline constexpr int kRealtimeRecordDelayMs = 1000;
// Context scans kept while the console starts, until its main window can take them.
inline constexpr int kMaxHeldContextScans = 16;
// How often the console asks the services for the states it shows, so that a change made
// by root or another console shows within this time.
inline constexpr int kStatusPollMs = 2000;
// A tray balloon's time on screen.
inline constexpr int kBalloonTimeoutMs = 10000;

// The largest program-folder file (a picture) the console reads.
inline constexpr size_t kMaxProgramFileBytes = 16 * 1024 * 1024;

}  // namespace hwconsole
