// How a folder's scan is shared among the processes of --jobs: by what its listing holds,
// each plain file sized by one look through the folder's handle, cut into runs of names of
// about equal weight. A run is bounded by names, so an entry made or gone since the cut
// still falls in exactly one run, and is scanned or reported there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace hwscan {

// A plain file of several names as a listing holds it.
struct SeveralNamed {
  std::pair<std::uint64_t, std::uint64_t> file;  // volume, file index
  std::uint64_t bytes = 0;
  friend bool operator==(const SeveralNamed&, const SeveralNamed&) = default;
};

// An entry of a folder's listing.
struct ListedEntry {
  std::string name;         // the host's
  bool file = false;        // a plain file when listed (no folder, no link)
  std::uint64_t bytes = 0;  // a plain file's size; 0 for anything else or one gone since
  // A plain file of several names (another may be in another folder's scan): its volume and
  // file index; none otherwise.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> severalNames{};
};

// What an entry costs a scan beyond its bytes (opened, typed, recorded), as bytes read: a
// run of many small files weighs what it takes to scan.
constexpr std::uint64_t kEntryWeight = 16u << 10;

// Sizes the plain files among entries, each by one look relative to the folder open as
// folderFd and never through a link, which also tells a file of several names. One gone
// since the listing, or no plain file now, keeps no size and stays listed: its scan says
// what became of it.
void SizeEntries(int folderFd, std::span<ListedEntry> entries);

// The weight of entries: their bytes and kEntryWeight for each.
std::uint64_t WeightOf(const std::vector<ListedEntry>& entries);

// A name a run may begin at, with the weight of the entries before it in the listing.
struct RunMark {
  std::string name;
  std::uint64_t before = 0;
};

// What a folder's listing weighs, and the names it may be cut at.
struct FolderWeight {
  std::uint64_t entries = 0;
  std::uint64_t weight = 0;
  std::vector<RunMark> marks{};  // in the listing's order, the first entry's first
  // The plain files of several names among the entries, in no order.
  std::vector<SeveralNamed> severalNames{};
};

// Adds the files of several names among entries to folder's.
void AddSeveralNames(const std::vector<ListedEntry>& entries, FolderWeight& folder);

// The weight of a folder's entries (in any order) and at most about `marks` names spread
// evenly over its weight, to cut it at.
FolderWeight WeighFolder(std::vector<ListedEntry> entries, std::size_t marks);

// Where the runs after the first begin, for about `parts` runs of equal weight: each start
// is the mark nearest its share of the weight. Fewer runs when an entry alone outweighs a
// run's share; none when the folder is not cut.
std::vector<RunMark> RunStarts(const FolderWeight& folder, std::size_t parts);

}  // namespace hwscan
