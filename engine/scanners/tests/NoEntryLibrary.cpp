// A library that loads but lacks the rootkit engine's entry point.
extern "C" __attribute__((visibility("default"))) int NotTheRootkitEngine() { return 0; }
