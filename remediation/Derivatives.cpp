/*
 * Carries out one scan for what a detection left behind: it finds files, folders, registry keys
 * and values tied to the detection, announces them through the caller's event callback and, when
 * removal is on, has the context's service functions delete or rewrite them. RemScanDerivatives
 * checks its input, builds a DerivativeScan and calls Run, which picks a path by the kind of the
 * detection. The walks over folders and keys gather names through the same services and hand each
 * find to a Report method, and these all end in Report. There the removal comes first and the
 * event second, so the callback sees the outcome. The detection record is shared by all steps, and
 * its derivative pointer is set only while that event runs.
 */
#include "remediation/Derivatives.h"

#include <cstring>

#include "engine/common/LocationServices.h"
#include "engine/common/RegistryLocations.h"
#include "engine/common/RegistryUtils.h"
#include "engine/common/ScopeTrace.h"
#include "platform/files.h"
#include "platform/text.h"
#include "remediation/SystemSide.h"

namespace rem {

namespace {

constexpr std::uint32_t kEventStatus = 29;
constexpr std::uint32_t kEventAnswer = 37;
constexpr char16_t kLocationSeparator = 0x0001;

// The result borrows the string's buffer, so the string must be a named local that outlives the
// call using it; a temporary would leave the pointer dangling.
const RemWChar* W(const std::u16string& text) { return reinterpret_cast<const RemWChar*>(text.c_str()); }

// Stops at the first null or after chars units, whichever comes first, so a buffer filled to the
// brim without a terminator is not read past its end.
std::string NameFrom(const RemWChar* buffer, std::uint32_t chars) {
  std::size_t n = 0;
  while (n < chars && buffer[n] != 0) ++n;
  return platform::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), n));
}

// The data of one registry report and the strings it points to, alive for the event.
struct RegistryReport {
  std::u16string key;
  std::u16string valueName;
  // Tells a null value name from an empty one: with false, Fill passes null to the services and
  // the callback.
  bool hasValueName = false;
  std::uint32_t type = 0;
  std::vector<std::uint8_t> oldData;
  std::vector<std::uint8_t> newData;
  RemRegistryDerivative block{};

  // Call this after the other fields are set. The block points into this object's own strings and
  // vectors, so changing, copying or moving the report afterwards leaves those pointers stale or
  // aimed at the old object. Empty data becomes a null pointer with size 0.
  const RemRegistryDerivative* Fill() {
    block.key = W(key);
    block.valueName = hasValueName ? W(valueName) : nullptr;
    block.type = type;
    block.oldData = oldData.empty() ? nullptr : oldData.data();
    block.oldSize = static_cast<std::uint32_t>(oldData.size());
    block.newData = newData.empty() ? nullptr : newData.data();
    block.newSize = static_cast<std::uint32_t>(newData.size());
    return &block;
  }
};

// A service the caller did not supply counts as a failure, so in removal mode an item that needs
// it is not announced as removed.
std::int32_t CallOrFail(std::int32_t (*service)(RemScanContext*, const RemWChar*), RemScanContext& context,
                        const RemWChar* text) {
  return service != nullptr ? service(&context, text) : kFailed;
}

}  // namespace

// Both fields are set again before each call, because the callback gets a pointer to the shared
// record and values left from an earlier event must not carry over.
void DerivativeScan::Event(std::int32_t code) {
  record_.eventAnswer = kEventAnswer;
  record_.eventStatus = kEventStatus;
  if (context_.eventCallback != nullptr) context_.eventCallback(code, &record_);
}

// The common end of the Report and Note methods. removalData is handed to removal as it is and is
// used only during this call, so it may point at the caller's locals. A null removal means the
// item is announced with removed at 0, even when removal is on.
std::int32_t DerivativeScan::Report(RemDerivativeRecord& derivative,
                                    std::int32_t (*removal)(DerivativeScan&, const void*), const void* removalData) {
  derivative.one = 1;
  derivative.removed = 0;
  record_.inProgress = 1;
  // A failed removal returns its status at once and raises no derivative event. The in-progress
  // mark is cleared on this way out too, or the record would look busy after the scan has moved
  // on.
  if (remove_ && removal != nullptr) {
    const std::int32_t status = removal(*this, removalData);
    if (status != kOk) {
      record_.inProgress = 0;
      return status;
    }
    derivative.removed = 1;
  }
  record_.derivative = &derivative;
  Event(REM_EVENT_DERIVATIVE);
  // The derivative is a local of the calling method, so the shared record must not keep its
  // address once the event is over.
  record_.derivative = nullptr;
  record_.inProgress = 0;
  return kOk;
}

// The line is passed on only for REM_FILE_LINE; for other kinds the callback sees a null line and
// the whole file goes to the removeFile service.
std::int32_t DerivativeScan::ReportFile(const std::string& path, std::uint32_t fileKind, const std::string& line) {
  const std::u16string widePath = Wide(path);
  const std::u16string wideLine = Wide(line);
  RemFileDerivative file{W(widePath), fileKind == REM_FILE_LINE ? W(wideLine) : nullptr, fileKind};
  RemDerivativeRecord derivative{REM_DERIVATIVE_FILE, &file, 1, 0};
  // A lambda that captures nothing converts to the plain function pointer Report takes, so what
  // the removal needs travels through this struct instead.
  struct Removal {
    const RemFileDerivative* file;
    const std::string* path;
    const std::string* line;
  } removal{&file, &path, &line};
  return Report(
      derivative,
      [](DerivativeScan& scan, const void* data) -> std::int32_t {
        const auto* r = static_cast<const Removal*>(data);
        if (r->file->fileKind == REM_FILE_LINE) {
          // Raised before the lines are cut and only in removal mode, as Report does not call this
          // function otherwise.
          scan.Event(REM_EVENT_LINE_REMOVAL);
          return RemoveLinesNaming(*r->path, *r->line) ? kOk : kFailed;
        }
        return CallOrFail(scan.context_.removeFile, scan.context_, r->file->path);
      },
      &removal);
}

std::int32_t DerivativeScan::ReportFolder(const std::string& path) {
  const std::u16string widePath = Wide(path);
  const RemWChar* text = W(widePath);
  RemDerivativeRecord derivative{REM_DERIVATIVE_FOLDER, text, 1, 0};
  return Report(
      derivative,
      [](DerivativeScan& scan, const void* data) {
        return CallOrFail(scan.context_.removeFolder, scan.context_, static_cast<const RemWChar*>(data));
      },
      text);
}

// Reports a key with no value name, type or data. The removal gets the report's block, from which
// it reads the widened key text.
std::int32_t DerivativeScan::ReportWholeKey(const std::string& key,
                                            std::int32_t (*removal)(DerivativeScan&, const void*)) {
  RegistryReport report;
  report.key = Wide(key);
  RemDerivativeRecord derivative{REM_DERIVATIVE_REGISTRY, report.Fill(), 1, 0};
  return Report(derivative, removal, removal != nullptr ? &report.block : nullptr);
}

std::int32_t DerivativeScan::ReportCreateKey(const std::string& key) {
  return ReportWholeKey(key, [](DerivativeScan& scan, const void* data) {
    return CallOrFail(scan.context_.createKey, scan.context_, static_cast<const RemRegistryDerivative*>(data)->key);
  });
}

std::int32_t DerivativeScan::ReportDeleteKey(const std::string& key) {
  return ReportWholeKey(key, [](DerivativeScan& scan, const void* data) {
    return CallOrFail(scan.context_.removeKey, scan.context_, static_cast<const RemRegistryDerivative*>(data)->key);
  });
}

// With no removal function the key is only announced and no service is called, whatever the
// removal setting.
std::int32_t DerivativeScan::NoteDeleteKey(const std::string& key) { return ReportWholeKey(key, nullptr); }

// A null valueName is passed on as null, not as an empty name. The writeValue service takes the
// new data first and the old data after it, the reverse of the order of the parameters here.
std::int32_t DerivativeScan::ReportSetValue(const std::string& key, const std::string* valueName, std::uint32_t type,
                                            const std::vector<std::uint8_t>& oldData,
                                            const std::vector<std::uint8_t>& newData) {
  RegistryReport report;
  report.key = Wide(key);
  report.hasValueName = valueName != nullptr;
  if (valueName != nullptr) report.valueName = Wide(*valueName);
  report.type = type;
  report.oldData = oldData;
  report.newData = newData;
  RemDerivativeRecord derivative{REM_DERIVATIVE_REGISTRY, report.Fill(), 1, 0};
  return Report(
      derivative,
      [](DerivativeScan& scan, const void* data) -> std::int32_t {
        const auto* r = static_cast<const RemRegistryDerivative*>(data);
        if (scan.context_.writeValue == nullptr) return kFailed;
        return scan.context_.writeValue(&scan.context_, r->key, r->valueName, r->type, r->newData, r->newSize,
                                        r->oldData, r->oldSize);
      },
      &report.block);
}

// The data goes out as the old data, and the new data stays null with size 0, which is how a
// deletion differs from a set value in the block.
std::int32_t DerivativeScan::ReportDeleteValue(const std::string& key, const std::string* valueName, std::uint32_t type,
                                               const std::vector<std::uint8_t>& data) {
  RegistryReport report;
  report.key = Wide(key);
  report.hasValueName = valueName != nullptr;
  if (valueName != nullptr) report.valueName = Wide(*valueName);
  report.type = type;
  report.oldData = data;
  RemDerivativeRecord derivative{REM_DERIVATIVE_REGISTRY, report.Fill(), 1, 0};
  return Report(
      derivative,
      [](DerivativeScan& scan, const void* removalData) -> std::int32_t {
        const auto* r = static_cast<const RemRegistryDerivative*>(removalData);
        if (scan.context_.deleteValue == nullptr) return kFailed;
        return scan.context_.deleteValue(&scan.context_, r->key, r->valueName, r->type, r->oldData, r->oldSize);
      },
      &report.block);
}

// Announces the value without deleting it; removed stays 0 in the event even when removal is on.
std::int32_t DerivativeScan::NoteDeleteValue(const std::string& key, const std::string& valueName, std::uint32_t type,
                                             const std::vector<std::uint8_t>& data) {
  RegistryReport report;
  report.key = Wide(key);
  report.valueName = Wide(valueName);
  report.hasValueName = true;
  report.type = type;
  report.oldData = data;
  RemDerivativeRecord derivative{REM_DERIVATIVE_REGISTRY, report.Fill(), 1, 0};
  return Report(derivative, nullptr, nullptr);
}

// Existence is read from the success of keyInfo alone; the counts are dropped. Without that
// service a key counts as absent.
bool DerivativeScan::KeyExists(const std::string& key) {
  if (context_.keyInfo == nullptr) return false;
  const std::u16string wide = Wide(key);
  std::uint32_t subkeys = 0;
  std::uint32_t values = 0;
  return context_.keyInfo(&context_, W(wide), &subkeys, &values) == kOk;
}

// Collects all names before returning, so a caller may delete the subkeys while going through the
// list without shifting the indexes read here. An empty list can mean no subkeys, a missing
// service or a failed query.
std::vector<std::string> DerivativeScan::SubKeys(const std::string& key) {
  std::vector<std::string> names;
  if (context_.keyInfo == nullptr || context_.subkeyAt == nullptr) return names;
  const std::u16string wide = Wide(key);
  std::uint32_t subkeys = 0;
  std::uint32_t values = 0;
  if (context_.keyInfo(&context_, W(wide), &subkeys, &values) != kOk) return names;
  // Counts down from the last index: with 3 subkeys it asks for 2, 1 and 0, and with none the body
  // does not run. An index that cannot be read is skipped.
  for (std::uint32_t i = subkeys; i-- > 0;) {
    RemWChar name[kNameChars] = {};
    std::uint32_t size = kNameChars;
    if (context_.subkeyAt(&context_, W(wide), i, name, &size) == kOk) names.push_back(NameFrom(name, kNameChars));
  }
  return names;
}

// Works as SubKeys does, last index first, with the names gathered before any value is touched.
std::vector<std::string> DerivativeScan::ValueNames(const std::string& key) {
  std::vector<std::string> names;
  if (context_.keyInfo == nullptr || context_.valueNameAt == nullptr) return names;
  const std::u16string wide = Wide(key);
  std::uint32_t subkeys = 0;
  std::uint32_t values = 0;
  if (context_.keyInfo(&context_, W(wide), &subkeys, &values) != kOk) return names;
  for (std::uint32_t i = values; i-- > 0;) {
    RemWChar name[kNameChars] = {};
    std::uint32_t size = kNameChars;
    if (context_.valueNameAt(&context_, W(wide), i, name, &size) == kOk) names.push_back(NameFrom(name, kNameChars));
  }
  return names;
}

// Reads at most size bytes. The data ends up as long as the service says, within that limit: with
// size 520, an answer of 12 leaves 12 bytes and an answer of 600 leaves 520. On failure the
// contents of data and type are not to be used.
bool DerivativeScan::ReadValue(const std::string& key, const std::string* valueName, std::uint32_t size,
                               std::vector<std::uint8_t>& data, std::uint32_t& type) {
  if (context_.readValue == nullptr) return false;
  const std::u16string wideKey = Wide(key);
  const std::u16string wideName = valueName != nullptr ? Wide(*valueName) : std::u16string();
  data.assign(size, 0);
  std::uint32_t got = size;
  type = 0;
  if (context_.readValue(&context_, W(wideKey), valueName != nullptr ? W(wideName) : nullptr, data.data(), &got,
                         &type) != kOk) {
    return false;
  }
  // A size beyond what was given is never trusted.
  data.resize(std::min(got, size));
  return true;
}

bool DerivativeScan::ReadText(const std::string& key, const std::string* valueName, std::string& text) {
  std::vector<std::uint8_t> data;
  std::uint32_t type = 0;
  if (!ReadValue(key, valueName, 520, data, type)) return false;
  if (type != REM_REG_SZ && type != REM_REG_EXPAND_SZ) return false;
  // An odd last byte cannot form a UTF-16 unit and is dropped: 7 bytes are read as 6.
  text = platform::Utf16LeToUtf8(data.data(), data.size() & ~std::size_t{1});
  // Cuts at the first null; when there is none, find gives npos and the whole text stays.
  text = text.substr(0, text.find('\0'));
  return true;
}

// Gives the key itself unless the scan covers all users; then the list comes from the user
// location services and is empty if they are missing or fail.
std::vector<std::string> DerivativeScan::Locations(const std::string& key) {
  if (!allUsers_) return {key};
  std::vector<std::string> locations;
  if (context_.userLocationCount == nullptr || context_.userLocationAt == nullptr) return locations;
  const std::u16string wide = Wide(key);
  std::uint32_t count = 0;
  if (context_.userLocationCount(&context_, W(wide), &count) != kOk) return locations;
  for (std::uint32_t i = count; i-- > 0;) {
    RemWChar buffer[kNameChars] = {};
    std::uint32_t size = kNameChars;
    if (context_.userLocationAt(&context_, W(wide), i, buffer, &size) == kOk) {
      locations.push_back(NameFrom(buffer, kNameChars));
    }
  }
  return locations;
}

// Goes through a folder depth first. The results of single reports are ignored, so one file that
// cannot be removed does not end the walk, and kOk does not mean that everything was removed.
std::int32_t DerivativeScan::FolderProcedure(const std::string& folder, int depth) {
  if (context_.findFirst == nullptr || context_.findNext == nullptr) return kFailed;
  if (depth > kMaxWalkDepth) {
    ScopeTrace(nullptr).LogWarning("%s: folder <%s> lies too deep, not entered", "DerivativeScan::FolderProcedure",
                                   folder);
    return kOk;
  }
  const std::u16string wide = Wide(folder);
  void* handle = nullptr;
  RemWChar name[kNameChars] = {};
  std::uint32_t size = kNameChars;
  std::uint32_t attributes = 0;
  if (context_.findFirst(&context_, W(wide), &handle, name, &size, &attributes) == kOk) {
    do {
      const std::string entry = NameFrom(name, kNameChars);
      if (entry != "." && entry != ".." && !entry.empty()) {
        const std::string full = folder + "\\" + entry;
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
          // A link is neither followed nor reported: what it leads to lies elsewhere.
        } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
          FolderProcedure(full, depth + 1);
          ReportFolder(full);
        } else {
          ReportFile(full, REM_FILE_ITSELF);
        }
      }
      // The name buffer and size are used for both input and output, so they are restored before
      // each findNext; otherwise a short name could limit or mix with the next one.
      std::memset(name, 0, sizeof name);
      size = kNameChars;
      attributes = 0;
    } while (context_.findNext(&context_, handle, name, &size, &attributes) == kOk);
  }
  // Runs whenever a handle was given out, even if findFirst did not succeed, so the search is not
  // leaked.
  if (handle != nullptr && context_.findClose != nullptr) context_.findClose(&context_, handle);
  return kOk;
}

// Reports the values of the key, then each subkey after its own contents, but not the key itself.
// For K with a value v and a subkey S, the order is v, the contents of S, then S. Values that
// cannot be read are left out.
void DerivativeScan::ReportKeyTree(const std::string& key, int depth) {
  for (const std::string& value : ValueNames(key)) {
    std::vector<std::uint8_t> data;
    std::uint32_t type = 0;
    if (ReadValue(key, &value, 520, data, type)) ReportDeleteValue(key, &value, type, data);
  }
  // Tested after the values, so a key just past the depth limit still has its values reported but
  // its subkeys are not entered.
  if (depth > kMaxWalkDepth) return;
  for (const std::string& sub : SubKeys(key)) {
    ReportKeyTree(key + "\\" + sub, depth + 1);
    ReportDeleteKey(key + "\\" + sub);
  }
}

// Takes a hive name, a key and an optional value name, split by the separator character; two to
// five parts are accepted and those after the third are not used here. A trailing separator
// counts: hive, key and an empty third part name a value with an empty name, not the whole key.
std::int32_t DerivativeScan::RegistryLocation(const std::string& location) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t separator = location.find(static_cast<char>(kLocationSeparator), start);
    parts.push_back(location.substr(start, separator == std::string::npos ? std::string::npos : separator - start));
    if (separator == std::string::npos) break;
    start = separator + 1;
  }
  if (parts.size() < 2 || parts.size() > 5) return kInvalidArgument;
  const std::string& hiveName = parts[0];
  const std::string& key = parts[1];
  const bool hasValue = parts.size() >= 3;
  const std::string* valueName = hasValue ? &parts[2] : nullptr;
  HKEY hive = RegistryUtils::GetHiveFromFullName(hiveName.c_str());
  // The files the location leads to must be found before anything is deleted, since the lookups
  // depend on registry contents that the removal below takes away.
  const LocatedFile located = registryLocations_.GetFilePathfromRegistryLocations(
      {.hive = hive, .key = key.c_str(), .valueName = hasValue ? valueName->c_str() : nullptr}, nullptr);
  if (!located.path.empty()) ReportFile(located.path, REM_FILE_ITSELF);
  const std::string upper = platform::ToUpperAscii(key);
  // The upper-case copy serves only this comparison. The closing brace limits the match to keys
  // whose path ends in a braced name, so deeper keys such as DOWNLOADINFORMATION itself do not
  // match.
  if (upper.find("SOFTWARE\\MICROSOFT\\CODE STORE DATABASE\\DISTRIBUTION UNITS") != std::string::npos &&
      !upper.empty() && upper.back() == '}') {
    std::string inf;
    if (RegistryUtils::GetStringValueEx(hive, (key + "\\DOWNLOADINFORMATION").c_str(), "INF", inf) && !inf.empty()) {
      ReportFile(inf, REM_FILE_ITSELF);
    }
  }
  const std::string keyText = hiveName + "\\" + key;
  // Without a value name the whole content of the key is reported, and in removal mode deleted,
  // before the key itself is removed at the end.
  if (!hasValue) ReportKeyTree(keyText, 0);
  if (!remove_) return kOk;
  const std::u16string wideKey = Wide(keyText);
  if (hasValue) {
    const std::u16string wideValue = Wide(*valueName);
    // The status of this last removal is the result of the method; failures in the reports above
    // do not change it.
    return context_.removeValue != nullptr ? context_.removeValue(&context_, W(wideKey), W(wideValue)) : kFailed;
  }
  return CallOrFail(context_.removeKey, context_, W(wideKey));
}

// The detected file or folder itself is removed without a derivative event, as events are for what
// is found around or inside it. Kinds not listed fail.
std::int32_t DerivativeScan::Run(const std::string& path) {
  switch (record_.kind) {
    case REM_DETECTION_FILE: {
      if (!remove_) return kOk;
      const std::u16string wide = Wide(path);
      return CallOrFail(context_.removeFile, context_, W(wide));
    }
    case REM_DETECTION_REGISTRY: return RegistryLocation(path);
    case REM_DETECTION_LOAD_POINT:
    case REM_DETECTION_LOAD_POINT2: return LoadPointSweep(*this, path);
    case REM_DETECTION_FOLDER: {
      // The contents go first, so that removeFolder is called on the top folder last. The walk's
      // own status is not used.
      FolderProcedure(path, 0);
      if (!remove_) return kOk;
      const std::u16string wide = Wide(path);
      return CallOrFail(context_.removeFolder, context_, W(wide));
    }
    default: return kFailed;
  }
}

}  // namespace rem

using namespace rem;

REM_EXPORT RemStatus RemScanDerivatives(const RemScanDerivativesParams* params) {
  return RunExport("RemScanDerivatives", params, [](const RemScanDerivativesParams& p) -> std::int32_t {
    if (p.context == nullptr || !Present(p.path)) return kInvalidArgument;
    // The detection is reached through two pointers, and both are checked because the scan takes
    // the record by dereferencing them.
    if (p.context->detection == nullptr || *p.context->detection == nullptr) return kFailed;
    // The order of these declarations matters: locals are destroyed in reverse, so the services
    // outlive the locations built on them, and both outlive the scan.
    LocationServices services;
    RegistryLocations locations(services);
    DerivativeScan scan(*p.context, **p.context->detection, {.allUsers = p.allUsers != 0, .remove = p.remove != 0},
                        locations, Data());
    return scan.Run(Narrow(p.path));
  });
}
