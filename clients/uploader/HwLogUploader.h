// HwLogUploader: sends one stored record, or one snapshot of the machine's protection
// status or inventory, to the reporting service of the management server. Every call is
// synchronous and self-contained; its outcome goes to the debugger output only, and
// nothing is stored, queued or retried. Nothing is sent while the management console is
// switched off or names no server, nor for a record that cannot be read.
#pragma once

#include <string>
#include <string_view>

#include "platform/win_types.h"

#define HWLOGUPLOADER_API __attribute__((visibility("default")))

class HWLOGUPLOADER_API CHwAllLogUploader {
 public:
  CHwAllLogUploader();
  ~CHwAllLogUploader();

  // Record uploads: fileName is the bare name of a record in its folder of the program
  // folder (ManualScan, Update, Realtime, Event, quarantine). Both BOOLs are always 0.
  static BOOL UploadManualScanLog(std::string_view fileName);
  BOOL UploadUpdateLog(std::string_view fileName);
  static void StartUploadRealtimeLog(std::string_view fileName);
  static void StartUploadEventLog(std::string_view fileName);
  static void StartUploadQuarantineLog(std::string_view fileName);
  // The protection status, with the engine's version and its last global update.
  static void StartUploadSystemStatus(std::string_view engineVersion, std::string_view globalEngineUpdate);
  // The machine's inventory.
  static void StartUpLoadClientLog();

  // Identity, computed afresh; empty when the host cannot tell.
  // The hardware address of the last adapter listed, "%02X" pairs joined by colons.
  static std::string GetMacAddress();
  // The host name.
  static std::string GetComputerNameW();
  // The first IPv4 address the host name resolves to that is not loopback, else the
  // first of the interfaces'.
  static std::string GetLocalIpAddress();
  // The domain or workgroup.
  static std::string GetDomainName();
};
