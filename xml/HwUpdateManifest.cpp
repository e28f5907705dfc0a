#include "xml/HwUpdateManifest.h"

#include <algorithm>
#include <utility>

#include "xml/HwComError.h"
#include "xml/HwCommon.h"
#include "xml/HwFactory.h"
#include "xml/HwViews.h"

using hwxml::Guarded;

namespace {

constexpr const char* kTovik = "//Tovik";

CHwUpdatePackage ReadPackage(const HwNode& package) {
  return CHwUpdatePackage(CHwCommon::GetAtrributeLONGValue(package, "PackageVersion"),
                          CHwCommon::GetAtrributeSTRINGValue(package, "URL"),
                          CHwCommon::GetAtrributeLONGValue(package, "FileSize"),
                          CHwCommon::GetAtrributeINTValue(package, "IsIncrementalPackage"));
}

// The packages of the listing that a client at the current version needs, in the order
// they are returned.
std::vector<const CHwUpdatePackage*> Needed(const std::vector<CHwUpdatePackage>& listed, std::int32_t current) {
  std::vector<const CHwUpdatePackage*> needed;
  const bool known = std::any_of(listed.begin(), listed.end(),
                                 [&](const CHwUpdatePackage& package) { return package.Version() == current; });
  if (known) {
    for (const CHwUpdatePackage& package : listed) {
      if (package.IsIncremental() != 0 && package.Version() > current) needed.push_back(&package);
    }
    return needed;
  }
  const auto base = std::find_if(listed.begin(), listed.end(),
                                 [](const CHwUpdatePackage& package) { return package.IsIncremental() == 0; });
  // Without a base there is nothing an incremental package could build on.
  if (base == listed.end()) return needed;
  needed.push_back(&*base);
  for (const CHwUpdatePackage& package : listed) {
    if (&package != &*base && package > *base) needed.push_back(&package);
  }
  return needed;
}

}  // namespace

// CHwUpdatePackage

CHwUpdatePackage::CHwUpdatePackage(std::int32_t version, std::string url, std::int32_t fileSize, int isIncremental)
    : version_(version), url_(std::move(url)), fileSize_(fileSize), isIncremental_(isIncremental) {}

// CHwEnterpriseTovik

CHwEnterpriseTovik::CHwEnterpriseTovik(HwNode tovik) : tovik_(std::move(tovik)) {}

std::vector<std::unique_ptr<CHwUpdatePackage>> CHwEnterpriseTovik::GetUpdatePackages(std::int32_t currentVersion) const {
  const pugi::xml_node tovik = hwxml::ElementOf(tovik_);
  hwxml::HwDocument& document = hwxml::DocumentOf(tovik_);
  return Guarded([&] {
    std::vector<CHwUpdatePackage> listed;
    for (const pugi::xml_node& child : hwxml::ChildNodes(tovik)) listed.push_back(ReadPackage(document.Wrap(child)));
    std::vector<std::unique_ptr<CHwUpdatePackage>> packages;
    for (const CHwUpdatePackage* package : Needed(listed, currentVersion)) {
      packages.push_back(std::make_unique<CHwUpdatePackage>(*package));
    }
    return packages;
  });
}

// CHwEnterpriseUpdateManifestFactory

int CHwEnterpriseUpdateManifestFactory::Initialize(std::string_view path) {
  bool loaded = false;
  document_ = hwxml::LoadPathFile(path, loaded);
  return loaded ? 1 : 0;
}

std::unique_ptr<CHwEnterpriseTovik> CHwEnterpriseUpdateManifestFactory::GetEnterpriseTovik() const {
  hwxml::HwDocument& document = hwxml::Held(document_);
  return hwxml::NewView<CHwEnterpriseTovik>(document, document.SelectFirst(kTovik));
}

void CHwEnterpriseUpdateManifestFactory::Close() { document_.reset(); }
