#include "tools/hwscan/FolderSplit.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/find.h"

namespace hwscan {

void SizeEntries(int folderFd, std::span<ListedEntry> entries) {
  for (ListedEntry& entry : entries) {
    if (!entry.file) continue;
    struct stat st;
    const bool sized = ::fstatat(folderFd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    entry.bytes = sized ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (sized && st.st_nlink > 1)
      entry.severalNames = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  }
}

void AddSeveralNames(const std::vector<ListedEntry>& entries, FolderWeight& folder) {
  for (const ListedEntry& entry : entries)
    if (entry.severalNames) folder.severalNames.push_back({*entry.severalNames, entry.bytes});
}

std::uint64_t WeightOf(const std::vector<ListedEntry>& entries) {
  std::uint64_t weight = 0;
  for (const ListedEntry& entry : entries) weight += entry.bytes + kEntryWeight;
  return weight;
}

FolderWeight WeighFolder(std::vector<ListedEntry> entries, std::size_t marks) {
  FolderWeight folder;
  folder.entries = entries.size();
  folder.weight = WeightOf(entries);
  AddSeveralNames(entries, folder);
  if (entries.empty() || marks == 0) return folder;
  std::sort(entries.begin(), entries.end(),
            [](const ListedEntry& a, const ListedEntry& b) { return platform::ListedBefore(a.name, b.name); });
  const std::uint64_t step = std::max<std::uint64_t>(folder.weight / marks, 1);
  std::uint64_t before = 0;
  for (ListedEntry& entry : entries) {
    if (folder.marks.empty() || before >= folder.marks.back().before + step)
      folder.marks.push_back({std::move(entry.name), before});
    before += entry.bytes + kEntryWeight;
  }
  return folder;
}

std::vector<RunMark> RunStarts(const FolderWeight& folder, std::size_t parts) {
  std::vector<RunMark> starts;
  const std::vector<RunMark>& marks = folder.marks;
  if (parts < 2 || marks.size() < 2) return starts;
  std::size_t last = 0;  // the mark the run before begins at; the first run begins at the first
  for (std::size_t k = 1; k < parts; ++k) {
    const std::uint64_t target = folder.weight / parts * k + folder.weight % parts * k / parts;
    auto at = std::lower_bound(marks.begin(), marks.end(), target,
                               [](const RunMark& mark, std::uint64_t weight) { return mark.before < weight; });
    if (at == marks.end() || (at != marks.begin() && target - std::prev(at)->before < at->before - target)) --at;
    const auto index = static_cast<std::size_t>(at - marks.begin());
    // A mark already taken: an entry before it outweighs this run's share.
    if (index <= last) continue;
    starts.push_back(*at);
    last = index;
  }
  return starts;
}

}  // namespace hwscan
