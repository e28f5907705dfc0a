// The process pass of a scan run: the shell first, then every running process. Each
// executable image (and, when deep, each loaded module) is checked; a threat becomes a
// process or module trace. With the rootkit engine, every process after the shell comes
// from the engine's walk, hidden ones too, with their modules and user-mode hooks. When
// asked, threads starting in a detected module are suspended and infected processes ended,
// but only approved ones.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "engine/threat/ProcessTrace.h"
#include "engine/threat/ProgressCallbacks.h"
#include "engine/threat/Scanner.h"
#include "include/QDRECommands.h"
#include "platform/win_types.h"

class DuviroDigineUtils;

// Thread entry flag bits of the process trace's thread map.
inline constexpr std::uint32_t kThreadSuspended = 1;
inline constexpr std::uint32_t kThreadTerminated = 2;

class ProcessScanner : public Scanner {
 public:
  ProcessScanner();
  ~ProcessScanner() override = default;

  bool Create() override;
  std::int32_t Scan() override;
  std::string GetName() const override { return "Process"; }
  void ResetState() override;

  std::int32_t ScanProcesses();
  void ScanProcessModules(DWORD processId);
  // Finishes the open process: suspends and kills what the options allow, then resets it.
  void CheckPrevProcess();
  // Suspends the threads whose start page the core calls a threat, then ends every
  // suspended thread of the open process.
  void ScanProcessThreads(DWORD processId);
  // Count and report one process, or one module of the open process (its key names it).
  void ReportProcessScanned(const std::string& path, DWORD processId);
  void ReportModuleScanned(const std::string& path, DWORD processId);

  // Enumeration callbacks: (process id, entry, scanner); non-zero goes on.
  static BOOL ScanExplorerCallback(DWORD processId, const void* entry, void* context);
  static BOOL ScanProcessesCallback(DWORD processId, const void* entry, void* context);
  static BOOL ScanProcessModulesCallback(DWORD processId, const void* entry, void* context);

  // The rootkit engine's process walk (command 4) over this pass's handle.
  std::int32_t ScanProcessesAndRootkits();
  // Its callback: (item type, item, scanner); 0 goes on, 1 stops.
  static std::int32_t RootkitProcessScanCallback(std::int32_t itemType, void* item, void* context);
  void ScanRootkitProcess(const RootkitProcessItem& item);
  void ScanRootkitModule(const RootkitModuleItem& item);
  std::int32_t ScanRootkitUserHook(std::int32_t itemType, void* item);
  // The start address of each thread of the item, asked of the engine (command 20).
  void AddProcessThreads(const RootkitProcessItem& item);

  // Option values read when the pass starts.
  bool scanProcesses = false;
  bool suspendThreats = false;
  bool deep = false;
  bool scanThreads = false;

  DWORD ownProcessId = static_cast<DWORD>(-1);
  bool explorerDone = false;
  ProcessTrace processTrace;

 private:
  void ResetOwn();
  DuviroDigineUtils* Utils() const;
  bool NtRoute() const;
  bool EngineInUse() const { return rootkitEngineInUse && reEntry != nullptr && reHandle != 0; }
  void ScanOneProcess(DWORD processId, const std::string& exePath);
  void CountAndReport(const TraceKindInfo& kind, const std::string& key);
  // A module a check found a threat in, and where it is mapped.
  struct DetectedModule {
    DWORD threatId = 0;
    std::uint32_t detectionType = 0;
    DWORD processId = 0;
    const std::string& path;
    std::uintptr_t base = 0;
    DWORD size = 0;
    std::uintptr_t entryPoint = 0;
    bool hidden = false;
    int source = 0;                 // which check found it
    const QdfwCRC8* crc = nullptr;  // may be null
  };
  // A detected module: charged to the open process while its image is pending, else filed
  // as a module trace. Ends the pending image.
  void ChargeModule(const DetectedModule& module);
  void AddModuleTrace(const DetectedModule& module);
  // Suspends or ends a thread of the open process, through the rootkit engine when in use.
  void StopThread(DWORD threadId, bool suspend);
  // One page of the open process's memory at address; the bytes read, 0 on failure.
  std::size_t ReadPage(HANDLE process, std::uintptr_t address, unsigned char* page, std::size_t size);
  void KillOpenProcess();

  // The first module of a process is its own image: a detection there is charged to
  // the process trace, not to a module trace.
  bool imagePending_ = false;
  DWORD explorerProcessId_ = 0;
  // A process of the engine's walk that is passed over (the idle and system processes, the
  // engine's own, one without a path): its modules are passed over with it.
  DWORD skippedProcessId_ = 0;
  // A process reopened in the engine's walk: its image and visible modules were checked in
  // the ordinary passes, so only what those could not see is checked again.
  bool shellReopened_ = false;
  // The processes the ordinary passes opened and checked.
  std::set<DWORD> openedInOwnPass_;
  ScanDetailEntry detailEntry_ = nullptr;
};
