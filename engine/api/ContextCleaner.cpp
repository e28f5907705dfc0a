/*
 * Cleans, restores and quarantines threats for one engine context, and answers queries about its
 * quarantine folder. Create must succeed before the rest is used; MakeContextCleaner sees to that.
 * Requests that act on threats go through Recreate, which rebuilds the cleaner over the context's
 * detected threats as they stand at that moment. Quarantine adds one trace to that same threat
 * list and then runs the ordinary Clean. The history, record and id queries read the folder
 * without a cleaner.
 */
#include "engine/api/ContextCleaner.h"

#include <cstdlib>
#include <new>

#include "engine/api/DuviroDigineManager.h"
#include "engine/common/ScopeTrace.h"
#include "engine/quarantine/QuarantineHistory.h"
#include "engine/scanners/FileScanner.h"
#include "engine/threat/BufferTrace.h"
#include "engine/threat/DetectedThreats.h"
#include "engine/threat/FileTrace.h"
#include "engine/threat/StatsSummary.h"
#include "platform/errors.h"

// The cleaner goes first because Recreate gave it pointers to utilities_ and options_. This also
// runs after a failed Create, when cleaner_ was never created.
ContextCleaner::~ContextCleaner() {
  cleaner_.Dispose();
  utilities_.Dispose();
}

// The options must exist before the utilities, which are created with a pointer to them.
bool ContextCleaner::Create() {
  if (!options_.Create()) return false;
  options_.SetOwner(&context_);
  return utilities_.Create(context_.GetUtils(), &options_);
}

bool ContextCleaner::Recreate() {
  cleaner_.Dispose();
  return cleaner_.Create(&options_, &utilities_, context_.GetCleanerStats(), context_.GetDetectedThreats());
}

std::int32_t ContextCleaner::Clean() {
  if (!Recreate()) return QDFW_CLEANING_FAILED;
  return cleaner_.Clean();
}

// False means either that the cleaner could not be rebuilt or that the restore itself failed.
bool ContextCleaner::UnquarantineThreat(std::string_view quarantineId, std::string_view restoreFolder) {
  return Recreate() && cleaner_.UnquarantineThreat(std::string(quarantineId), std::string(restoreFolder));
}

bool ContextCleaner::DeleteThreat(std::string_view quarantineId) {
  return Recreate() && cleaner_.DeleteThreat(std::string(quarantineId));
}

bool ContextCleaner::PurgeQuarantine(std::int32_t ageInDays) {
  return Recreate() && cleaner_.PurgeQuarantine(ageInDays);
}

bool ContextCleaner::GetQuarantineHistory(std::string& out) {
  return quarantine::BuildQuarantineHistory(CleanerOptions::GetQuarantineFolder(), out);
}

bool ContextCleaner::GetQuarantineRecord(std::string_view quarantineId, std::string& out, bool& found) {
  return quarantine::GetQuarantineRecordXML(CleanerOptions::GetQuarantineFolder(), quarantineId, out, found);
}

bool ContextCleaner::GetNextQuarantineID(std::string_view previous, std::string& next) {
  const std::string folder = CleanerOptions::GetQuarantineFolder();
  if (folder != idWalkFolder_) {
    // Forgotten before the walk is reopened, so a failed Create leaves no match and the next call
    // tries again.
    idWalkFolder_.clear();
    if (!idWalk_.Create(folder)) {
      next.clear();
      return false;
    }
    idWalkFolder_ = folder;
  }
  // next carries the previous id in and the following id out.
  next = previous;
  return idWalk_.GetNextQuarantineID(next, static_cast<std::size_t>(-1));
}

// newId is cleared first and filled only after a successful clean, so on failure it stays empty.
std::int32_t ContextCleaner::Quarantine(const QuarantineRequest& request, std::string& newId) {
  static constexpr const char* kName = "DuviroDigineManager::QuarantineFile";
  newId.clear();
  // A scanner left by an earlier scan is reused; one is made, and the start time stamped, only
  // when the slot is empty. A failed AddScanner shows up as the null scanner below.
  if (context_.GetScanner(kFileScanner) == nullptr) {
    context_.AddScanner(kFileScanner, "CustomClean");
    if (ScannerStatsSummary* stats = context_.GetScannerStats()) stats->StampStartTime();
  }
  auto* scanner = dynamic_cast<FileScanner*>(context_.GetScanner(kFileScanner));
  DetectedThreats* threats = context_.GetDetectedThreats();
  if (scanner == nullptr || threats == nullptr) {
    ScopeTrace(kName).LogError("%s: FileScanner is unexepectly NULL", kName);
    platform::SetLastError(QDFW_ERROR_NULL_OBJECT);
    return QDFW_CLEANING_FAILED;
  }
  options_.SetCleaningMode(request.source);
  const auto threatId = static_cast<std::uint32_t>(request.threatId);
  if (request.isBuffer) {
    BufferTrace trace;
    trace.Init(request.path.c_str(), static_cast<const BYTE*>(request.data), request.length);
    trace.isFileInfector = request.isFileInfector;
    if (!threats->AddThreatTrace(threatId, trace, scanner)) return QDFW_CLEANING_FAILED;
  } else {
    FileTrace trace;
    trace.Init(request.path.c_str());
    trace.isFileInfector = request.isFileInfector;
    // The host hears of the file first and may stop here.
    if (!scanner->DoFilePreScanActions(request.path.c_str(), nullptr, trace.GetTraceType()))
      return QDFW_CLEANING_FAILED;
    if (!threats->AddThreatTrace(threatId, trace, scanner)) return QDFW_CLEANING_FAILED;
  }
  const auto entry = threats->GetThreats().find(threatId);
  if (entry == threats->GetThreats().end() || entry->second == nullptr) return QDFW_CLEANING_FAILED;
  ThreatTraces& threat = *entry->second;
  // Only a buffer with isFileInfector set gets 6; a file with the same flag gets 3, as does any
  // other request.
  threat.SetActionRequested(request.isBuffer && request.isFileInfector ? 6 : 3);
  const std::int32_t result = Clean();
  if (result == QDFW_CLEANING_SUCCESS || result == QDFW_CLEANING_REBOOT_NEEDED) {
    newId = threat.GetQuarantineId();
    if (request.isBuffer && request.cleanBuffer != nullptr) {
      // The buffer taken from the trace is released here with free once copied. Should several
      // traces hold a clean buffer, the last one wins, since assign replaces the contents.
      for (const auto& stored : threat.GetTraces()) {
        auto* buffer = dynamic_cast<BufferTrace*>(stored.get());
        if (buffer == nullptr || buffer->cleanBuffer == nullptr) continue;
        BYTE* copy = nullptr;
        DWORD length = 0;
        buffer->TakeCleanBuffer(copy, length);
        request.cleanBuffer->assign(copy, copy + length);
        std::free(copy);
      }
    }
  }
  return result;
}

CleanerBackEnd* MakeContextCleaner(DuviroDigineManager& context, ResultsBackEnd* /*results*/) {
  auto* made = new (std::nothrow) ContextCleaner(context);
  // Null covers both a failed allocation and a failed Create; otherwise the caller owns the
  // object.
  if (made != nullptr && !made->Create()) {
    delete made;
    return nullptr;
  }
  return made;
}
