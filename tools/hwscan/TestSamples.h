// Harmless test samples that the shipped definitions (definitions/lurca.def) detect, and a
// writer of a sample folder. The standard anti-malware test file is assembled at run time
// from pieces, so no file of the repository holds it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hwsamples {

inline constexpr std::uint32_t kStandardTestFileThreat = 5000001;
inline constexpr std::uint32_t kPatternSampleThreat = 5000002;
inline constexpr std::uint32_t kHashSampleThreat = 5000003;
inline constexpr std::uint32_t kInfectorSampleThreat = 5000004;
inline constexpr std::uint32_t kLowRiskSampleThreat = 5000005;

struct Sample {
  std::string fileName;
  std::string content;
  std::uint32_t threatId;  // 0 for a clean file (a container: the threat of its member)
};

// The 68-byte standard anti-malware test file.
std::string StandardTestFile();
// Contents detected by their marker, by their digests, as an infector, as low risk; and
// one clean file and one on the known-good list.
std::string PatternSample();
std::string HashSample();
std::string InfectorSample();
std::string LowRiskSample();
std::string CleanSample();
std::string KnownGoodSample();

// A zip archive (stored, no compression) holding the standard test file as "eicar.com".
std::string ZippedTestFile();

// Every sample, the standard test file first.
std::vector<Sample> AllSamples();
// Writes every sample into hostFolder (created when missing); false when a write failed.
bool WriteSampleFolder(const std::string& hostFolder);

}  // namespace hwsamples
