#include "bench/GeneratedTree.h"

#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "outside/lurca/defs/Definitions.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 200;
constexpr int kFilesPerFolder = 100;
constexpr int kHashEntries = 10000;
constexpr int kPatterns = 1000;
constexpr int kThreats = 500;

std::size_t FileSize(std::mt19937_64& rng) { return 1024 + rng() % (48 * 1024); }

void Fill(std::string& out, std::size_t size, std::mt19937_64& rng) {
  out.resize(size);
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(&out[i], &v, 8);
  }
  for (; i < size; ++i) out[i] = static_cast<char>(rng());
}

std::string HexPattern(std::mt19937_64& rng) {
  static const char* kHex = "0123456789ABCDEF";
  std::string p;
  const int length = 10 + static_cast<int>(rng() % 7);
  for (int b = 0; b < length; ++b) {
    if (b > 1 && b < length - 2 && rng() % 8 == 0) {
      p += "?? ";
      continue;
    }
    const unsigned v = static_cast<unsigned>(rng() & 0xFF);
    p += kHex[v >> 4];
    p += kHex[v & 15];
    p += ' ';
  }
  return p;
}

}  // namespace

GeneratedTree MakeGeneratedTree(const std::string& namePrefix, const std::string& engineFolder) {
  GeneratedTree w;
  std::string tmpl = (fs::temp_directory_path() / (namePrefix + "-XXXXXX")).string();
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  w.root = tmpl;
  fs::create_directories(w.root + "/c/" + engineFolder);
  std::ofstream(w.root + "/drives") << "C: " << w.root << "/c\n";

  std::mt19937_64 rng(2026);
  lurca::DefinitionSet set;
  set.version = 1;
  set.released = "2026-12-12";
  lurca::AddFixedThreats(set);
  for (int t = 1; t <= kThreats; ++t) {
    lurca::ThreatRecord& r = set.threats[static_cast<std::uint32_t>(t)];
    r.id = static_cast<std::uint32_t>(t);
    r.name = "Bench.Threat." + std::to_string(t);
    r.category = "Trojan";
  }
  for (int h = 0; h < kHashEntries; ++h) {
    std::string digest(16, '\0');
    for (char& c : digest) c = static_cast<char>(rng());
    set.md5[digest] = lurca::HashDef{1 + static_cast<std::uint32_t>(h % kThreats), FileSize(rng)};
  }
  std::string error;
  std::vector<std::string> patterns;
  for (int p = 0; p < kPatterns; ++p) {
    patterns.push_back(HexPattern(rng));
    if (!lurca::AddPattern(set, 1 + static_cast<std::uint32_t>(p % kThreats), "any", patterns.back(), error))
      std::abort();
  }

  // The tree; five files are detections: two by their listed digest, three by a pattern.
  std::string content;
  int index = 0;
  for (int f = 0; f < kFolders; ++f) {
    const std::string folder = w.root + "/c/Tree/F" + std::to_string(f);
    fs::create_directories(folder);
    for (int i = 0; i < kFilesPerFolder; ++i, ++index) {
      Fill(content, FileSize(rng), rng);
      if (index % 4001 == 1000) {
        if (index < 8000) {
          lurca::AddContentHashes(set, 7, content);
        } else {
          // A fixed-byte pattern written into the file.
          std::string bytes;
          for (int b = 0; b < 12; ++b) bytes += static_cast<char>(0xA0 + b + index % 7);
          std::string hex;
          static const char* kHex = "0123456789ABCDEF";
          for (unsigned char c : bytes) {
            hex += kHex[c >> 4];
            hex += kHex[c & 15];
            hex += ' ';
          }
          if (!lurca::AddPattern(set, 9, "any", hex, error)) std::abort();
          content.replace(content.size() / 2, bytes.size(), bytes);
        }
      }
      const std::string path = folder + "/file" + std::to_string(i) + ".bin";
      std::ofstream(path, std::ios::binary) << content;
      w.hostFiles.push_back(path);
      w.bytes += content.size();
    }
  }
  std::ofstream(w.root + "/c/" + engineFolder + "/lurca.def", std::ios::binary) << lurca::WriteDefinitions(set);
  return w;
}
