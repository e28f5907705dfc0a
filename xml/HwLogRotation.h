// "HwLogRotation.xml" in the program folder: how long records are kept.
//   Rotation
//     AllLogs CanDelete Age       (the scan, real-time, update and event records)
//     Quranantine CanDelete Age   (the quarantine records; spelt so)
// CanDelete "true" keeps every record; "false" lets records older than Age days go.
#pragma once

#include <memory>
#include <string>

#include "xml/HwNode.h"
#include "xml/HwXmlApi.h"

// Both policies find their element afresh at every call. Without it the getters answer
// 0 and -1 and the setters change nothing.
class HWXML_API CHwAllLogRotationPolicy {
 public:
  // The whole document; E_POINTER on use without one.
  explicit CHwAllLogRotationPolicy(HwNode document);

  int DeleteAllFiles() const;
  int Age() const;
  void SetDeleteAllFiles(int keepAll);
  void SetAge(int days);

 private:
  HwNode document_;
};

class HWXML_API CHwQtRotationPolicy {
 public:
  // The whole document; E_POINTER on use without one.
  explicit CHwQtRotationPolicy(HwNode document);

  int DeleteAllFiles() const;
  int Age() const;
  void SetDeleteAllFiles(int keepAll);
  void SetAge(int days);

 private:
  HwNode document_;
};

class HWXML_API CHwLogRotationFactory {
 public:
  // Loads "HwLogRotation.xml" of the program folder into a new document: 1 loaded, 0 not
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
  // A policy on the document when "//Rotation/AllLogs" or "//Rotation/Quranantine"
  // selects an element; null otherwise. E_POINTER without a document.
  std::unique_ptr<CHwAllLogRotationPolicy> GetAllLogRotationPolicy() const;
  std::unique_ptr<CHwQtRotationPolicy> GetQtLogRotationPolicy() const;

 private:
  std::shared_ptr<hwxml::HwDocument> document_;
};
