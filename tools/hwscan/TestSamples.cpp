#include "tools/hwscan/TestSamples.h"

#include <filesystem>
#include <fstream>

namespace hwsamples {

std::string StandardTestFile() {
  // Joined here so that only the running program ever holds the whole text.
  std::string text = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$";
  text += "EICAR-STANDARD-";
  text += "ANTIVIRUS-TEST-FILE!$";
  text += "H+H*";
  return text;
}

std::string PatternSample() { return "A harmless sample; its marker: HARROWIND-SAMPLE-PATTERN-7F3A.\n"; }
std::string HashSample() { return "Harrowind harmless sample, listed by its digests.\n"; }
std::string InfectorSample() { return "HARROWIND-SAMPLE-INFECTOR-2C9D: a harmless stand-in for an infected program.\n"; }
std::string LowRiskSample() { return "A harmless low-risk sample: HARROWIND-SAMPLE-LOWRISK-8E21.\n"; }
std::string CleanSample() { return "An ordinary file with nothing to find in it.\n"; }
std::string KnownGoodSample() { return "Harrowind harmless sample, on the known-good list.\n"; }

std::vector<Sample> AllSamples() {
  return {
      {"eicar.com", StandardTestFile(), kStandardTestFileThreat},
      {"sample-pattern.txt", PatternSample(), kPatternSampleThreat},
      {"sample-hash.txt", HashSample(), kHashSampleThreat},
      {"sample-infector.bin", InfectorSample(), kInfectorSampleThreat},
      {"sample-lowrisk.txt", LowRiskSample(), kLowRiskSampleThreat},
      {"clean.txt", CleanSample(), 0},
      {"known-good.txt", KnownGoodSample(), 0},
  };
}

bool WriteSampleFolder(const std::string& hostFolder) {
  std::error_code error;
  std::filesystem::create_directories(hostFolder, error);
  if (error) return false;
  for (const Sample& sample : AllSamples()) {
    std::ofstream out(std::filesystem::path(hostFolder) / sample.fileName, std::ios::binary | std::ios::trunc);
    out << sample.content;
    if (!out.flush()) return false;
  }
  return true;
}

}  // namespace hwsamples
