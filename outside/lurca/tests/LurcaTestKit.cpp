/*
 * Builds what definition tests start from: a sample set in memory, a folder holding it beside a
 * public key, files with detached signatures, and altered compiled images. A refused pattern, an
 * unreadable key or a failed signing throws std::runtime_error, so a test stops in its setup. The
 * public key is derived from the development key, so the two always match. The image helpers edit
 * raw bytes at fixed offsets, then recompute the body digest.
 */
#include "LurcaTestKit.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "Digest.h"
#include "Signature.h"

namespace lurca::testkit {

DefinitionSet SampleDefinitions(std::uint64_t version) {
  DefinitionSet set;
  set.version = version;
  set.released = "2024-05-15";
  AddFixedThreats(set);
  auto add = [&set](std::uint32_t id, const char* name) -> ThreatRecord& {
    ThreatRecord& t = set.threats[id];
    t.id = id;
    t.name = name;
    return t;
  };
  ThreatRecord& hashed = add(kHashedThreat, "Trojan.Hashed");
  hashed.level = 4;
  hashed.reserved = 7;
  hashed.adviseType = 6;
  hashed.optionalScan = 1;
  hashed.canQuarantine = false;
  hashed.advice = "Quarantine it.\nThen reboot.";
  hashed.category = "Trojan";
  hashed.type = "Downloader";
  hashed.description = "Downloads other threats.";
  hashed.author = "Unknown";
  hashed.url = "http://example.invalid/trojan";
  hashed.custom = "custom-1";
  ThreatRecord& pattern = add(kPatternThreat, "Worm.Pattern");
  pattern.fileInfector = true;
  pattern.category = "Worm";
  add(kOffsetThreat, "Backdoor.Offset").category = "Backdoor";
  add(kRangeThreat, "Adware.Range").category = "Adware";
  AddContentHashes(set, kHashedThreat, kHashedContent);
  AddKnownGood(set, kGoodContent);
  std::string error;
  // The chain stops at the first entry refused, so error holds that entry's message when it is
  // thrown below.
  const bool ok =
      AddPattern(set, kPatternThreat, "any", "DE AD ?? EF {2-4} 13 37 C0 DE", error) &&
      AddPattern(set, kOffsetThreat, "0-16", "4D 5A 90 00 ?? ?? 50 45", error) &&
      AddPattern(set, kRangeThreat, "100-200", "AA BB * CC DD", error) &&
      AddHeuristic(set, {.ruleId = 1, .score = 60, .offset = "any", .pattern = "E8 00 00 00 00 5D"}, error) &&
      AddHeuristic(set, {.ruleId = 2, .score = 50, .offset = "any", .pattern = "64 A1 30 00 00 00"}, error);
  if (!ok) throw std::runtime_error(error);
  AddTraceKey(set, 4, "\\\\windows\\evil.exe", kHashedThreat, 1);
  AddTraceKey(set, 5, "%PROGRAM_FILES%\\EvilCo", kPatternThreat, 0);
  AddTraceKey(set, 3, "HKEY_LOCAL_MACHINE\\SOFTWARE\\EVIL", kOffsetThreat, 0);
  AddTraceKey(set, 1, "tracker.example", kRangeThreat, 1);
  return set;
}

void WriteDefinitionsFolder(const std::string& hostFolder, const DefinitionSet& set) {
  WritePublicKey(hostFolder);
  std::ofstream(hostFolder + "/lurca.def", std::ios::binary | std::ios::trunc) << WriteDefinitions(set);
}

const std::string& DevelopmentKey() {
  // The lambda runs on the first call, and concurrent first callers wait for it. If it throws, key
  // stays uninitialised and the next call reads the file again.
  static const std::string key = [] {
    std::ifstream in(LURCA_DEVELOPMENT_KEY, std::ios::binary);
    std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (pem.empty()) throw std::runtime_error("cannot read " LURCA_DEVELOPMENT_KEY);
    return pem;
  }();
  return key;
}

std::string DevelopmentPublicKey() { return PublicKeyOf(DevelopmentKey()); }

std::string Sign(std::string_view bytes, const std::string& privateKey) {
  std::string signature;
  std::string error;
  if (!SignDetached(privateKey, bytes, signature, error)) throw std::runtime_error(error);
  return signature;
}

void WritePublicKey(const std::string& hostFolder, const std::string& publicKey) {
  std::filesystem::create_directories(hostFolder);
  std::ofstream(hostFolder + "/" + kPublicKeyFile, std::ios::binary | std::ios::trunc) << publicKey;
}

void WriteSignedFile(const std::string& hostPath, std::string_view bytes, const std::string& privateKey) {
  std::filesystem::create_directories(std::filesystem::path(hostPath).parent_path());
  std::ofstream(hostPath, std::ios::binary | std::ios::trunc) << bytes;
  std::ofstream(hostPath + std::string(kSignatureSuffix), std::ios::binary | std::ios::trunc)
      << Sign(bytes, privateKey);
}

namespace {

// The frame of an image: magic, format, reserved, body length, source digest, body digest.
constexpr std::size_t kBodyDigestAt = 8 + 4 + 4 + 8 + 32;
// The digest field starts at 8 + 4 + 4 + 8 + 32 = 56, so the body starts at 88.
constexpr std::size_t kBodyAt = kBodyDigestAt + 32;
constexpr std::uint32_t kBlockAutomatonSection = 6;

// Reads size bytes (at most 8), lowest first: 34 12 gives 0x1234. Without the unsigned char cast,
// a byte from 0x80 up would be sign-extended over the higher bits.
std::uint64_t LittleEndian(const std::string& bytes, std::size_t at, std::size_t size) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < size; ++i) v |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  return v;
}

}  // namespace

void ResealImage(std::string& image) { image.replace(kBodyDigestAt, 32, Sha256Of(image.substr(kBodyAt))); }

std::string WithUnloadableAutomaton(std::string image) {
  // Each section is a 16-byte header (id in bytes 0-3, length in bytes 8-15) and then its content.
  // The condition keeps header reads inside the image. A section of length 40 at 88 puts the next
  // header at 144.
  for (std::size_t at = kBodyAt; at + 16 <= image.size();) {
    const std::uint64_t length = LittleEndian(image, at + 8, 8);
    if (LittleEndian(image, at, 4) == kBlockAutomatonSection) {
      // XOR with a nonzero value changes each byte it touches, whatever the content was. The
      // section's header and length stay intact.
      for (std::size_t i = 0; i < 64 && i < length; ++i)
        image[at + 16 + i] = static_cast<char>(image[at + 16 + i] ^ 0x5A);
      ResealImage(image);
      return image;
    }
    at += 16 + static_cast<std::size_t>(length);
  }
  throw std::runtime_error("the image has no automaton");
}

}  // namespace lurca::testkit
