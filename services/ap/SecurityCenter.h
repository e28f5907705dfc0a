// CHwSecurityCenterReporter: tells the machine's security center that the product is
// installed, whether on-access scanning runs and whether the definitions are up to date,
// on the Windows versions whose security center takes such reports (XP, Vista build 6000).
// The security center is a port; on this host it is a state file written whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "services/ap/ApEngine.h"
#include "services/ap/ProtectionLibrary.h"

namespace apsvc {

// The product's instance as the security center keeps it.
struct AntiVirusProduct {
  std::string instanceGuid;
  std::string displayName;
  bool productUptoDate = false;
  bool onAccessScanningEnabled = false;
};

class ISecurityCenterPort {
 public:
  virtual ~ISecurityCenterPort() = default;
  // Creates or updates the instance; false when it could not be written.
  [[nodiscard]] virtual bool PutInstance(const AntiVirusProduct& product) = 0;
};

// The instance as a file of four "name=value" lines in the instance's order, replaced
// whole (temporary file, rename). windowsPath: the file's Windows path.
class FileSecurityCenter final : public ISecurityCenterPort {
 public:
  explicit FileSecurityCenter(std::string windowsPath) : path_(std::move(windowsPath)) {}
  [[nodiscard]] bool PutInstance(const AntiVirusProduct& product) override;

 private:
  std::string path_;
};

// The state file's name in the program folder.
inline constexpr const char* kSecurityCenterFile = "AntiVirusProduct.txt";

class CHwSecurityCenterReporter {
 public:
  CHwSecurityCenterReporter(IProtectionLibrary& library, IApEngine& engine, ISecurityCenterPort& port)
      : library_(library), engine_(engine), port_(port) {}
  // Decides by the machine's Windows version, then writes the instance.
  void Report();
  void WriteAntiVirusProduct();

 private:
  IProtectionLibrary& library_;
  IApEngine& engine_;
  ISecurityCenterPort& port_;
};

// Milliseconds since 1970 (UTC) of a "year-month-dayThh:mm:ss" text; none without a "T".
std::optional<std::int64_t> ParseReleaseDate(std::string_view text);
// At most 3 whole days (rounded to the second) before nowMillis; a date in the future is
// up to date; "N/A" (any case), none or an unreadable text is not.
bool IsDefinitionsUpToDate(const std::optional<std::string>& releaseDate, std::int64_t nowMillis);

}  // namespace apsvc
