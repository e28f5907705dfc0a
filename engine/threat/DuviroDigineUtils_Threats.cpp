// The threat queries of DuviroDigineUtils: is this file, buffer or module image a threat,
// and which one.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <list>
#include <new>
#include <tuple>
#include <utility>

#include "engine/common/FileUtils.h"
#include "engine/common/Limits.h"
#include "engine/common/ScopeTrace.h"
#include "engine/common/SystemData.h"
#include "engine/threat/DuviroDigineUtils.h"
#include "engine/threat/adapters/CoreBinding.h"
#include "engine/threat/adapters/LurcaInterface.h"
#include "engine/threat/adapters/QdfwCRC8.h"
#include "engine/threat/adapters/UserKnownEntities.h"
#include "engine/common/LogName.h"
#include "platform/errors.h"
#include "platform/file_handles.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/unique_handle.h"

namespace {

// Reported for files that only the heuristic check objects to, always together with
// kDetectionByHeuristic.
constexpr std::uint32_t kSuspiciousThreatId = 93377;
// The engine error of a file that cannot be opened or read.
constexpr int kEngineErrorFileNotOpened = 1;
// A buffer above this is given back after the check rather than kept for the next one.
constexpr std::size_t kKeptBufferBytes = std::size_t{8} << 20;

// Applies a user verdict to result. True when the entity decides the query.
bool ApplyUserVerdict(const UserKnownMatch& entity, DetectionResult* result) {
  // A known good entity decides the query as firmly as a bad one: the function returns true with
  // threatId 0. Callers must therefore read threatId for the verdict and not this return value. An
  // entity that is neither leaves result unchanged.
  if (IsUserKnownGood(entity.knownType)) {
    result->threatId = 0;
    result->detectionType = kDetectionByUserEntity;
    result->dispositionKind = kKindUserKnownGood;
    return true;
  }
  if (IsUserKnownBad(entity.knownType)) {
    result->threatId = kUserDesignatedThreatId;
    result->detectionType = kDetectionByUserEntity;
    result->dispositionKind = kKindUserKnownBad;
    return true;
  }
  return false;
}

// The core's flags for a file check: signatures and containers only when asked for.
std::uint32_t FileCheckFlags(const FileScanRequest& request, LurcaInterface& lurca) {
  // Each option is expressed by switching something off. A request with neither CRC8 option, no
  // archive scan and the AV part enabled gets FILE_CHECK, NO_SIGNATURE and NO_CONTAINERS; setting
  // either CRC8 option is enough to keep signatures on.
  std::uint32_t flags = LURCA_OF_FILE_CHECK;
  if (!request.useCRC8 && !request.useFileNameAndCRC8) flags |= LURCA_OF_NO_SIGNATURE;
  if (!request.scanArchives) flags |= LURCA_OF_NO_CONTAINERS;
  if (!lurca.IsAVEnabled()) flags |= LURCA_OF_AV_DISABLED;
  return flags;
}

// A file's entry in the pass's record: the verdict given on it under another name, or else
// the fresh entry this check's verdict goes to.
std::pair<const FilesRead::Verdict*, FilesRead::Verdict*> EnterFile(FilesRead& filesRead,
                                                                    const platform::FileIdentity& identity) {
  // Volume and file index together identify the file whatever path led to it. try_emplace inserts
  // only when that pair is new, so exactly one of the two returned pointers is set, and both kinds
  // point into the record itself.
  const auto [at, fresh] = filesRead.files.try_emplace({identity.volume, identity.fileIndex});
  if (fresh) return {nullptr, &at->second};
  return {&at->second, nullptr};
}

// The verdict given on the same file under another name.
void ApplyEarlierVerdict(const FilesRead::Verdict& earlier, DetectionResult* result) {
  // Must cover the same fields as KeepVerdict, or a second name of a file would report a different
  // verdict from the first. The suspicious flag is in neither function; IsFileThreat stores and
  // reads it directly.
  result->threatId = earlier.threatId;
  result->coreResult = earlier.coreResult;
  result->disposition = earlier.disposition;
  result->listType = earlier.listType;
  result->detectionType = earlier.detectionType;
  result->dispositionKind = earlier.dispositionKind;
  result->isFileInfector = earlier.isFileInfector;
  // The checksum goes out only if this caller supplied a place for it, as the pointer in the
  // result is optional.
  if (result->crc8 != nullptr) *result->crc8 = QdfwCRC8{earlier.crcLow, earlier.crcHigh};
}

// Keeps a check's verdict for the file's other names.
void KeepVerdict(const DetectionResult* result, FilesRead::Verdict& kept) {
  kept.threatId = result->threatId;
  kept.coreResult = result->coreResult;
  kept.disposition = result->disposition;
  kept.listType = result->listType;
  kept.detectionType = result->detectionType;
  kept.dispositionKind = result->dispositionKind;
  kept.isFileInfector = result->isFileInfector;
  if (result->crc8 != nullptr) {
    kept.crcLow = result->crc8->low;
    kept.crcHigh = result->crc8->high;
  }
}

// The services of the service object itself: its context's special-folder model, the file
// utilities' full paths, the process's memory and the rootkit engine. A context (a test)
// may install others in their place.
class OwnThreatServices final : public ThreatQueryServices {
 public:
  // Keeps a reference only. The service object stores this instance in itself, so the reference
  // stays valid for as long as the instance is used.
  explicit OwnThreatServices(DuviroDigineUtils& utils) : utils_(utils) {}

  void GetAbbreviatedPaths(std::string_view path, std::vector<std::string>& forms) override {
    forms.clear();
    // Without a folder model the list stays empty, and QueryFilePathThreatId falls through to its
    // trace key.
    if (utils_.pSD == nullptr) return;
    std::list<std::string> list;
    // A string_view need not end in a zero, so a std::string is made wherever a C string is
    // required.
    utils_.pSD->GetAbbreviatedPaths(std::string(path).c_str(), list);
    forms.assign(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
  }
  bool GetFullPath(std::string_view name, std::string& fullPath) override {
    return FileUtils::GetFullPath(std::string(name).c_str(), fullPath, kNameFormLong);
  }
  // Reads another process's memory through the ordinary platform calls. It succeeds only if all
  // size bytes arrive, and on failure leaves a last error that the caller can log.
  bool ReadProcessMemory(DWORD processId, const void* baseAddress, void* buffer, DWORD size) override {
    platform::UniqueHandle process(platform::OpenProcess(PROCESS_VM_READ, FALSE, processId));
    if (process.get() == nullptr) return false;
    std::size_t read = 0;
    BOOL ok = platform::ReadProcessMemory(process.get(), baseAddress, buffer, size, &read);
    // A part of the image is not the image: the core would judge what it never saw.
    if (ok && read != size) {
      ok = FALSE;
      platform::SetLastError(ERROR_PARTIAL_COPY);
    }
    // Closing the handle could overwrite the last error, so it is saved before the close and
    // restored afterwards; IsProcessModuleThreat prints it.
    const DWORD error = platform::GetLastError();
    process.reset();
    platform::SetLastError(error);
    return ok != FALSE;
  }
  RootkitFileRead REReadFile(QDRECallEntry entry, DWORD handle, std::string_view path, DWORD minSize,
                             DWORD maxSize) override {
    return utils_.REReadFile(entry, handle, std::string(path).c_str(), minSize, maxSize);
  }
  bool REReadMemory(QDRECallEntry entry, DWORD handle, DWORD processId, const void* baseAddress, void* buffer,
                    DWORD size) override {
    // The argument order differs between this interface and the service object: here the buffer
    // moves to the front and the entry and handle to the back, and in REUnlockFile the entry and
    // handle swap places.
    return utils_.REReadMemory(buffer, baseAddress, size, processId, entry, handle);
  }
  bool REUnlockFile(QDRECallEntry entry, DWORD handle, std::string_view path, DWORD& error, int& apiResult) override {
    return utils_.REUnlockFile(handle, entry, std::string(path).c_str(), &error, &apiResult);
  }

 private:
  DuviroDigineUtils& utils_;
};

}  // namespace

// Services installed from outside take precedence. Otherwise the object's own services are created
// at the first use and reused for later queries.
ThreatQueryServices& DuviroDigineUtils::Services() {
  if (threatServices_ != nullptr) return *threatServices_;
  if (!ownServices_) ownServices_ = std::make_unique<OwnThreatServices>(*this);
  return *ownServices_;
}

// Reads length bytes into a buffer that belongs to the object and is reused between files. The
// returned pointer is valid until the next call or until IsFileThreat releases a large buffer.
// Null means failure, with the reason in the last error. The caller passes a length above 0.
const unsigned char* DuviroDigineUtils::ReadFileContents(HANDLE file, std::uint64_t length) {
  if (length > readCapacity_) {
    // The old buffer is freed before the larger one is requested, so the two are never held
    // together. Setting the capacity to 0 at the same time keeps the pair consistent if the
    // allocation fails: the next call then allocates again instead of writing to a null pointer.
    readBuffer_.reset();
    readCapacity_ = 0;
    std::size_t capacity = static_cast<std::size_t>(length);
    readBuffer_.reset(static_cast<unsigned char*>(platform::HeapAllocHuge(capacity)));
    if (readBuffer_ == nullptr) return nullptr;  // the last error is the allocation's
    readCapacity_ = capacity;
  }
  std::uint64_t done = 0;
  while (done < length) {
    // ReadFile takes a 32-bit count, so one request asks for at most 1 GiB (1 << 30 bytes). If
    // each read is fully served, a length of 2.5 GiB takes three requests of 1, 1 and 0.5 GiB.
    const auto chunk = static_cast<DWORD>(std::min<std::uint64_t>(length - done, std::uint64_t{1} << 30));
    DWORD got = 0;
    if (!platform::ReadFile(file, readBuffer_.get() + done, chunk, &got)) return nullptr;
    // A successful read of 0 bytes means the end of the file; without this exit done would stop
    // growing and the loop would never finish.
    if (got == 0) {
      // The file shrank since it was measured: what is left is not the file that was asked for.
      platform::SetLastError(ERROR_HANDLE_EOF);
      return nullptr;
    }
    done += got;
  }
  return readBuffer_.get();
}

// Decides on one file in stages: the user's own verdict, the core's check of the content, the
// lookup by path and finally the heuristic. The last two run only while threatId and
// dispositionKind are both 0. Just threatId is reset here, so the caller must pass a result whose
// dispositionKind is 0. False also covers files that could not be read; pErrorCode, when given,
// tells the difference.
bool DuviroDigineUtils::IsFileThreat(FileScanRequest* request, DetectionResult* result, std::int16_t* optionalScan) {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  if (optionalScan != nullptr) *optionalScan = 0;
  if (request == nullptr || request->path == nullptr || request->dispositionCallback == nullptr || result == nullptr) {
    trace.LogError("%s: bad parameters", name);
    return false;
  }
  // The user's verdict comes before the core is fetched, so it holds without a core and without
  // opening the file. A known good file returns false here.
  const char* path = request->path;
  result->threatId = 0;
  if (const auto entity = LookupUserKnownPath(path, false); entity && ApplyUserVerdict(*entity, result))
    return result->threatId != 0;

  LurcaInterface* lurca = GetLurcaInterface();
  if (lurca == nullptr) {
    trace.LogError("%s: lurca interface not initialized", name);
    return false;
  }
  const std::uint32_t flags = FileCheckFlags(*request, *lurca);

  // The first error wins: if pErrorCode already holds 5, a later 32 does not replace it. The
  // caller must set it to 0 beforehand for this check's error to be recorded.
  auto recordError = [request](DWORD code) {
    if (request->pErrorCode != nullptr && *request->pErrorCode == 0) *request->pErrorCode = static_cast<int>(code);
  };
  // The file pass reports what it could not look at; other checks only note the error.
  auto notRead = [&](DWORD code) {
    recordError(code);
    // A named stream ("file:stream") is not read as a file here; its listing reports its own errors.
    if (request->filesRead == nullptr || std::string_view(path).find(':', 2) != std::string_view::npos) return;
    trace.LogWarning("%s: could not read <%s> errorCode<%d>\n", name, path, code);
    CommonTrace::GetInstance().SendEngineEvent(kEngineErrorFileNotOpened, path, static_cast<int>(code));
  };
  // Stays null when the content is not in memory, because the file was too large, empty,
  // unreadable or already judged. The heuristic step uses that to choose how to look at the file.
  const unsigned char* contents = nullptr;
  std::uint64_t length = 0;
  const FilesRead::Verdict* earlier = nullptr;  // the verdict on this file under another name
  FilesRead::Verdict* kept = nullptr;           // where this check's verdict goes
  // Opened once: its identity, size and content all come from this handle.
  platform::UniqueHandle file(platform::CreateFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                   OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN));
  if (file.get() == INVALID_HANDLE_VALUE) {
    notRead(platform::GetLastError());
  } else {
    platform::FileIdentity identity;
    LONGLONG size = 0;
    bool sized = false;
    // The identity also supplies the size, so the separate size query further down is needed only
    // when no record is kept or the identity could not be read.
    if (request->filesRead != nullptr && platform::GetOpenedFileIdentity(file.get(), identity)) {
      size = static_cast<LONGLONG>(identity.size);
      sized = true;
    }
    // Only a file of several names, or one a link leads to, can be met again under another
    // name: the record stays as small as the tree's links, however many files the pass reads.
    if (sized && (identity.links > 1 || request->throughLink))
      std::tie(earlier, kept) = EnterFile(*request->filesRead, identity);
    if (earlier != nullptr) {
      trace.LogDebug("%s: <%s> was read under another name\n", name, path);
      // A file already met under another name is neither read nor passed to the core again; its
      // stored verdict is copied instead.
      ApplyEarlierVerdict(*earlier, result);
    } else if (!sized && !platform::GetFileSizeEx(file.get(), &size)) {
      notRead(platform::GetLastError());
    } else if ((length = static_cast<std::uint64_t>(size)) > request->maxReadSize) {
      // Larger files are left to the core to read, so the engine never holds them.
      file.reset();
      // The engine's handle is closed before the core is called with the path alone. contents
      // remains null, so the heuristic later goes by path as well.
      lurca->DetectThreatInFile(request->dispositionCallback, flags, path, result, request->callbackContext);
    } else if (length > 0) {
      // Only files from 1 byte up to and including maxReadSize are read here. An empty file
      // matches no branch, so the core is not asked about its content and only the later stages
      // can judge it.
      contents = ReadFileContents(file.get(), length);
      if (contents == nullptr) {
        notRead(platform::GetLastError());
      } else if (lurca->DetectThreatInBuf(request->dispositionCallback, flags | LURCA_OBJ_FILE_BUFFER, path, contents,
                                          static_cast<std::uint32_t>(length), result, request->callbackContext) != 0) {
        trace.LogDebug("%s: found a Lurca file threat with threatId:%d key:%s\n", name, result->threatId, path);
      }
    }
    file.reset();
    // Saved before the path lookup, so a threat found by this particular path is not passed on to
    // the file's other names.
    if (kept != nullptr) KeepVerdict(result, *kept);
  }
  // The core's result serves as the error code only if no read error was recorded before it. A
  // scan that the user aborted is not reported as an error.
  if (request->pErrorCode != nullptr && *request->pErrorCode == 0 && result->coreResult != LURCA_RC_USER_ABORT)
    *request->pErrorCode = result->coreResult;

  // A path match counts only when the request skips the CRC8 or combines it with the file name.
  // The lookup zeroes threatId at its start, which loses nothing because it is 0 here.
  if (result->threatId == 0 && result->dispositionKind == 0 && (request->dontCalcCRC8 || request->useFileNameAndCRC8) &&
      QueryFilePathThreatId(path, &result->threatId, optionalScan)) {
    result->detectionType = kDetectionByPathLookup;
  }
  if (request->scanLurcaSuspicious && result->threatId == 0 && result->dispositionKind == 0) {
    // Uses the cheapest source at hand: the bytes already read, else the answer stored for the
    // file's other name, else a check by path in which the core does its own reading.
    const bool suspicious = contents != nullptr
                                ? lurca->IsSuspiciousBuf(contents, static_cast<std::uint32_t>(length), path)
                            : earlier != nullptr ? earlier->suspicious
                                                 : lurca->IsSuspiciousFile(path);
    // Set directly on the entry because KeepVerdict ran before the heuristic had an answer.
    if (kept != nullptr) kept->suspicious = suspicious;
    if (suspicious) {
      result->threatId = kSuspiciousThreatId;
      result->detectionType = kDetectionByHeuristic;
      trace.LogDebug("%s: found a Lurca suspicious threat with threatId:%d key:%s\n", name, result->threatId, path);
    }
  }
  // Must follow the heuristic, which still reads contents from this buffer. The limit is 8,388,608
  // bytes: a buffer of exactly that size is kept, while one of 12 MiB is freed along with its
  // recorded capacity.
  if (readCapacity_ > kKeptBufferBytes) {
    readBuffer_.reset();
    readCapacity_ = 0;
  }
  return result->threatId != 0;
}

// Checks bytes already in memory with the core. threatId is not reset here, so the caller must
// zero it first: with an empty buffer or no core, the return value simply reflects what result
// held before the call.
bool DuviroDigineUtils::IsBufferThreat(DetectionResult* result, [[maybe_unused]] int sourceKind, const void* buffer,
                                       DWORD size, const char* name) {
  const char* logName = HW_LOG_NAME;
  ScopeTrace trace(logName);
  if (result == nullptr) return false;
  try {
    LurcaInterface* lurca = GetLurcaInterface();
    if (buffer != nullptr && size != 0 && lurca != nullptr) {
      // Containers are never opened for a memory buffer, and the AV part follows the core's own
      // setting.
      const std::uint32_t flags =
          LURCA_OBJ_MEMORY_BUFFER | LURCA_OF_NO_CONTAINERS | (lurca->IsAVEnabled() ? 0 : LURCA_OF_AV_DISABLED);
      if (lurca->DetectThreatInBuf(&LurcaDispositionObjectCb, flags, name != nullptr ? name : "", buffer, size, result,
                                   nullptr) != 0)
        trace.LogDebug("%s: found a Lurca threat with threatId:%d\n", logName, result->threatId);
    }
  } catch (...) {
    // An exception ends as a log line, and the answer is then taken from result as it stands.
    trace.LogError("%s: Caught exception<0x%X>", logName, 0u);
  }
  return result->threatId != 0;
}

// Checks the memory image of one module and returns its threat id. 0 means that nothing was found,
// but also that the image was invalid, too large, unreadable or could not be checked without a
// core.
DWORD DuviroDigineUtils::IsProcessModuleThreat(const ModuleImage& module) {
  const char* name = HW_LOG_NAME;
  // The names bind to the members of ModuleImage by position, so a change in that type's member
  // order must be repeated here.
  const auto& [path, processId, baseAddress, size, entry, reHandle, isProcessImage] = module;
  ScopeTrace trace(name);
  const char* shownPath = path != nullptr ? path : "";
  const auto base = reinterpret_cast<std::uintptr_t>(baseAddress);
  if (baseAddress == nullptr || size == 0) {
    trace.LogDebug("%s: invalid parameter; filePath=<%s>, pid=<%d>, baseAddr=<0x%.8x>, size=<0x%.8x>", name, shownPath,
                   processId, base, size);
    return 0;
  }
  if (path != nullptr && *path != '\0') {
    // The user's verdict is applied before the size limit, so it also holds for images too large
    // to read, and it saves the memory read in both directions.
    if (const auto entity = LookupUserKnownPath(path, false)) {
      if (IsUserKnownGood(entity->knownType)) return 0;
      if (IsUserKnownBad(entity->knownType)) return kUserDesignatedThreatId;
    }
  }
  // Tested before the allocation, because size comes from the caller and would otherwise set the
  // amount of memory requested.
  if (size > kMaxModuleImageBytes) {
    trace.LogWarning("%s: image too large to read; filePath=<%s>, pid=<%d>, baseAddr=<0x%.8x>, size=<0x%.8x>", name,
                     shownPath, processId, base, size);
    return 0;
  }
  // The nothrow form returns null instead of throwing, which lets the function answer 0. The bytes
  // start uninitialised and reach the core only after a successful read.
  std::unique_ptr<unsigned char[]> image(new (std::nothrow) unsigned char[size]);
  if (image == nullptr) {
    trace.LogDebug("%s: could not allocate buffer", name);
    return 0;
  }
  // The rootkit engine is used only when both its entry and its handle are given. A failed engine
  // read is not retried through the platform call.
  const bool read = (entry != nullptr && reHandle != 0)
                        ? Services().REReadMemory(entry, reHandle, processId, baseAddress, image.get(), size)
                        : Services().ReadProcessMemory(processId, baseAddress, image.get(), size);
  if (!read) {
    trace.LogDebug(
        "%s: could not read process memory; filePath=<%s>, pid=<%d>, baseAddr=<0x%.8x>, size=<0x%.8x>, error=<%d>",
        name, shownPath, processId, base, size, platform::GetLastError());
    return 0;
  }
  LurcaInterface* lurca = GetLurcaInterface();
  const DWORD threatId =
      lurca == nullptr ? 0
                       : lurca->DetectThreatInTraceBuf(isProcessImage ? 2 : 19, image.get(), size, nullptr, shownPath);
  if (threatId != 0) {
    trace.LogMessage(
        "%s: found memory module threat; filePath=<%s>, pid=<%d>, baseAddr=<0x%.8x>, size=<0x%.8x>, threatId=<%d>",
        name, shownPath, processId, base, size, threatId);
  }
  return threatId;
}

// Judges an object found by the rootkit engine, preferring the file's content and turning to its
// memory image when the file was not read. A user verdict on the path ends the query early, and a
// lookup by path is the last resort. The result's dispositionKind should be 0 on entry, since only
// threatId is reset here.
bool DuviroDigineUtils::IsRootkitThreat(const RootkitObject& object, DetectionResult* result,
                                        std::int16_t* optionalScan) {
  const char* name = HW_LOG_NAME;
  // Binds by position, so these names must stay in the order of RootkitObject's members.
  const auto& [entry, reHandle, processId, path, baseAddress, size, minSize, maxSize, unlockLockedFile, fileInfo] =
      object;
  ScopeTrace trace(name);
  if (result == nullptr) return false;
  result->threatId = 0;
  if (entry == nullptr || reHandle == 0) {
    trace.LogError("%s: input is null", name);
    return false;
  }
  const bool havePath = path != nullptr && *path != '\0';
  try {
    std::vector<unsigned char> bytes;
    int sourceKind = 0;
    bool fileRead = false;
    DWORD readError = 0;
    if (havePath) {
      if (const auto entity = LookupUserKnownPath(path, false); entity && ApplyUserVerdict(*entity, result))
        return result->threatId != 0;
      RootkitFileRead file = Services().REReadFile(entry, reHandle, path, minSize, maxSize);
      // fileInfo is untyped and must point to a WIN32_FILE_ATTRIBUTE_DATA. It is filled even if
      // the content was skipped for its size, because the attributes are read first.
      if (fileInfo != nullptr && file.attributesRead) {
        *static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(fileInfo) = file.attributes;
      }
      fileRead = file.read;
      readError = file.lastError;
      bytes = std::move(file.bytes);
    }
    // The memory image must meet the same inclusive size limits as the file. With minSize 1 and
    // maxSize 4096, an image of 4096 bytes is read and one of 4097 is not.
    if (!fileRead && baseAddress != nullptr && size != 0 && minSize <= size && size <= maxSize) {
      bytes.clear();
      try {
        bytes.resize(size);
      } catch (const std::bad_alloc&) {
        trace.LogError("%s: failed to allocate buffer, size<%u>", name, size);
        // Leaving here also skips the path lookup, so an image that cannot be buffered gets no
        // verdict at all.
        return false;
      }
      if (Services().REReadMemory(entry, reHandle, processId, baseAddress, bytes.data(), size)) {
        sourceKind = processId != 0 ? 1 : 2;
      } else {
        bytes.clear();
      }
    }
    // The order of the conditions matters: IsBufferThreat runs as soon as there are bytes and
    // fills result, whatever the rest decides. Unlocking then needs a threat, a file that was not
    // read because of a sharing violation, the caller's consent and a path.
    if (!bytes.empty() &&
        IsBufferThreat(result, sourceKind, bytes.data(), static_cast<DWORD>(bytes.size()), havePath ? path : "") &&
        !fileRead && readError == ERROR_SHARING_VIOLATION && unlockLockedFile && havePath) {
      DWORD unlockError = 0;
      int apiResult = 0;
      // A failed unlock is only logged; the threat already stored in result stands.
      if (!Services().REUnlockFile(entry, reHandle, path, unlockError, apiResult))
        trace.LogWarning("%s: failed in unlocking file<%s>, err<%d>, apiRc<%d>\n", name, path, unlockError, apiResult);
    }
    // Reached when the bytes gave no verdict or there were none, so an object with a path alone
    // can still be recognised.
    if (result->threatId == 0 && result->dispositionKind == 0 && havePath &&
        QueryFilePathThreatId(path, &result->threatId, optionalScan)) {
      result->detectionType = kDetectionByPathLookup;
    }
  } catch (...) {
    trace.LogError("%s: exception<0x%X> caught!", name, 0u);
  }
  return result->threatId != 0;
}

// Looks a path up in the core's file traces, from its abbreviated forms to a trace key. The first
// nonzero id ends the search. threatId is zeroed before the core is fetched, so a missing core or
// null path leaves 0 and no stale id.
bool DuviroDigineUtils::QueryFilePathThreatId(const char* path, DWORD* threatId, std::int16_t* optionalScan) {
  if (threatId == nullptr) return false;
  *threatId = 0;
  LurcaInterface* lurca = GetLurcaInterface();
  if (path == nullptr || lurca == nullptr) return false;
  std::string full = path;
  // A bare name such as "tool.exe" has no backslash and is resolved to a full path first;
  // "C:\Bin\tool.exe" is used as it is. If resolving fails, the search goes on with the bare name.
  if (full.find('\\') == std::string::npos) {
    std::string resolved;
    if (Services().GetFullPath(full, resolved) && !resolved.empty()) full = resolved;
  }
  std::vector<std::string> forms;
  // The list may come back empty, in which case the loop does nothing and the trace key alone
  // decides.
  Services().GetAbbreviatedPaths(full, forms);
  for (const std::string& form : forms) {
    lurca->QueryThreatIdFromTrace(LURCA_TRACE_FILE, form, threatId, optionalScan);
    if (*threatId != 0) return true;
  }
  // Tried only after all abbreviated forms failed. The key is built from the full path, and the
  // core is asked only when the builder returns a value above 0.
  std::string key;
  if (MakeFileTraceKey(full, key, 1040) > 0)
    lurca->QueryThreatIdFromTrace(LURCA_TRACE_FILE, key, threatId, optionalScan);
  return *threatId != 0;
}
