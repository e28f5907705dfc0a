// The exports of cleaning, results and quarantine management. No exception crosses them.
#include <cstdlib>
#include <optional>
#include <string>

#include "engine/api/DuviroDigineManager.h"
#include "engine/api/ExportSupport.h"
#include "engine/common/ScopeTrace.h"
#include "engine/threat/adapters/CoreBinding.h"
#include "engine/threat/adapters/LurcaInterface.h"
#include "include/Qdte.h"
#include "platform/errors.h"

using exports::Ansi;
using exports::ByteLength;
using exports::CopyText;
using exports::EncodeDocumentForAnsi;
using exports::Narrow;
using exports::ReaderSide;
using exports::ReadBuffer;
using exports::ShortBufferLine;
using exports::WideLength;
using exports::WithContext;
using exports::WithContextAs;

namespace {

// The caught-exception wordings differ only slightly but are separate log lines: the results
// exports use this one, the history, record, id and quarantine exports use kCaught, and the folder
// export uses kCaughtFolder. Merging them would change the log text.
constexpr const char* kCaughtResults = "%s: Caught an exception";
constexpr const char* kCaught = "%s: Caught an exception!";
constexpr const char* kCaughtFolder = "%s: Caught exception!!";
constexpr const char* kResultsSize = "DuviroDigineManager::GetScannerCleanerResultsSize";
constexpr const char* kResultsCopy = "DuviroDigineManager::GetScannerCleanerResults";
// A quarantine id is a braced GUID: 38 characters and a NUL.
constexpr std::uint32_t kQuarantineIdUnits = 39;

// The wide and ANSI forms differ only in how a text meets the host's buffer.
std::uint32_t Length(std::string_view text, bool wide) { return wide ? WideLength(text) : ByteLength(text); }

// The core refuses while it is not published or not started; the log name is the export's.
bool CoreReady(const char* name) {
  // The pointer is valid only while the caller holds the reader side, so a ReaderSide must already
  // exist when this is called, as in RunCleaner. The null test has to come before IsStarted.
  LurcaInterface* lurca = GetLurcaInterface();
  if (lurca == nullptr) {
    ScopeTrace(name).LogError("%s: Threat engine should be opened first!", name);
    return false;
  }
  // A core can be published and still not started. A successful ApplyDefinitionUpdate sets the
  // flag and lifts this refusal.
  if (!lurca->IsStarted()) {
    ScopeTrace(name).LogError("%s: LURCA startup was not successful", name);
    return false;
  }
  return true;
}

// QDFW_CLEANING_FAILED stands for a caught exception and for a core that is not ready, while any
// other outcome is the code from Clean, passed on unchanged. The log tells the cases apart.
std::int32_t RunCleaner(const char* name, const std::string& document) {
  return WithContextAs<std::int32_t>(name, "%s: Caught exception", QDFW_CLEANING_FAILED,
                                     [&](DuviroDigineManager& context) -> std::int32_t {
                                       // Under the reader side, so a close cannot take the core meanwhile.
                                       ReaderSide reader;
                                       if (!CoreReady(name)) return QDFW_CLEANING_FAILED;
                                       return context.Clean(document.c_str());
                                     });
}

// First half of the size-then-copy pair. The ANSI length is measured on the re-encoded document,
// because that is the text ResultsCopy delivers; measuring the stored text could give the host a
// count that does not fit. Zero means that there is no document or that an exception was caught.
std::uint32_t ResultsSize(const char* name, bool wide) {
  return WithContextAs<std::uint32_t>(name, kCaughtResults, 0u, [&](DuviroDigineManager& context) -> std::uint32_t {
    const std::string* document = context.GetScannerCleanerResults(kResultsSize);
    if (document == nullptr) return 0;
    return wide ? WideLength(*document) : ByteLength(EncodeDocumentForAnsi(*document));
  });
}

template <typename Ch>
QDFW_BOOL ResultsCopy(const char* name, Ch* buffer, std::uint32_t bufferChars) {
  return WithContextAs<QDFW_BOOL>(name, kCaughtResults, FALSE, [&](DuviroDigineManager& context) -> QDFW_BOOL {
    const std::string* document = context.GetScannerCleanerResults(kResultsCopy);
    if (document == nullptr) return FALSE;
    // The branch is chosen at compile time by the width of Ch: one byte means the ANSI form, which
    // re-encodes the document before copying. The two branches also log a short buffer under
    // different names, the ANSI one under the export's and the wide one under kResultsCopy.
    if constexpr (sizeof(Ch) == 1) {
      return CopyText(EncodeDocumentForAnsi(*document), buffer, bufferChars, name, ShortBufferLine::kResults);
    } else {
      return CopyText(*document, buffer, bufferChars, kResultsCopy, ShortBufferLine::kResults);
    }
  });
}

std::uint32_t HistorySize(const char* name, bool wide) {
  return WithContextAs<std::uint32_t>(name, kCaught, 0u, [&](DuviroDigineManager& context) -> std::uint32_t {
    // The size call passes true and the copy call passes false. The history is built for the size
    // call and kept in the context, so a host has to ask for the size before it copies.
    const std::string* history = context.GetQuarantineHistory("DuviroDigineManager::GetQuarantineHistorySize", true);
    if (history == nullptr) return 0;
    return wide ? WideLength(*history) : ByteLength(EncodeDocumentForAnsi(*history));
  });
}

template <typename Ch>
QDFW_BOOL HistoryCopy(const char* name, Ch* buffer, std::uint32_t bufferChars) {
  return WithContextAs<QDFW_BOOL>(name, kCaught, FALSE, [&](DuviroDigineManager& context) -> QDFW_BOOL {
    const char* logName = "DuviroDigineManager::GetQuarantineHistory";
    const std::string* history = context.GetQuarantineHistory(logName, false);
    if (history == nullptr) return FALSE;
    bool copied;
    if constexpr (sizeof(Ch) == 1) {
      copied = CopyText(EncodeDocumentForAnsi(*history), buffer, bufferChars, logName, ShortBufferLine::kHistory);
    } else {
      copied = CopyText(*history, buffer, bufferChars, logName, ShortBufferLine::kHistory);
    }
    // A failed copy returns before the history is dropped, so a host whose buffer was too short
    // can retry with a larger one. After a successful copy the text is gone, and another copy
    // needs a new size call first.
    if (!copied) {
      ScopeTrace(logName).LogError("%s: Failed to get quarantine history", logName);
      return FALSE;
    }
    context.DropQuarantineHistory();  // the next size call builds it again
    return TRUE;
  });
}

// Unlike the history, a record is fetched into a local on every call and nothing is kept between
// size and copy. The text may therefore have changed by the time RecordCopy runs, and its own
// buffer check decides. An empty id is handed to the context as a null pointer.
std::uint32_t RecordSize(const char* name, const std::string& id, bool wide) {
  return WithContextAs<std::uint32_t>(name, kCaught, 0u, [&](DuviroDigineManager& context) -> std::uint32_t {
    std::string record;
    if (!context.GetQuarantineRecord(id.empty() ? nullptr : id.c_str(), record,
                                     "DuviroDigineManager::GetQuarantineRecordSize")) {
      return 0;
    }
    return wide ? WideLength(record) : ByteLength(EncodeDocumentForAnsi(record));
  });
}

template <typename Ch>
QDFW_BOOL RecordCopy(const char* name, const std::string& id, Ch* buffer, std::uint32_t bufferChars) {
  return WithContextAs<QDFW_BOOL>(name, kCaught, FALSE, [&](DuviroDigineManager& context) -> QDFW_BOOL {
    const char* logName = "DuviroDigineManager::GetQuarantineRecord";
    std::string record;
    if (!context.GetQuarantineRecord(id.empty() ? nullptr : id.c_str(), record, logName)) return FALSE;
    bool copied;
    if constexpr (sizeof(Ch) == 1) {
      copied = CopyText(EncodeDocumentForAnsi(record), buffer, bufferChars, logName, ShortBufferLine::kHistory);
    } else {
      copied = CopyText(record, buffer, bufferChars, logName, ShortBufferLine::kHistory);
    }
    // There is no kept text to release here, so a short buffer is only logged and reported as
    // FALSE. The host can simply call again with more room.
    if (!copied) ScopeTrace(logName).LogError("%s: Failed to get quarantine history", logName);
    return copied ? TRUE : FALSE;
  });
}

// The walk: the buffer's text is the cursor in both forms.
template <typename Ch>
QDFW_BOOL QueryQuarantineID(const char* name, Ch* buffer, std::uint32_t bufferChars) {
  return WithContextAs<QDFW_BOOL>(name, kCaught, FALSE, [&](DuviroDigineManager& context) -> QDFW_BOOL {
    const char* logName = "DuviroDigineManager::QueryQuarantineID";
    // This is the one failure that leaves the buffer as it was, since with a null pointer or zero
    // characters there is nothing that may be written.
    if (buffer == nullptr || bufferChars == 0) {
      ScopeTrace(logName).LogError("%s: Bad value of input buffer\n", logName);
      return FALSE;
    }
    // The same buffer carries the previous id in and the next id out, so it must be read before
    // the next lines clear it. In the other order the context would always be given an empty
    // cursor.
    const std::string previous = ReadBuffer(buffer, bufferChars);
    std::string next;
    // Clearing the text up front means that the end of the walk, or a refusal below, leaves an
    // empty string and not the previous id, which a host could mistake for a new one. It also
    // means that the host's cursor is lost on failure, so a host that wants to retry must keep its
    // own copy.
    buffer[0] = Ch(0);
    if (!context.QueryQuarantineID(previous, next, logName)) return FALSE;
    const std::uint32_t length = Length(next, sizeof(Ch) != 1);
    // The length leaves out the NUL, hence >= and not >. A braced id of 38 characters fails with a
    // buffer of 38 and fits in one of 39. An empty id is refused as well, so TRUE always comes
    // with a usable cursor.
    if (length == 0 || length >= bufferChars) {
      ScopeTrace(logName).LogError("%s: input buffer size<%u> less than quarantine id size<%u>+1", logName, bufferChars,
                                   length);
      return FALSE;
    }
    return CopyText(next, buffer, bufferChars, logName, ShortBufferLine::kInput);
  });
}

template <typename Ch>
QDFW_BOOL QuarantineFolder(const char* name, Ch* buffer, std::uint32_t bufferChars) {
  return WithContextAs<QDFW_BOOL>(name, kCaughtFolder, FALSE, [&](DuviroDigineManager& context) -> QDFW_BOOL {
    const char* logName = "DuviroDigineManager::GetQuarantineFolder";
    const std::string folder = engine_frame::GetQuarantineFolder();
    // The folder comes from the engine frame and not from the context, so both are tested. An
    // empty folder counts as not initialized even when the context says otherwise, and the host
    // gets the same error code for both.
    if (!context.CheckDuviroDigineInitialized() || folder.empty()) {
      ScopeTrace(logName).LogError("%s: DuviroDigineManager not initialized\n", logName);
      platform::SetLastError(QDFW_ERROR_NOT_INITIALIZED);
      return FALSE;
    }
    return CopyText(folder, buffer, bufferChars, logName, ShortBufferLine::kInput);
  });
}

// The id buffer is checked before anything is moved: a quarantine whose id the host could
// not receive would leave the host unable to restore or delete it.
template <typename Ch>
bool IdBufferUsable(const char* logName, Ch* idBuffer, std::uint32_t idBufferChars) {
  // The two refusals set different error codes so that a host can tell a missing buffer from a
  // short one. Only the second can be cured by allocating more.
  if (idBuffer == nullptr || idBufferChars == 0) {
    ScopeTrace(logName).LogError("%s: quarantine id=%X is NULL or empty or qIdLen=%d is zero", logName,
                                 static_cast<const void*>(idBuffer), idBufferChars);
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    return false;
  }
  // The minimum applies before the real id is known: 38 characters are refused and 39 accepted,
  // counted in units of the host's character type and not in bytes.
  if (idBufferChars < kQuarantineIdUnits) {
    ScopeTrace(logName).LogError("%s: qIdLen=%d less than expected length=%d", logName, idBufferChars,
                                 kQuarantineIdUnits);
    platform::SetLastError(QDFW_ERROR_BUFFER_TOO_SMALL);
    return false;
  }
  return true;
}

// The export a quarantine request comes through: its name, the engine's log name for the
// work, and whether it runs as a reader of the scan state.
struct QuarantineExport {
  const char* name = nullptr;
  const char* logName = nullptr;
  // False unless an export sets it. Of the exports here only the two QdfwQuarantineFile forms do,
  // and the File2 and Buffer forms run without the guard.
  bool readerSide = false;
};

// Common path of all the quarantine exports: check the id buffer, take the guard if asked, let the
// context do the work, then deliver the id. The result code of the context is what the host
// receives, unless the id cannot be delivered, which turns it into QDFW_CLEANING_FAILED.
template <typename Ch>
std::int32_t Quarantine(const QuarantineExport& via, QuarantineRequest request, Ch* idBuffer,
                        std::uint32_t idBufferChars) {
  const char* const name = via.name;
  const char* const logName = via.logName;
  const bool readerSide = via.readerSide;
  return WithContextAs<std::int32_t>(
      name, kCaught, QDFW_CLEANING_FAILED, [&](DuviroDigineManager& context) -> std::int32_t {
        if (!IdBufferUsable(logName, idBuffer, idBufferChars)) return QDFW_CLEANING_FAILED;
        // The optional lets the guard be taken conditionally and still be held until the lambda
        // returns. A ReaderSide declared inside the if would be released at once, before
        // QuarantineObject runs.
        std::optional<ReaderSide> reader;
        if (readerSide) reader.emplace();
        std::string id;
        const std::int32_t result = context.QuarantineObject(request, id, logName);
        // A pending reboot is a success too and has an id to deliver. Any other code goes back as
        // it is, with the host's buffer untouched.
        if (result != QDFW_CLEANING_SUCCESS && result != QDFW_CLEANING_REBOOT_NEEDED) return result;
        // Success without an id is passed on as success, and nothing is written to the buffer. A
        // host should clear its buffer beforehand to recognise this case.
        if (id.empty()) return result;
        // The check made up front assumes an id of 38 characters, and this one measures the id
        // actually returned. An id of 45 characters with a buffer of 39 ends here, and the log
        // names 46 as the length needed.
        if (Length(id, sizeof(Ch) != 1) >= idBufferChars) {
          ScopeTrace(logName).LogError("%s: qIdLen=%d less than expected length=%d", logName, idBufferChars,
                                       Length(id, sizeof(Ch) != 1) + 1);
          platform::SetLastError(QDFW_ERROR_BUFFER_TOO_SMALL);
          return QDFW_CLEANING_FAILED;
        }
        // The context's own code is returned and not a fixed success value, so that
        // QDFW_CLEANING_REBOOT_NEEDED still reaches the host.
        return CopyText(id, idBuffer, idBufferChars, logName, ShortBufferLine::kInput) ? result : QDFW_CLEANING_FAILED;
      });
}

// Leaves isBuffer, data and length at their defaults. The path is taken by value and moved, so the
// converted string is not copied again.
QuarantineRequest FileRequest(std::int32_t source, std::int32_t threatId, std::string path) {
  QuarantineRequest request;
  request.source = source;
  request.threatId = threatId;
  request.path = std::move(path);
  return request;
}

// Starts as a file request, with the given name in the path field, and is then marked as a buffer.
// The data pointer is stored without copying the bytes, so the host's memory must stay valid and
// unchanged until the export returns.
QuarantineRequest BufferRequest(std::int32_t source, std::int32_t threatId, std::string name, const void* data,
                                std::uint32_t length) {
  QuarantineRequest request = FileRequest(source, threatId, std::move(name));
  request.isBuffer = true;
  request.data = data;
  request.length = length;
  return request;
}

}  // namespace

extern "C" {

QDFW_BOOL QdfwIsScanning(void) {
  return WithContext("QdfwIsScanning", [](DuviroDigineManager& context) { return context.IsScanning(); });
}

QDFW_BOOL QdfwIsCleaning(void) {
  return WithContext("QdfwIsCleaning", [](DuviroDigineManager& context) { return context.IsCleaning(); });
}

int32_t QdfwRunCleanerW(const QDFW_WCHAR* resultsDocument) {
  return RunCleaner("QdfwRunCleanerW", Narrow(resultsDocument));
}

int32_t QdfwRunCleanerA(const char* resultsDocument) { return RunCleaner("QdfwRunCleanerA", Ansi(resultsDocument)); }

// The scanner and cleaner results read the same document.
uint32_t QdfwGetScannerResultsSizeW(void) { return ResultsSize("QdfwGetScannerResultsSizeW", true); }
// One function under two names: the host may ask either and always gets the same count.
uint32_t QdfwGetCleanerResultsSizeW(void) __attribute__((alias("QdfwGetScannerResultsSizeW")));
// The ANSI size exports are two real functions, unlike the wide pair, so each passes its own name
// to the wrapper. The count is the same document's length in both.
uint32_t QdfwGetScannerResultsSizeA(void) { return ResultsSize("QdfwGetScannerResultsSizeA", false); }
uint32_t QdfwGetCleanerResultsSizeA(void) { return ResultsSize("QdfwGetCleanerResultsSizeA", false); }

QDFW_BOOL QdfwGetScannerResultsW(QDFW_WCHAR* buffer, uint32_t bufferChars) {
  return ResultsCopy("QdfwGetScannerResultsW", buffer, bufferChars);
}
QDFW_BOOL QdfwGetCleanerResultsW(QDFW_WCHAR* buffer, uint32_t bufferChars) {
  return ResultsCopy("QdfwGetCleanerResultsW", buffer, bufferChars);
}
QDFW_BOOL QdfwGetScannerResultsA(char* buffer, uint32_t bufferChars) {
  return ResultsCopy("QdfwGetScannerResultsA", buffer, bufferChars);
}
QDFW_BOOL QdfwGetCleanerResultsA(char* buffer, uint32_t bufferChars) {
  return ResultsCopy("QdfwGetCleanerResultsA", buffer, bufferChars);
}

QDFW_BOOL QdfwUnquarantineThreatW(const QDFW_WCHAR* quarantineId, const QDFW_WCHAR* restoreFolder) {
  // The converted strings are locals of the export, and the lambda captures them by reference.
  // They have to outlive the wrapper call, because the context receives bare pointers into them.
  const std::string id = Narrow(quarantineId), folder = Narrow(restoreFolder);
  return WithContext("QdfwUnquarantineThreatW", [&](DuviroDigineManager& context) {
    return context.UnquarantineThreat(id.c_str(), folder.c_str());
  });
}

QDFW_BOOL QdfwUnquarantineThreatA(const char* quarantineId, const char* restoreFolder) {
  const std::string id = Ansi(quarantineId), folder = Ansi(restoreFolder);
  return WithContext("QdfwUnquarantineThreatA", [&](DuviroDigineManager& context) {
    return context.UnquarantineThreat(id.c_str(), folder.c_str());
  });
}

QDFW_BOOL QdfwDeleteThreatW(const QDFW_WCHAR* quarantineId) {
  const std::string id = Narrow(quarantineId);
  return WithContext("QdfwDeleteThreatW",
                     [&](DuviroDigineManager& context) { return context.DeleteThreat(id.c_str()); });
}

QDFW_BOOL QdfwDeleteThreatA(const char* quarantineId) {
  const std::string id = Ansi(quarantineId);
  return WithContext("QdfwDeleteThreatA",
                     [&](DuviroDigineManager& context) { return context.DeleteThreat(id.c_str()); });
}

// The age is not checked here, so zero and negative values reach the context as given.
QDFW_BOOL QdfwPurgeQuarantine(int32_t ageInDays) {
  return WithContext("QdfwPurgeQuarantine",
                     [&](DuviroDigineManager& context) { return context.PurgeQuarantine(ageInDays); });
}

uint32_t QdfwGetQuarantineHistorySizeW(void) { return HistorySize("QdfwGetQuarantineHistorySizeW", true); }
uint32_t QdfwGetQuarantineHistorySizeA(void) { return HistorySize("QdfwGetQuarantineHistorySizeA", false); }
QDFW_BOOL QdfwGetQuarantineHistoryW(QDFW_WCHAR* buffer, uint32_t bufferChars) {
  return HistoryCopy("QdfwGetQuarantineHistoryW", buffer, bufferChars);
}
QDFW_BOOL QdfwGetQuarantineHistoryA(char* buffer, uint32_t bufferChars) {
  return HistoryCopy("QdfwGetQuarantineHistoryA", buffer, bufferChars);
}

uint32_t QdfwGetQuarantineRecordSizeW(const QDFW_WCHAR* quarantineId) {
  return RecordSize("QdfwGetQuarantineRecordSizeW", Narrow(quarantineId), true);
}
uint32_t QdfwGetQuarantineRecordSizeA(const char* quarantineId) {
  return RecordSize("QdfwGetQuarantineRecordSizeA", Ansi(quarantineId), false);
}
QDFW_BOOL QdfwGetQuarantineRecordW(const QDFW_WCHAR* quarantineId, QDFW_WCHAR* buffer, uint32_t bufferChars) {
  return RecordCopy("QdfwGetQuarantineRecordW", Narrow(quarantineId), buffer, bufferChars);
}
QDFW_BOOL QdfwGetQuarantineRecordA(const char* quarantineId, char* buffer, uint32_t bufferChars) {
  return RecordCopy("QdfwGetQuarantineRecordA", Ansi(quarantineId), buffer, bufferChars);
}

// To walk the list, the host passes the same buffer again with the last id still in it, since that
// text is the only position kept. Changing it between calls changes where the walk goes on.
QDFW_BOOL QdfwQueryQuarantineIDW(QDFW_WCHAR* idBuffer, uint32_t bufferChars) {
  return QueryQuarantineID("QdfwQueryQuarantineIDW", idBuffer, bufferChars);
}
QDFW_BOOL QdfwQueryQuarantineIDA(char* idBuffer, uint32_t bufferChars) {
  return QueryQuarantineID("QdfwQueryQuarantineIDA", idBuffer, bufferChars);
}

QDFW_BOOL QdfwGetQuarantineFolderW(QDFW_WCHAR* buffer, uint32_t bufferChars) {
  return QuarantineFolder("QdfwGetQuarantineFolderW", buffer, bufferChars);
}
QDFW_BOOL QdfwGetQuarantineFolderA(char* buffer, uint32_t bufferChars) {
  return QuarantineFolder("QdfwGetQuarantineFolderA", buffer, bufferChars);
}

// The plain file form fixes the source at 0 and runs under the reader side. The File2 form takes
// the source from the host and does not take the guard, so the two are not interchangeable even
// for source 0.
int32_t QdfwQuarantineFileW(int32_t threatId, const QDFW_WCHAR* path, QDFW_WCHAR* idBuffer, uint32_t idBufferChars) {
  return Quarantine(
      {.name = "QdfwQuarantineFileW", .logName = "DuviroDigineManager::QuarantineFile", .readerSide = true},
      FileRequest(0, threatId, Narrow(path)), idBuffer, idBufferChars);
}
int32_t QdfwQuarantineFileA(int32_t threatId, const char* path, char* idBuffer, uint32_t idBufferChars) {
  return Quarantine(
      {.name = "QdfwQuarantineFileA", .logName = "DuviroDigineManager::QuarantineFile", .readerSide = true},
      FileRequest(0, threatId, Ansi(path)), idBuffer, idBufferChars);
}
int32_t QdfwQuarantineFile2W(int32_t source, int32_t threatId, const QDFW_WCHAR* path, QDFW_WCHAR* idBuffer,
                             uint32_t idBufferChars) {
  return Quarantine({.name = "QdfwQuarantineFile2W", .logName = "DuviroDigineManager::QuarantineFile2"},
                    FileRequest(source, threatId, Narrow(path)), idBuffer, idBufferChars);
}
int32_t QdfwQuarantineFile2A(int32_t source, int32_t threatId, const char* path, char* idBuffer,
                             uint32_t idBufferChars) {
  return Quarantine({.name = "QdfwQuarantineFile2A", .logName = "DuviroDigineManager::QuarantineFile2"},
                    FileRequest(source, threatId, Ansi(path)), idBuffer, idBufferChars);
}
int32_t QdfwQuarantineBufferW(int32_t source, int32_t threatId, const QDFW_WCHAR* fileName, const void* data,
                              uint32_t length, QDFW_WCHAR* idBuffer, uint32_t idBufferChars) {
  return Quarantine({.name = "QdfwQuarantineBufferW", .logName = "DuviroDigineManager::QuarantineBuffer"},
                    BufferRequest(source, threatId, Narrow(fileName), data, length), idBuffer, idBufferChars);
}
int32_t QdfwQuarantineBufferA(int32_t source, int32_t threatId, const char* fileName, const void* data, uint32_t length,
                              char* idBuffer, uint32_t idBufferChars) {
  return Quarantine({.name = "QdfwQuarantineBufferA", .logName = "DuviroDigineManager::QuarantineBuffer"},
                    BufferRequest(source, threatId, Ansi(fileName), data, length), idBuffer, idBufferChars);
}

// Only memory from the malloc family may be passed, never memory from new. Null is allowed, since
// free ignores it. No context is involved, so a buffer can still be released when no engine is
// open.
void QdfwFreeBuffer(void* buffer) { std::free(buffer); }

}  // extern "C"
