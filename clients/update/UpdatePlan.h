// Which packages a run takes, in which order, and whether it fetches them all before
// applying any.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hweu {

struct OfferedPackage {
  std::int32_t version = 0;
  std::string url;
  std::int32_t fileSize = 0;
};

struct PlannedPackage {
  std::int32_t version = 0;
  std::string fileName;  // the URL after its last '/'
  std::int32_t fileSize = 0;
};

struct UpdatePlan {
  bool refused = false;                  // a package's (or its signature's) file name would leave the Downloads folder
  std::vector<PlannedPackage> packages;  // ascending versions; empty: nothing newer
  // The packages start below the installed version (a full package first): a fetch that
  // fails must not leave the definitions older than they were, so all are fetched first.
  bool fetchAllFirst = false;
};

// The part of a package URL after its last '/' (the whole URL without one).
std::string PackageFileName(std::string_view url);
// The name of a package's detached signature on the server and in Downloads.
std::string SignatureName(std::string_view packageFileName);
// A name that stays inside its folder: not empty, ".", "..", and without a separator, a
// drive colon or a control character.
bool IsSafeFileName(std::string_view name);

// The plan for the packages the manifest chose for the installed version.
UpdatePlan PlanUpdate(std::vector<OfferedPackage> chosen, std::int64_t installedVersion);

}  // namespace hweu
