// What the service manager and the scheduler report of the changes they were asked for:
// kept only in a tree built with its tests (testkit/RequestRecords.cpp, HW_TEST_HOOKS,
// read through testkit/PlatformHooks.h). In the shipped library nothing is kept and the
// calls fold away.
#pragma once

#include <string_view>

#include "platform/win_types.h"

namespace platform {

#ifdef HW_TEST_HOOKS
void RecordServiceRequest(std::string_view operation, std::string_view service, DWORD control);
void RecordTerminatedTask(std::string_view name);
#else
inline void RecordServiceRequest(std::string_view, std::string_view, DWORD) {}
inline void RecordTerminatedTask(std::string_view) {}
#endif

}  // namespace platform
