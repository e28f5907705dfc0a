#include "platform/opened_files.h"

#include <utility>

#include "platform/posix/opened_file.h"

namespace platform {

namespace {

struct HeldFile {
  const std::string* hostPath;
  int descriptor;
};

// The protection library sets it, the engine and its scan-engine core open the file: one
// slot a thread for every module of the process, as the layer is one library.
HeldFile& Slot() {
  static thread_local HeldFile held{nullptr, -1};
  return held;
}

}  // namespace

ScopedOpenedFile::ScopedOpenedFile(std::string hostPath, int descriptor)
    : hostPath_(std::move(hostPath)), descriptor_(descriptor) {
  HeldFile& held = Slot();
  outerPath_ = held.hostPath;
  outerDescriptor_ = held.descriptor;
  held = HeldFile{&hostPath_, descriptor_};
}

ScopedOpenedFile::~ScopedOpenedFile() { Slot() = HeldFile{outerPath_, outerDescriptor_}; }

int HeldDescriptorOf(const std::string& host) {
  const HeldFile& held = Slot();
  return held.hostPath != nullptr && *held.hostPath == host ? held.descriptor : -1;
}

}  // namespace platform
