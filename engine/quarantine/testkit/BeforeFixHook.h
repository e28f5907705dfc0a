// What a tree built with its tests adds to the quarantine (FileFix.cpp, HW_TEST_HOOKS): a
// call made with the path of each object a fix is about to open (a quarantine, a deletion
// or a restore), before anything is opened, so a test can change the object in between.
// The package has none of it. Only tests include this header.
#pragma once

namespace quarantine {

// Null (the default) calls nothing.
using BeforeFixHook = void (*)(const char* path);
void SetBeforeFixHook(BeforeFixHook hook);

}  // namespace quarantine
