// The rootkit pass of a scan run: through the rootkit engine, the kernel-level and
// system-wide hooks and the loaded kernel modules; the module behind each hook, and each
// kernel module, is checked against the definitions.
#pragma once

#include <cstdint>
#include <string>

#include "engine/threat/Scanner.h"

struct TraceKindInfo;

class RootkitScanner : public Scanner {
 public:
  bool Create() override { return true; }
  bool Dispose() override { return true; }
  std::int32_t Scan() override;
  std::string GetName() const override { return "Rootkit"; }

  std::int32_t ScanHooks();
  std::int32_t ScanSystemModules();

  // The hook kinds of the hook walk, from the options.
  std::uint32_t HookKinds() const;

  // Walk callbacks of the hook walk and the kernel-module walk.
  static std::int32_t HookScanCallback(std::int32_t itemType, void* item, void* scanner);
  static std::int32_t SysModuleScanCallback(std::int32_t itemType, void* item, void* scanner);

  // A hook item of an engine walk, as this pass and the process pass's walk (user-mode
  // hooks) both take it: counted as scanned under its kind and told to the host; when the
  // module the hook leads into is a threat, the hook's trace is filed for scanner.
  // processId is the hooked process of a user-mode hook, 0 for the kernel. The walk's answer.
  static std::int32_t ScanHookItem(Scanner& scanner, const TraceKindInfo& kind, std::int32_t itemType, void* item,
                                   DWORD processId);

 private:
  std::int32_t ScanSysModule(void* item);
};
