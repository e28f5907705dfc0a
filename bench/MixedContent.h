// File bytes of the kinds a user's folders hold, so a scan is measured on what it meets
// rather than on random bytes alone: text (lines of words), random bytes (compressed or
// encrypted data) and slices of the host's own shared libraries (machine code, tables,
// strings), read once at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

class MixedContent {
 public:
  enum class Kind { kText, kRandom, kLibrary };

  // Reads a few of the shared libraries in libraryFolder, chosen by seed (the same seed,
  // the same libraries on the same host). Aborts, saying why, when none can be read: the
  // trees would then not hold what they claim to.
  explicit MixedContent(std::uint64_t seed, const std::string& libraryFolder = "/usr/lib/x86_64-linux-gnu");

  // size bytes of one kind, drawn 40% text, 30% library, 30% random; the kind drawn.
  Kind Fill(std::string& out, std::size_t size, std::mt19937_64& rng) const;
  void FillText(std::string& out, std::size_t size, std::mt19937_64& rng) const;
  void FillLibrary(std::string& out, std::size_t size, std::mt19937_64& rng) const;

  const std::vector<std::string>& LibraryNames() const { return names_; }

 private:
  std::vector<std::string> names_;
  std::vector<std::string> libraries_;  // their bytes
};
