#include "clients/update/UpdatePlan.h"

#include <algorithm>

namespace hweu {

std::string PackageFileName(std::string_view url) {
  const std::size_t slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

std::string SignatureName(std::string_view packageFileName) { return std::string(packageFileName) + ".sig"; }

bool IsSafeFileName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '\\' || c == '/' || c == ':') return false;
  }
  return true;
}

UpdatePlan PlanUpdate(std::vector<OfferedPackage> chosen, std::int64_t installedVersion) {
  UpdatePlan plan;
  std::stable_sort(chosen.begin(), chosen.end(),
                   [](const OfferedPackage& a, const OfferedPackage& b) { return a.version < b.version; });
  // Nothing newer than what is installed: taking the rest would only go back.
  if (chosen.empty() || chosen.back().version <= installedVersion) return plan;
  for (const OfferedPackage& offered : chosen) {
    PlannedPackage package{offered.version, PackageFileName(offered.url), offered.fileSize};
    if (!IsSafeFileName(package.fileName) || !IsSafeFileName(SignatureName(package.fileName))) {
      plan.refused = true;
      plan.packages.clear();
      return plan;
    }
    plan.packages.push_back(std::move(package));
  }
  plan.fetchAllFirst = plan.packages.front().version < installedVersion;
  return plan;
}

}  // namespace hweu
