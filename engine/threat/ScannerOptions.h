// What a scan run of one engine context does: the indexed options, the user's paths, the
// description and the file length limits. The ignored threat ids and the low-risk flag
// are process-wide and live under the engine critical section.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/threat/DuviroDigineOptions.h"

// The rootkit pass's switches: three no option reaches, then options 22 to 27, 32, 28 to 31.
struct RootkitScanFlags {
  static constexpr std::size_t kCount = 14;
  std::array<bool, kCount> flags{};
  RootkitScanFlags() { EnableAll(); }
  void EnableAll() { flags.fill(true); }
  // The flag an option index addresses, or null for an index that is not a rootkit flag.
  bool* ForOption(int option);
};

// One row of the option table.
struct ScanOptionInfo {
  int index;
  const char* attribute;  // name in the results document; null where it has none
  bool resetValue;
};
inline constexpr int kScanOptionLimit = 37;  // valid indexes lie below this
// The row of a valid index, null for an invalid one.
const ScanOptionInfo* FindScanOption(int index);
// Every valid option, in index order.
const std::vector<ScanOptionInfo>& ScanOptionTable();

inline constexpr std::int32_t kDefaultMaxCheckFileLen = 6291456;
// The longest path, in UTF-16 units, the path lists take.
inline constexpr std::size_t kMaxScanPathChars = 260;

class ScannerOptions : public DuviroDigineOptions {
 public:
  ScannerOptions();
  ~ScannerOptions() override = default;

  bool Create() override { return true; }
  bool Dispose() override { return true; }
  // An invalid index: FALSE with 16002, logged; nothing stored or written.
  bool SetOption(QdfwScanOption option, bool value) override;
  bool GetOption(QdfwScanOption option, bool* value) override;
  // The option bytes and rootkit flags back to their reset values; the description,
  // limits and path lists are kept.
  void Reset() override;

  // Upper-cased, one trailing backslash dropped, blanks trimmed. Empty or null: FALSE
  // without a last error. Longer than 260 UTF-16 units: FALSE with 16007; a cut path
  // would name another place.
  bool AddPathToScan(const char* path);
  bool AddExcludedPath(const char* path);
  void ClearPathsToScan() {
    includedPaths_.clear();
    pathsToScan_.clear();
  }
  // The upper-cased forms, for comparisons and the results document.
  const std::vector<std::string>& IncludedPaths() const { return includedPaths_; }
  // The same paths in the caller's spelling, as the scan walks them: where two folders
  // differ only in case, the one named is the one scanned.
  const std::vector<std::string>& PathsToScan() const { return pathsToScan_; }
  const std::vector<std::string>& ExcludedPaths() const { return excludedPaths_; }

  void SetScanDescription(const char* text) { description_.assign(text != nullptr ? text : ""); }
  const std::string& GetScanDescription() const { return description_; }

  std::int32_t maxCheckFileLen = kDefaultMaxCheckFileLen;
  std::int32_t minCheckFileLen = 0;
  RootkitScanFlags rootkitScanFlags;

  // Process-wide, under the engine critical section.
  static bool AddIgnoredThreat(std::int32_t threatId);
  static bool ClearIgnoredThreats();
  static bool IsThreatIgnored(std::int32_t threatId);
  static std::vector<std::int32_t> CopyIgnoredThreats();
  static void SetLowRiskThreatDetection(bool enable);
  static bool GetLowRiskThreatDetection();

 private:
  // Adds the upper-cased form to list and, when given, the path as spelled to asGiven.
  static bool AddPath(std::vector<std::string>& list, std::vector<std::string>* asGiven, const char* path,
                      const char* logName);
  bool* Slot(int index);

  std::array<bool, kScanOptionLimit> options_{};  // by index; 7 and 20 live in the base
  std::string description_;
  std::vector<std::string> includedPaths_;
  std::vector<std::string> pathsToScan_;
  std::vector<std::string> excludedPaths_;
};
