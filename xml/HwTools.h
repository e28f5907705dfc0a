// "HwTools.xml" in the program folder: the system tools the console lists.
//   HwTools
//     HwRecovery / HwRecoveryOption id name enabled   (repair steps 1001-1017)
//     HwSecurity / HwSecurityOption id name           (hardening switches 2001-2005)
// A recovery step runs after a scan when it is enabled; a security option's state lives
// in the system, not here.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xml/HwNode.h"
#include "xml/HwXmlApi.h"

class HWXML_API CHwRecoveryOption {
 public:
  // E_POINTER without an element.
  explicit CHwRecoveryOption(HwNode option);

  int Id() const;
  std::string Name() const;
  int Enabled() const;
  void SetEnabled(int enabled);

 private:
  HwNode option_;
};

class HWXML_API CHwSecurityOption {
 public:
  // E_POINTER without an element.
  explicit CHwSecurityOption(HwNode option);

  int Id() const;
  std::string Name() const;

 private:
  HwNode option_;
};

class HWXML_API CHwToolsFactory {
 public:
  // Loads "HwTools.xml" of the program folder into a new document: 1 loaded, 0 not (the
  // lists are then empty). The text is not used; callers pass an empty one.
  int Initialize(std::string_view unused);
  // Writes the whole document over that file and answers 1; a failure raises instead.
  // The text is not used.
  int Save(std::string_view unused);
  // The whole document as Save writes it, for a save made elsewhere (through a service).
  // E_POINTER without a document or after a failed load.
  std::string Text() const;
  // Releases the document when one is held.
  void Close();
  // Every "//HwTools/HwRecovery/HwRecoveryOption" and
  // "//HwTools/HwSecurity/HwSecurityOption", in document order. E_POINTER without a
  // document.
  std::vector<std::unique_ptr<CHwRecoveryOption>> GetRecoveryOptions() const;
  std::vector<std::unique_ptr<CHwSecurityOption>> GetSecurityOptions() const;

 private:
  std::shared_ptr<hwxml::HwDocument> document_;
};
