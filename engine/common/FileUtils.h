// The engine's operations on single files and folders (FileUtils.cpp), its path
// resolution (FileUtils_Paths.cpp), and its folder walks and stream listing
// (FileUtils_Find.cpp). Paths are Windows paths in UTF-8; a null path is refused where
// the operation says so. Sizes are 64-bit throughout, so files of 4 GiB and more are
// measured, mapped and scanned whole.
#pragma once

#include <list>
#include <string>

#include "platform/backup.h"
#include "platform/find.h"
#include "platform/handles.h"
#include "platform/win_types.h"

// Codes of GetFileType.
inline constexpr int kFileTypeOther = 0;
inline constexpr int kFileTypeExe = 1;
inline constexpr int kFileTypeDll = 2;
inline constexpr int kFileTypeOcx = 3;
inline constexpr int kFileTypeSys = 4;

// Kinds of MutateFile and RenameAndMutate.
inline constexpr int kMutateNone = 0;
inline constexpr int kMutateAppend = 1;
inline constexpr int kMutateCut = 2;

// What RenameAndMutate does to the file it moved: kind as MutateFile takes it, with the
// block to append or the number of bytes to cut.
struct FileMutation {
  int kind = kMutateNone;
  const BYTE* block = nullptr;
  DWORD count = 0;
  bool clearReadOnly = false;  // a read-only source loses the attribute before the move
};

// Name forms of GetFullPath and ResolveToDevicePath.
inline constexpr int kNameFormFull = 0;
inline constexpr int kNameFormLong = 1;
inline constexpr int kNameFormShort = 2;

inline constexpr DWORD STATUS_IN_PAGE_ERROR = 0xC0000006;

// Answers of a FileFindCallback; any other value acts as kFindContinue.
inline constexpr int kFindContinue = 0;
inline constexpr int kFindStop = 1;        // no further entry of the folder being listed
inline constexpr int kFindSkipFolder = 2;  // RecursiveFindFile: do not descend into this entry

// Called by the folder walks for each entry found in folder (given without a trailing
// backslash); entry is null only where RecursiveDeleteDir reports a folder itself after
// its contents. isStream is 1 for a named stream reported as an entry ("file:stream",
// its size, the attributes of what it belongs to). context and userData pass through.
using FileFindCallback = int (*)(void* context, const char* folder, WIN32_FIND_DATA* entry, int isStream,
                                 int* userData);
// Called by ListADS for each named stream of fileName; 0 stops the listing.
using StreamFoundCallback = int (*)(const char* fileName, const char* streamName, const LARGE_INTEGER* streamSize,
                                    void* context);

// The StreamFoundCallback the walks give ListADS: appends a stream entry to the
// std::list<WIN32_FIND_DATA> that context points to and answers 1 (0 without a list).
int AddStreamCallback(const char* fileName, const char* streamName, const LARGE_INTEGER* streamSize, void* context);

// What a folder walk lists at every level (folder\pattern) and whom it tells: callback,
// given context and userData, for each entry, and for each named stream when both backup
// calls are given.
struct FolderWalk {
  const char* pattern = nullptr;
  FileFindCallback callback = nullptr;
  PFN_BackupRead backupRead = nullptr;
  PFN_BackupSeek backupSeek = nullptr;
  void* context = nullptr;
  int* userData = nullptr;
  bool reportFolderItself = false;  // RecursiveFindFile: the top folder comes last
};

// How ListADS reads a file's named streams, and the callback (given context) it tells.
struct StreamListing {
  PFN_BackupRead backupRead = nullptr;
  PFN_BackupSeek backupSeek = nullptr;
  StreamFoundCallback callback = nullptr;
  void* context = nullptr;
};

class FileUtils {
 public:
  FileUtils() = default;

  // Existence, kind and size. A folder counts as an existing file.
  static bool CheckFileExists(const char* path);
  static bool CheckFileExistsStr(const std::string& path);
  static bool CheckFolderExists(const char* path);
  // 0 with readOnly set; -1 (readOnly untouched) when the attributes cannot be read.
  [[nodiscard]] static int IsFileReadOnly(const char* path, bool& readOnly);
  // type from the last four characters (.EXE 1, .DLL 2, .OCX 3, .SYS 4, else 0); false
  // only for a null path.
  [[nodiscard]] static bool GetFileType(const char* path, int& type);
  // The whole 64-bit size; 0 for a null path or when it cannot be read (error then set).
  static ULONGLONG GetFileLength(const char* path, DWORD* error);
  // True when the existing file cannot be opened for writing without sharing.
  static bool IsFileLocked(const char* path, bool& exists);
  // True when the existing file opens for reading and writing.
  static bool IsFileWritable(const char* path, bool& exists);
  static bool IsFixedOrRemovableDrive(const char* root);

  // Content.
  // The MD5 of the whole file as 32 upper-case hex digits. On failure *error gets the
  // run time's errno (ENOENT, EACCES, EIO, ...) and md5 is untouched.
  [[nodiscard]] static bool GetFileMD5(const char* path, std::string& md5, int* error);
  // One string of a file's version resource; 0, or -1 with value empty.
  int GetMyVersionStr(const char* fileName, const char* valueName, std::string& value, bool upperCase);
  // Writes count bytes at the handle's position; 0, or -1 when a write fails.
  [[nodiscard]] static int WriteToFile(HANDLE file, const BYTE* data, DWORD count, DWORD* written);
  // Whether a line of the file contains the text, without regard to ASCII letter case.
  static bool SearchStringInFile(const char* path, const char* search);
  // Drops every line that contains the search text (without regard to ASCII letter case)
  // or, unless removeOnly, writes the replacement in its place (without a line end).
  // Lines are handled whole, as bytes; every other byte stays. A file where nothing
  // matched is left untouched (and the answer is true); otherwise the new content goes
  // through a unique temporary file in the same folder and a rename. A read-only file
  // loses its read-only attribute.
  [[nodiscard]] static bool RemoveLineFromFile(const char* path, const char* search, const char* replacement,
                                               bool removeOnly);

  // Renaming and mutation.
  // Replaces an existing target; falls back to a copy and a delete when the move fails.
  [[nodiscard]] static bool RenameFile(const char* oldPath, const char* newPath, bool deleteTargetFirst);
  // Kind 1 appends the block, kind 2 cuts count bytes off the end; other kinds change
  // nothing and answer true. A failure leaves the file as it was.
  [[nodiscard]] static bool MutateFile(const char* path, const BYTE* block, DWORD count, int kind);
  [[nodiscard]] static bool RenameAndMutate(const char* oldPath, const char* newPath, const FileMutation& mutation);

  // Folders and the program's location.
  // Creates every missing level; UNC roots are kept and relative paths resolved against
  // the current folder. True when the whole folder exists afterwards.
  [[nodiscard]] static bool FolderCreate(const char* path);
  // The folder of the process's program, into a buffer of chars bytes (no trailing
  // backslash except at a drive's root).
  [[nodiscard]] static bool GetBaseDir(char* buffer, DWORD chars);

  // Read-only mapping of the first length bytes (0: the whole file). Returns the mapping
  // handle with *view and *file set, or INVALID_HANDLE_VALUE with *file
  // INVALID_HANDLE_VALUE and *view null.
  static HANDLE MemMapFile(const char* path, ULONGLONG length, const BYTE** view, HANDLE* file, DWORD* error);
  static HANDLE MemMapFileHandle(HANDLE file, ULONGLONG length, const BYTE** view, DWORD* error);
  static bool FreeMappedFle(HANDLE mapping, HANDLE file, const void* view);
  // 1 for STATUS_IN_PAGE_ERROR, else 0.
  static int IsInPageError(DWORD exceptionCode);

  // Path resolution (FileUtils_Paths.cpp).
  // Expands environment strings, drops quotes and "\??\", maps "\SystemRoot\",
  // "\Windows\" and "\Winnt\" to the Windows folder, tries relative names in the system, drivers
  // and Windows folders. With keepUnresolved clear the result is an existing path (its
  // long form when it existed as given) or empty.
  static std::string& ResolvePathEx(const char* path, std::string& out, bool keepUnresolved);
  // The same into a buffer of chars bytes; a result that does not fit leaves it empty.
  static char* ResolvePathExToBuffer(const char* path, char* buffer, DWORD chars, bool keepUnresolved);
  // The full path in name form nameForm with its drive replaced by the drive's device name.
  static void ResolveToDevicePath(const char* path, std::string& out, int nameForm);
  // The long path of the program file a command line starts (a first rundll32 token is
  // skipped for the library it names), or empty.
  static std::string& GetFilePathFromPathWithCommand(const char* commandLine, std::string& out);
  [[nodiscard]] static bool GetFullPath(const char* path, std::string& out, int nameForm);
  [[nodiscard]] static bool GetFileLongPath(const char* path, std::string& out);
  [[nodiscard]] static bool GetFileShortPath(const char* path, std::string& out);

  // Folder walks and streams (FileUtils_Find.cpp). Every level lists folder\pattern, so
  // the pattern filters sub-folders too; junctions are never listed or entered. Named
  // streams are reported after their entry when a callback and both backup calls are
  // given. A walk never fails as a whole: a folder that cannot be listed adds nothing.
  // Pipes, sockets, devices and links to nothing are passed over unopened (the deletion
  // walk still hands them to its callback), each reported as engine error 1 with
  // ERROR_CANT_ACCESS_FILE or ERROR_FILE_NOT_FOUND; named streams are looked for only
  // where the listing says there may be some.
  // Pre-order: each entry, its streams, then (unless the callback answered 2) the
  // sub-folder's walk; with reportFolderItself the top folder comes last, with an empty
  // name and its real attributes. Always true.
  bool RecursiveFindFile(const char* folder, const FolderWalk& walk);
  // One level: the folder itself first (its "." entry with an empty name), then every
  // file and sub-folder. False when the callback stopped the listing.
  bool NonRecursiveFindFile(const char* folder, const FolderWalk& walk);
  // Deletion order: the files of a folder (and their streams), each sub-folder's walk,
  // then the folder's own streams and the folder itself (a null entry). It deletes
  // nothing itself: the callback does. Always true.
  [[nodiscard]] bool RecursiveDeleteDir(const char* folder, const FolderWalk& walk);
  // Appends folder\name for each sub-folder that is not hidden (the list is not emptied).
  // 0, or -1 when the folder cannot be listed for a reason other than its absence.
  static int GetDirsUnderDir(const std::string& folder, std::list<std::string>& subFolders, bool skipDots);
  // 0 with the path of the first entry the search gives when that entry is a file and the
  // wildcard path has a folder part; else -1 with path untouched.
  static int FindFirstMatchingFile(const char* wildcardPath, std::string& path);
  // One step of an iteration that starts with *find INVALID_HANDLE_VALUE; the caller
  // closes the handle with FindClose. "." and ".." are not filtered.
  static BOOL GetNextFile(HANDLE* find, const char* folder, const char* pattern, WIN32_FIND_DATA* entry);
  // A folder that is a reparse point: a junction, mount point or link to a folder.
  static bool IsJunctionPoint(const char* path);
  // Calls the listing's callback for each named stream of folder\name (of the folder itself
  // when name is empty). 0 for bad arguments, else 1 (failures are reported as engine
  // errors 1 and 6).
  static int ListADS(const char* folder, const char* name, const StreamListing& listing);
};
