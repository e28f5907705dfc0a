// Update records: one file per definitions update attempt, in the folder "Update" of the
// program folder, named by the caller (the protection service uses the local time,
// "%Y%m%d%H%M%S.xml").
//   HwUpdateLog DownloadedLatestVersion Status Source
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "xml/HwNode.h"
#include "xml/HwXmlApi.h"

class HWXML_API CHwUpdateLog {
 public:
  // E_POINTER without an element.
  explicit CHwUpdateLog(HwNode record);

  // `DownloadedLatestVersion`: the definitions version after the update.
  std::string LatestDownloadedVersion() const;
  void SetLatestDownloadedVersion(std::string_view version);
  // "Success", "No update" (nothing newer was found) or "Failed", as the service writes it.
  std::string Status() const;
  void SetStatus(std::string_view status);
  std::string Source() const;
  void SetSource(std::string_view source);

 private:
  HwNode record_;
};

class HWXML_API CHwUpdateLogFactory {
 public:
  // A new record from the built-in template: 0 parsed (always, with the built-in one),
  // 1 not.
  int Initialize();
  // Loads a record file at a full path: 1 loaded, 0 not.
  int Initialize(std::string_view path);
  // Writes the whole document as "<program folder>\Update\<name>". The folder must
  // exist. E_POINTER without a document or after a failed load; E_INVALIDARG for a name
  // that would leave the folder.
  void Save(std::string_view name);
  // The first "//HwUpdateLog"; null without one. E_POINTER without a document.
  std::unique_ptr<CHwUpdateLog> GetUpdateLog() const;
  // Releases the document when one is held.
  void Close();

 private:
  std::shared_ptr<hwxml::HwDocument> document_;
};
