// Writes the harmless test samples (the standard test file among them) into a folder, for
// the scan service's demonstration.
#include <cstdio>

#include "tools/hwscan/TestSamples.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: scan_demo_samples FOLDER\n");
    return 2;
  }
  if (!hwsamples::WriteSampleFolder(argv[1])) {
    std::fprintf(stderr, "scan_demo_samples: cannot write the samples into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
