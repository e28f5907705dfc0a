// Hostile definitions through the core's readers. The first byte picks the reader: a
// definitions file (whose canonical text must read back the same), an update file applied
// to the sample definitions, or the structure of a compiled image and lookups in it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Definitions.h"
#include "Image.h"
#include "outside/lurca/tests/LurcaTestKit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      lurca::DefinitionSet set;
      if (lurca::ParseDefinitions(text, set).ok) {
        const std::string canonical = lurca::WriteDefinitions(set);
        lurca::DefinitionSet again;
        if (!lurca::ParseDefinitions(canonical, again).ok || lurca::WriteDefinitions(again) != canonical) std::abort();
      }
      break;
    }
    case 1: {
      static const lurca::DefinitionSet base = lurca::testkit::SampleDefinitions(100);
      lurca::DefinitionSet current = base;
      lurca::ApplyUpdateText(text, current);
      break;
    }
    default: {
      std::string error;
      const auto image = lurca::Image::Load(std::string(text), "", error, false);
      if (image == nullptr) break;
      // The digest lists are searched where they lie in the image: no lookup may leave it.
      const std::string_view probe = text.substr(text.size() > 32 ? text.size() - 32 : 0);
      for (lurca::HashTable* table : {&image->md5, &image->sha256, &image->goodMd5, &image->goodSha256}) {
        table->Find(probe, text.size());
        table->Find(probe.substr(0, 16), text.size());
        table->MayHold(text.size());
      }
      // An image read for its structure alone never hands its automaton to the matcher.
      if (image->BlockDb() != nullptr || image->AcquireScratch() != nullptr) std::abort();
      break;
    }
  }
  return 0;
}
