// The enterprise update manifest ("manifest.xml" of a local update server, downloaded by
// the enterprise update client), read only. Every child node of the first `Tovik` is a
// package, whatever its name:
//   Tovik / * PackageVersion URL IsIncrementalPackage FileSize
// IsIncrementalPackage 0 is a full package, any other value an incremental one. The
// manifest comes from the network: it is hostile until read through here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xml/HwNode.h"
#include "xml/HwXmlApi.h"

// One package of the manifest, as plain values. Packages order by Version alone.
class HWXML_API CHwUpdatePackage {
 public:
  CHwUpdatePackage(std::int32_t version, std::string url, std::int32_t fileSize, int isIncremental);

  std::int32_t Version() const { return version_; }
  std::string Url() const { return url_; }
  std::int32_t FileSize() const { return fileSize_; }
  int IsIncremental() const { return isIncremental_; }

  bool operator>(const CHwUpdatePackage& other) const { return version_ > other.version_; }
  bool operator<(const CHwUpdatePackage& other) const { return version_ < other.version_; }
  bool operator>=(const CHwUpdatePackage& other) const { return version_ >= other.version_; }
  bool operator<=(const CHwUpdatePackage& other) const { return version_ <= other.version_; }
  bool operator==(const CHwUpdatePackage& other) const { return version_ == other.version_; }
  bool operator!=(const CHwUpdatePackage& other) const { return version_ != other.version_; }

 private:
  std::int32_t version_;
  std::string url_;
  std::int32_t fileSize_;
  int isIncremental_;
};

// The `Tovik` element. A view without one raises E_POINTER on use.
class HWXML_API CHwEnterpriseTovik {
 public:
  explicit CHwEnterpriseTovik(HwNode tovik);

  // The packages a client at the current version needs, in document order (callers sort
  // them by Version):
  //  - when some package has exactly that version: every incremental package newer than it;
  //  - else the first full package in document order (the base), then every other
  //    package newer than the base;
  //  - else (no full package, an empty manifest) none.
  // E_POINTER for a child that is not an element or lacks one of the four attributes;
  // nothing is returned then.
  std::vector<std::unique_ptr<CHwUpdatePackage>> GetUpdatePackages(std::int32_t currentVersion) const;

 private:
  HwNode tovik_;
};

class HWXML_API CHwEnterpriseUpdateManifestFactory {
 public:
  // Loads the manifest at a full path into a new document: 1 loaded, 0 not (missing,
  // unreadable, malformed or beyond the library's limits).
  int Initialize(std::string_view path);
  // The first "//Tovik"; null without one. E_POINTER without a document.
  std::unique_ptr<CHwEnterpriseTovik> GetEnterpriseTovik() const;
  // Releases the document when one is held.
  void Close();

 private:
  std::shared_ptr<hwxml::HwDocument> document_;
};
