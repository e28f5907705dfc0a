// "HwApConfig.xml" in the program folder: the settings of real-time protection.
//   ApConfig Enabled ExcludeRowRiskThreats KnownBadApplicationAction
//            SuspiciousApplicationAction UnknownApplicationAction
//     Monitors / Monitor type Enabled Action
//     UserExtensions enabled / UserExtension Extension Source Enabled
//     exclusions (CHwExclusions)
// The attribute names are spelt, and cased, exactly so: stored files rely on them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xml/HwExclusions.h"
#include "xml/HwNode.h"
#include "xml/HwXmlApi.h"

class HWXML_API CHwApMonitor {
 public:
  // E_POINTER without an element.
  explicit CHwApMonitor(HwNode monitor);

  // The monitor's number (`type`).
  int Id() const;
  void SetId(int id);
  int Enabled() const;
  void SetEnabled(int enabled);
  int Action() const;
  void SetAction(int action);

 private:
  HwNode monitor_;
};

// One watched extension.
class HWXML_API CHwApUserExtension {
 public:
  // E_POINTER without an element.
  explicit CHwApUserExtension(HwNode extension);

  // `Extension`.
  std::string Name() const;
  void SetName(std::string_view name);
  // 1 shipped with the file, 2 added by the user.
  int Source() const;
  int Enabled() const;
  void SetEnabled(int enabled);

 private:
  HwNode extension_;
};

// The list of watched extensions; its switch (`enabled`, lower case) on means only the
// listed extensions that are switched on are examined, off means every file.
class HWXML_API CHwApUserExtensions {
 public:
  // E_POINTER without an element.
  explicit CHwApUserExtensions(HwNode userExtensions);

  int Enabled() const;
  void SetEnabled(int enabled);
  // Every "//ApConfig/UserExtensions/UserExtension" of the document, in document order.
  std::vector<std::unique_ptr<CHwApUserExtension>> GetExtensions() const;
  // Appends <UserExtension Extension=" " Source="2" Enabled=" "/>, which reads as off
  // until the caller names and enables it. No check for a like entry.
  std::unique_ptr<CHwApUserExtension> AddExtension();
  // Removes the first listed entry whose `Extension` equals the given one's without
  // regard to case; the given object stays. E_POINTER when an entry met before the match,
  // or the given one, lacks `Extension`.
  void RemoveExtension(const CHwApUserExtension* extension);

 private:
  HwNode userExtensions_;
};

// The `ApConfig` root.
class HWXML_API CHwApSettings {
 public:
  // E_POINTER without an element.
  explicit CHwApSettings(HwNode apConfig);

  int Enabled() const;
  void SetEnabled(int enabled);
  // `ExcludeRowRiskThreats`.
  int ExcludeLowRiskThreats() const;
  void SetExcludeLowRiskThreats(int exclude);
  // `KnownBadApplicationAction`: the console writes 4 quarantine or 2 block.
  int BadApplicationAction() const;
  void SetBadApplicationAction(int action);
  int SuspiciousApplicationAction() const;
  void SetSuspiciousApplicationAction(int action);
  int UnknownApplicationAction() const;
  void SetUnknownApplicationAction(int action);

  // Every "//ApConfig/Monitors/Monitor" of the document, in document order.
  std::vector<std::unique_ptr<CHwApMonitor>> GetMonitors() const;
  // The first "//ApConfig/UserExtensions"; null without one.
  std::unique_ptr<CHwApUserExtensions> GetExtensions() const;
  // The first child element `exclusions`; null without one.
  std::unique_ptr<CHwExclusions> GetScanExclusions() const;

 private:
  HwNode apConfig_;
};

class HWXML_API CHwApSettingsFactory {
 public:
  // Loads "HwApConfig.xml" of the program folder into a new document: 1 loaded, 0 not
  // (the document is then empty and nothing on disk changes).
  int Initialize();
  // Writes the whole document over that file. E_POINTER without a document or after a
  // failed load; a read-only file is refused and stays as it was.
  void Save();
  // The whole document as Save writes it, for a save made elsewhere (through a service).
  // E_POINTER without a document or after a failed load.
  std::string Text() const;
  // Releases the document; E_POINTER when none is held.
  void Close();
  // The first "//ApConfig"; null without one. E_POINTER without a document.
  std::unique_ptr<CHwApSettings> GetApSetting() const;

 private:
  std::shared_ptr<hwxml::HwDocument> document_;
};
