// Hostile overlay text through the rootkit engine's reader: whatever it accepts, its
// canonical text must read back to the same canonical text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Overlay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  qdre::Overlay overlay;
  std::string error;
  if (!qdre::ParseOverlay(text, overlay, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  const std::string canonical = qdre::WriteOverlay(overlay);
  qdre::Overlay again;
  if (!qdre::ParseOverlay(canonical, again, error) || qdre::WriteOverlay(again) != canonical) std::abort();
  return 0;
}
