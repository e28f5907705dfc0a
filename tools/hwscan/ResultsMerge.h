// Joins what several scan processes found, each over folders of one tree, into what one
// process scanning the whole tree gives: its walk order, its summary counts and its
// results document.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <set>
#include <utility>
#include <vector>

namespace hwscan {

// Whether engine item a comes before b in one process's walk: pre-order, each folder's
// entries by name without regard to case (then by bytes). An archive member, a named
// stream or a listing pattern sorts with the entry it belongs to (equal, so a stable
// sort keeps their own order).
bool WalkBefore(std::string_view a, std::string_view b);

// The results document of one scan over folders each scanned on its own (not recursively).
struct FolderDocument {
  std::vector<std::string> folders;  // the folders below the top, as the engine names them
  bool top = false;                  // the scan of the folder the user asked for
  std::string document;              // its results document
};

// A file a scan counted that another folder's scan may have counted under another name:
// it has several names, was reached through a link, or a link leads to it.
struct NamedFile {
  std::string item;  // as the engine names it
  std::uint64_t volume = 0;
  std::uint64_t fileIndex = 0;
  std::uint64_t bytes = 0;
  // One process keeps it in its record of files read (several names, or reached through
  // a link, and opened), so it counts no later name of it.
  bool recorded = false;
  // The archive members its scan read within it, at any depth, and those found.
  std::uint64_t members = 0;
  std::uint64_t membersFound = 0;
};

struct FilesCountedAgain {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  // What their scans read within them: one process reads a file's content under its first
  // name, and gives a later name that looks it up in its record (a name of several, or one
  // reached through a link) that verdict without reading it again.
  std::uint64_t members = 0;
  std::uint64_t membersFound = 0;
  std::set<std::string, std::less<>> items;  // the names counted again, as the engine names them
};

// What the folders' scans counted that one process does not: a name of a file it has
// recorded under an earlier name in the walk's order. Each scan counted its own folders'
// names as one process would within them.
FilesCountedAgain CountedAgain(const std::vector<NamedFile>& files);

// Whether an engine item lies within a name counted again ("name|member"): one process
// never reads it.
bool WithinCountedAgain(const FilesCountedAgain& again, std::string_view item);

// The files (volume, file index) named more than once among files: the only ones another
// name of which may have been counted.
std::set<std::pair<std::uint64_t, std::uint64_t>> NamedAgain(const std::vector<NamedFile>& files);

// Marks not recorded each of files (named by one scan) that its document lists as not
// opened (document: that scan's): one process records a file only once it has opened it.
// False when the document does not parse.
bool ForgetUnopened(std::vector<NamedFile>::iterator first, std::vector<NamedFile>::iterator last,
                    const std::string& document);

// One document from the folders' documents, given in the walk's pre-order: summed counts,
// the errors in walk order, each threat once with its traces in the engine's order, the
// options of a recursive scan. A folder below the top was counted (and checked) as an
// entry of its parent's listing too; its own count and check are dropped, as are the
// files counted again and what was read within them (again). The first document is the
// top's. False with a message when a document does not parse.
bool MergeFolderDocuments(const std::vector<FolderDocument>& folders, const FilesCountedAgain& again,
                          std::string& merged, std::string& error);

}  // namespace hwscan
