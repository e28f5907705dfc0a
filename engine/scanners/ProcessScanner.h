// The process pass of a scan run: the shell first, then every running process. Each
// executable image (and, when deep, each loaded module) is checked; a threat becomes a
// process or module trace. When asked, threads starting in a detected module are
// suspended and infected processes ended, but only approved ones.
#pragma once

#include <cstdint>
#include <string>

#include "engine/scanners/ProgressCallbacks.h"
#include "engine/scanners/Scanner.h"
#include "engine/threat/ProcessTrace.h"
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
  // Counts and reports one process or module; module keys name the open process.
  void ReportItemScanned(const std::string& path, DWORD processId, bool isModule, bool hidden);

  // Enumeration callbacks: (process id, entry, scanner); non-zero goes on.
  static BOOL ScanExplorerCallback(DWORD processId, const void* entry, void* context);
  static BOOL ScanProcessesCallback(DWORD processId, const void* entry, void* context);
  static BOOL ScanProcessModulesCallback(DWORD processId, const void* entry, void* context);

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
  void ScanOneProcess(DWORD processId, const std::string& exePath);
  void AddModuleTrace(DWORD threatId, std::uint32_t detectionType, DWORD processId, const std::string& path,
                      std::uintptr_t base, DWORD size, std::uintptr_t entryPoint, bool hidden, int source);
  void SuspendThread(DWORD threadId);
  void KillOpenProcess();

  // The first module of a process is its own image: a detection there is charged to
  // the process trace, not to a module trace.
  bool imagePending_ = false;
  DWORD explorerProcessId_ = 0;
  ScanDetailEntry detailEntry_ = nullptr;
};
