/*
 * Builds the XML record of what was changed or quarantined for one threat, and later reads it back
 * to restore those changes or delete the quarantined data. Writing runs in the order Open,
 * SetThreat, CreateQuarantineRecdXMLRootNode, then the fixes, then SaveQuarantineRecdXML. Reading
 * goes through RestoreOrDeleteThreat, which loads the record, walks its fixes once with checking
 * handlers and then again with handlers that act. The walk turns XML elements into plain
 * structures and gives them to a handler whose context is the record itself, so both directions
 * share parser_ and its document.
 */
#include "engine/quarantine/QuarantineRecord.h"

#include "engine/common/FileUtils.h"
#include "engine/common/RegistryUtils.h"
#include "engine/common/ScopeTrace.h"
#include "engine/common/StringManipUtils.h"
#include "engine/quarantine/QuarantineFiles.h"
#include "engine/threat/CleanerOptions.h"
#include "engine/threat/DuviroDigineUtils.h"
#include "include/TraceKinds.h"
#include "engine/threat/adapters/ThreatData.h"
#include "engine/common/LogName.h"
#include "include/Qdte.h"
#include "platform/errors.h"
#include "platform/file_handles.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/xml_dom.h"

namespace quarantine {

namespace {

// Last error set by RestoreDeleteFileSystemChanges when the root has no quarantineLocation or an
// empty one.
constexpr DWORD kErrorNoLocation = 16012;

constexpr std::size_t kMaxPath = 260;

// The two paths below repeat this name, as do the paths spelled out in QRContainsTransientTrace
// and RestoreRegistryChanges. Change them together, or a record written here will no longer be
// found when it is read.
constexpr const char* kRootName = "QdfwQuarantineRecordXML";
constexpr const char* kRootPath = "//QdfwQuarantineRecordXML";
constexpr const char* kFixesPath = "//QdfwQuarantineRecordXML/fixes";

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

// Splits off a leading minus and parses the rest as unsigned, so that the full signed range fits.
// On failure value is left as it was.
bool ParseSigned(const std::string& text, std::int32_t& value) {
  const bool negative = !text.empty() && text[0] == '-';
  std::uint32_t magnitude = 0;
  if (!ParseUnsigned(negative ? text.substr(1) : text, magnitude)) return false;
  // The negative side reaches one further than the positive: "-2147483648" has magnitude
  // 0x80000000 and passes, while "2147483648" is refused.
  if (negative ? magnitude > 0x80000000u : magnitude > 0x7FFFFFFFu) return false;
  // The subtraction wraps in unsigned arithmetic, which avoids negating a signed number that may
  // not fit. For "-5" the magnitude is 5, 0u - 5 is 0xFFFFFFFB, and the cast gives -5.
  value = negative ? static_cast<std::int32_t>(0u - magnitude) : static_cast<std::int32_t>(magnitude);
  return true;
}

bool Attribute(XmlNode element, const char* name, std::string& value) {
  return dom::GetAttribute(element, name, value) == S_OK;
}

// A missing attribute counts as false, the same as any value other than "true", so callers cannot
// tell the two apart. Where that matters, as with isEncrypted, the attribute is read directly
// instead.
bool Flag(XmlNode element, const char* name) {
  std::string value;
  return Attribute(element, name, value) && platform::EqualsNoCase(value, "true");
}

// The first child element of that name, without regard to case.
XmlNode Child(XmlNode parent, std::string_view name) {
  for (XmlNode child = parent.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && platform::EqualsNoCase(child.name(), name)) return child;
  }
  return XmlNode();
}

// Knows only the full hive names and returns null for others, which ReadRegData treats as a bad
// record. Fixes for created keys hold a short hive name and are resolved through RegistryUtils
// instead.
HKEY HiveFromFullName(const std::string& name) {
  if (platform::EqualsNoCase(name, "HKEY_LOCAL_MACHINE")) return HKEY_LOCAL_MACHINE;
  if (platform::EqualsNoCase(name, "HKEY_CLASSES_ROOT")) return HKEY_CLASSES_ROOT;
  if (platform::EqualsNoCase(name, "HKEY_CURRENT_USER")) return HKEY_CURRENT_USER;
  if (platform::EqualsNoCase(name, "HKEY_USERS")) return HKEY_USERS;
  if (platform::EqualsNoCase(name, "HKEY_CURRENT_CONFIG")) return HKEY_CURRENT_CONFIG;
  return nullptr;
}

// An origin path placed below a restore folder: the drive's colon dropped, and no
// component that could climb out of the folder.
bool BelowRestoreFolder(const std::string& folder, const std::string& origin, std::string& target) {
  // With folder "D:\Out", origin "C:\Temp\a.txt" becomes "C\Temp\a.txt" once the colon is dropped,
  // and the target is "D:\Out\C\Temp\a.txt". Keeping the drive letter as a folder stops equal
  // paths on two drives from meeting in one target.
  std::string relative = origin;
  if (relative.size() >= 2 && relative[1] == ':') relative.erase(1, 1);
  std::string cleaned;
  std::size_t start = 0;
  // When no separator is left, end is the size and start moves one past it, which ends the loop. A
  // trailing separator gives one last empty part, skipped below like the empty parts at the start
  // of "\\server\share\f".
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("\\/", start);
    if (end == std::string::npos) end = relative.size();
    const std::string part = relative.substr(start, end - start);
    // A parent step is refused, not resolved, so the target cannot leave the folder whatever the
    // parts before it are.
    if (part == "..") return false;
    if (!part.empty() && part != ".") {
      // The drive's colon is already gone, so one found here would name a file stream or a second
      // drive.
      if (part.find(':') != std::string::npos) return false;
      cleaned += "\\" + part;
    }
    start = end + 1;
  }
  // An origin with nothing but separators and dots would make the target the restore folder
  // itself.
  if (cleaned.empty()) return false;
  target = folder + cleaned;
  return true;
}

// If setting the text fails, the new element stays in the tree. Both callers then remove the
// parent they are building, and this element goes with it.
bool AddText(XmlDocument* document, XmlNode root, const char* name, const std::string& text) {
  XmlNode element = CustomXMLParser::AddElement(document, name, root);
  return element && SUCCEEDED(dom::SetText(element, text));
}

}  // namespace

// Sets the pointers to null without deleting what they pointed to, so utils, options, parser and
// threat belong to the caller and must outlive their use here. Handlers and contexts are cleared
// in pairs, since a handler must not run with the context of another.
void QuarantineRecord::ClearMembers() {
  threat_ = nullptr;
  root_ = XmlNode();
  fixes_ = XmlNode();
  specialFix_ = XmlNode();
  utils_ = nullptr;
  options_ = nullptr;
  parser_ = nullptr;
  quarantineId_.clear();
  threatId_ = 0;
  quarantineLocation_.clear();
  pathSet_.clear();
  fileFolderHandler_ = nullptr;
  fileFolderContext_ = nullptr;
  registryHandler_ = nullptr;
  registryContext_ = nullptr;
  archiveHandler_ = nullptr;
  archiveContext_ = nullptr;
  restore_ = true;
  restoreFolder_.clear();
  defsVersion_.clear();
  recordPath_.clear();
  fileFix_.SetDefaults();
  registryFix_.SetDefaults();
}

// Gives the record and both of its fix objects the same parser, utils and options. A null parser
// is refused before Close, so the current state survives that call. If the new document cannot be
// made, the record has already been closed and parser_ stays null, which the writing methods and
// LoadRecord test for.
bool QuarantineRecord::Open(DuviroDigineUtils* utils, CleanerOptions* options, CustomXMLParser* parser) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (parser == nullptr) {
    trace.LogError("%s: Cleaner utils=%X or pCXP=%X are NULL", kName, utils, parser);
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    return false;
  }
  Close();
  if (parser->InitializeNewDocument() != 0) {
    trace.LogError("%s: Failed to ger XML parser", kName);
    platform::SetLastError(QDFW_ERROR_NULL_OBJECT);
    return false;
  }
  utils_ = utils;
  options_ = options;
  parser_ = parser;
  // The casts give both pointers the common base type. A braced list of two different pointer
  // types would not deduce an element type for the loop.
  for (CleanerFix* fix : {static_cast<CleanerFix*>(&fileFix_), static_cast<CleanerFix*>(&registryFix_)}) {
    fix->SetParser(parser);
    fix->SetCleaner(utils, options);
    fix->SetRecord(this);
  }
  return true;
}

bool QuarantineRecord::Close() {
  ClearMembers();
  return true;
}

// Must come after Open, which clears the threat, and before CreateQuarantineRecdXMLRootNode, which
// puts threatId_ into the file name and the root's attributes. A null threat gives id 0. The
// pointer is kept, not copied, so the threat has to live as long as the record uses it.
void QuarantineRecord::SetThreat(const ThreatData* threat) {
  threat_ = threat;
  threatId_ = threat != nullptr ? threat->threatId : 0;
  fileFix_.SetThreat(threat);
  registryFix_.SetThreat(threat);
}

// Makes a new quarantine id, derives the record path from it, fills the root element and then adds
// the fixes element. Nothing is written to disk here; that is left to CommitRecord. The path is
// settled before the root is built, so a path that is too long stops the work early.
bool QuarantineRecord::CreateQuarantineRecdXMLRootNode(const std::string& scanGUID) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  StringManipUtils::createNewGuid(quarantineId_);
  XmlDocument* document = parser_ != nullptr ? parser_->Document() : nullptr;
  if (document == nullptr) {
    trace.LogError("%s: No DOM pointer available\n", kName);
    return false;
  }
  if (quarantineId_.empty()) {
    trace.LogError("%s: Failed to create new Guid\n", kName);
    return false;
  }
  recordPath_ = GetQuarantineRecordFilePath(threatId_, quarantineId_);
  if (recordPath_.empty()) return false;

  XmlNode root = CustomXMLParser::AddElement(document, kRootName, XmlNode());
  if (!root) return false;
  // The threat as the results document writes a threat element, id named threatId.
  static const ThreatData kNoThreat;
  // Without a threat the attributes are still written, from a default ThreatData, so the record
  // keeps the same layout.
  const ThreatData& threat = threat_ != nullptr ? *threat_ : kNoThreat;
  auto text = [&](const char* name, const std::string& value) {
    return CustomXMLParser::AddAttribute(document, root, name, value);
  };
  // The chain stops at the first failed addition, and ok carries that failure past the second
  // group below. One test then covers both groups.
  bool ok =
      CustomXMLParser::AddNumericAttribute(document, root, "threatId", threatId_, false) && text("name", threat.name) &&
      text("level", std::to_string(threat.level)) && text("category", threat.category) && text("type", threat.type) &&
      text("quarantineId", "") && text("adviseType", std::to_string(threat.adviseType)) &&
      text("canQuarantine", TrueFalse(threat.canQuarantine)) && text("author", threat.author) &&
      text("optionalScan", std::to_string(threat.optionalScan)) &&
      AddText(document, root, "authorURL", threat.authorURL) && AddText(document, root, "desc", threat.description) &&
      AddText(document, root, "threatAdviceDetails", threat.advice) &&
      AddText(document, root, "customData", threat.customData);
  std::string stamp;
  DuviroDigineUtils::GetCurrentDateTimeStampUTC(stamp);
  ok =
      ok && text("quarantineId", quarantineId_) && text("dateTimeStampUTC", stamp) && text("scanGUID", scanGUID) &&
      text("quarantineLocation", CleanerOptions::GetQuarantineFolder()) &&
      CustomXMLParser::AddNumericAttribute(document, root, "Source",
                                           static_cast<unsigned>(options_ != nullptr ? options_->GetCleaningMode() : 0),
                                           false) &&
      text("BufferOnly", TrueFalse(options_ != nullptr && options_->GetBufferOnly())) &&
      text("threatDefinitionVersion", defsVersion_);
  // A root that is only partly filled is taken out again, so that it does not stay in the
  // document.
  if (!ok || FAILED(dom::AppendChild(*document, root))) {
    trace.LogError("%s: failed to build the record root\n", kName);
    root.parent().remove_child(root);
    return false;
  }
  // Set only now, when the root is complete and appended, because CommitRecord and
  // SaveQuarantineRecdXML take a non-empty root_ as the sign that a record is being written.
  root_ = root;
  return CreateQuarantineFixesParentNode();
}

// Both fix objects get the same parent, so file and registry fixes stand in one list.
// RestoreRegistryChanges and RestoreDeleteFileSystemChanges later walk that same list, each
// picking out its own kinds.
bool QuarantineRecord::CreateQuarantineFixesParentNode() {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  XmlDocument* document = parser_ != nullptr ? parser_->Document() : nullptr;
  if (document == nullptr || !root_) {
    trace.LogError("%s: No DOM pointer available\n", kName);
    return false;
  }
  // Under the root from the start (the last child, as the format has it), so that the
  // record can be written after each fix.
  fixes_ = CustomXMLParser::AddElement(document, "fixes", root_);
  if (!fixes_) return false;
  fileFix_.SetParentElement(fixes_);
  registryFix_.SetParentElement(fixes_);
  return true;
}

// Writes the whole document, not just the latest fix, so it can be called again and again while
// fixes are added. Needs the root, the fixes element and the path that
// CreateQuarantineRecdXMLRootNode sets up.
bool QuarantineRecord::CommitRecord() {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (parser_ == nullptr || !root_ || !fixes_ || recordPath_.empty()) {
    trace.LogError("%s: no record is being written\n", kName);
    return false;
  }
  if (parser_->Document() == nullptr ||
      !WritePrivateFile(recordPath_, CustomXMLParser::DocumentText(*parser_->Document()))) {
    trace.LogError("%s: Failed to save file<%s>\n", kName, recordPath_);
    return false;
  }
  return true;
}

// Writes the record if it has at least one fix. An empty record is not an error: the call returns
// true, writes nothing and leaves noFixes true. Since noFixes starts as true and turns false only
// after a successful write, it is also true on failure, so callers must look at the return value
// first.
bool QuarantineRecord::SaveQuarantineRecdXML(int /*action*/, bool* noFixes) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (noFixes != nullptr) *noFixes = true;
  if (!root_ || !fixes_) {
    trace.LogError("%s: peFixes=%X or peQRecdRoot=%X are NULLL\n", kName, fixes_ ? 1 : 0, root_ ? 1 : 0);
    return false;
  }
  if (!fixes_.first_child()) {
    trace.LogWarning("%s: Qurantine rec threatId<%u> qId<%s> has no fixes\n", kName, threatId_, quarantineId_);
    return true;
  }
  if (!CommitRecord()) return false;
  if (noFixes != nullptr) *noFixes = false;
  return true;
}

// Opens a specialFix element under the fixes element and makes it the nesting parent of both fix
// objects until EndRecordingCustomRemovalActions. A second call before that adds a sibling, not a
// deeper level, because the element is placed under fixes_. The name is used as the tag of a text
// child, so it has to be a valid XML element name.
bool QuarantineRecord::BeginRecordingSpecialFix(int type, const std::string& name, const std::string& text) {
  static constexpr const char* kName = "Quarantine::BeginRecordingSpecialFix";
  ScopeTrace trace(kName);
  XmlDocument* document = parser_ != nullptr ? parser_->Document() : nullptr;
  if (document == nullptr || !fixes_) {
    trace.LogError("%s: No DOM pointer available\n", kName);
    return false;
  }
  XmlNode special = CustomXMLParser::AddElement(document, "specialFix", fixes_);
  // The text child is optional: type 1 never gets one, and an empty name or text leaves it out
  // without failing. If something does fail, the element is removed again and the nesting parents
  // keep their old values.
  if (!special || !CustomXMLParser::AddAttribute(document, special, "type", std::to_string(type)) ||
      (type != 1 && !name.empty() && !text.empty() && !AddText(document, special, name.c_str(), text))) {
    if (special) special.parent().remove_child(special);
    return false;
  }
  specialFix_ = special;
  fileFix_.SetNestingParent(special);
  registryFix_.SetNestingParent(special);
  return true;
}

// Ends what BeginRecordingSpecialFix started by giving both fix objects an empty nesting parent.
// The specialFix element itself stays in the document.
bool QuarantineRecord::EndRecordingCustomRemovalActions() {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (parser_ == nullptr || parser_->Document() == nullptr) {
    trace.LogError("%s: No DOM pointer available\n", kName);
    return false;
  }
  specialFix_ = XmlNode();
  fileFix_.SetNestingParent(XmlNode());
  registryFix_.SetNestingParent(XmlNode());
  return true;
}

// Looks a record up by its id alone. The threat id that ends the file name is not known here, so
// the wildcard stands for it: id {G} and threat 42 were stored as "QR{G}42.xml", which
// "QR{G}*.xml" matches. Returns an empty string if the id is malformed or nothing is found.
std::string QuarantineRecord::GetQuarantineRecordFilePath(const std::string& folder, const std::string& quarantineId) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  std::string path;
  // The id goes into a search pattern: only a braced GUID, never wildcards or separators.
  if (IsQuarantineName(quarantineId) &&
      FileUtils::FindFirstMatchingFile((folder + "\\QR" + quarantineId + "*.xml").c_str(), path) == 0) {
    return path;
  }
  trace.LogError("%s: Failed to find quarantine record file for quarantine id<%s> in quarantine folder<%s>", kName,
                 quarantineId, folder);
  return {};
}

// Makes the name that the lookup by id relies on, with the quarantine id first and the threat id
// last. Changing that order or the "QR" prefix would put records out of reach of the search
// pattern. Callers must treat an empty result as failure.
std::string QuarantineRecord::GetQuarantineRecordFilePath(std::uint32_t threatId,
                                                          const std::string& quarantineId) const {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  const std::string path =
      CleanerOptions::GetQuarantineFolder() + "\\QR" + quarantineId + std::to_string(threatId) + ".xml";
  if (CleanerOptions::GetQuarantineFolder().empty() || platform::Utf16Length(path) > kMaxPath) {
    // Never cut short: a record under another name could not be found again.
    trace.LogError("%s: record path <%s> is empty or longer than %u characters", kName, path,
                   static_cast<unsigned>(kMaxPath));
    return {};
  }
  return path;
}

// Loads the record into parser_ only; root_ and fixes_ are not set. The reading methods therefore
// look up their nodes by path, and CommitRecord is meant for a record built here, not a loaded
// one.
bool QuarantineRecord::LoadRecord(const std::string& source, bool isFile) {
  return parser_ != nullptr && parser_->Initialize(source, isFile) == 0;
}

// Loads the record file into the shared parser, so the document the parser holds changes as a side
// effect. The id is cleared first and stays empty on each failure path.
bool QuarantineRecord::GetQuarantineID(const std::string& recordFile, std::string& id) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  id.clear();
  if (recordFile.empty()) {
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    trace.LogError("%s: recordfile is NULL", kName);
    return false;
  }
  trace.LogDebug("%s: qRecdFile<%s>", kName, recordFile);
  if (!LoadRecord(recordFile, true)) {
    trace.LogError("%s: Failed to initialize record file XML parser", kName);
    return false;
  }
  XmlAttributeMap attributes;
  if (parser_->GetElemAttribNameValues(kRootPath, attributes) != 0) {
    platform::SetLastError(QDFW_ERROR_XML);
    trace.LogError("%s,%d,%s: CustomXMLParser::GetElemAttribNameValues failed\n", __FILE__, __LINE__, kName);
    return false;
  }
  const auto found = attributes.find("quarantineId");
  if (found == attributes.end() || found->second.empty()) {
    trace.LogError("%s: quaratine id not set in quarantine record", kName);
    return false;
  }
  id = found->second;
  return true;
}

// The result follows the parser's convention, not that of a yes-or-no question: 0 means a
// transient fix was found, 1 means there is none, and -1 means an error. Only fixes directly below
// the fixes element are matched, so those nested in a specialFix do not count.
int QuarantineRecord::QRContainsTransientTrace() {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (parser_ == nullptr) return -1;
  XmlNode node;
  const int found = parser_->GetDocMatchingNode("//QdfwQuarantineRecordXML/fixes/fix[@isTransient='true']", node);
  if (found == 1) return 1;
  if (found == 0 && node) return 0;
  if (found == 0) trace.LogError("%s: unexpected return from GetMatchingNode", kName);
  return -1;
}

// Works in stages, each reached only if the one before succeeded: load, check all fixes, restore
// the registry, restore or delete files, delete the record, and then remove the data that was
// restored. A failure before the record is deleted leaves the record in place, so the call can be
// repeated.
bool QuarantineRecord::RestoreOrDeleteThreat(bool restore, const std::string& recordFile,
                                             const std::string& restoreFolder) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (recordFile.empty()) {
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    trace.LogError("%s: recordfile is NULL", kName);
    return false;
  }
  if (!LoadRecord(recordFile, true)) {
    platform::SetLastError(QDFW_ERROR_XML);
    trace.LogError("%s: Failed to initialize record file XML parser", kName);
    return false;
  }
  // The getter hands out a reference, so this assignment changes the switch inside the fix object.
  fileFix_.GetRecordingSwitch() = false;
  registryFix_.GetRecordingSwitch() = false;
  restore_ = restore;
  restoreFolder_.clear();
  bool ok = true;
  if (restore) {
    const int transient = QRContainsTransientTrace();
    if (transient < 0) {
      trace.LogError("%s: QRContainsTransientTrace returned error", kName);
      return false;
    }
    // Zero means the record does hold a transient fix. The caller's folder is then required and
    // applies to all file fixes of the record. Without such a fix restoreFolder_ stays empty, and
    // RestoreTargetOf sends files back to their origin.
    if (transient == 0) {
      if (restoreFolder.empty()) {
        trace.LogError("%s: NULL/empty value of restore folder", kName);
        return false;
      }
      restoreFolder_ = restoreFolder;
    }
  }
  if (!ValidateFixes()) {
    // Saved before logging, which may change the thread's last error. If the check failed without
    // setting one, the record is reported as bad XML.
    const DWORD error = platform::GetLastError();
    trace.LogError("%s: record <%s> holds a fix that cannot be carried out; nothing changed", kName, recordFile);
    platform::SetLastError(error != ERROR_SUCCESS ? error : static_cast<DWORD>(QDFW_ERROR_XML));
    return false;
  }
  // Deleting a threat skips the registry: its fixes have no quarantine file to remove, and their
  // data goes with the record. The handler has to be set here because ValidateFixes leaves all
  // handlers null.
  if (restore) {
    SetRegistryHandler(&RegistryRestoreDeleteHandler, this);
    ok = RestoreRegistryChanges();
  }
  // A restore removes quarantined data only once every fix is back and the record is
  // gone: until then a repeated restore still finds everything it needs.
  std::vector<std::string> restoredData;
  if (ok) {
    SetFileFolderHandler(&FileFolderRestoreDeleteHandler, this);
    SetArchiveHandler(&ArchiveRestoreDeleteHandler, this);
    if (restore) fileFix_.SetRestoredDataList(&restoredData);
    ok = RestoreDeleteFileSystemChanges();
    // The list is a local of this method, so the pointer must be taken back before returning, on
    // failure as well as success.
    fileFix_.SetRestoredDataList(nullptr);
  }
  const char* what = restore ? "restore" : "delete";
  if (!ok) {
    trace.LogMessage("%s: %s Failed. Leaving QR<%s> intact", kName, what, recordFile);
    return false;
  }
  trace.LogMessage("%s: %s successfull. Deleting quarantine record file<%s>", kName, what, recordFile);
  // A record that cannot be deleted does not turn the result into a failure, because the restore
  // or delete itself is done. The last error is kept for callers who want to know.
  if (!DeleteIfPresent(recordFile)) {
    const DWORD error = platform::GetLastError();
    trace.LogWarning("%s: Failed to delete quarantine record file<%s>, errorCode=%d", kName, recordFile, error);
    platform::SetLastError(error);
    // The record stays, so its data stays with it.
    return true;
  }
  // Empty after a delete, where the handlers have already removed the files. After a restore a
  // file that cannot be removed is only logged, since its contents are back in place.
  for (const std::string& data : restoredData) {
    if (!DeleteIfPresent(data)) {
      trace.LogWarning("%s: Failed in deleting quarantined file=%s, errorCode=%ld", kName, data,
                       platform::GetLastError());
    }
  }
  return true;
}

namespace {

// Checks one file or folder fix before anything is changed. It works out the same target that
// FileFolderRestoreDeleteHandler will use and checks that path, not just the recorded origin.
bool ValidateFileFolderFix(const RecordedFileFix& fix, void* context) {
  static constexpr const char* kName = "QuarantineRecord::ValidateFixes";
  auto* record = static_cast<QuarantineRecord*>(context);
  const std::uint32_t traceType = fix.traceType;
  const char* originPath = fix.originPath.c_str();
  // A delete needs only the quarantine names, which the walk has checked.
  if (record == nullptr || !record->IsRestoring()) return true;
  ScopeTrace trace(kName);
  std::string target;
  if (!record->RestoreTargetOf(originPath, target) || !IsRecordablePath(target, NeedsQuarantineName(traceType))) {
    trace.LogError("%s: <%s> is not an absolute path of this machine; refused", kName, originPath);
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    return false;
  }
  // Folder fixes carry no quarantined content, so the digest and action are demanded only where a
  // quarantine file belongs to the fix.
  if (NeedsQuarantineName(traceType) && (fix.actionType > kActionBackup || !IsContentDigest(fix.recorded.contentMD5))) {
    trace.LogError("%s: fix of <%s> has no content digest or an unknown action; refused", kName, originPath);
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    return false;
  }
  return true;
}

// The archive's own path is not checked, because a member is not put back into its archive:
// ArchiveRestoreDeleteHandler writes it as a plain file into the restore folder. That folder
// therefore has to be an acceptable path.
bool ValidateArchiveFix(const RecordedArchiveFix& fix, void* context) {
  static constexpr const char* kName = "QuarantineRecord::ValidateFixes";
  auto* record = static_cast<QuarantineRecord*>(context);
  if (record == nullptr || !record->IsRestoring()) return true;
  if (fix.memberPath.empty() || fix.actionType > kActionBackup || !IsContentDigest(fix.contentMD5) ||
      !IsRecordablePath(record->RestoreFolder(), false)) {
    ScopeTrace(kName).LogError("%s: archive member fix <%s> cannot be restored; refused", kName, fix.memberPath);
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    return false;
  }
  return true;
}

bool ValidateRegistryFix(std::uint32_t /*actionType*/, const RegEntryStruct& /*original*/,
                         const RegEntryStruct& /*quarantined*/, void* /*context*/) {
  return true;  // read, and so checked, by the walk
}

}  // namespace

// The one place that decides where a file goes, used by both the checking and the restoring
// handler so that they cannot disagree. Returns false when the origin does not fit below the
// restore folder.
bool QuarantineRecord::RestoreTargetOf(const std::string& origin, std::string& target) const {
  if (restoreFolder_.empty()) {
    target = origin;
    return true;
  }
  return BelowRestoreFolder(restoreFolder_, origin, target);
}

// A rehearsal: the real walks run with handlers that only check, so each fix is parsed by the same
// code that will carry it out. While validating_ is set, the walk also stops at the first failure
// and rejects unknown trace types. Afterwards the handlers are null, and with a null handler a
// walk reads fixes but does nothing, so the caller must install the acting ones.
bool QuarantineRecord::ValidateFixes() {
  validating_ = true;
  SetRegistryHandler(&ValidateRegistryFix, this);
  SetFileFolderHandler(&ValidateFileFolderFix, this);
  SetArchiveHandler(&ValidateArchiveFix, this);
  const bool valid = (!restore_ || RestoreRegistryChanges()) && RestoreDeleteFileSystemChanges();
  validating_ = false;
  SetRegistryHandler(nullptr, nullptr);
  SetFileFolderHandler(nullptr, nullptr);
  SetArchiveHandler(nullptr, nullptr);
  return valid;
}

// Walks up to three groups, in the reverse of PRE, fixes, POST, so that what came last is undone
// first. A path with no match is skipped, since a record need not have custom removal actions.
// Needs a loaded parser_, which RestoreOrDeleteThreat ensures through LoadRecord.
bool QuarantineRecord::RestoreRegistryChanges() {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  static constexpr const char* kPasses[] = {
      "//QdfwQuarantineRecordXML/customRemovalAction[@prePost='POST']",
      kFixesPath,
      "//QdfwQuarantineRecordXML/customRemovalAction[@prePost='PRE']",
  };
  for (const char* path : kPasses) {
    XmlNode node;
    const int found = parser_->GetDocMatchingNode(path, node);
    if (found == 1) continue;
    if (found != 0) {
      platform::SetLastError(QDFW_ERROR_XML);
      trace.LogError("%s: XML for xpath<%s> failed", kName, path);
      return false;
    }
    if (!node) {
      platform::SetLastError(QDFW_ERROR_NULL_OBJECT);
      trace.LogError("%s: pXMLFixNode is NULL xPath<%s>", kName, path);
      return false;
    }
    if (!WalkThruRegistryFixes(node)) return false;
  }
  return true;
}

// Reads the quarantine folder from the record, checks it, and then walks the file, folder and
// archive fixes. The folder comes from the record and not from the current options, so data is
// looked for where it was stored even if the setting has changed since.
bool QuarantineRecord::RestoreDeleteFileSystemChanges() {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  XmlAttributeMap attributes;
  if (parser_->GetElemAttribNameValues(kRootPath, attributes) != 0) {
    platform::SetLastError(QDFW_ERROR_XML);
    trace.LogError("%s,%d,%s: CustomXMLParser::GetElemAttribNameValues failed\n", __FILE__, __LINE__, kName);
    return false;
  }
  const auto location = attributes.find("quarantineLocation");
  if (location == attributes.end() || location->second.empty()) {
    platform::SetLastError(kErrorNoLocation);
    trace.LogError("%s: quaratine location not set in quarantine record", kName);
    return false;
  }
  // Set before the walk because ReadQuarantineSide and WalkFixes join it with the quarantine names
  // to form file paths.
  quarantineLocation_ = location->second;
  // Quarantined data is taken only from a folder no other user can write.
  if (!FileUtils::CheckFolderExists(quarantineLocation_.c_str()) ||
      !platform::OnlyThisUserWrites(quarantineLocation_)) {
    platform::SetLastError(QDFW_ERROR_QUARANTINE_LOCATION);
    trace.LogError("%s: quaratine folder access error quarantineLoc=%s", kName, quarantineLocation_);
    return false;
  }
  const auto id = attributes.find("quarantineId");
  if (id != attributes.end()) quarantineId_ = id->second;
  XmlNode fixes;
  const int found = parser_->GetDocMatchingNode(kFixesPath, fixes);
  // A record without a fixes element has nothing to undo, which counts as success.
  if (found == 1) return true;
  if (found != 0) {
    platform::SetLastError(QDFW_ERROR_XML);
    trace.LogError("%s: XML for xpath<%s> failed", kName, kFixesPath);
    return false;
  }
  if (!fixes) {
    platform::SetLastError(QDFW_ERROR_NULL_OBJECT);
    trace.LogError("%s: pXMLFixNode is NULL xPath<%s>", kName, kFixesPath);
    return false;
  }
  return WalkThruFileFolderFixes(fixes);
}

bool QuarantineRecord::WalkThruRegistryFixes(XmlNode node) { return WalkFixes(node, true); }
bool QuarantineRecord::WalkThruFileFolderFixes(XmlNode node) { return WalkFixes(node, false); }

// Shared by both walks. The registry walk ignores fixes of other trace types. The file walk
// handles archive and file system types and lets registry fixes pass, as they stand in the same
// list. The installed handler also steers the walk: its address decides the direction and whether
// specialFix elements are opened.
bool QuarantineRecord::WalkFixes(XmlNode node, bool registry) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (!node) return false;
  // Every fix is tried; the walk succeeds only when each one it handled did.
  bool all = true;
  // Registry changes are undone newest first: a key the cleaner created under the name of
  // one it deleted must go before the deleted one comes back. Other walks (the history)
  // read them in record order.
  const bool newestFirst = registry && registryHandler_ == &RegistryRestoreDeleteHandler;
  // With fixes A, B and C in the record, a real registry restore visits C, B, A. The check before
  // it has a different handler installed and visits A, B, C.
  for (XmlNode fix = newestFirst ? node.last_child() : node.first_child(); fix;
       fix = newestFirst ? fix.previous_sibling() : fix.next_sibling()) {
    if (fix.type() != pugi::node_element) continue;
    // The backups of a special fix go with the record; the line edits they guarded are
    // not undone, so a restore passes them by.
    if (!registry && fileFolderHandler_ == &FileFolderRestoreDeleteHandler &&
        platform::EqualsNoCase(fix.name(), "specialFix")) {
      for (XmlNode inner = fix.first_child(); inner; inner = inner.next_sibling()) {
        std::string name;
        const XmlNode side = Child(inner, "quarantineAttributes");
        // Children that are not fixes, or that lack a valid quarantine name, are passed over
        // without failing the walk. The name test comes before the path is built, so a name from
        // the record cannot point outside the quarantine folder.
        if (inner.type() != pugi::node_element || !platform::EqualsNoCase(inner.name(), "fix") || !side ||
            !Attribute(side, "quarantineName", name) || !IsQuarantineName(name)) {
          continue;
        }
        const std::string data = quarantineLocation_ + "\\" + name;
        if (restore_) {
          // On a restore the backup is only noted here. RestoreOrDeleteThreat deletes it after the
          // record is gone, like the data of the other fixes.
          if (fileFix_.RestoredDataList() != nullptr) fileFix_.RestoredDataList()->push_back(data);
        } else if (!DeleteIfPresent(data)) {
          all = false;
        }
      }
      continue;
    }
    if (!platform::EqualsNoCase(fix.name(), "fix")) continue;
    std::string text;
    std::uint32_t traceType = 0;
    std::uint32_t actionType = 0;
    const bool hasType = Attribute(fix, "traceType", text) && ParseUnsigned(text, traceType);
    const bool hasAction = Attribute(fix, "actionType", text) && ParseUnsigned(text, actionType);
    if (registry) {
      if (!hasType || traceType != trace_kinds::kRegistry.kind) continue;
      if (!hasAction) {
        trace.LogWarning("%s: action attribute missing", kName);
        all = false;
      } else if (!HandleRegistryEntryFix(actionType, fix)) {
        trace.LogWarning("%s: HandleRegistryEntryFix failed", kName);
        all = false;
      }
      continue;
    }
    // A fix that cannot be read is not skipped: what it moved would be lost with the record.
    if (!hasType || !hasAction) {
      trace.LogWarning(hasType ? "%s: action attribute missing" : "%s: trace type attribute missing", kName);
      all = false;
    } else if (traceType == trace_kinds::kArchiveFile.kind) {
      if (!HandleArchiveFix(actionType, fix)) {
        trace.LogWarning("%s: HandleArchiveFix failed", kName);
        all = false;
      }
    } else if (IsFileSystemTraceType(traceType)) {
      if (!HandleFileFolderFix(traceType, actionType, fix)) {
        trace.LogWarning("%s: HandleFileFolderFix failed", kName);
        all = false;
      }
    } else if (validating_ && traceType != trace_kinds::kRegistry.kind) {
      // No walk would carry it out, and its record could never be restored whole.
      trace.LogWarning("%s: fix of unknown trace type<%u>", kName, traceType);
      all = false;
    }
    // A failed check fails the record; no need to read the rest.
    if (validating_ && !all) break;
  }
  return all;
}

// Reads the part of a fix that says where its data lies and how it is stored. The name must pass
// IsQuarantineName before it is joined to quarantineLocation_, which keeps the path inside that
// folder.
bool QuarantineRecord::ReadQuarantineSide(XmlNode fix, std::string& path, bool& encrypted, std::string& contentMD5) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  const XmlNode side = Child(fix, "quarantineAttributes");
  std::string name;
  if (!side || !Attribute(side, "quarantineName", name)) {
    trace.LogError("%s: unable to quarantine name attr", kName);
    return false;
  }
  if (!IsQuarantineName(name)) {
    trace.LogError("%s: quarantine name <%s> is not a quarantine file's name; refused", kName, name);
    return false;
  }
  std::string flag;
  // The flag must be present, because a guess would decide wrongly how the stored data is read.
  // Any value but "true" then means not encrypted.
  if (!Attribute(side, "isEncrypted", flag)) {
    trace.LogError("%s: unable to get encrypted flag", kName);
    return false;
  }
  encrypted = platform::EqualsNoCase(flag, "true");
  // A missing digest is no failure at this point and leaves the string empty. The checking
  // handlers demand it for a restore, while a delete can do without.
  contentMD5.clear();
  Attribute(side, "contentMD5", contentMD5);
  path = quarantineLocation_ + "\\" + name;
  return true;
}

// Turns a file or folder fix into a RecordedFileFix and passes it to the installed handler. An
// element that cannot be read returns false, which fails the walk and so keeps the record.
bool QuarantineRecord::HandleFileFolderFix(std::uint32_t traceType, std::uint32_t actionType, XmlNode fix) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  const XmlNode original = Child(fix, "originalAttributes");
  RecordedFileFix recorded{.traceType = traceType, .actionType = actionType};
  // An alias for the member that the next condition fills. The emptiness test there relies on
  // running after the read, which the left-to-right order of the condition guarantees.
  const std::string& path = recorded.originPath;
  if (!original || !Attribute(original, "path", recorded.originPath) || path.empty()) {
    trace.LogError("%s: unable to file path attr", kName);
    return false;
  }
  // A folder fix has no quarantine side: restoring it only recreates the folder.
  if (NeedsQuarantineName(traceType) &&
      !ReadQuarantineSide(fix, recorded.quarantinePath, recorded.flags.encrypted, recorded.recorded.contentMD5)) {
    return false;
  }
  std::string owner;
  std::string group;
  std::string mode;
  // Adding the results reads all three attributes, where a logical operator could stop early.
  // Owner, group and mode must come together or not at all: 0 and 3 are accepted, but owner and
  // mode without group give 2 and the fix is refused.
  const int given = static_cast<int>(Attribute(original, "owner", owner)) +
                    static_cast<int>(Attribute(original, "group", group)) +
                    static_cast<int>(Attribute(original, "mode", mode));
  if (given != 0 && (given != 3 || !ParseOwnership(owner, group, mode, recorded.recorded.ownership))) {
    trace.LogError("%s: owner<%s> group<%s> mode<%s> of <%s> cannot be read", kName, owner, group, mode, path);
    return false;
  }
  // Without a handler the walk only tests that the fix can be read.
  if (fileFolderHandler_ == nullptr) return true;
  recorded.flags.folderStream = Flag(original, "isFolderADS");
  recorded.flags.fileInfector = Flag(original, "isFileInfector");
  recorded.flags.hidden = Flag(original, "hidden");
  return fileFolderHandler_(recorded, fileFolderContext_);
}

// Unlike a plain file fix, this one always needs its quarantine side. An empty member path is let
// through here and refused later, by ValidateArchiveFix on a restore and by
// ArchiveRestoreDeleteHandler in either mode.
bool QuarantineRecord::HandleArchiveFix(std::uint32_t actionType, XmlNode fix) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  const XmlNode original = Child(fix, "originalAttributes");
  RecordedArchiveFix recorded{.actionType = actionType};
  std::string typeText;
  if (!original || !Attribute(original, "arcPath", recorded.archivePath)) {
    trace.LogError("%s: unable to file path attr", kName);
    return false;
  }
  if (!Attribute(original, "arcMember", recorded.memberPath)) {
    trace.LogError("%s: unable to member path attr", kName);
    return false;
  }
  if (!Attribute(original, "arcType", typeText) || !ParseUnsigned(typeText, recorded.archiveType)) {
    trace.LogError("%s: unable to find arc type attr", kName);
    return false;
  }
  if (!ReadQuarantineSide(fix, recorded.quarantinePath, recorded.flags.encrypted, recorded.contentMD5)) return false;
  if (archiveHandler_ == nullptr) return true;
  recorded.flags.folderStream = Flag(original, "isFolderADS");
  recorded.flags.fileInfector = Flag(original, "isFileInfector");
  recorded.flags.hidden = Flag(original, "hidden");
  return archiveHandler_(recorded, archiveContext_);
}

// Reads one of two layouts, chosen by the action. A created key has only a short hive name and a
// key, so quarantined goes to the handler with its defaults. Other actions need both attribute
// elements, each with a full hive name, a key and a value type.
bool QuarantineRecord::HandleRegistryEntryFix(std::uint32_t actionType, XmlNode fix) {
  RegEntryStruct original;
  RegEntryStruct quarantined;
  const XmlNode originalElement = Child(fix, "originalAttributes");
  const XmlNode quarantineElement = Child(fix, "quarantineAttributes");
  if (actionType == kRegKeyCreated) {
    // A key the cleaner created holds only its short hive name and key; undone by the fix.
    std::string hive;
    if (!originalElement || !Attribute(originalElement, "hive", hive) ||
        !Attribute(originalElement, "key", original.key))
      return false;
    original.hive = RegistryUtils::GetHiveFromAbbrevName(hive.c_str());
    if (original.hive == nullptr || original.key.empty()) return false;
    return registryHandler_ == nullptr || registryHandler_(actionType, original, quarantined, registryContext_);
  }
  if (!originalElement || !ReadRegData(originalElement, original)) return false;
  if (!quarantineElement || !ReadRegData(quarantineElement, quarantined)) return false;
  if (registryHandler_ == nullptr) return true;
  return registryHandler_(actionType, original, quarantined, registryContext_);
}

// Hive, key and value type are required; the first one that is missing or malformed ends the read,
// and entry may then be partly filled.
bool QuarantineRecord::ReadRegData(XmlNode element, RegEntryStruct& entry) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  std::string text;
  if (!Attribute(element, "hive", text)) {
    trace.LogError("%s: failed to read attr <%s>", kName, "hive");
    return false;
  }
  entry.hive = HiveFromFullName(text);
  if (entry.hive == nullptr) {
    trace.LogError("%s: bad value of reg hive", kName);
    return false;
  }
  if (!Attribute(element, "key", entry.key)) {
    trace.LogError("%s: failed to read attr <%s>", kName, "key");
    return false;
  }
  // An empty key would stand for the root of the hive, so it is never accepted as something to
  // restore.
  if (entry.key.empty()) {
    trace.LogError("%s: reg key value empty", kName);
    return false;
  }
  if (!Attribute(element, "valueType", text) || !ParseSigned(text, entry.valueType)) {
    trace.LogError("%s: failed to read attr <%s>", kName, "valueType");
    return false;
  }
  // These two may be absent without failing the read. An empty value name is legitimate in the
  // registry, where it means the key's default value.
  Attribute(element, "valueName", entry.valueName);
  Attribute(element, "valueData", entry.valueData);
  return true;
}

// Carries out one file or folder fix, either restoring it to the target or deleting its quarantine
// file. WalkFixes compares the installed handler with this function's address to decide whether to
// process specialFix elements, so installing a wrapper in its place would leave their backups
// behind.
bool FileFolderRestoreDeleteHandler(const RecordedFileFix& fix, void* context) {
  static constexpr const char* kName = "FileFolderRestoreDeleteHandler";
  ScopeTrace trace(kName);
  auto* record = static_cast<QuarantineRecord*>(context);
  const std::uint32_t traceType = fix.traceType;
  const char* originPath = fix.originPath.c_str();
  const char* quarantinePath = fix.quarantinePath.c_str();
  trace.LogDebug("%s: RestoreMode<%s> traceType<%d> IsEncrypted=%s eFF=%d eFSFA=%d origPath=%s quarPath=%s", kName,
                 record == nullptr ? "Unknown" : (record->IsRestoring() ? "Restore" : "Delete"), traceType,
                 TrueFalse(fix.flags.encrypted), fix.flags.fileInfector ? 1 : 0, fix.flags.folderStream ? 1 : 0,
                 originPath, quarantinePath);
  if (record == nullptr) {
    trace.LogError("%s: NULL quarantine record pointer!", kName);
    return false;
  }
  if (record->IsRestoring()) {
    std::string target;
    if (!record->RestoreTargetOf(originPath, target)) {
      trace.LogError("%s: origin <%s> cannot be placed below the restore folder", kName, originPath);
      return false;
    }
    return record->GetFileFix()->RestoreFile(record->Utils(), fix, target.c_str());
  }
  // A folder fix has no quarantine file, so there is nothing to delete and the fix counts as done.
  if (!NeedsQuarantineName(traceType)) return true;
  if (!DeleteIfPresent(quarantinePath)) {
    // Logging may overwrite the last error, so it is saved first and set again for the caller.
    const DWORD error = platform::GetLastError();
    trace.LogError("%s: Failed to delete quarantine file<%s>, errorCode=%d", kName, quarantinePath, error);
    platform::SetLastError(error);
    return false;
  }
  return true;
}

// Restores an archive member as a file of its own in the restore folder, or deletes its quarantine
// file. The archive itself is not opened or changed, and archivePath is used only for the log.
bool ArchiveRestoreDeleteHandler(const RecordedArchiveFix& fix, void* context) {
  static constexpr const char* kName = "ArchiveRestoreDeleteHandler";
  ScopeTrace trace(kName);
  auto* record = static_cast<QuarantineRecord*>(context);
  if (record == nullptr) {
    trace.LogError("%s: NULL quarantine record pointer!", kName);
    return false;
  }
  const char* quarantinePath = fix.quarantinePath.c_str();
  const std::string& member = fix.memberPath;
  if (member.empty()) {
    trace.LogError("%s: member path invalid", kName);
    return false;
  }
  trace.LogDebug("%s: RestoreMode<%s> IsEncrypted=%s eFF=%d arcFilePath=%s  arcMember=%s arcType=%d quarPath=%s", kName,
                 record->IsRestoring() ? "Restore" : "Delete", TrueFalse(fix.flags.encrypted),
                 fix.flags.fileInfector ? 1 : 0, fix.archivePath, member, fix.archiveType, quarantinePath);
  if (record->IsRestoring()) {
    // Keeps what follows the last separator, with "|" counted beside both slashes:
    // "docs/in.zip|b.txt" gives "b.txt". A member without separators is used whole.
    std::string name =
        member.substr(member.find_last_of("|/\\") == std::string::npos ? 0 : member.find_last_of("|/\\") + 1);
    // A member path that ends in a separator leaves no name, so the file takes the name it has in
    // quarantine.
    if (name.empty()) {
      const std::string& quarantine = fix.quarantinePath;
      name =
          quarantine.substr(quarantine.find_last_of('\\') == std::string::npos ? 0 : quarantine.find_last_of('\\') + 1);
    }
    // The name is about to be joined to the restore folder, so it must denote a plain file there:
    // dot names would mean a folder, and a colon a file stream.
    if (name.empty() || name == "." || name == ".." || name.find(':') != std::string::npos) {
      trace.LogError("%s: quarantine name is empty", kName);
      return false;
    }
    // Presented as an ordinary file fix so that RestoreFile can serve both cases. The origin path
    // stays empty, as the target is passed separately.
    const RecordedFileFix restored{.traceType = trace_kinds::kFile.kind,
                                   .actionType = fix.actionType,
                                   .flags = fix.flags,
                                   .quarantinePath = fix.quarantinePath,
                                   .recorded = {.contentMD5 = fix.contentMD5}};
    return record->GetFileFix()->RestoreFile(record->Utils(), restored,
                                             (record->RestoreFolder() + "\\" + name).c_str());
  }
  if (!DeleteIfPresent(quarantinePath)) {
    const DWORD error = platform::GetLastError();
    trace.LogMessage("%s: Failed to delete quarantine file<%s>, errorCode=%d", kName, quarantinePath, error);
    platform::SetLastError(error);
    return false;
  }
  return true;
}

// Only restores, despite its name: RestoreOrDeleteThreat installs it in restore mode alone.
// WalkFixes recognises it by address to undo changes newest first, so a replacement or wrapper
// would make the walk run in record order.
bool RegistryRestoreDeleteHandler(std::uint32_t actionType, const RegEntryStruct& original,
                                  const RegEntryStruct& quarantined, void* context) {
  static constexpr const char* kName = "RegistryRestoreDeleteHandler";
  ScopeTrace trace(kName);
  auto* record = static_cast<QuarantineRecord*>(context);
  if (record == nullptr) {
    trace.LogError("%s: NULL quarantine record pointer!", kName);
    return false;
  }
  return record->GetRegistryFix()->RestoreRegistryEntry(actionType, original, quarantined);
}

}  // namespace quarantine
