// The cookie pass of a scan run: the browser cookie files of the current user (or of every
// user profile). Each cookie file's site is asked of the core as a cookie trace.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/threat/ProgressCallbacks.h"
#include "engine/threat/Scanner.h"
#include "platform/find.h"

class CookieTrace;

class CookieScanner : public Scanner {
 public:
  CookieScanner();

  std::int32_t Scan() override;
  std::string GetName() const override { return "Cookie"; }
  void ResetState() override;

  // The folder the pass starts from, lower-cased.
  std::string GetBasePath(bool isVista);
  // The folders the pass walks, in order, before "\cookies" is added.
  std::vector<std::string> CookieFolders(const std::string& basePath, bool isVista, const std::string& osName);
  // One cookie folder, without descending: kScanSuccess, or kScanAborted.
  std::int32_t ScanCookies(const char* folder, const char* pattern);
  // outcome: kWalkGoOn or kWalkStop (FileScanner.h values).
  void ScanCookie(const char* folder, const WIN32_FIND_DATA* findData, bool isStream, int* outcome);
  bool IsCookieThreat(const char* key, const std::string& path, DWORD* threatId, CookieTrace* trace);

  static int ScannedCookieCallback(void* scanner, const char* folder, WIN32_FIND_DATA* findData, int isStream,
                                   int* userData);

  // Values read when the pass starts.
  bool scanCookies = false;
  bool allUsers = false;
  bool lowRiskDetection = false;

 private:
  void ResetOwn();

  ScanStageEntry stageEntry_ = nullptr;
};
