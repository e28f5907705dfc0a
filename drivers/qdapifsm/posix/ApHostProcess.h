// What /proc tells of a host process, in the driver's terms.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace qdapifsm {

// The parent of a live process.
std::optional<std::uint64_t> ApHostParentOf(pid_t pid);
// The device form of a live process's image; empty when it lies on no drive.
std::string ApHostImageOf(pid_t pid);
// The device form of a host path; empty when it lies on no drive.
std::string ApDeviceFormOfHostPath(const std::string& hostPath);

}  // namespace qdapifsm
