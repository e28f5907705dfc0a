#include "xml/HwExclusions.h"

#include "platform/text.h"
#include "xml/HwComError.h"
#include "xml/HwCommon.h"
#include "xml/HwDocument.h"
#include "xml/HwViews.h"

using hwxml::Guarded;

namespace {

constexpr const char* kEnabled = "enabled";

// The item element a group holds: "folders" -> "folder".
const char* ItemName(const std::string& group) {
  if (platform::EqualsNoCase(group, "folders")) return "folder";
  if (platform::EqualsNoCase(group, "files")) return "file";
  return "extension";
}

}  // namespace

CHwExclusions::CHwExclusions(HwNode exclusions) : exclusions_(std::move(exclusions)) {}

std::vector<std::string> CHwExclusions::ExcludedFolders() const { return GetExcludeItems("folders"); }
std::vector<std::string> CHwExclusions::ExcludedFiles() const { return GetExcludeItems("files"); }
std::vector<std::string> CHwExclusions::ExcludedExtensions() const { return GetExcludeItems("extensions"); }
int CHwExclusions::IsFoldersExcluded() const { return IsExluded("folders"); }
int CHwExclusions::IsFilesExcluded() const { return IsExluded("files"); }
int CHwExclusions::IsExtensionsExcluded() const { return IsExluded("extensions"); }
void CHwExclusions::SetFoldersExcluded(int excluded) { SetExluded("folders", excluded); }
void CHwExclusions::SetFilesExcluded(int excluded) { SetExluded("files", excluded); }
void CHwExclusions::SetExtensionsExcluded(int excluded) { SetExluded("extensions", excluded); }
void CHwExclusions::AddExludeFolder(std::string_view folder) { AddItem("folders", std::string(folder)); }
void CHwExclusions::AddExludeFile(std::string_view file) { AddItem("files", std::string(file)); }
void CHwExclusions::AddExludeExtension(std::string_view extension) { AddItem("extensions", std::string(extension)); }
void CHwExclusions::RemoveExludeFolder(std::string_view folder) { RemoveItem("folders", std::string(folder)); }
void CHwExclusions::RemoveExludeFile(std::string_view file) { RemoveItem("files", std::string(file)); }
void CHwExclusions::RemoveExludeExtension(std::string_view extension) {
  RemoveItem("extensions", std::string(extension));
}

int CHwExclusions::IsExluded(const std::string& group) const {
  hwxml::HwDocument& document = hwxml::DocumentOf(exclusions_);
  const pugi::xml_node first = hwxml::FirstChildNamed(hwxml::ElementOf(exclusions_), group);
  return first ? CHwCommon::GetAtrributeBOOLValue(document.Wrap(first), kEnabled) : 0;
}

void CHwExclusions::SetExluded(const std::string& group, int excluded) {
  hwxml::HwDocument& document = hwxml::DocumentOf(exclusions_);
  for (const pugi::xml_node& node : hwxml::ChildrenNamed(hwxml::ElementOf(exclusions_), group)) {
    CHwCommon::SetAtrributeBOOLValue(document.Wrap(node), kEnabled, excluded);
  }
}

std::vector<std::string> CHwExclusions::GetExcludeItems(const std::string& group) const {
  const pugi::xml_node element = hwxml::ElementOf(exclusions_);
  return Guarded([&] {
    std::vector<std::string> items;
    for (const pugi::xml_node& node : hwxml::ChildrenNamed(element, group)) {
      for (pugi::xml_node item = node.first_child(); item; item = item.next_sibling()) {
        items.push_back(hwxml::NodeText(item));
      }
    }
    return items;
  });
}

void CHwExclusions::AddItem(const std::string& group, const std::string& value) {
  hwxml::HwDocument& document = hwxml::DocumentOf(exclusions_);
  const pugi::xml_node first = hwxml::FirstChildNamed(hwxml::ElementOf(exclusions_), group);
  if (!first) return;
  document.SetText(document.AppendElement(first, ItemName(group)), value);
}

void CHwExclusions::RemoveItem(const std::string& group, const std::string& value) {
  hwxml::HwDocument& document = hwxml::DocumentOf(exclusions_);
  for (const pugi::xml_node& node : hwxml::ChildrenNamed(hwxml::ElementOf(exclusions_), group)) {
    for (pugi::xml_node item = node.first_child(); item; item = item.next_sibling()) {
      if (platform::EqualsNoCase(hwxml::NodeText(item), value)) {
        document.Detach(item);
        break;
      }
    }
  }
}

namespace hwxml {

std::unique_ptr<CHwExclusions> ExclusionsOf(const HwNode& owner) {
  HwDocument& document = DocumentOf(owner);
  return NewView<CHwExclusions>(document, FirstChildElementNamed(ElementOf(owner), "exclusions"));
}

}  // namespace hwxml
