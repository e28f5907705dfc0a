// The rootkit engine's device as the boot-time program uses it: two controls, the version
// and the deletion of a file by its device path. Here the engine's stand-in library,
// loaded by full path from the program's own folder, carries them out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "include/QDRECommands.h"
#include "platform/win_types.h"

namespace qdbd {

inline constexpr std::uint32_t kRootkitVersionControl = 0x22C004;
inline constexpr std::uint32_t kRootkitDeleteControl = 0x22C10C;

class RootkitDevice {
 public:
  RootkitDevice() = default;
  ~RootkitDevice() { Close(); }
  RootkitDevice(const RootkitDevice&) = delete;
  RootkitDevice& operator=(const RootkitDevice&) = delete;

  // Loads the engine (a native status when that fails).
  std::uint32_t Load(std::string_view programFolder);
  // Initialises it and opens the device.
  std::uint32_t OpenDevice();
  bool IsOpen() const { return handle_ != 0; }
  // A device control; the native status. The delete control takes a NUL-terminated
  // UTF-16 device path; both give a 4-byte output.
  std::uint32_t Control(std::uint32_t code, const void* in, std::size_t inSize, void* out, std::size_t outSize);
  void Close();

 private:
  HMODULE module_ = nullptr;
  QDRECallFn call_ = nullptr;
  std::uint32_t handle_ = 0;
};

}  // namespace qdbd
