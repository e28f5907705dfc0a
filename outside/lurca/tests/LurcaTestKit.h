// Definitions for tests of the core and of the engine that drives it: a small set that
// holds one case of every kind of definition, writers of definition folders, and the
// development key that signs the updates tests apply.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Definitions.h"

namespace lurca::testkit {

// Contents the sample definitions know.
inline const std::string kHashedContent = "This content is listed by its MD5 and SHA-256.";
inline const std::string kGoodContent = "This content is on the known-good list.";
// Matches pattern 1002 ("DE AD ?? EF {2-4} 13 37 C0 DE") wherever it lies.
inline const std::string kPatternBytes = std::string("\xDE\xAD\x42\xEF\x01\x02\x03\x13\x37\xC0\xDE", 11);
// Matches heuristics 1 and 2 together (score 110 of threshold 100).
inline const std::string kSuspiciousBytes =
    std::string("\xE8\x00\x00\x00\x00\x5D", 6) + "...." + std::string("\x64\xA1\x30\x00\x00\x00", 6);

inline constexpr std::uint32_t kHashedThreat = 1001;
inline constexpr std::uint32_t kPatternThreat = 1002;
inline constexpr std::uint32_t kOffsetThreat = 1003;  // "4D 5A 90 00 ?? ?? 50 45" starting at 0-16
inline constexpr std::uint32_t kRangeThreat = 1004;   // "AA BB * CC DD" starting at 100-200

DefinitionSet SampleDefinitions(std::uint64_t version = 100);

// Writes lurca.def and the development public key into a host folder (created when
// missing).
void WriteDefinitionsFolder(const std::string& hostFolder, const DefinitionSet& set);

// A compiled image sealed again (its body's digest made right) after a test changed it, as
// a crafted image would be: only the structure checks stand between it and the core.
void ResealImage(std::string& image);
// The image with its automaton damaged and sealed again, as one built for another processor
// looks: the image loads, its automaton is refused when first needed.
std::string WithUnloadableAutomaton(std::string image);

// The development signing key (PEM) kept in the repository for tests, and its public key.
const std::string& DevelopmentKey();
std::string DevelopmentPublicKey();
// The detached signature of bytes by a private key (PEM).
std::string Sign(std::string_view bytes, const std::string& privateKey = DevelopmentKey());
// Writes the public key a core folder checks updates with (created when missing).
void WritePublicKey(const std::string& hostFolder, const std::string& publicKey = DevelopmentPublicKey());
// Writes a host file and its signature beside it ("<file>.sig").
void WriteSignedFile(const std::string& hostPath, std::string_view bytes,
                     const std::string& privateKey = DevelopmentKey());

}  // namespace lurca::testkit
