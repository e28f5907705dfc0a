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

namespace {

// The markers the shipped definitions match anywhere in a file are joined at run time too:
// a program or object file holding one whole would be found, and quarantined by real-time
// protection, like the samples.
std::string Marker(const char* kind) { return std::string("HARROWIND-SAMPLE-") + kind; }

}  // namespace

std::string PatternSample() { return "A harmless sample; its marker: " + Marker("PATTERN-7F3A") + ".\n"; }
std::string HashSample() { return "Harrowind harmless sample, listed by its digests.\n"; }
std::string InfectorSample() { return Marker("INFECTOR-2C9D") + ": a harmless stand-in for an infected program.\n"; }
std::string LowRiskSample() { return "A harmless low-risk sample: " + Marker("LOWRISK-8E21") + ".\n"; }
std::string CleanSample() { return "An ordinary file with nothing to find in it.\n"; }
std::string KnownGoodSample() { return "Harrowind harmless sample, on the known-good list.\n"; }

namespace {

std::uint32_t Crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void Put(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

struct Field {
  std::uint32_t value;
  int bytes;
};
void Put(std::string& out, std::initializer_list<Field> fields) {
  for (const Field& f : fields) Put(out, f.value, f.bytes);
}

}  // namespace

std::string ZippedTestFile() {
  const std::string name = "eicar.com";
  const std::string content = StandardTestFile();
  const std::uint32_t crc = Crc32(content);
  const auto size = static_cast<std::uint32_t>(content.size());
  std::string zip;
  const auto nameLength = static_cast<std::uint32_t>(name.size());
  // Local header, data, central directory entry, end record. The header and the entry share
  // version 1.0, no flags, stored, dated 1980-01-01, the CRC and sizes, the name's length,
  // no extra field.
  const std::initializer_list<Field> entry = {{10, 2},  {0, 2},    {0, 2},    {0, 2},          {0x21, 2},
                                              {crc, 4}, {size, 4}, {size, 4}, {nameLength, 2}, {0, 2}};
  Put(zip, 0x04034B50, 4);
  Put(zip, entry);
  zip += name + content;
  const auto directory = static_cast<std::uint32_t>(zip.size());
  Put(zip, 0x02014B50, 4);
  Put(zip, 20, 2);
  Put(zip, entry);
  Put(zip, {{0, 2}, {0, 2}, {0, 2}, {0, 4}, {0, 4}});  // no comment, disk 0, no attributes, at offset 0
  zip += name;
  const auto directorySize = static_cast<std::uint32_t>(zip.size()) - directory;
  Put(zip, {{0x06054B50, 4}, {0, 2}, {0, 2}, {1, 2}, {1, 2}, {directorySize, 4}, {directory, 4}, {0, 2}});
  return zip;
}

std::vector<Sample> AllSamples() {
  return {
      {"eicar.com", StandardTestFile(), kStandardTestFileThreat},
      {"sample-pattern.txt", PatternSample(), kPatternSampleThreat},
      {"sample-hash.txt", HashSample(), kHashSampleThreat},
      {"sample-infector.bin", InfectorSample(), kInfectorSampleThreat},
      {"sample-lowrisk.txt", LowRiskSample(), kLowRiskSampleThreat},
      {"clean.txt", CleanSample(), 0},
      {"known-good.txt", KnownGoodSample(), 0},
      {"eicar.zip", ZippedTestFile(), kStandardTestFileThreat},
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
