// Event records: one file per product event (a module switched on or off, an update
// started or finished), in the folder "Event" of the program folder, named by the caller
// (the console uses the local time, "%Y%m%d%H%M%S.xml", the record's only time).
//   HwEventLog Module Event
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "xml/HwNode.h"
#include "xml/HwXmlApi.h"

// A view without an element raises E_POINTER on use.
class HWXML_API CHwEventLog {
 public:
  explicit CHwEventLog(HwNode record);

  // The part of the product, such as "RealTime".
  std::string Module() const;
  void SetModule(std::string_view module);
  // What happened, such as "Enabled".
  std::string Event() const;
  void SetEvent(std::string_view event);

 private:
  HwNode record_;
};

class HWXML_API CHwEventLogFactory {
 public:
  // A new record from the built-in template: 0 parsed (always, with the built-in one),
  // 1 not.
  int Initialize();
  // Loads a record file at a full path: 1 loaded, 0 not. Writes "return value -1"
  // (loaded) or "return value 0" (not) to the debugger output.
  int Initialize(std::string_view path);
  // Writes the whole document as "<program folder>\Event\<name>". The folder must exist.
  // E_POINTER without a document or after a failed load; E_INVALIDARG for a name that
  // would leave the folder.
  void Save(std::string_view name);
  // The first "//HwEventLog"; null without one. E_POINTER without a document.
  std::unique_ptr<CHwEventLog> GetEventLog() const;
  // Releases the document when one is held.
  void Close();

 private:
  std::shared_ptr<hwxml::HwDocument> document_;
};
