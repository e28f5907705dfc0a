// The Windows this machine presents: version numbers, Windows and system folders, the
// environment, the shell's special folders (CSIDL and known-folder tables of the current
// user and of the machine) and the user's default language. The machine root's
// "profile" file describes it (platform/README.md); without one the machine is a
// Windows 7 with Service Pack 1.
#pragma once

#include <string>
#include <string_view>

#include "platform/guid.h"
#include "platform/win_types.h"

inline constexpr DWORD VER_PLATFORM_WIN32s = 0;
inline constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

// The wide version record, 276 bytes as Windows has it; szCSDVersion is UTF-16.
struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOW) == 276);

// Shell folder numbers (CSIDL) and flags.
inline constexpr int CSIDL_DESKTOP = 0x00;
inline constexpr int CSIDL_PROGRAMS = 0x02;
inline constexpr int CSIDL_PERSONAL = 0x05;
inline constexpr int CSIDL_FAVORITES = 0x06;
inline constexpr int CSIDL_STARTUP = 0x07;
inline constexpr int CSIDL_RECENT = 0x08;
inline constexpr int CSIDL_SENDTO = 0x09;
inline constexpr int CSIDL_STARTMENU = 0x0B;
inline constexpr int CSIDL_DESKTOPDIRECTORY = 0x10;
inline constexpr int CSIDL_NETHOOD = 0x13;
inline constexpr int CSIDL_FONTS = 0x14;
inline constexpr int CSIDL_TEMPLATES = 0x15;
inline constexpr int CSIDL_COMMON_STARTMENU = 0x16;
inline constexpr int CSIDL_COMMON_PROGRAMS = 0x17;
inline constexpr int CSIDL_COMMON_STARTUP = 0x18;
inline constexpr int CSIDL_COMMON_DESKTOPDIRECTORY = 0x19;
inline constexpr int CSIDL_APPDATA = 0x1A;
inline constexpr int CSIDL_PRINTHOOD = 0x1B;
inline constexpr int CSIDL_LOCAL_APPDATA = 0x1C;
inline constexpr int CSIDL_ALTSTARTUP = 0x1D;
inline constexpr int CSIDL_COMMON_ALTSTARTUP = 0x1E;
inline constexpr int CSIDL_COMMON_FAVORITES = 0x1F;
inline constexpr int CSIDL_INTERNET_CACHE = 0x20;
inline constexpr int CSIDL_COOKIES = 0x21;
inline constexpr int CSIDL_HISTORY = 0x22;
inline constexpr int CSIDL_COMMON_APPDATA = 0x23;
inline constexpr int CSIDL_WINDOWS = 0x24;
inline constexpr int CSIDL_SYSTEM = 0x25;
inline constexpr int CSIDL_PROGRAM_FILES = 0x26;
inline constexpr int CSIDL_MYPICTURES = 0x27;
inline constexpr int CSIDL_PROFILE = 0x28;
inline constexpr int CSIDL_SYSTEMX86 = 0x29;
inline constexpr int CSIDL_PROGRAM_FILESX86 = 0x2A;
inline constexpr int CSIDL_PROGRAM_FILES_COMMON = 0x2B;
inline constexpr int CSIDL_PROGRAM_FILES_COMMONX86 = 0x2C;
inline constexpr int CSIDL_COMMON_TEMPLATES = 0x2D;
inline constexpr int CSIDL_COMMON_DOCUMENTS = 0x2E;
inline constexpr int CSIDL_COMMON_ADMINTOOLS = 0x2F;
inline constexpr int CSIDL_ADMINTOOLS = 0x30;
inline constexpr int CSIDL_FLAG_DONT_VERIFY = 0x4000;
inline constexpr int CSIDL_FLAG_CREATE = 0x8000;
inline constexpr int CSIDL_FLAG_MASK = 0xFF00;

inline constexpr DWORD SHGFP_TYPE_CURRENT = 0;
inline constexpr DWORD SHGFP_TYPE_DEFAULT = 1;

inline constexpr DWORD KF_FLAG_DONT_VERIFY = 0x4000;
inline constexpr DWORD KF_FLAG_CREATE = 0x8000;

// Known folders (Windows Vista and later).
inline constexpr GUID FOLDERID_Windows = {0xF38BF404, 0x1D43, 0x42F2, {0x93, 0x05, 0x67, 0xDE, 0x0B, 0x28, 0xFC, 0x23}};
inline constexpr GUID FOLDERID_System = {0x1AC14E77, 0x02E7, 0x4E5D, {0xB7, 0x44, 0x2E, 0xB1, 0xAE, 0x51, 0x98, 0xB7}};
inline constexpr GUID FOLDERID_SystemX86 = {
    0xD65231B0, 0xB2F1, 0x4857, {0xA4, 0xCE, 0xA8, 0xE7, 0xC6, 0xEA, 0x7D, 0x27}};
inline constexpr GUID FOLDERID_ProgramFiles = {
    0x905E63B6, 0xC1BF, 0x494E, {0xB2, 0x9C, 0x65, 0xB7, 0x32, 0xD3, 0xD2, 0x1A}};
inline constexpr GUID FOLDERID_ProgramFilesX86 = {
    0x7C5A40EF, 0xA0FB, 0x4BFC, {0x87, 0x4A, 0xC0, 0xF2, 0xE0, 0xB9, 0xFA, 0x8E}};
inline constexpr GUID FOLDERID_ProgramFilesX64 = {
    0x6D809377, 0x6AF0, 0x444B, {0x89, 0x57, 0xA3, 0x77, 0x3F, 0x02, 0x20, 0x0E}};
inline constexpr GUID FOLDERID_ProgramData = {
    0x62AB5D82, 0xFDC1, 0x4DC3, {0xA9, 0xDD, 0x07, 0x0D, 0x1D, 0x49, 0x5D, 0x97}};
inline constexpr GUID FOLDERID_Public = {0xDFDF76A2, 0xC82A, 0x4D63, {0x90, 0x6A, 0x56, 0x44, 0xAC, 0x45, 0x73, 0x85}};
inline constexpr GUID FOLDERID_RoamingAppData = {
    0x3EB685DB, 0x65F9, 0x4CF6, {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D}};
inline constexpr GUID FOLDERID_LocalAppData = {
    0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};
inline constexpr GUID FOLDERID_LocalAppDataLow = {
    0xA520A1A4, 0x1780, 0x4FF6, {0xBD, 0x18, 0x16, 0x73, 0x43, 0xC5, 0xAF, 0x16}};
inline constexpr GUID FOLDERID_Profile = {0x5E6C858F, 0x0E22, 0x4760, {0x9A, 0xFE, 0xEA, 0x33, 0x17, 0xB6, 0x71, 0x73}};
inline constexpr GUID FOLDERID_Desktop = {0xB4BFCC3A, 0xDB2C, 0x424C, {0xB0, 0x29, 0x7F, 0xE9, 0x9A, 0x87, 0xC6, 0x41}};
inline constexpr GUID FOLDERID_Startup = {0xB97D20BB, 0xF46A, 0x4C97, {0xBA, 0x10, 0x5E, 0x36, 0x08, 0x43, 0x08, 0x54}};
inline constexpr GUID FOLDERID_CommonStartup = {
    0x82A5EA35, 0xD9CD, 0x47C5, {0x96, 0x29, 0xE1, 0x5D, 0x2F, 0x71, 0x4E, 0x6E}};

namespace platform {

// The packed version: major in the low byte, minor in the next, and on the NT family
// the build in the high word; the high bit is set outside the NT family.
// 0 with the last error when the profile cannot answer.
DWORD GetVersion();
// FALSE with ERROR_INSUFFICIENT_BUFFER unless dwOSVersionInfoSize is 276.
[[nodiscard]] BOOL GetVersionEx(OSVERSIONINFOW* info);

// Lengths are counted in UTF-16 units, without the terminator; 0 with the last error on failure.
[[nodiscard]] UINT GetWindowsDirectory(std::string& path);
[[nodiscard]] UINT GetSystemDirectory(std::string& path);

// The process's environment starts as the profile's. Names compare without regard to case.
// 0 with ERROR_ENVVAR_NOT_FOUND when the variable is not set.
[[nodiscard]] DWORD GetEnvironmentVariable(std::string_view name, std::string& value);
// Replaces each %NAME% of a set variable by its value; a reference to a variable that
// is not set stays as written, and its closing "%" may open the next reference.
// Returns the size of the expansion in UTF-16 units with its terminator. When that is
// more than size, expanded is left empty. 0 with the last error on failure.
[[nodiscard]] DWORD ExpandEnvironmentStrings(std::string_view source, std::string& expanded, DWORD size);

// The folder for this process's temporary files, with its closing backslash: the
// profile's TMP or TEMP where that is a folder only this process's user can write, else the
// first of these that is (made 0700 where missing): the host's TMPDIR, the machine root's
// "temp", "harrowind" in $XDG_RUNTIME_DIR, "harrowind/temp" in the user's cache folder.
// Never a folder another user can write. Returns its length in UTF-16 units; 0 with the
// last error (ERROR_PATH_NOT_FOUND) when there is none.
[[nodiscard]] DWORD GetTempPath(std::string& path);

LANGID GetUserDefaultLangID();

// Shell folders of the current user (token null) and of the machine. A folder that does
// not exist fails with HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) unless CSIDL_FLAG_CREATE
// (created with every missing level) or CSIDL_FLAG_DONT_VERIFY is given; a number the
// machine has no folder for gives E_INVALIDARG. Folders reach MAX_PATH - 1 at most.
[[nodiscard]] HRESULT SHGetFolderPath(HWND window, int csidl, HANDLE token, DWORD flags, std::string& path);
[[nodiscard]] BOOL SHGetSpecialFolderPath(HWND window, std::string& path, int csidl, BOOL create);
[[nodiscard]] HRESULT SHGetKnownFolderPath(const GUID& folderId, DWORD flags, HANDLE token, std::string& path);

}  // namespace platform

// The shell's entry points as GetProcAddress gives them from "shell32.dll" and
// "SHFolder.dll" (platform/modules.h); which of them a library has follows the version.
using PFN_SHGetFolderPathW = HRESULT (*)(HWND, int, HANDLE, DWORD, std::string&);
using PFN_SHGetSpecialFolderPathW = BOOL (*)(HWND, std::string&, int, BOOL);
using PFN_SHGetKnownFolderPath = HRESULT (*)(const GUID&, DWORD, HANDLE, std::string&);
