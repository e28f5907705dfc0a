// The test programs' precompiled header is made from this program (cmake/Pch.cmake).
int main() { return 0; }
