// A tiny module for the module-loading tests: one exported entry.
extern "C" __attribute__((visibility("default"))) int HwProbeAnswer() { return 42; }
