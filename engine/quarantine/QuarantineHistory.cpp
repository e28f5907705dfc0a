/*
 * Reads the record files of a quarantine folder and produces either XML text or the next
 * quarantine id. For a listing, the folder walk's callback passes each acceptable file on to be
 * loaded into recordParser_, and what is kept of it is copied into a second document held by
 * historyParser_, which is finally turned into text_. The fix handlers run while a record's fixes
 * are walked and add to traces_, which is set only for that time. Create must succeed first; a
 * finished text is then handed out until Dispose.
 */
#include "engine/quarantine/QuarantineHistory.h"

#include <charconv>
#include <exception>
#include <new>

#include "engine/common/FileUtils.h"
#include "engine/common/Limits.h"
#include "engine/common/ScopeTrace.h"
#include "engine/quarantine/CleanerFix.h"
#include "engine/quarantine/QuarantineFiles.h"
#include "engine/threat/ArchiveFileTrace.h"
#include "engine/threat/FileTrace.h"
#include "engine/threat/FolderTrace.h"
#include "engine/threat/RegistryTrace.h"
#include "include/TraceKinds.h"
#include "engine/threat/adapters/ThreatData.h"
#include "engine/common/LogName.h"
#include "include/Qdte.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/xml_dom.h"

namespace quarantine {

namespace {

constexpr const char* kHistoryRootName = "QdfwQuarantineHistoryXML";
constexpr const char* kRecordElementName = "QdfwQuarantineRecordXML";
constexpr const char* kRecordRootPath = "//QdfwQuarantineRecordXML";
// The listing takes only names with a brace after "QR", while the id walk below also takes a name
// such as "QR1.xml" and judges it by the id inside the record.
constexpr const char* kHistoryPattern = "QR{*}*.xml";
constexpr const char* kIdPattern = "QR*.xml";

// A small signed number of the threat; text that is not one reads as 0.
std::int16_t ReadShort(const std::string& text) {
  // from_chars accepts no leading space or plus sign, and the check against end refuses trailing
  // characters: "5" gives 5, while "5x", "+5" and an empty text give 0.
  std::int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || at != end) return 0;
  return static_cast<std::int16_t>(value);
}

// A missing attribute comes back as a shared empty string, so callers can write it out without
// testing for it. The reference otherwise points into the map, which must outlive its use.
const std::string& Text(const XmlAttributeMap& attributes, const char* name) {
  static const std::string kEmpty;
  const auto found = attributes.find(name);
  return found == attributes.end() ? kEmpty : found->second;
}

// The threat as the record's root describes it; names compared without regard to case.
void ParseThreatAttributes(const XmlAttributeMap& attributes, ThreatData& threat) {
  // Unknown names are ignored. Two attributes that differ only in case reach the same field, and
  // the later one in the map's order wins.
  for (const auto& [name, value] : attributes) {
    if (platform::EqualsNoCase(name, "threatId")) {
      // Zero stands for "no usable id": AddQuarantineRecord3 refuses a record whose threatId is 0,
      // so an id that does not parse drops the whole record.
      if (!ParseUnsigned(value, threat.threatId)) threat.threatId = 0;
    } else if (platform::EqualsNoCase(name, "name")) {
      threat.name = value;
    } else if (platform::EqualsNoCase(name, "category")) {
      threat.category = value;
    } else if (platform::EqualsNoCase(name, "type")) {
      threat.type = value;
    } else if (platform::EqualsNoCase(name, "author")) {
      threat.author = value;
    } else if (platform::EqualsNoCase(name, "level")) {
      threat.level = ReadShort(value);
    } else if (platform::EqualsNoCase(name, "adviseType")) {
      threat.adviseType = ReadShort(value);
    } else if (platform::EqualsNoCase(name, "canQuarantine")) {
      // Any value other than "true" in some casing, "1" included, reads as false.
      threat.canQuarantine = platform::EqualsNoCase(value, "true");
    } else if (platform::EqualsNoCase(name, "optionalScan")) {
      threat.optionalScan = ReadShort(value);
    }
  }
}

// The threat's text children a history element copies, under their own spelling.
const char* ThreatChildName(std::string_view name) {
  // The result is the literal from this list, not the record's text, so "AUTHORURL" is written as
  // "authorURL" and the pointer stays valid after the record's document is released. Null means
  // the child is not one to copy.
  for (const char* known : {"authorURL", "desc", "threatAdviceDetails", "customData"}) {
    if (platform::EqualsNoCase(name, known)) return known;
  }
  return nullptr;
}

// Only a plain file of a size a record can have is read: a folder, a link (its target may
// be anything), or an empty entry (a pipe or device reads as one and could block) is not.
bool IsPlainRecordFile(DWORD attributes, std::uint64_t size) {
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) return false;
  return size > 0 && size <= kMaxXmlDocumentBytes;
}

bool IsPlainRecordEntry(const WIN32_FIND_DATA& entry) {
  if (entry.cFileName.empty() || entry.cFileName == "." || entry.cFileName == "..") return false;
  // Both halves are needed: high 1 and low 100 is 4294967396 bytes, which would pass for a
  // 100-byte record if only the low half were read.
  const std::uint64_t size = (std::uint64_t{entry.nFileSizeHigh} << 32) | entry.nFileSizeLow;
  return IsPlainRecordFile(entry.dwFileAttributes, size);
}

// The same test for a path handed in directly, where no find entry exists. A path whose attributes
// cannot be read is refused.
bool IsPlainRecordPath(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!platform::GetFileAttributesEx(path, &data)) return false;
  return IsPlainRecordFile(data.dwFileAttributes, (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
}

// Drops an element that never got its place, and the holder it waited in when empty.
void Discard(XmlNode element) {
  // The parent is fetched before the removal because the element's handle is no longer usable
  // afterwards. A null element has no parent and is ignored, so callers may pass one.
  XmlNode parent = element.parent();
  if (!parent) return;
  parent.remove_child(element);
  if (dom::IsDetachedHolder(parent) && !parent.first_child()) parent.parent().remove_child(parent);
}

}  // namespace

QuarantineHistory::QuarantineHistory() = default;

QuarantineHistory::~QuarantineHistory() { Dispose(); }

// Starts with Dispose, so an object can be bound again to another folder. Each failure path also
// ends in Dispose, leaving the object as if Create had not been called, with the last error set
// beforehand.
bool QuarantineHistory::Create(std::string_view quarantineFolder, DuviroDigineUtils* utils) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  try {
    Dispose();
    if (quarantineFolder.empty()) {
      platform::SetLastError(QDFW_ERROR_BAD_INPUT);
      trace.LogError("%s: quarantine folder is empty\n", kName);
      return false;
    }
    if (historyParser_.InitializeNewDocument() != 0) {
      platform::SetLastError(QDFW_ERROR_XML);
      trace.LogError("%s: Failed to initialize parser\n", kName);
      Dispose();
      return false;
    }
    folder_ = quarantineFolder;
    utils_ = utils;
    // Set last, so it is true only when the document, the folder and utils_ are all in place.
    created_ = true;
    return true;
  } catch (const std::exception&) {
    platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    trace.LogError("%s: Caught exception\n", kName);
    Dispose();
    return false;
  }
}

bool QuarantineHistory::Dispose() {
  // The node handles point into the history document, so they are dropped before that document is
  // released.
  root_ = XmlNode();
  traces_ = XmlNode();
  historyParser_.ReleaseDocument();
  recordParser_.ReleaseDocument();
  text_.clear();
  // clear alone keeps the capacity; this asks for the memory of a possibly large text to be given
  // back.
  text_.shrink_to_fit();
  hasText_ = false;
  CloseSearch();
  seenIds_.clear();
  lastAnswer_.clear();
  record_.Close();
  folder_.clear();
  utils_ = nullptr;
  created_ = false;
  return true;
}

void QuarantineHistory::CloseSearch() { search_.reset(); }

const std::string* QuarantineHistory::GetHistoryXMLBuffer() {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  // A text already built is returned before anything else is checked, including one that ToXML
  // built for a single record. The pointer is to the member itself, so the text lasts only until
  // Dispose, the destructor or the next Create.
  if (hasText_) return &text_;
  if (!created_) return nullptr;
  try {
    return GenerateXMLAllRecds() ? &text_ : nullptr;
  } catch (const std::exception&) {
    platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    trace.LogError("%s: Caught exception", kName);
    text_.clear();
    hasText_ = false;
    return nullptr;
  }
}

bool QuarantineHistory::GenerateXMLAllRecds() {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  // A generation that gave no text may run again: start from an empty document.
  root_ = XmlNode();
  if (historyParser_.InitializeNewDocument() != 0) {
    trace.LogError("Failed to get XML parset for quarantine record");
    return false;
  }
  if (!SetQuarantineHistoryRoot()) return false;
  // The callback sets this to 1 for any named match that is not a stream, before judging it. A
  // folder holding only unusable records therefore gives a text with a bare root, while one with
  // no match gives no text.
  int found = 0;
  FileUtils walker;
  if (!walker.NonRecursiveFindFile(
          folder_.c_str(),
          {.pattern = kHistoryPattern, .callback = &FindQuarantineRecordFileCb, .context = this, .userData = &found})) {
    trace.LogWarning("%s: NonRecursiveFindFile failed. LastError<%ld>!", kName, platform::GetLastError());
    return false;
  }
  if (found == 0) {
    trace.LogDebug("%s: no quarantine record file in <%s>", kName, folder_);
    return false;
  }
  return GetXMLBuf();
}

bool QuarantineHistory::SetQuarantineHistoryRoot() {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  XmlDocument* document = historyParser_.Document();
  if (document == nullptr) {
    trace.LogError("%s: No DOM pointer available\n", kName);
    return false;
  }
  XmlNode root;
  if (!CXP_HRCALL(dom::CreateElement(document, kHistoryRootName, root), kName, "createElement") ||
      !CXP_HRCALL(dom::AppendChild(*document, root), kName, "appendChild")) {
    // Creation may have worked and only the placing failed; the element would then stay behind in
    // the document without a place.
    if (root) Discard(root);
    return false;
  }
  // Published only once the root is in the document, so a non-null root_ is one that records can
  // be appended to.
  root_ = root;
  return true;
}

// Each path returns kFindContinue, so no single entry can end the walk. Failures are only logged,
// and the result reaches GenerateXMLAllRecds through the history document and userData.
int FindQuarantineRecordFileCb(void* context, const char* folder, WIN32_FIND_DATA* entry, int isStream, int* userData) {
  static constexpr const char* kName = "FindQuarantineRecordFileCb";
  ScopeTrace trace(kName);
  auto* history = static_cast<QuarantineHistory*>(context);
  if (history == nullptr || folder == nullptr || entry == nullptr || isStream != 0 || entry->cFileName.empty()) {
    return kFindContinue;
  }
  // Set before the directory and size tests on purpose of the count: it says that something
  // matched, not that a record was added.
  if (userData != nullptr) *userData = 1;
  if ((entry->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return kFindContinue;
  const std::string path = std::string(folder) + "\\" + entry->cFileName;
  if (!IsPlainRecordEntry(*entry)) {
    trace.LogWarning("%s: <%s> is not a plain record file of a record's size; left out", kName, path);
    return kFindContinue;
  }
  // A record that cannot be added is left out; the others are still listed.
  if (!history->AddQuarantineRecord(path))
    trace.LogWarning("%s: record file <%s> left out of the history", kName, path);
  return kFindContinue;
}

// Adding a record takes three steps: this one opens and closes record_ around the work, the second
// loads the file and finds its root, and the third builds the element. Opening record_ on
// recordParser_ is what lets the later steps read the loaded document directly.
bool QuarantineHistory::AddQuarantineRecord(const std::string& recordFile) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (!record_.Open(utils_, nullptr, &recordParser_)) {
    trace.LogError("%s: Failed to open quarantine record", kName);
    return false;
  }
  const bool added = AddQuarantineRecord2(recordFile);
  record_.Close();
  // The record's document is not needed once its element is built.
  recordParser_.ReleaseDocument();
  return added;
}

bool QuarantineHistory::AddQuarantineRecord2(const std::string& recordFile) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (!record_.LoadRecord(recordFile, true)) {
    platform::SetLastError(QDFW_ERROR_XML);
    trace.LogError("%s: Initialize failed on quarantine record file<%s>", kName, recordFile);
    return false;
  }
  XmlNode root;
  // The leading "//" finds the record element at any depth, so it need not be the document
  // element. A query that succeeds without a match leaves root null and is refused as well.
  if (recordParser_.GetDocMatchingNode(kRecordRootPath, root) != 0 || !root) {
    platform::SetLastError(QDFW_ERROR_XML);
    trace.LogError("%s: GetMatchingNode for xpath<%s> failed", kName, kRecordRootPath);
    return false;
  }
  return AddQuarantineRecord3(root);
}

// Copies one record into the history document. It returns false only when nothing was added; once
// the attributes are written, trouble in the children no longer keeps the record out.
bool QuarantineHistory::AddQuarantineRecord3(XmlNode recordRoot) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  XmlAttributeMap attributes;
  if (recordParser_.GetNodeAttribNameValues(recordRoot, attributes) != 0) {
    platform::SetLastError(QDFW_ERROR_XML);
    trace.LogError("%s: failed to read the record's attributes", kName);
    return false;
  }
  ThreatData threat;
  ParseThreatAttributes(attributes, threat);
  const std::string& quarantineId = Text(attributes, "quarantineId");
  if (threat.threatId == 0 || quarantineId.empty()) {
    trace.LogError("%s: threatId<%u> not set or quaratnineId<%s> not set", kName, threat.threatId, quarantineId);
    return false;
  }
  // Hosts hand the id back to find the record again, and only a braced GUID finds one.
  if (!IsQuarantineName(quarantineId)) {
    trace.LogError("%s: quarantine id<%s> is not a braced GUID; record left out", kName, quarantineId);
    return false;
  }

  XmlDocument* document = historyParser_.Document();
  if (document == nullptr) {
    trace.LogError("%s: No DOM pointer available\n", kName);
    return false;
  }
  // Built apart and put in place only once its attributes are all written.
  XmlNode element = CustomXMLParser::AddElement(document, kRecordElementName, XmlNode());
  if (!element) return false;
  auto text = [&](const char* name, const std::string& value) {
    return CXP_HRCALL(dom::SetAttribute(element, name, value), kName, name);
  };
  auto number = [&](const char* name, std::int32_t value) { return text(name, std::to_string(value)); };
  // The chain stops at the first attribute that cannot be written. Attributes the record lacks are
  // written as empty strings, so each listed element carries the same set. The record's
  // "quarantineLocation" is written under the name "quarantineFolder".
  const bool written =
      text("scanGUID", Text(attributes, "scanGUID")) &&
      text("dateTimeStampUTC", Text(attributes, "dateTimeStampUTC")) &&
      text("quarantineFolder", Text(attributes, "quarantineLocation")) && text("Source", Text(attributes, "Source")) &&
      text("BufferOnly", Text(attributes, "BufferOnly")) && text("threatId", std::to_string(threat.threatId)) &&
      text("name", threat.name) && number("level", threat.level) && text("category", threat.category) &&
      text("type", threat.type) && text("quarantineId", quarantineId) && number("adviseType", threat.adviseType) &&
      text("canQuarantine", threat.canQuarantine ? "true" : "false") && text("author", threat.author) &&
      number("optionalScan", threat.optionalScan);
  if (!written) {
    Discard(element);
    return false;
  }

  // The first child that fails ends the loop; the children copied before it stay in the element.
  bool visited = true;
  for (XmlNode child = recordRoot.first_child(); child && visited; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    if (const char* copyName = ThreatChildName(child.name())) {
      std::string body;
      XmlNode copy;
      visited = recordParser_.GetElemText(child, body) == 0 &&
                CXP_HRCALL(dom::CreateElement(document, copyName, copy), kName, "createElement") &&
                CXP_HRCALL(dom::SetText(copy, body), kName, "put_text") &&
                CXP_HRCALL(dom::AppendChild(element, copy), kName, "appendChild");
      // copy is still null when reading the text or creating the element failed. Otherwise it
      // exists but has no place under element and must be removed from the document.
      if (!visited && copy) Discard(copy);
    } else if (platform::EqualsNoCase(child.name(), "fixes")) {
      visited = ParseTracesFromFixes(child, element);
    }
  }
  if (!visited) {
    // The last error is set here although the function may still return true, so callers must go
    // by the return value.
    platform::SetLastError(QDFW_ERROR_XML);
    trace.LogError("%s: failed in parsing xml sections", kName);
  }
  // Listed even when incomplete: the threat is in quarantine whatever its details say.
  const XmlNode parent = root_ ? root_ : XmlNode(*document);
  // With root_ set the element joins the history. When ToXML has cleared root_, it is appended to
  // the document itself and becomes the document element.
  if (!CXP_HRCALL(dom::AppendChild(parent, element), kName, "appendChild")) {
    Discard(element);
    return false;
  }
  return true;
}

// Lets record_ walk the fixes and call the three handlers, each of which adds a trace under
// traces_. The finished traces element is attached even when it is empty or a walk reported
// failure; false means only that it could not be created or attached.
bool QuarantineHistory::ParseTracesFromFixes(XmlNode fixes, XmlNode element) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  XmlDocument* document = historyParser_.Document();
  XmlNode traces;
  if (document == nullptr || !CXP_HRCALL(dom::CreateElement(document, "traces", traces), kName, "createElement")) {
    return false;
  }
  // Must be set before the walks: AddTraceElement refuses to create anything while traces_ is
  // null, and every fix would then be lost.
  traces_ = traces;
  record_.SetFileFolderHandler(&FileFolderQRFoundHandler, this);
  record_.SetArchiveHandler(&ArchiveQRFoundHandler, this);
  record_.SetRegistryHandler(&RegistryQRFoundHandler, this);
  // A fix that cannot be read is left out; the walks go on to the next one.
  const bool files = record_.WalkThruFileFolderFixes(fixes);
  // Both walks run and are judged afterwards; joining the calls with && would skip the registry
  // fixes whenever the file walk failed.
  const bool registry = record_.WalkThruRegistryFixes(fixes);
  if (!files || !registry) trace.LogWarning("%s: fixes that could not be read are left out", kName);
  // The handlers are taken out and traces_ is cleared before the element is attached, so later use
  // of record_ cannot add to a finished record.
  record_.SetFileFolderHandler(nullptr, nullptr);
  record_.SetArchiveHandler(nullptr, nullptr);
  record_.SetRegistryHandler(nullptr, nullptr);
  traces_ = XmlNode();
  if (!CXP_HRCALL(dom::AppendChild(element, traces), kName, "appendChild")) {
    Discard(traces);
    return false;
  }
  return true;
}

// Returns an element that already sits under traces_ with both attributes set, or a null node with
// nothing left behind. The caller fills in the rest and must Discard it if that fails. The log
// name comes from the caller's trace, so messages name the handler at work.
XmlNode QuarantineHistory::AddTraceElement(ScopeTrace& trace, std::uint32_t type, const std::string& display) {
  const char* logName = trace.Name();
  XmlDocument* document = historyParser_.Document();
  XmlNode element = traces_ ? CustomXMLParser::AddElement(document, "trace", traces_) : XmlNode();
  if (!element) {
    trace.LogError("%s: unable to create trace element", logName);
    return XmlNode();
  }
  if (!CustomXMLParser::AddNumericAttribute(document, element, "type", type, false)) {
    trace.LogError("%s: unable to add trace type attr", logName);
    Discard(element);
    return XmlNode();
  }
  if (!CustomXMLParser::AddAttribute(document, element, "dispValue", display)) {
    trace.LogError("%s: unable to add disp value attr", logName);
    Discard(element);
    return XmlNode();
  }
  return element;
}

bool FileFolderQRFoundHandler(const RecordedFileFix& fix, void* context) {
  static constexpr const char* kName = "FileFolderQRFoundHandler";
  ScopeTrace trace(kName);
  auto* history = static_cast<QuarantineHistory*>(context);
  if (history == nullptr) {
    trace.LogError("%s: NULL quarantine history pointer!", kName);
    return false;
  }
  const std::uint32_t traceType = fix.traceType;
  const std::string& path = fix.originPath;
  const XmlNode element = history->AddTraceElement(trace, traceType, path);
  if (!element) return false;
  CustomXMLParser* parser = &history->historyParser_;
  // Whose the original was: a host shows each user only the records of its own files.
  const platform::FileOwnership& ownership = fix.recorded.ownership;
  // Left off when the owner is not known, since a default number would read as the id of a real
  // user.
  if (ownership.known &&
      !CustomXMLParser::AddNumericAttribute(parser->Document(), element, "owner", ownership.owner, false)) {
    Discard(element);
    return false;
  }
  bool written = false;
  // Files and folders write their details through their own trace class; any other kind goes
  // through the compatibility writer, which is given the kind, the hidden flag and the path.
  if (traceType == trace_kinds::kFile.kind) {
    FileTrace file;
    file.key = path;
    file.isFolderADS = fix.flags.folderStream;
    file.hidden = fix.flags.hidden;
    file.isFileInfector = fix.flags.fileInfector;
    written = file.AddTraceInfoToXML(parser, element);
  } else if (traceType == trace_kinds::kFolder.kind) {
    FolderTrace folder;
    folder.key = path;
    folder.hidden = fix.flags.hidden;
    written = folder.AddTraceInfoToXML(parser, element);
  } else {
    written = FileTrace::AddFileTraceCompatInfoToXML(traceType, fix.flags.hidden, path.c_str(), parser, element);
  }
  // The element was attached before its details were written, so a failure here would otherwise
  // leave a half-filled trace in the list.
  if (!written) Discard(element);
  return written;
}

bool ArchiveQRFoundHandler(const RecordedArchiveFix& fix, void* context) {
  static constexpr const char* kName = "ArchiveQRFoundHandler";
  ScopeTrace trace(kName);
  auto* history = static_cast<QuarantineHistory*>(context);
  if (history == nullptr) {
    trace.LogError("%s: NULL quarantine history pointer!", kName);
    return false;
  }
  ArchiveFileTrace member;
  member.arcPath = fix.archivePath;
  member.arcMember = fix.memberPath;
  member.arcType = static_cast<std::int16_t>(fix.archiveType);
  member.isFolderADS = fix.flags.folderStream;
  member.isFileInfector = fix.flags.fileInfector;
  member.hidden = fix.flags.hidden;
  std::string display;
  // The display text is built from the member's fields, so they must all be filled in first. The
  // trace kind is fixed here instead of being taken from the fix.
  member.BuildTraceKey(display);
  const XmlNode element = history->AddTraceElement(trace, trace_kinds::kArchiveFile.kind, display);
  if (!element) return false;
  if (!member.AddTraceInfoToXML(&history->historyParser_, element)) {
    Discard(element);
    return false;
  }
  return true;
}

bool RegistryQRFoundHandler(std::uint32_t actionType, const RegEntryStruct& original,
                            const RegEntryStruct& /*quarantined*/, void* context) {
  static constexpr const char* kName = "RegistryQRFoundHandler";
  ScopeTrace trace(kName);
  auto* history = static_cast<QuarantineHistory*>(context);
  if (history == nullptr) {
    trace.LogError("%s: NULL quarantine history pointer!", kName);
    return false;
  }
  // A key the cleaner made for its own bookkeeping is no part of the threat.
  if (actionType == kRegKeyCreated) return true;
  RegistryTrace location;
  // Only the original location is listed; where the quarantined copy is kept goes unused.
  location.Init(original.hive, original.key.c_str(), original.valueName.c_str(), original.valueType, nullptr);
  std::string display;
  location.BuildTraceKey(display);
  const XmlNode element = history->AddTraceElement(trace, trace_kinds::kRegistry.kind, display);
  if (!element) return false;
  if (!location.AddTraceInfoToXML(&history->historyParser_, element)) {
    Discard(element);
    return false;
  }
  return true;
}

bool QuarantineHistory::GetXMLBuf() {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  XmlDocument* document = historyParser_.Document();
  if (document == nullptr) {
    trace.LogError("%s: No DOM pointer available\n", kName);
    return false;
  }
  try {
    // Raw form: no declaration and no formatting whitespace; elements still waiting for a
    // place are not part of the document.
    text_ = CustomXMLParser::DocumentText(*document);
    // Set only after the whole text has been stored, so running out of memory cannot leave a
    // partial text marked as ready.
    hasText_ = true;
    return true;
  } catch (const std::bad_alloc&) {
    platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    trace.LogError("%s: Failed to allocate memory for xml buffer bufSize=%d", kName, -1);
    text_.clear();
    hasText_ = false;
    return false;
  }
}

const std::string* QuarantineHistory::ToXML(const std::string& recordFile) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  // An existing text is returned whatever recordFile names. To read another record, use a new
  // object or call Create again.
  if (hasText_) return &text_;
  if (!created_ || historyParser_.Document() == nullptr) {
    trace.LogError("Failed to get XML parset for quarantine record");
    return nullptr;
  }
  try {
    if (recordFile.empty() || !IsPlainRecordPath(recordFile)) {
      trace.LogError("%s: <%s> is not a plain record file of a record's size", kName, recordFile);
      return nullptr;
    }
    // A null root_ makes AddQuarantineRecord3 place the element directly in the document instead
    // of under a history root.
    root_ = XmlNode();
    if (!AddQuarantineRecord(recordFile) || !GetXMLBuf()) return nullptr;
    return &text_;
  } catch (const std::exception&) {
    trace.LogError("%s: Caught exception", kName);
    text_.clear();
    hasText_ = false;
    return nullptr;
  }
}

// With ids A, B and C, an empty buffer gives A, and passing A back goes on with the open search to
// give B. Passing B to a new object starts the search over, skips A and B, and gives C. An id that
// no longer turns up runs to the end and answers false.
bool QuarantineHistory::GetNextQuarantineID(std::string& buffer, std::size_t bufferChars) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  try {
    if (!created_) {
      buffer.clear();
      return false;
    }
    // The answer this object gave last continues its walk; any other cursor starts over.
    const bool continuing = search_.valid() && !buffer.empty() && buffer == lastAnswer_;
    if (!continuing) {
      CloseSearch();
      seenIds_.clear();
      lastAnswer_.clear();
    }
    const std::string previous = buffer;
    // True once ids may be answered: at once for a first call or a continued walk, otherwise only
    // after the previous id has been met again.
    bool met = previous.empty() || continuing;
    WIN32_FIND_DATA entry;
    for (;;) {
      // The step opens the search or goes on with it; the owner keeps it either way.
      HANDLE step = search_.release();
      const BOOL found = FileUtils::GetNextFile(&step, folder_.c_str(), kIdPattern, &entry);
      search_.reset(step);
      if (!found) {
        trace.LogWarning("%s: Failed to get quarantine record file", kName);
        break;
      }
      // Tested before record_ is opened, so a link, folder, empty or oversized entry is never
      // read.
      if (!IsPlainRecordEntry(entry)) continue;
      if (!record_.Open(utils_, nullptr, &recordParser_)) {
        trace.LogWarning("%s: Failed to open CleaningUtils", kName);
        break;
      }
      std::string id;
      const bool read = record_.GetQuarantineID(folder_ + "\\" + entry.cFileName, id);
      // Closed before the result is judged, because each of the continue paths below goes on to
      // open record_ again.
      record_.Close();
      recordParser_.ReleaseDocument();
      // An unreadable record hides nothing behind it.
      if (!read) {
        trace.LogWarning("%s: Failed to extract QuarantineID", kName);
        continue;
      }
      if (!IsQuarantineName(id)) {
        trace.LogWarning("%s: quarantine id<%s> of <%s> is not a braced GUID; passed over", kName, id, entry.cFileName);
        continue;
      }
      // Each id once: a repeated one would send a cursor back to its first record forever.
      if (!seenIds_.insert(id).second) continue;
      if (!met) {
        met = id == previous;
        continue;
      }
      const std::size_t idChars = platform::Utf16Length(id);
      // The terminator needs one unit more: a braced GUID has 38 characters, so bufferChars of 38
      // is refused and 39 is enough.
      if (idChars >= bufferChars) {
        trace.LogError("%s: input buffer size<%u> less than quarantine id size<%u>+1", kName,
                       static_cast<std::uint32_t>(bufferChars), static_cast<std::uint32_t>(idChars));
        break;
      }
      buffer = id;
      lastAnswer_ = id;
      return true;
    }
  } catch (const std::exception&) {
    trace.LogError("%s: Caught exception", kName);
  }
  // The end of the folder, a step that failed, a buffer too small and an exception all arrive
  // here. The walk is forgotten and the cursor emptied, so calling again with the same buffer
  // starts from the first id.
  CloseSearch();
  seenIds_.clear();
  lastAnswer_.clear();
  buffer.clear();
  return false;
}

bool BuildQuarantineHistory(std::string_view quarantineFolder, std::string& out) {
  out.clear();
  QuarantineHistory history;
  if (!history.Create(quarantineFolder)) return false;
  const std::string* text = history.GetHistoryXMLBuffer();
  if (text == nullptr) return false;
  // Copied because the text belongs to history, which is destroyed on return. out was cleared at
  // the start, so it is empty whenever the answer is false.
  out = *text;
  return true;
}

bool GetQuarantineRecordXML(std::string_view quarantineFolder, std::string_view quarantineId, std::string& out,
                            bool& found) {
  out.clear();
  found = false;
  if (quarantineId.empty()) return false;
  const std::string path =
      QuarantineRecord::GetQuarantineRecordFilePath(std::string(quarantineFolder), std::string(quarantineId));
  if (path.empty()) return false;
  // Set before the record is read, so a caller can tell an id with no record file (found false)
  // from a file that exists but yields no text (found true, answer false).
  found = true;
  QuarantineHistory history;
  if (!history.Create(quarantineFolder)) return false;
  const std::string* text = history.ToXML(path);
  if (text == nullptr) return false;
  out = *text;
  return true;
}

bool GetNextQuarantineID(std::string_view quarantineFolder, std::string_view previous, std::string& next) {
  next = previous;
  // A new object has no last answer to continue from, so each call with a previous id walks the
  // folder again from its start. Going through all ids this way reads the early records once per
  // call.
  QuarantineHistory history;
  if (!history.Create(quarantineFolder)) {
    next.clear();
    return false;
  }
  // The cast gives the largest possible size, so the buffer check cannot refuse an id: next is a
  // string that grows as needed.
  return history.GetNextQuarantineID(next, static_cast<std::size_t>(-1));
}

}  // namespace quarantine
