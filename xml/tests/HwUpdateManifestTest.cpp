// The enterprise update manifest: which packages a client needs, and what a manifest
// from the server may not hold.
#include "xml/HwUpdateManifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "xml/tests/HwXmlFixture.h"

namespace {

constexpr const char* kManifestPath = "C:\\Downloads\\manifest.xml";

// One package element; its name plays no part.
struct Package {
  int version;
  bool incremental;
};

std::string Manifest(const std::vector<Package>& packages) {
  std::string text = "<Tovik>";
  for (std::size_t n = 0; n < packages.size(); ++n) {
    const std::string v = std::to_string(packages[n].version);
    text += "<p" + std::to_string(n) + " PackageVersion=\"" + v + "\" URL=\"ftp://server/" + v + ".pkg\" " +
            "IsIncrementalPackage=\"" + (packages[n].incremental ? "2" : "0") + "\" FileSize=\"" +
            std::to_string(1000 + n) + "\"/>";
  }
  return text + "</Tovik>";
}

class HwUpdateManifestTest : public HwXmlFixture {
 protected:
  std::unique_ptr<CHwEnterpriseTovik> Load(const std::string& text) {
    WriteHostFile(kManifestPath, text);
    EXPECT_EQ(factory_.Initialize(kManifestPath), 1);
    return factory_.GetEnterpriseTovik();
  }
  static std::vector<int> Versions(const std::vector<std::unique_ptr<CHwUpdatePackage>>& packages) {
    std::vector<int> versions;
    for (const auto& package : packages) versions.push_back(package->Version());
    return versions;
  }

  CHwEnterpriseUpdateManifestFactory factory_;
};

TEST_F(HwUpdateManifestTest, TheClientGetsWhatBuildsOnWhatItHas) {
  const std::vector<Package> worked = {{100, false}, {110, true}, {120, true}, {200, false}, {210, true}};
  const struct {
    const char* what;
    std::vector<Package> listed;
    int current;
    std::vector<int> needed;  // in the order returned
  } cases[] = {
      {"a listed version: the newer incremental ones", worked, 120, {210}},
      {"an unlisted version: the first full one and all newer", worked, 150, {100, 110, 120, 200, 210}},
      {"beyond every version: the same", worked, 300, {100, 110, 120, 200, 210}},
      {"the version of a full package: newer incremental ones only", worked, 200, {210}},
      {"incremental packages only, one at the version", {{100, true}, {110, true}, {120, true}}, 110, {120}},
      {"the first full package is the base, though older ones follow",
       {{200, false}, {100, false}, {150, true}, {210, true}},
       140,
       {200, 210}},
      {"the base comes first, wherever it stands", {{130, true}, {100, false}, {90, true}}, 95, {100, 130}},
      {"neither the current version nor the base's is returned again",
       {{100, false}, {100, true}, {110, true}, {100, false}},
       50,
       {100, 110}},
      {"like versions above the threshold are both returned",
       {{100, false}, {110, true}, {110, true}},
       105,
       {100, 110, 110}},
      {"negative versions order below zero", {{-5, false}, {-3, true}, {2, true}}, -10, {-5, -3, 2}},
      {"no full package and an unlisted version: nothing", {{110, true}, {120, true}}, 100, {}},
      {"an empty manifest: nothing", {}, 100, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<CHwEnterpriseTovik> tovik = Load(Manifest(c.listed));
    ASSERT_NE(tovik, nullptr);
    EXPECT_EQ(Versions(tovik->GetUpdatePackages(c.current)), c.needed);
  }
}

TEST_F(HwUpdateManifestTest, APackageCarriesItsFourValues) {
  std::unique_ptr<CHwEnterpriseTovik> tovik = Load(
      "<?xml version=\"1.0\"?><Server><Tovik>"
      "<Package PackageVersion=\"100\" URL=\"ftp://server/full.pkg\" IsIncrementalPackage=\"0\" FileSize=\"4096\"/>"
      "<Other PackageVersion=\" 110x\" URL=\"\" IsIncrementalPackage=\"-1\" FileSize=\"99999999999\"/>"
      "</Tovik></Server>");
  ASSERT_NE(tovik, nullptr);
  const std::vector<std::unique_ptr<CHwUpdatePackage>> packages = tovik->GetUpdatePackages(0);
  ASSERT_EQ(packages.size(), 2u);
  EXPECT_EQ(packages[0]->Version(), 100);
  EXPECT_EQ(packages[0]->Url(), "ftp://server/full.pkg");
  EXPECT_EQ(packages[0]->FileSize(), 4096);
  EXPECT_EQ(packages[0]->IsIncremental(), 0);
  EXPECT_EQ(packages[1]->Version(), 110);  // numbers read as the C library reads them
  EXPECT_EQ(packages[1]->Url(), "");
  EXPECT_EQ(packages[1]->FileSize(), 2147483647);
  EXPECT_EQ(packages[1]->IsIncremental(), -1);
}

// A manifest from the server that lacks something gives the caller nothing to download
// by halves.
TEST_F(HwUpdateManifestTest, AChildThatIsNoWholePackageRaises) {
  const std::string good = "<p PackageVersion=\"1\" URL=\"u\" IsIncrementalPackage=\"0\" FileSize=\"1\"/>";
  const char* cases[] = {
      "<p PackageVersion=\"2\" IsIncrementalPackage=\"0\" FileSize=\"1\"/>",
      "<p URL=\"u\" IsIncrementalPackage=\"0\" FileSize=\"1\"/>",
      "<p PackageVersion=\"2\" URL=\"u\" FileSize=\"1\"/>",
      "<p PackageVersion=\"2\" URL=\"u\" IsIncrementalPackage=\"0\"/>",
      "<!-- a comment -->",
      "text",
  };
  for (const char* bad : cases) {
    std::unique_ptr<CHwEnterpriseTovik> tovik = Load("<Tovik>" + good + bad + "</Tovik>");
    ASSERT_NE(tovik, nullptr) << bad;
    EXPECT_EQ(Raised([&] { tovik->GetUpdatePackages(0); }), E_POINTER) << bad;
  }
}

TEST_F(HwUpdateManifestTest, PackagesCompareByVersionAlone) {
  const CHwUpdatePackage a(100, "ftp://a", 1, 0);
  const CHwUpdatePackage b(100, "ftp://b", 2, 1);
  const CHwUpdatePackage newer(200, "ftp://a", 1, 0);
  const CHwUpdatePackage negative(-1, "", 0, 1);
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a != b);
  EXPECT_TRUE(a <= b && a >= b && !(a < b) && !(a > b));
  EXPECT_TRUE(a < newer && newer > a && a != newer);
  EXPECT_TRUE(negative < CHwUpdatePackage(0, "", 0, 0));
  CHwUpdatePackage copy = newer;
  copy = a;
  EXPECT_EQ(copy.Url(), "ftp://a");
  EXPECT_EQ(copy.Version(), 100);

  // As the update client orders what it gets.
  std::unique_ptr<CHwEnterpriseTovik> tovik = Load(Manifest({{100, false}, {300, true}, {200, true}}));
  std::vector<std::unique_ptr<CHwUpdatePackage>> packages = tovik->GetUpdatePackages(50);
  std::sort(packages.begin(), packages.end(), [](const auto& x, const auto& y) { return *x < *y; });
  EXPECT_EQ(Versions(packages), (std::vector<int>{100, 200, 300}));
}

TEST_F(HwUpdateManifestTest, TheFactoryReadsTheFirstTovikOfAFile) {
  EXPECT_EQ(Raised([&] { factory_.GetEnterpriseTovik(); }), E_POINTER);
  EXPECT_EQ(factory_.Initialize(kManifestPath), 0);  // no such file
  EXPECT_EQ(factory_.GetEnterpriseTovik(), nullptr);
  WriteHostFile(kManifestPath, "<Tovik><p");
  EXPECT_EQ(factory_.Initialize(kManifestPath), 0);
  EXPECT_EQ(factory_.GetEnterpriseTovik(), nullptr);
  WriteHostFile(kManifestPath, "<Manifest/>");
  EXPECT_EQ(factory_.Initialize(kManifestPath), 1);
  EXPECT_EQ(factory_.GetEnterpriseTovik(), nullptr);

  std::unique_ptr<CHwEnterpriseTovik> first =
      Load("<M><a><Tovik>" + Manifest({{7, false}}).substr(7) + "</a>" + Manifest({{8, false}}) + "</M>");
  factory_.Close();
  factory_.Close();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Versions(first->GetUpdatePackages(0)), std::vector<int>{7});  // outlives its factory
  EXPECT_EQ(Raised([] { CHwEnterpriseTovik(HwNode{}).GetUpdatePackages(0); }), E_POINTER);
}

}  // namespace
