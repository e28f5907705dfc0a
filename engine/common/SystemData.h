// The special-folder model. Threat definitions and the engine's own lists name places
// through tokens such as "%SYSTEM%" or "%APPDATA%"; this table holds, for every token,
// every real folder it stands for on this machine (for the per-user tokens: in every
// user profile), and the reverse index from each folder to its tokens. Expansion turns a
// token path into every real path it may denote; abbreviation turns a real path into
// every token form a definition may name it by. Folders are kept upper-cased (ASCII);
// both maps order their keys by plain byte comparison.
//
// One instance belongs to each engine context and is used by its thread only.
#pragma once

#include <list>
#include <map>
#include <string>

#include "platform/registry.h"
#include "platform/win_types.h"

class SystemData {
 public:
  // An ordered set of texts: the values are always empty.
  using TextSet = std::map<std::string, std::string>;

  SystemData();
  virtual ~SystemData();
  SystemData(const SystemData&) = delete;
  SystemData& operator=(const SystemData&) = delete;

  // Fills both maps from the shell's folders, the registry and every user's Shell
  // Folders key. Does not empty them first. Always true: a source that gives nothing
  // only leaves its token with fewer folders.
  virtual bool Initialize();
  // Empties both maps, as after construction. Always true.
  virtual bool Clear();

  // Records one token and folder pair; the folder is upper-cased in place. An empty
  // folder is ignored; a pair is kept once.
  void AddSpecialFolder(const char* token, std::string& folder);
  // The real paths of a token path: the first token (in token order) that occurs in the
  // upper-cased path, replaced by each of its folders. Without one, the path as given.
  void GetExpandedPaths(const char* path, std::list<std::string>& paths);
  // The token forms of a real path: for every known folder occurring in it (deepest
  // first), the path with that occurrence replaced by each of the folder's tokens.
  // Without one, the path as given.
  void GetAbbreviatedPaths(const char* path, std::list<std::string>& paths);
  // Empties folders, then copies the token's folders (looked up exactly).
  void GetSpecialFolderList(const char* token, TextSet& folders);
  // The token's first folder, or an empty text (never null) for a folder this machine
  // does not have. Valid while the object lives and its maps are unchanged.
  const char* GetSpecialFolder(const char* token);
  // A service's ImagePath as a file path, in place; empty when a relative name is found
  // in neither the Windows nor the system folder, or a short-name path does not exist.
  void ResolveImagePath(std::string& path);
  // Replaces one leading-folder alias ("%SYSTEMDIRECTORY%\", "%SYSTEMROOT%\",
  // "%WINDIR%\") by its folder and a backslash, in place.
  void ExpandSystemRootTokens(std::string& path);
  // The system drive ("C:"), process-wide, found once for the machine root in force.
  static const char* GetSystemDrive();

 private:
  void ClearMembers();
  static int RecursiveUserShellRegValueFoundCb(HKEY hive, const char* keyPath, const char* valueName, DWORD type,
                                               const BYTE* data, DWORD size, int* cbResult, void* cbData);

  std::map<std::string, TextSet> tokenMap_;     // token -> folders
  std::map<std::string, TextSet> folderIndex_;  // folder -> tokens
  std::string emptyText_;
  bool allUsers_ = true;
};
