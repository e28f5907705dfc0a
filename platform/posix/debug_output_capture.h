// The capture of debug output that a tree built with its tests holds
// (debug_output_capture.cpp, HW_TEST_HOOKS); in the shipped library nothing is captured
// and the question folds away.
#pragma once

#include <string_view>

namespace platform {

#ifdef HW_TEST_HOOKS
// True when a test keeps the text instead of the system log.
bool CapturedOutput(std::string_view text);
#else
inline bool CapturedOutput(std::string_view) { return false; }
#endif

}  // namespace platform
