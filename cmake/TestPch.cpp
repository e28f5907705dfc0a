// The test programs' precompiled headers are made from this file (cmake/HwTest.cmake).
int main() { return 0; }
