// A question to the registry monitor, as any local process may send it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/registry_monitor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < platform::kRegistryChangeHeaderSize) return 0;
  platform::RegistryChange change;
  std::size_t body = 0;
  if (!platform::DecodeRegistryChangeHeader(data, change, body)) return 0;
  const std::size_t rest = size - platform::kRegistryChangeHeaderSize;
  if (platform::DecodeRegistryChangeBody(data + platform::kRegistryChangeHeaderSize, rest, change)) {
    // What decodes encodes back to the same bytes.
    const std::vector<BYTE> again = platform::EncodeRegistryChange(change);
    if (again.size() != size || std::memcmp(again.data(), data, size) != 0) std::abort();
  }
  return 0;
}
