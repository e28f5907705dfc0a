// The user's exclusions of a scan or of active protection: one `exclusions` element with
// the groups `folders`, `files` and `extensions`, each with its `enabled` switch and its
// items. The library only stores the lists; the services hand them to the engine.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xml/HwNode.h"
#include "xml/HwXmlApi.h"

class HWXML_API CHwExclusions {
 public:
  // The `exclusions` element; its document creates the new items.
  explicit CHwExclusions(HwNode exclusions);

  std::vector<std::string> ExcludedFolders() const;
  std::vector<std::string> ExcludedFiles() const;
  std::vector<std::string> ExcludedExtensions() const;
  int IsFoldersExcluded() const;
  int IsFilesExcluded() const;
  int IsExtensionsExcluded() const;
  void SetFoldersExcluded(int excluded);
  void SetFilesExcluded(int excluded);
  void SetExtensionsExcluded(int excluded);
  void AddExludeFolder(std::string_view folder);
  void AddExludeFile(std::string_view file);
  void AddExludeExtension(std::string_view extension);
  void RemoveExludeFolder(std::string_view folder);
  void RemoveExludeFile(std::string_view file);
  void RemoveExludeExtension(std::string_view extension);

 private:
  // Groups are the children named so, in any letter case; several may exist.
  int IsExluded(const std::string& group) const;
  void SetExluded(const std::string& group, int excluded);
  std::vector<std::string> GetExcludeItems(const std::string& group) const;
  void AddItem(const std::string& group, const std::string& value);
  void RemoveItem(const std::string& group, const std::string& value);

  HwNode exclusions_;
};

namespace hwxml {

// The exclusions of a settings element (a `ScanSetting`, the `ApConfig` root): a view on
// its first child element `exclusions` (any letter case); null without one.
std::unique_ptr<CHwExclusions> ExclusionsOf(const HwNode& owner);

}  // namespace hwxml
