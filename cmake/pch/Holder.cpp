// The precompiled headers of the build are made from this file (cmake/Pch.cmake).
int HwPchHolder() { return 0; }
