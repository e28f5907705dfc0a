// What cannot be removed while the system runs is written to the next-boot files, and the
// two programs that apply them are registered: the boot-time delete program in
// BootExecute, the registry reboot cleaner in the machine Run key. Records gather in
// memory and reach their files, whole and durably, when the files are closed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/win_types.h"

class SystemData;

// What a path on the next-boot delete list names.
struct NextBootDeletion {
  bool isFolder = false;
  bool hidden = false;  // only the rootkit engine sees it
};

// How a whitelist entry's text is written (upper-cased in every form): as given, or as a
// path in device form, a folder's with its trailing backslash.
enum class WhitelistText { kAsGiven, kFilePath, kFolderPath };

class RebootCleanerSetup {
 public:
  static constexpr const char* kSessionManagerKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
  static constexpr const char* kBootExecuteValue = "BootExecute";
  static constexpr const char* kRunKey = "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUN";
  static constexpr const char* kRunValue = "QDRegRebootCleaner";

  RebootCleanerSetup() = default;
  ~RebootCleanerSetup() { Reset(); }
  RebootCleanerSetup(const RebootCleanerSetup&) = delete;
  RebootCleanerSetup& operator=(const RebootCleanerSetup&) = delete;

  BOOL Create(SystemData* sd);
  void Reset();

  // FALSE (logged) when a fix file is there but cannot be written: its records would be lost.
  BOOL OpenRebootFixesFiles();
  // Writes what was recorded; a file left empty is deleted. FALSE when a record asked for
  // since the open did not reach its file (the file could not be opened, or written now).
  BOOL CloseRebootFixesFiles();
  void AddFileForRebootCleaner(const char* path, const NextBootDeletion& what);
  void AddRegEntryForRebootCleaner(HKEY hive, const char* key, const char* valueName, bool wholeKey);
  BOOL IsRebootRequired() const { return regSetup_ || fileSetup_; }
  // Whether a file added now reaches the next-boot delete list.
  bool FileListOpen() const { return fileFixes_.open; }

  BOOL SetupRebootCleaners();
  BOOL SetupRebootFileSysCleaner();
  BOOL SetupRebootFileSysCleanerNT();
  BOOL RemoveRebootFileSysCleaner();
  // The BootExecute list as read (UTF-16LE multi-string bytes) and its type.
  BOOL IsFileSysCleanerAlreadySetup(bool* found, DWORD* type, std::vector<BYTE>& data);
  BOOL SetupRebootRegCleaner();

  // FALSE (logged) when QDWL.dat is there but cannot be written.
  BOOL OpenWhitelistFile();
  void WriteWhitelistLine(const char* text);
  // The line an entry takes: device form for paths, a folder's trailing backslash, upper
  // case. False (logged) for a path without a device form.
  bool WhitelistEntryLine(const char* text, WhitelistText form, std::string& line) const;
  void AddWhitelistEntry(const char* text, WhitelistText form);
  // FALSE when what was written could not be kept.
  BOOL CloseWhitelistFile();

  // Makes QDSP.dat from the definitions' QDTS.dat: lines up to and including "[DIR]"
  // copied, then each "<letter>,<path>" line expanded per special folder with its path
  // in device form, up to "[MD5]". TRUE with outPath set when QDSP.dat was written.
  BOOL PrepSpecFile(std::string& outPath);

  // The folder of the scan-engine core's definitions; false (logged) when unknown.
  static bool GetLurcaDefsDir(std::string& out);

  const std::string& RegFixesPath() const { return regFixPath_; }
  const std::string& FileFixesPath() const { return fileFixPath_; }
  const std::string& WhitelistPath() const { return whiteListPath_; }

 private:
  // A next-boot file being written: its records so far, flushed at close.
  struct Stream {
    bool open = false;
    bool append = false;
    std::string bytes;
  };
  // Appends or replaces durably; deletes a file that ends up empty. False when records of
  // this stream could not be written.
  static bool CloseStream(Stream& stream, const std::string& path);
  void ClearMembers();

  Stream regFixes_;
  Stream fileFixes_;
  Stream whiteList_;
  std::string regFixPath_;
  std::string fileFixPath_;
  std::string whiteListPath_;
  bool regSetup_ = false;
  bool fileSetup_ = false;
  // The last open of the fix files failed; records asked for since then are lost.
  bool openFailed_ = false;
  bool lost_ = false;
  SystemData* sd_ = nullptr;
};
