/*
 * Sweeps the registry entries, files and folders that refer to one file by running the remediation
 * library's scan over it. SweepDerivatives builds a context on its stack, fills the table of
 * services the library calls back, and publishes the context in a thread-local pointer for the
 * length of the scan. The services reach the registry through the library's own exports and the
 * disk through the platform layer. Those that remove or overwrite something first ask the engine
 * for a backup through the request's disposition callback, and stop with a failure if it is
 * refused. Events from the scan only produce log lines.
 */
#include "Derivatives.h"

#include <memory>
#include <string>
#include <utility>

#include "Plugins.h"
#include "RemediationLibrary.h"
#include "platform/files.h"
#include "platform/find.h"
#include "platform/text.h"
#include "platform/unique_handle.h"
#include "remediation/RemSystemBlocks.h"

namespace lurca {

namespace {

// Operation phases of the backups the engine makes before a removal.
constexpr int kBackupFile = 53;
constexpr int kBackupFolder = 54;
constexpr int kBackupKey = 55;
constexpr int kBackupValue = 56;
// The core's log levels.
constexpr int kLogWarning = 0;
constexpr int kLogMessage = 1;
constexpr int kLogDebug = 2;
constexpr std::int32_t kOk = 0;
// Answered both when a backup is refused and when the deletion itself fails, so the library cannot
// tell the two apart; the log can, as only a refusal writes a warning.
constexpr std::int32_t kFailed = 36;

// Null gives an empty string. The count stops at the terminator or at 32768 units, so a text
// without a terminator is cut there.
std::string Text(const RemWChar* text) {
  if (text == nullptr) return {};
  std::size_t n = 0;
  while (n < 32768 && text[n] != 0) ++n;
  return platform::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), n));
}

// The context the library calls back: the core's services for one sweep.
struct SweepContext {
  RemScanContext base;
  RemDetectionRecord record;
  // The library gets the address of this pointer, which in turn points at record, so the context
  // must stay where it is once both are set.
  RemDetectionRecord* recordPointer;
  RemediationLibrary::SystemExports library;
  LurcaObjectRequest* request;
  LurcaObjectDescriptor* descriptor;
  LurcaLogCallback log;
  std::string file;
};

// Null outside a sweep. The services dereference it through Self without a check, so it has to be
// set before the scan starts.
thread_local SweepContext* tCurrent = nullptr;

// The library calls back on the thread that asked for the sweep.
SweepContext& Self(RemScanContext*) { return *tCurrent; }

// Asks the engine for a backup of the target; only its answer 0 lets the removal go on.
bool Backup(SweepContext& self, int phase, const RemWChar* path, const RemWChar* valueName) {
  // Lives on this stack frame, so the descriptor may point at it only during the callback and is
  // reset to null right after.
  const LurcaOperationTarget target{reinterpret_cast<const LurcaWChar*>(path),
                                    reinterpret_cast<const LurcaWChar*>(valueName)};
  LurcaObjectDescriptor& d = *self.descriptor;
  d.target = &target;
  // Preset to failure: a callback that leaves the answer untouched counts as a refusal.
  d.operationAnswer = LURCA_RC_OPERATION_FAILED;
  self.request->dispositionCallback(phase, &d);
  d.target = nullptr;
  const bool granted = d.operationAnswer == LURCA_RC_SUCCESS;
  if (!granted) CoreLog(self.log, kLogWarning, "no backup of " + Text(path) + ": left in place");
  return granted;
}

// Turns the library's events into log lines and changes nothing. A registry record with key K and
// value name V logs "registry K value V"; without a value name only the key is shown.
void OnEvent(std::int32_t code, RemDetectionRecord* record) {
  SweepContext* self = tCurrent;
  if (self == nullptr || record == nullptr) return;
  if (code == REM_EVENT_LINE_REMOVAL) {
    CoreLog(self->log, kLogMessage, "derivative event 11: a line naming " + self->file + " goes");
    return;
  }
  if (code != REM_EVENT_DERIVATIVE || record->derivative == nullptr) return;
  const RemDerivativeRecord& d = *record->derivative;
  std::string what;
  if (d.kind == REM_DERIVATIVE_REGISTRY) {
    const auto* r = static_cast<const RemRegistryDerivative*>(d.data);
    what = "registry " + Text(r->key) + (r->valueName != nullptr ? " value " + Text(r->valueName) : std::string());
  } else if (d.kind == REM_DERIVATIVE_FILE) {
    const auto* f = static_cast<const RemFileDerivative*>(d.data);
    what = (f->fileKind == REM_FILE_LINE ? "line of " : "file ") + Text(f->path);
  } else {
    // For the remaining kinds data is the path text itself, not a structure that holds it.
    what = "folder " + Text(static_cast<const RemWChar*>(d.data));
  }
  CoreLog(self->log, kLogMessage, "derivative event 68: " + what + ", removed = " + std::to_string(d.removed));
}

// The listing a scan walks; the scan ends it through findClose.
struct Finder {
  platform::UniqueFind find;
};

// On entry size is the room in name, counted in UTF-16 units with the terminator; on success it
// becomes the length without it. "a.dll" has 5 units, so it needs a size of at least 6 and leaves
// 5. If the room is short, 41 is answered and nothing is written.
std::int32_t FillEntry(const WIN32_FIND_DATA& data, RemWChar* name, std::uint32_t* size, std::uint32_t* attributes) {
  const std::u16string wide = platform::Utf8ToUtf16(data.cFileName);
  if (name == nullptr || size == nullptr || wide.size() + 1 > *size) return 41;
  for (std::size_t i = 0; i < wide.size(); ++i) name[i] = wide[i];
  name[wide.size()] = 0;
  *size = static_cast<std::uint32_t>(wide.size());
  if (attributes != nullptr) *attributes = data.dwFileAttributes;
  return kOk;
}

// The lambdas capture nothing, so they can be stored as plain function pointers; what they need
// from the sweep comes through Self.
void FillServices(RemScanContext& c) {
  c.eventCallback = &OnEvent;
  // Every load point counts; a module is a library or a driver.
  c.loadPointPredicate1 = [](RemScanContext*) -> std::uint8_t { return 1; };
  c.loadPointPredicate2 = [](RemScanContext*) -> std::uint8_t { return 1; };
  c.loadPointPredicate3 = [](RemScanContext*) -> std::uint8_t { return 1; };
  c.modulePredicate = [](RemScanContext* context) -> std::uint8_t {
    const std::string& file = Self(context).file;
    // Without this check the unsigned subtraction below would wrap for a short name, and substr
    // would throw. For "C:\x\a.dll" the last four characters are ".dll", raised to ".DLL", and the
    // answer is 1.
    if (file.size() < 4) return 0;
    const std::string extension = platform::ToUpperAscii(file.substr(file.size() - 4));
    return extension == ".DLL" || extension == ".OCX" || extension == ".SYS" ? 1 : 0;
  };
  // The backup comes first because the file's contents are gone after the deletion; a refusal
  // leaves the file in place.
  c.removeFile = [](RemScanContext* context, const RemWChar* path) -> std::int32_t {
    if (!Backup(Self(context), kBackupFile, path, nullptr)) return kFailed;
    return platform::DeleteFile(Text(path)) ? kOk : kFailed;
  };
  c.removeFolder = [](RemScanContext* context, const RemWChar* path) -> std::int32_t {
    if (!Backup(Self(context), kBackupFolder, path, nullptr)) return kFailed;
    return platform::RemoveDirectory(Text(path)) ? kOk : kFailed;
  };
  c.findFirst = [](RemScanContext*, const RemWChar* folder, void** handle, RemWChar* name, std::uint32_t* size,
                   std::uint32_t* attributes) -> std::int32_t {
    if (handle == nullptr) return 8;
    WIN32_FIND_DATA data;
    platform::UniqueFind find(platform::FindFirstFile(Text(folder) + "\\*", &data));
    if (!find) return kFailed;
    *handle = new Finder{std::move(find)};
    // The handle has already been handed over, so even when this answers 41 the listing still has
    // to be ended through findClose.
    return FillEntry(data, name, size, attributes);
  };
  c.findNext = [](RemScanContext*, void* handle, RemWChar* name, std::uint32_t* size,
                  std::uint32_t* attributes) -> std::int32_t {
    WIN32_FIND_DATA data;
    // The end of the listing, a failed read and a null handle all give 42.
    if (handle == nullptr || !platform::FindNextFile(static_cast<Finder*>(handle)->find.get(), &data)) return 42;
    return FillEntry(data, name, size, attributes);
  };
  c.findClose = [](RemScanContext*, void* handle) -> std::int32_t {
    // Deleting the Finder also destroys the UniqueFind it owns; a null handle does nothing.
    delete static_cast<Finder*>(handle);
    return kOk;
  };
  // Goes ahead without a backup, unlike the services that remove or overwrite.
  c.createKey = [](RemScanContext* context, const RemWChar* key) -> std::int32_t {
    RemRegistryKeyCreateParams p{key};
    return Self(context).library.keyCreate(&p);
  };
  c.removeKey = [](RemScanContext* context, const RemWChar* key) -> std::int32_t {
    // One backup request names the whole key, with a null value name, before the tree is deleted.
    if (!Backup(Self(context), kBackupKey, key, nullptr)) return kFailed;
    RemRegistryTreeDeleteParams p{key};
    return Self(context).library.treeDelete(&p);
  };
  c.keyInfo = [](RemScanContext* context, const RemWChar* key, std::uint32_t* subkeys,
                 std::uint32_t* values) -> std::int32_t {
    RemRegistryKeyQueryInfoParams p{key, subkeys, values};
    return Self(context).library.keyInfo(&p);
  };
  c.subkeyAt = [](RemScanContext* context, const RemWChar* key, std::uint32_t index, RemWChar* name,
                  std::uint32_t* size) -> std::int32_t {
    RemRegistryEnumKeyParams p{key, index, name, size};
    return Self(context).library.enumKey(&p);
  };
  c.valueNameAt = [](RemScanContext* context, const RemWChar* key, std::uint32_t index, RemWChar* name,
                     std::uint32_t* size) -> std::int32_t {
    RemRegistryEnumValueParams p{key, index, name, size};
    return Self(context).library.enumValue(&p);
  };
  c.readValue = [](RemScanContext* context, const RemWChar* key, const RemWChar* valueName, void* data,
                   std::uint32_t* size, std::uint32_t* type) -> std::int32_t {
    RemRegistryValueGetParams p{key, valueName, data, size, type};
    return Self(context).library.valueGet(&p);
  };
  c.removeValue = [](RemScanContext* context, const RemWChar* key, const RemWChar* valueName) -> std::int32_t {
    if (!Backup(Self(context), kBackupValue, key, valueName)) return kFailed;
    RemRegistryValueDeleteParams p{key, valueName};
    return Self(context).library.valueDelete(&p);
  };
  c.userLocationCount = [](RemScanContext* context, const RemWChar* key, std::uint32_t* count) -> std::int32_t {
    RemRegistryGetUserKeyCountParams p{key, count};
    return Self(context).library.userKeyCount(&p);
  };
  c.userLocationAt = [](RemScanContext* context, const RemWChar* key, std::uint32_t index, RemWChar* buffer,
                        std::uint32_t* size) -> std::int32_t {
    RemRegistryGetUserKeyParams p{key, index, buffer, size};
    return Self(context).library.userKey(&p);
  };
  c.writeValue = [](RemScanContext* context, const RemWChar* key, const RemWChar* valueName, std::uint32_t type,
                    const void* newData, std::uint32_t newSize, const void*, std::uint32_t) -> std::int32_t {
    // A write replaces what the value held, so it needs the same backup as a removal. The old data
    // passed in by the library is not used.
    if (!Backup(Self(context), kBackupValue, key, valueName)) return kFailed;
    RemRegistryValueSetParams p{key, valueName, type, newData, newSize};
    return Self(context).library.valueSet(&p);
  };
  // Takes the same steps as removeValue; the type and old data are ignored.
  c.deleteValue = [](RemScanContext* context, const RemWChar* key, const RemWChar* valueName, std::uint32_t,
                     const void*, std::uint32_t) -> std::int32_t {
    if (!Backup(Self(context), kBackupValue, key, valueName)) return kFailed;
    RemRegistryValueDeleteParams p{key, valueName};
    return Self(context).library.valueDelete(&p);
  };
}

}  // namespace

// Returns nothing: without a library it logs and leaves, and a failed scan is only logged, so the
// caller cannot learn the outcome from it.
void SweepDerivatives(const std::string& file, LurcaObjectRequest& request, LurcaObjectDescriptor& descriptor,
                      LurcaLogCallback log) {
  // Held for the whole sweep: a shut-down meanwhile releases the library after it.
  const std::shared_ptr<RemediationLibrary> library = CurrentRemediation();
  if (library == nullptr) {
    CoreLog(log, kLogDebug, "no remediation library: the load points of " + file + " are not swept");
    return;
  }
  SweepContext self{};
  // Has to be in place before the scan, as the registry services call through it.
  self.library = library->system();
  self.request = &request;
  self.descriptor = &descriptor;
  self.log = log;
  self.file = file;
  self.record.kind = REM_DETECTION_LOAD_POINT;
  self.recordPointer = &self.record;
  FillServices(self.base);
  self.base.detection = &self.recordPointer;
  // params keeps a bare pointer into this string, so it must outlive the scan.
  const std::u16string wide = platform::Utf8ToUtf16(file);
  RemScanDerivativesParams params{&self.base, reinterpret_cast<const RemWChar*>(wide.c_str()), 1, 1};
  // Kept and put back afterwards, so a sweep started on this thread from within another one
  // returns the outer context to its callbacks.
  SweepContext* previous = tCurrent;
  tCurrent = &self;
  const std::int32_t status = self.library.scan(&params);
  tCurrent = previous;
  if (status != kOk)
    CoreLog(log, kLogWarning, "the derivative sweep of " + file + " answered " + std::to_string(status));
}

}  // namespace lurca
