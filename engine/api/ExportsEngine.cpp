// The exports of the process-wide lists, the active-protection switch, the definitions,
// boot-time registration and file encryption. No exception crosses them.
#include <cstring>
#include <string>

#include "engine/api/DuviroDigineManager.h"
#include "engine/api/ExportSupport.h"
#include "engine/common/ScopeTrace.h"
#include "engine/common/StringManipUtils.h"
#include "engine/threat/adapters/CoreBinding.h"
#include "engine/threat/adapters/LurcaInterface.h"
#include "engine/threat/adapters/UserKnownEntities.h"
#include "include/Qdte.h"
#include "platform/errors.h"

using exports::Ansi;
using exports::CopyText;
using exports::Narrow;
using exports::ReaderSide;
using exports::ShortBufferLine;
using exports::WithContext;
using exports::WithContextAs;

// QdfwQueryThreatDataW clears sizeof *record bytes in memory the host allocated and then lets the
// core fill them. If the structure grew, that would write past the end of a record built for 6100
// bytes, so a change of layout has to stop the build here.
static_assert(sizeof(QdfwThreatData) == 6100, "the host's threat record is 6100 bytes");

namespace {

constexpr const char* kCaught = "%s: Caught an exception!";
// What the core may write for a version or a date; the host's buffer is checked afterwards.
constexpr std::size_t kDefinitionTextUnits = 1024;
// Eight signature bytes at two hex digits each. The terminating NUL is not counted, so a host
// needs at least 17 characters.
constexpr std::uint32_t kSignatureDigits = 16;

// The line argument is itself the format string and must hold exactly one %s, which logName fills.
// The last error is set after logging, so nothing done by the trace can replace the code the host
// reads.
void BadInput(const char* logName, const char* line) {
  ScopeTrace(logName).LogError(line, logName);
  platform::SetLastError(QDFW_ERROR_BAD_INPUT);
}

// A core request: the context's engine utilities and the published core, under the reader
// side so that a close cannot free the core while it answers.
template <typename R, typename F>
R WithCore(const char* name, R fallback, F&& body) {
  // The fallback is returned both when the core pointers are not valid and when an exception is
  // caught, so a host cannot tell the two apart by the return value. The reader guard is taken
  // before the pointers are checked and lives until the body has returned. The reference given to
  // the body must therefore not be kept beyond it.
  return WithContextAs<R>(name, kCaught, fallback, [&](DuviroDigineManager& context) -> R {
    ReaderSide reader;
    if (!context.IsValidLurcaPtrs()) return fallback;
    return body(*GetLurcaInterface());
  });
}

// One body serves both texts and both character widths: version picks the core call, and Ch
// follows from the host's buffer. The text goes into a local string first, so a core that answers
// false leaves the host's buffer untouched and only CopyText deals with its size.
template <typename Ch>
QDFW_BOOL DefinitionText(const char* name, const char* logName, bool version, Ch* buffer, std::uint32_t bufferChars) {
  return WithCore<QDFW_BOOL>(name, FALSE, [&](LurcaInterface& lurca) -> QDFW_BOOL {
    std::string text;
    const bool ok = version ? lurca.GetDefsVersion(text, kDefinitionTextUnits)
                            : lurca.GetDefReleaseDate(text, kDefinitionTextUnits);
    if (!ok) return FALSE;
    return CopyText(text, buffer, bufferChars, logName, ShortBufferLine::kInput);
  });
}

// The core is checked before the path, so without a usable core an empty path gives a plain FALSE
// and no bad-input error. The started flag is raised only after the core has accepted the file. It
// is the same flag that CoreReady tests before a cleaning run, so a successful update can make
// QdfwRunCleaner usable again.
QDFW_BOOL ApplyDefinitionUpdate(const char* name, const std::string& updateFile) {
  return WithCore<QDFW_BOOL>(name, FALSE, [&](LurcaInterface& lurca) -> QDFW_BOOL {
    if (updateFile.empty()) {
      BadInput("DuviroDigineManager::ApplyDefinitionUpdate", "%s: Bad value of update file\n");
      return FALSE;
    }
    if (!lurca.ApplyDefinitionUpdate(updateFile)) return FALSE;
    // A core whose startup failed comes into service with good definitions.
    lurca.SetStarted(true);
    return TRUE;
  });
}

template <typename Ch>
QDFW_BOOL FileSignature(const char* name, const std::string& path, Ch* buffer, std::uint32_t bufferChars) {
  return WithCore<QDFW_BOOL>(name, FALSE, [&](LurcaInterface& lurca) -> QDFW_BOOL {
    const char* logName = "DuviroDigineManager::GetFileSignature";
    if (path.empty()) {
      BadInput(logName, "%s: Bad value of file path\n");
      return FALSE;
    }
    // The size is settled before the file is scanned, so a short buffer costs no detection run.
    // With 16 characters the call fails, because the digits would leave no room for the NUL; 17 is
    // the smallest size that passes.
    if (bufferChars <= kSignatureDigits) {
      ScopeTrace(logName).LogError("%s: Input buffer size<%u> is less than result size<%u>+<NULL buffer space>\n",
                                   logName, bufferChars, kSignatureDigits);
      platform::SetLastError(QDFW_ERROR_BUFFER_TOO_SMALL);
      return FALSE;
    }
    // The signature is a by-product of an ordinary detection run: result.crc8 points at this
    // local, which must outlive the call. The outcome of the detection is not looked at, and a
    // signature with both halves zero counts as no signature.
    QdfwCRC8 signature;
    DetectionResult result;
    result.crc8 = &signature;
    lurca.DetectThreatInFile(&LurcaDispositionObjectCb, 0, path, &result, nullptr);
    if (signature.low == 0 && signature.high == 0) return FALSE;
    std::uint8_t bytes[8];
    // Each half is laid out lowest byte first, low half before high. With low = 0x11223344 and
    // high = 0x55667788 the bytes are 44 33 22 11 88 77 66 55. Shifting instead of copying memory
    // keeps this order the same on any processor, and hosts that compare signatures depend on it.
    for (int i = 0; i < 4; ++i) {
      bytes[i] = static_cast<std::uint8_t>(signature.low >> (8 * i));
      bytes[4 + i] = static_cast<std::uint8_t>(signature.high >> (8 * i));
    }
    std::string hex;
    if (!StringManipUtils::HexEncode(bytes, sizeof bytes, hex)) return FALSE;
    return CopyText(hex, buffer, bufferChars, logName, ShortBufferLine::kInput);
  });
}

QDFW_BOOL AddCategoryAction(const char* name, const std::string& category, std::int32_t action) {
  return WithContext(name, [&](DuviroDigineManager& context) {
    return context.AddThreatCategoryAction(category.c_str(), action);
  });
}

// Both paths arrive already converted to std::string, so the wide and ANSI exports share this body
// and differ only in the conversion and in the name they pass.
QDFW_BOOL EncryptFile(const char* name, const std::string& source, const std::string& destination) {
  return WithContext(name, [&](DuviroDigineManager& context) {
    return context.EncryptFile(source.c_str(), destination.c_str());
  });
}

}  // namespace

extern "C" {

QDFW_BOOL QdfwAddThreatCategoryActionW(const QDFW_WCHAR* category, int32_t action) {
  return AddCategoryAction("QdfwAddThreatCategoryActionW", Narrow(category), action);
}

QDFW_BOOL QdfwAddThreatCategoryActionA(const char* category, int32_t action) {
  return AddCategoryAction("QdfwAddThreatCategoryActionA", Ansi(category), action);
}

QDFW_BOOL QdfwClearThreatCategoryActions(void) {
  return WithContext("QdfwClearThreatCategoryActions",
                     [](DuviroDigineManager& context) { return context.ClearThreatCategoryActions(); });
}

// The entity is checked inside the context wrapper, so the wrapper's own handling comes first and
// a null entity is logged only after that.
QDFW_BOOL QdfwAddUserKnownEntity(const QdfwUserKnownEntity* entity) {
  return WithContext("QdfwAddUserKnownEntity", [&](DuviroDigineManager& context) {
    if (entity == nullptr) {
      BadInput("QdfwAddUserKnownEntityImpl", "%s: bad input");
      return false;
    }
    return QdfwAddUserKnownEntityImpl(&context, entity);
  });
}

QDFW_BOOL QdfwClearUserKnownEntityList(void) {
  return WithContext("QdfwClearUserKnownEntityList",
                     [](DuviroDigineManager& context) { return QdfwClearUserKnownEntityListImpl(&context); });
}

QDFW_BOOL QdfwEnableAV(QDFW_BOOL enable) {
  return WithContext("QdfwEnableAV", [&](DuviroDigineManager&) {
    // The guard has to exist before the pointer is fetched. Taken afterwards, a close could free
    // the core between the two lines.
    ReaderSide reader;
    LurcaInterface* lurca = GetLurcaInterface();
    if (lurca == nullptr) return false;
    lurca->SetAVEnabled(enable != FALSE);  // under the engine critical section
    return true;
  });
}

// The return value says whether the question could be answered, and the state itself goes to
// *enabled. On FALSE the host's variable is not written, so it must not be read as "disabled".
QDFW_BOOL QdfwIsAVEnabled(QDFW_BOOL* enabled) {
  return WithContext("QdfwIsAVEnabled", [&](DuviroDigineManager&) {
    if (enabled == nullptr) return false;
    ReaderSide reader;
    LurcaInterface* lurca = GetLurcaInterface();
    if (lurca == nullptr) return false;
    *enabled = lurca->IsAVEnabled() ? TRUE : FALSE;
    return true;
  });
}

QDFW_BOOL QdfwFindNextThreatId(int32_t previousThreatId, int32_t* nextThreatId) {
  return WithCore<QDFW_BOOL>("QdfwFindNextThreatId", FALSE, [&](LurcaInterface& lurca) -> QDFW_BOOL {
    if (nextThreatId == nullptr) {
      BadInput("DuviroDigineManager::FindNextThreatId", "%s: Bad parameter value");
      return FALSE;
    }
    // The previous id is the cursor of the walk, and the answer is held in a local so that
    // *nextThreatId changes only on success. Ids are unsigned in the core: one above 2147483647
    // reaches the host as a negative number and converts back to the same bits on the next call.
    std::uint32_t next = 0;
    if (!lurca.FindNextThreatId(static_cast<std::uint32_t>(previousThreatId), &next)) return FALSE;
    *nextThreatId = static_cast<int32_t>(next);
    return TRUE;
  });
}

QDFW_BOOL QdfwQueryThreatDataW(int32_t threatId, QdfwThreatData* record) {
  return WithCore<QDFW_BOOL>("QdfwQueryThreatDataW", FALSE, [&](LurcaInterface& lurca) -> QDFW_BOOL {
    const char* logName = "DuviroDigineManager::QueryThreatData";
    if (threatId == 0 || record == nullptr) {
      ScopeTrace(logName).LogError("%s: bad input, threatId=%d", logName, threatId);
      platform::SetLastError(QDFW_ERROR_BAD_INPUT);
      return FALSE;
    }
    // The whole record is cleared first, so fields the core does not fill read as zero and not as
    // leftovers of an earlier query. The host's old contents are therefore gone even if the lookup
    // then fails.
    std::memset(record, 0, sizeof *record);
    return lurca.QueryThreatData(static_cast<std::uint32_t>(threatId), record) ? TRUE : FALSE;
  });
}

// The ANSI form never reads its arguments or touches the record: it logs that it is unsupported
// and yields false. Hosts have to use the wide form.
QDFW_BOOL QdfwQueryThreatDataA(int32_t, void*) {
  return WithContext("QdfwQueryThreatDataA", [](DuviroDigineManager&) {
    const char* name = "QdfwQueryThreatDataAImpl";
    ScopeTrace(name).LogError("%s: This function is not supported!", name);
    return false;
  });
}

QDFW_BOOL QdfwGetDefVersionW(QDFW_WCHAR* buffer, uint32_t bufferChars) {
  return DefinitionText("QdfwGetDefVersionW", "DuviroDigineManager::GetDefVersion", true, buffer, bufferChars);
}
QDFW_BOOL QdfwGetDefVersionA(char* buffer, uint32_t bufferChars) {
  return DefinitionText("QdfwGetDefVersionA", "DuviroDigineManager::GetDefVersion", true, buffer, bufferChars);
}
QDFW_BOOL QdfwGetDefReleaseDateW(QDFW_WCHAR* buffer, uint32_t bufferChars) {
  return DefinitionText("QdfwGetDefReleaseDateW", "DuviroDigineManager::GetDefReleaseDate", false, buffer, bufferChars);
}
QDFW_BOOL QdfwGetDefReleaseDateA(char* buffer, uint32_t bufferChars) {
  return DefinitionText("QdfwGetDefReleaseDateA", "DuviroDigineManager::GetDefReleaseDate", false, buffer, bufferChars);
}

QDFW_BOOL QdfwApplyDefinitionUpdateW(const QDFW_WCHAR* updateFile) {
  return ApplyDefinitionUpdate("QdfwApplyDefinitionUpdateW", Narrow(updateFile));
}
QDFW_BOOL QdfwApplyDefinitionUpdateA(const char* updateFile) {
  return ApplyDefinitionUpdate("QdfwApplyDefinitionUpdateA", Ansi(updateFile));
}

QDFW_BOOL QdfwGetFileSignatureW(const QDFW_WCHAR* path, QDFW_WCHAR* buffer, uint32_t bufferChars) {
  return FileSignature("QdfwGetFileSignatureW", Narrow(path), buffer, bufferChars);
}
QDFW_BOOL QdfwGetFileSignatureA(const char* path, char* buffer, uint32_t bufferChars) {
  return FileSignature("QdfwGetFileSignatureA", Ansi(path), buffer, bufferChars);
}

QDFW_BOOL QdfwRegisterBootTimeScanner(void) {
  return WithContext("QdfwRegisterBootTimeScanner",
                     [](DuviroDigineManager& context) { return context.RegisterBootTimeScanner(); });
}

QDFW_BOOL QdfwUnRegisterBootTimeScanner(void) {
  return WithContext("QdfwUnRegisterBootTimeScanner",
                     [](DuviroDigineManager& context) { return context.UnRegisterBootTimeScanner(); });
}

QDFW_BOOL QdfwGetBootTimeRegistrationStatus(QDFW_BOOL* registered) {
  return WithContext("QdfwGetBootTimeRegistrationStatus", [&](DuviroDigineManager& context) {
    bool found = false;
    // *registered is written only after the context has returned true. A null from the host is
    // passed on as null, so the context must answer false to it.
    if (!context.GetBootTimeRegistrationStatus(registered != nullptr ? &found : nullptr)) return false;
    *registered = found ? TRUE : FALSE;
    return true;
  });
}

QDFW_BOOL QdfwEncryptFileW(const QDFW_WCHAR* sourcePath, const QDFW_WCHAR* destinationPath) {
  return EncryptFile("QdfwEncryptFileW", Narrow(sourcePath), Narrow(destinationPath));
}
QDFW_BOOL QdfwEncryptFileA(const char* sourcePath, const char* destinationPath) {
  return EncryptFile("QdfwEncryptFileA", Ansi(sourcePath), Ansi(destinationPath));
}

}  // extern "C"
