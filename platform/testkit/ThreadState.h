// Whether a thread of this process sleeps in the kernel: tests wait for a thread to reach
// its wait instead of sleeping to give it time. And how many threads it has: a test forks
// a child only while it has one, since a lock another thread held would never be released
// in the child.
#pragma once

#include <sys/types.h>

// The calling thread's id, for WaitAsleep.
pid_t ThisThread();
// Waits (at most hwtest::kWaitLimit) until the thread of this process sleeps in the kernel; false on
// time-out or when it has ended. A thread that meets no lock of the test's sleeps only
// where it waits on purpose.
bool WaitAsleep(pid_t thread);
// The number of threads of this process, -1 when unknown.
int ThreadCount();
