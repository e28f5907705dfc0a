// What the engine asks about the machine it runs on: the Windows family and exact
// version, the shell's special folders, environment expansion, and the logical drives a
// full scan walks (removable and USB drives told apart from fixed disks).
#pragma once

#include <list>
#include <string>

#include "platform/drives.h"
#include "platform/guid.h"
#include "platform/win_types.h"

class SysInfoUtils {
 public:
  SysInfoUtils() = delete;

  // 0 with *type 2 (NT family), 1 (Windows 95/98/ME) or 0 (Win32s); -1 when the
  // version cannot be read. *type is set to -1 first.
  static int GetPlatformType(int* type);
  // 0 with the exact platform type (0 to 11; 9 and above: Vista and later) and the
  // service-pack text when asked; -1 when the version cannot be read or resolved, *type
  // then unchanged. A resolved type is kept while the machine root stays.
  static int GetExactPlatformType(int* type, std::string* servicePack);
  // 0 and the folder of a CSIDL (flags: 0 current, 1 default path), or -1 and empty.
  static int GetSystemSpecialFolderLoc(int csidl, bool create, DWORD flags, std::string& path);
  // 0 and the known folder's path (Vista and later), or -1 with path as it was.
  static int GetKnownFolderLoc(const GUID& folderId, std::string& path);
  // 0 and the text with its environment references expanded, upper-cased; -1 (out empty)
  // on failure or when the expansion passes 4096 characters.
  static int ResolveAbrevEnvironmentString(const char* text, std::string& out);
  // Empties drives and lists the drives ("C:") a full scan walks; 0 when any was listed.
  static int GetAllLogicalDrives(std::list<std::string>& drives, bool excludeRemovable);
  // Whether a full scan walks the drive of this letter.
  static bool TestFixedDrive(char letter, bool excludeRemovable);
  // The device property of a volume into descriptor; its Size field is the buffer's size.
  static BOOL QueryStorageProperty(HANDLE volume, STORAGE_DEVICE_DESCRIPTOR* descriptor);
};

// One field of the version record as text ("dwMajorVersion", ... compared without
// regard to case), or the Windows family name ("XP", "Vista", ...) when fieldName is
// null; "X" for anything else, empty when the version cannot be read.
std::string GetOSInfo(const char* fieldName);
