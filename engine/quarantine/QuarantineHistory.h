// The quarantine history: the record files of the quarantine folder turned into one XML
// text a host can list (root `QdfwQuarantineHistoryXML`, one `QdfwQuarantineRecordXML`
// per record with a `traces` element of its fixes, each file's and folder's `trace` with
// the `owner` its original had where the record keeps it), the same element for a single
// record file, and the walk over the quarantine ids.
//
// Texts are UTF-8 here; the exports convert them. Record files live in a folder others may
// write, so every record is hostile: one that cannot be read, lacks an id or is not a plain
// file of a sane size is left out, and the records after it are still listed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "engine/common/XMLParser/CustomXMLParser.h"
#include "engine/quarantine/QuarantineRecord.h"
#include "platform/find.h"
#include "platform/handles.h"
#include "platform/unique_handle.h"

class DuviroDigineUtils;
class ScopeTrace;

namespace quarantine {

class QuarantineHistory;

// The folder walk's callback and the fix handlers the history installs in its record.
int FindQuarantineRecordFileCb(void* context, const char* folder, WIN32_FIND_DATA* entry, int isStream, int* userData);
bool FileFolderQRFoundHandler(const RecordedFileFix& fix, void* context);
bool ArchiveQRFoundHandler(const RecordedArchiveFix& fix, void* context);
bool RegistryQRFoundHandler(std::uint32_t actionType, const RegEntryStruct& original, const RegEntryStruct& quarantined,
                            void* context);

class QuarantineHistory {
 public:
  QuarantineHistory();
  ~QuarantineHistory();
  QuarantineHistory(const QuarantineHistory&) = delete;
  QuarantineHistory& operator=(const QuarantineHistory&) = delete;

  // Binds the quarantine folder to read (the one the engine was opened with) and makes the
  // history's empty document. utils may be null: reading records needs none.
  bool Create(std::string_view quarantineFolder, DuviroDigineUtils* utils = nullptr);
  // Frees the document, the text and the id search; back to the state before Create.
  bool Dispose();

  // The whole history, generated on the first call and handed out again later. Null when
  // there is none: no record file at all, or the folder is missing.
  const std::string* GetHistoryXMLBuffer();
  // The `QdfwQuarantineRecordXML` element of one record file as the document element; null
  // when the file is not a usable record.
  const std::string* ToXML(const std::string& recordFile);
  // One step of the id walk. buffer holds the previous id (empty to start) and receives the
  // next one; at the end it is emptied and the answer is false. bufferChars is the caller's
  // buffer size in UTF-16 units, terminator included. Every id is answered once, in folder
  // order, however many record files repeat it; unreadable records are passed over.
  bool GetNextQuarantineID(std::string& buffer, std::size_t bufferChars);

 private:
  friend int FindQuarantineRecordFileCb(void*, const char*, WIN32_FIND_DATA*, int, int*);
  friend bool FileFolderQRFoundHandler(const RecordedFileFix&, void*);
  friend bool ArchiveQRFoundHandler(const RecordedArchiveFix&, void*);
  friend bool RegistryQRFoundHandler(std::uint32_t, const RegEntryStruct&, const RegEntryStruct&, void*);

  bool GenerateXMLAllRecds();
  bool SetQuarantineHistoryRoot();
  bool AddQuarantineRecord(const std::string& recordFile);
  bool AddQuarantineRecord2(const std::string& recordFile);
  bool AddQuarantineRecord3(XmlNode recordRoot);
  bool ParseTracesFromFixes(XmlNode fixes, XmlNode element);
  bool GetXMLBuf();
  // A new `trace` element under the traces being built, with its type and display text.
  XmlNode AddTraceElement(ScopeTrace& trace, std::uint32_t type, const std::string& display);
  void CloseSearch();

  XmlNode root_;    // the history root; null for a single record text
  XmlNode traces_;  // the traces element being filled
  DuviroDigineUtils* utils_ = nullptr;
  std::string folder_;
  CustomXMLParser historyParser_;  // holds the history document
  CustomXMLParser recordParser_;   // holds the record file being read
  bool created_ = false;
  bool hasText_ = false;
  std::string text_;
  QuarantineRecord record_;
  // The id walk: the open search, the ids already answered or passed, and the last answer,
  // so that a call with that answer continues where the walk stopped.
  platform::UniqueFind search_;
  std::set<std::string> seenIds_;
  std::string lastAnswer_;
};

// What an engine context needs, each on a history object of its own.
// The history text of folder; false when there is none.
bool BuildQuarantineHistory(std::string_view quarantineFolder, std::string& out);
// The record text of the quarantine id in folder. found is false when no record file is
// named after the id (the answer is then false too).
bool GetQuarantineRecordXML(std::string_view quarantineFolder, std::string_view quarantineId, std::string& out,
                            bool& found);
// The id after previous (the first for an empty one); false, next empty, at the end.
bool GetNextQuarantineID(std::string_view quarantineFolder, std::string_view previous, std::string& next);

}  // namespace quarantine
