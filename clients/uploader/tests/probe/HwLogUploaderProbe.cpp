// A program that uses the shared library as the console does, run by the tests from a
// folder of a test machine (HARROWIND_MACHINE), so its program folder is its own.
//   hwul_probe event NAME    uploads the event record NAME
#include <cstring>

#include "clients/uploader/HwLogUploader.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "event") == 0) {
    CHwAllLogUploader::StartUploadEventLog(argv[2]);
    return 0;
  }
  return 2;
}
