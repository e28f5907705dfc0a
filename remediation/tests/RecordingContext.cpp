#include "remediation/tests/RecordingContext.h"

#include <cstring>
#include <filesystem>

#include "platform/files.h"
#include "platform/find.h"
#include "platform/text.h"

namespace {

RecordingContext* gCurrent = nullptr;

std::string Text(const RemWChar* text) {
  if (text == nullptr) return {};
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  return platform::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), n));
}

std::vector<std::uint8_t> Bytes(const void* data, std::uint32_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  return data == nullptr ? std::vector<std::uint8_t>() : std::vector<std::uint8_t>(bytes, bytes + size);
}

// One context at a time; the event callback gets no context to find it by.
RecordingContext& Self(RemScanContext*) { return *gCurrent; }

std::int32_t Removal(RemScanContext* context, const std::string& service, const std::string& target) {
  RecordingContext& self = Self(context);
  self.removals.push_back(service + ":" + target);
  return self.refuse.count(platform::ToUpperAscii(target)) != 0 ? 36 : 0;
}

void OnEvent(std::int32_t code, RemDetectionRecord* record) {
  RecordingContext& self = *gCurrent;
  RecordedEvent event;
  event.code = code;
  self.inProgressSeen.push_back(record->inProgress);
  if (code == REM_EVENT_DERIVATIVE && record->derivative != nullptr) {
    const RemDerivativeRecord& d = *record->derivative;
    event.kind = d.kind;
    event.removed = d.removed;
    if (d.kind == REM_DERIVATIVE_REGISTRY) {
      const auto* r = static_cast<const RemRegistryDerivative*>(d.data);
      event.key = Text(r->key);
      event.hasValueName = r->valueName != nullptr;
      event.valueName = Text(r->valueName);
      event.type = r->type;
      event.oldData = Bytes(r->oldData, r->oldSize);
      event.newData = Bytes(r->newData, r->newSize);
    } else if (d.kind == REM_DERIVATIVE_FILE) {
      const auto* f = static_cast<const RemFileDerivative*>(d.data);
      event.path = Text(f->path);
      event.line = Text(f->line);
      event.fileKind = f->fileKind;
    } else {
      event.path = Text(static_cast<const RemWChar*>(d.data));
    }
  }
  self.events.push_back(std::move(event));
}

struct Finder {
  HANDLE find = nullptr;
};

std::int32_t FillName(const WIN32_FIND_DATA& data, RemWChar* name, std::uint32_t* size, std::uint32_t* attributes) {
  const std::u16string wide = Utf16(data.cFileName);
  if (wide.size() + 1 > *size) return 41;
  std::memcpy(name, wide.c_str(), (wide.size() + 1) * 2);
  *size = static_cast<std::uint32_t>(wide.size());
  *attributes = data.dwFileAttributes;
  return 0;
}

}  // namespace

std::u16string Utf16(const std::string& text) { return platform::Utf8ToUtf16(text); }

RecordingContext::RecordingContext(std::uint32_t detectionKind) {
  record.kind = detectionKind;
  context.eventCallback = &OnEvent;
  context.detection = &recordPointer;
  context.loadPointPredicate1 = [](RemScanContext*) -> std::uint8_t { return 0; };
  context.loadPointPredicate2 = [](RemScanContext* c) -> std::uint8_t { return Self(c).loadPoint ? 1 : 0; };
  context.loadPointPredicate3 = [](RemScanContext*) -> std::uint8_t { return 0; };
  context.modulePredicate = [](RemScanContext* c) -> std::uint8_t { return Self(c).module ? 1 : 0; };
  context.removeFile = [](RemScanContext* c, const RemWChar* path) -> std::int32_t {
    const std::int32_t status = Removal(c, "file", Text(path));
    return status == 0 && !platform::DeleteFile(Text(path)) ? 36 : status;
  };
  context.removeFolder = [](RemScanContext* c, const RemWChar* path) -> std::int32_t {
    const std::int32_t status = Removal(c, "folder", Text(path));
    std::string host;
    if (status != 0 || !platform::ToHostPath(Text(path), host)) return 36;
    std::error_code error;
    std::filesystem::remove_all(host, error);
    return error ? 36 : 0;
  };
  context.findFirst = [](RemScanContext*, const RemWChar* folder, void** handle, RemWChar* name, std::uint32_t* size,
                         std::uint32_t* attributes) -> std::int32_t {
    WIN32_FIND_DATA data;
    HANDLE find = platform::FindFirstFile(Text(folder) + "\\*", &data);
    if (find == INVALID_HANDLE_VALUE) return 36;
    *handle = new Finder{find};
    return FillName(data, name, size, attributes);
  };
  context.findNext = [](RemScanContext*, void* handle, RemWChar* name, std::uint32_t* size,
                        std::uint32_t* attributes) -> std::int32_t {
    WIN32_FIND_DATA data;
    if (!platform::FindNextFile(static_cast<Finder*>(handle)->find, &data)) return 42;
    return FillName(data, name, size, attributes);
  };
  context.findClose = [](RemScanContext*, void* handle) -> std::int32_t {
    auto* finder = static_cast<Finder*>(handle);
    platform::FindClose(finder->find);
    delete finder;
    return 0;
  };
  context.createKey = [](RemScanContext* c, const RemWChar* key) -> std::int32_t {
    const std::int32_t status = Removal(c, "createKey", Text(key));
    RemRegistryKeyCreateParams p{key};
    return status != 0 ? status : RemRegistryKeyCreate(&p);
  };
  context.removeKey = [](RemScanContext* c, const RemWChar* key) -> std::int32_t {
    const std::int32_t status = Removal(c, "removeKey", Text(key));
    RemRegistryTreeDeleteParams p{key};
    return status != 0 ? status : RemRegistryTreeDelete(&p);
  };
  context.keyInfo = [](RemScanContext*, const RemWChar* key, std::uint32_t* subkeys,
                       std::uint32_t* values) -> std::int32_t {
    RemRegistryKeyQueryInfoParams p{key, subkeys, values};
    return RemRegistryKeyQueryInfo(&p);
  };
  context.subkeyAt = [](RemScanContext*, const RemWChar* key, std::uint32_t index, RemWChar* name,
                        std::uint32_t* size) -> std::int32_t {
    RemRegistryEnumKeyParams p{key, index, name, size};
    return RemRegistryEnumKey(&p);
  };
  context.valueNameAt = [](RemScanContext*, const RemWChar* key, std::uint32_t index, RemWChar* name,
                           std::uint32_t* size) -> std::int32_t {
    RemRegistryEnumValueParams p{key, index, name, size};
    return RemRegistryEnumValue(&p);
  };
  context.readValue = [](RemScanContext*, const RemWChar* key, const RemWChar* valueName, void* data,
                         std::uint32_t* size, std::uint32_t* type) -> std::int32_t {
    RemRegistryValueGetParams p{key, valueName, data, size, type};
    return RemRegistryValueGet(&p);
  };
  context.removeValue = [](RemScanContext* c, const RemWChar* key, const RemWChar* valueName) -> std::int32_t {
    const std::int32_t status = Removal(c, "removeValue", Text(key) + "|" + Text(valueName));
    RemRegistryValueDeleteParams p{key, valueName};
    return status != 0 ? status : RemRegistryValueDelete(&p);
  };
  context.userLocationCount = [](RemScanContext*, const RemWChar* key, std::uint32_t* count) -> std::int32_t {
    RemRegistryGetUserKeyCountParams p{key, count};
    return RemRegistryGetUserKeyCount(&p);
  };
  context.userLocationAt = [](RemScanContext*, const RemWChar* key, std::uint32_t index, RemWChar* buffer,
                              std::uint32_t* size) -> std::int32_t {
    RemRegistryGetUserKeyParams p{key, index, buffer, size};
    return RemRegistryGetUserKey(&p);
  };
  context.writeValue = [](RemScanContext* c, const RemWChar* key, const RemWChar* valueName, std::uint32_t type,
                          const void* newData, std::uint32_t newSize, const void*, std::uint32_t) -> std::int32_t {
    const std::int32_t status = Removal(c, "writeValue", Text(key) + "|" + Text(valueName));
    RemRegistryValueSetParams p{key, valueName, type, newData, newSize};
    return status != 0 ? status : RemRegistryValueSet(&p);
  };
  context.deleteValue = [](RemScanContext* c, const RemWChar* key, const RemWChar* valueName, std::uint32_t,
                           const void*, std::uint32_t) -> std::int32_t {
    const std::int32_t status = Removal(c, "deleteValue", Text(key) + "|" + Text(valueName));
    RemRegistryValueDeleteParams p{key, valueName};
    return status != 0 ? status : RemRegistryValueDelete(&p);
  };
  gCurrent = this;
}

RecordingContext::~RecordingContext() { gCurrent = nullptr; }

std::int32_t RecordingContext::Scan(const std::string& path, bool allUsers, bool remove) {
  const std::u16string wide = Utf16(path);
  RemScanDerivativesParams params{&context, reinterpret_cast<const RemWChar*>(wide.c_str()), allUsers ? 1u : 0u,
                                  remove ? 1u : 0u};
  return RemScanDerivatives(&params);
}
