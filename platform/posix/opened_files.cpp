#include "platform/opened_files.h"

#include <utility>

#include "platform/posix/opened_file.h"

namespace {

struct HeldFile {
  const std::string* hostPath;
  int descriptor;
};

}  // namespace

// The engine, its scan-engine core and the protection library are modules of their own,
// each with a copy of this layer; the file a filter's thread holds must be seen by the
// copy that opens it. This one slot a thread is exported, so the dynamic linker binds
// every module to the first definition it finds.
extern "C" __attribute__((visibility("default"))) void* HwPlatformHeldFileSlot() {
  static thread_local HeldFile held{nullptr, -1};
  return &held;
}

namespace platform {

namespace {

HeldFile& Slot() { return *static_cast<HeldFile*>(HwPlatformHeldFileSlot()); }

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
