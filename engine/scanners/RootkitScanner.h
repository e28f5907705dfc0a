// The rootkit pass of a scan run: through the rootkit engine, the kernel-level and
// system-wide hooks and the loaded kernel modules; the module behind each hook, and each
// kernel module, is checked against the definitions.
#pragma once

#include <cstdint>
#include <string>

#include "engine/scanners/Scanner.h"

struct DetectionResult;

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

 private:
  std::int32_t ScanHook(std::int32_t itemType, void* item);
  std::int32_t ScanSysModule(void* item);
  // Counts one scanned item of the counter and tells the host; false when it asks to stop.
  bool CountAndReport(int counter, std::uint32_t traceType, const std::string& key);
  // Checks the module at path (or base and size) through the rootkit engine.
  bool IsThreat(const std::string& path, std::uint32_t base, std::uint32_t size, DetectionResult* detection);
};
