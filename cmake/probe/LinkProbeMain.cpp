// The program of each library's link probe (cmake/Link.cmake): it calls nothing, the whole
// library is linked in beside it. Weak: a test kit that brings its own main keeps it.
__attribute__((weak)) int main() { return 0; }
