// How --jobs shares a tree among its processes: folders weighed by the sizes their listing
// holds, a heavy folder cut into runs of names of about equal weight, every entry in one run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "platform/find.h"
#include "platform/posix/unique_fd.h"
#include "tools/hwscan/FolderSplit.h"
#include "tools/hwscan/ListingWeigher.h"
#include "tools/hwscan/ScanBatches.h"

namespace {

using hwscan::Batch;
using hwscan::FolderWeight;
using hwscan::kEntryWeight;
using hwscan::ListedEntry;
using hwscan::RunMark;
using hwscan::Unit;

constexpr std::uint64_t kMiB = 1u << 20;

// The run each name falls in, by the starts of the runs after the first.
std::size_t RunOf(const std::string& name, const std::vector<RunMark>& starts) {
  std::size_t run = 0;
  while (run < starts.size() && !platform::ListedBefore(name, starts[run].name)) ++run;
  return run;
}

// A folder of files of the given sizes (sparse: no bytes written), named f00000, f00001, ...
class SplitFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/hwscan-split-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string Make(const std::vector<std::uint64_t>& sizes) {
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "f%05zu", i);
      const platform::UniqueFd fd(::open((folder_ + "/" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
      EXPECT_TRUE(fd && ::ftruncate(fd.get(), static_cast<off_t>(sizes[i])) == 0) << name;
    }
    return folder_;
  }

  // The folder's entries as the walk lists them, every one a plain file.
  std::vector<ListedEntry> List() const {
    std::vector<ListedEntry> entries;
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
      entries.push_back({.name = entry.path().filename().string(), .file = true});
    return entries;
  }

  std::string folder_;
};

std::vector<std::uint64_t> Sizes(std::size_t count, std::uint64_t first, std::uint64_t rest) {
  std::vector<std::uint64_t> sizes(count, rest);
  if (!sizes.empty()) sizes[0] = first;
  return sizes;
}

// Sizes from a few bytes to some MiB, spread over the listing as a download folder's are.
std::vector<std::uint64_t> Mixed(std::size_t count) {
  std::vector<std::uint64_t> sizes(count);
  std::uint64_t state = 88;
  for (std::uint64_t& size : sizes) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    size = (state >> 33) % (state % 7 == 0 ? 4 * kMiB : 64u << 10);
  }
  return sizes;
}

// Each shape is cut into runs whose weights stay near their share, every entry in exactly
// one run: the sizes are the listing's own, not a guess from a few of them.
TEST_F(SplitFolder, RunsOfAboutEqualWeightFromTheSizesListed) {
  struct Case {
    const char* shape;
    std::vector<std::uint64_t> sizes;
    std::size_t parts;
    std::size_t runs;  // how many the cut gives
  };
  const Case cases[] = {
      {"flat folder of mixed files", Mixed(2000), 32, 32},
      {"first file tiny, the rest large", Sizes(64, 3, 4 * kMiB), 16, 16},
      {"first file large, the rest tiny", Sizes(200, 64 * kMiB, 100), 8, 2},  // the large one is a run alone
      {"files all empty", Sizes(100, 0, 0), 4, 4},
      {"one file", Sizes(1, 5 * kMiB, 0), 4, 0},
      {"empty folder", {}, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    TearDown();
    SetUp();
    Make(c.sizes);
    std::vector<ListedEntry> entries = List();
    const platform::UniqueFd fd(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    hwscan::SizeEntries(fd.get(), entries);
    const FolderWeight folder = hwscan::WeighFolder(entries, hwscan::kMarksPerPart * c.parts);
    std::uint64_t weight = 0, largest = 0;
    for (const std::uint64_t size : c.sizes) {
      weight += size + kEntryWeight;
      largest = std::max(largest, size + kEntryWeight);
    }
    EXPECT_EQ(folder.entries, c.sizes.size());
    EXPECT_EQ(folder.weight, weight);
    const std::vector<RunMark> starts = hwscan::RunStarts(folder, c.parts);
    ASSERT_EQ(starts.size() + (starts.empty() ? 0 : 1), c.runs);
    std::vector<std::uint64_t> runs(starts.size() + 1, 0);
    for (const ListedEntry& entry : entries) runs[RunOf(entry.name, starts)] += entry.bytes + kEntryWeight;
    // Each run holds something, and none is much more than its share (or the one entry it holds).
    for (std::size_t r = 0; r < runs.size(); ++r) {
      EXPECT_GT(runs[r] + (c.sizes.empty() ? 1 : 0), 0u) << "run " << r;
      if (c.runs > 1 && c.runs == c.parts) {
        EXPECT_LE(runs[r], weight / c.parts + weight / c.parts / 4 + largest) << "run " << r;
      }
      if (r > 0) {
        EXPECT_EQ(starts[r - 1].before, std::accumulate(runs.begin(), runs.begin() + r, std::uint64_t{0}));
      }
    }
  }
}

// An entry gone (or turned into something else) between the listing and its look keeps its
// place: it weighs its entry alone, falls in a run, and that run's scan says what became of it.
TEST_F(SplitFolder, EntriesGoneBeforeTheirLookStayListed) {
  Make(Sizes(300, 2 * kMiB, 2 * kMiB));
  std::vector<ListedEntry> entries = List();
  std::vector<std::string> gone;
  for (std::size_t i = 0; i < entries.size(); i += 3) {
    ASSERT_EQ(::unlink((folder_ + "/" + entries[i].name).c_str()), 0);
    gone.push_back(entries[i].name);
  }
  // A folder now where a file was listed.
  ASSERT_EQ(::unlink((folder_ + "/" + entries[1].name).c_str()), 0);
  ASSERT_EQ(::mkdir((folder_ + "/" + entries[1].name).c_str(), 0700), 0);
  const platform::UniqueFd fd(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  hwscan::SizeEntries(fd.get(), entries);
  ASSERT_EQ(entries.size(), 300u);
  for (const ListedEntry& entry : entries) {
    const bool lost = entry.name == entries[1].name || std::find(gone.begin(), gone.end(), entry.name) != gone.end();
    EXPECT_EQ(entry.bytes, lost ? 0 : 2 * kMiB) << entry.name;
  }
  const FolderWeight folder = hwscan::WeighFolder(entries, 64);
  EXPECT_EQ(folder.entries, 300u);
  const std::vector<RunMark> starts = hwscan::RunStarts(folder, 8);
  ASSERT_EQ(starts.size(), 7u);
  std::vector<std::size_t> counts(8, 0);
  for (const ListedEntry& entry : entries) ++counts[RunOf(entry.name, starts)];
  EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), std::size_t{0}), 300u);
}

// The look that sizes a file tells one of several names by its identity, whatever the
// folder of its other names; a file of one name, a folder or a link to a file has none.
TEST_F(SplitFolder, FilesOfSeveralNamesAreTold) {
  Make(Sizes(3, 100, 200));
  ASSERT_EQ(::link((folder_ + "/f00001").c_str(), (folder_ + "/g").c_str()), 0);
  ASSERT_EQ(::mkdir((folder_ + "/sub").c_str(), 0700), 0);
  ASSERT_EQ(::link((folder_ + "/f00002").c_str(), (folder_ + "/sub/h").c_str()), 0);
  ASSERT_EQ(::symlink("f00000", (folder_ + "/link").c_str()), 0);
  std::vector<ListedEntry> entries = {{.name = "f00000", .file = true}, {.name = "f00001", .file = true},
                                      {.name = "f00002", .file = true}, {.name = "g", .file = true},
                                      {.name = "sub", .file = false},   {.name = "link", .file = false}};
  const platform::UniqueFd fd(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  hwscan::SizeEntries(fd.get(), entries);
  struct stat one, two;
  ASSERT_EQ(::stat((folder_ + "/f00001").c_str(), &one), 0);
  ASSERT_EQ(::stat((folder_ + "/f00002").c_str(), &two), 0);
  const auto identity = [](const struct stat& st) {
    return std::pair<std::uint64_t, std::uint64_t>{st.st_dev, st.st_ino};
  };
  EXPECT_EQ(entries[0].severalNames, std::nullopt);
  EXPECT_EQ(entries[1].severalNames, identity(one));
  EXPECT_EQ(entries[2].severalNames, identity(two));
  EXPECT_EQ(entries[3].severalNames, identity(one));
  EXPECT_EQ(entries[4].severalNames, std::nullopt);
  EXPECT_EQ(entries[5].severalNames, std::nullopt);
  EXPECT_EQ(hwscan::WeighFolder(entries, 4).severalNames,
            (std::vector<hwscan::SeveralNamed>{{identity(one), 200}, {identity(two), 200}, {identity(one), 200}}));
}

// The weigher sizes folders on its threads, a large one in slices at once, and gives each
// folder the weight and marks one look after another gives it, in the order added; a
// folder added without a handle keeps the sizes it came with.
TEST_F(SplitFolder, WeigherGivesWhatOneLookAfterAnotherGives) {
  const std::vector<std::uint64_t> sizes = Mixed(3 * hwscan::ListingWeigher::kSliceEntries + 7);
  Make(sizes);
  std::vector<ListedEntry> sized = List();
  {
    const platform::UniqueFd fd(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    hwscan::SizeEntries(fd.get(), sized);
  }
  constexpr std::size_t kMarks = 64;
  const FolderWeight expected = hwscan::WeighFolder(sized, kMarks);
  const std::vector<ListedEntry> presized = {{.name = "a", .file = true, .bytes = 5}, {.name = "b", .file = false}};
  for (const unsigned threads : {0u, 1u, 3u}) {
    SCOPED_TRACE(threads);
    hwscan::ListingWeigher weigher(threads, kMarks);
    std::vector<std::size_t> numbers;
    for (int round = 0; round < 4; ++round) {
      numbers.push_back(weigher.Add(platform::UniqueFd(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
                                    List()));
      numbers.push_back(weigher.Add(platform::UniqueFd(), presized));
    }
    const std::vector<FolderWeight> weights = weigher.Finish();
    ASSERT_EQ(weights.size(), numbers.size());
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      EXPECT_EQ(numbers[i], i);
      const FolderWeight& weight = weights[i];
      if (i % 2 == 1) {
        EXPECT_EQ(weight.entries, 2u);
        EXPECT_EQ(weight.weight, 5 + 2 * kEntryWeight);
        continue;
      }
      EXPECT_EQ(weight.entries, expected.entries);
      EXPECT_EQ(weight.weight, expected.weight);
      ASSERT_EQ(weight.marks.size(), expected.marks.size());
      for (std::size_t m = 0; m < weight.marks.size(); ++m) {
        EXPECT_EQ(weight.marks[m].name, expected.marks[m].name);
        EXPECT_EQ(weight.marks[m].before, expected.marks[m].before);
      }
    }
  }
}

// A folder's weight as the walk gives it: its entries, each of the size given.
FolderWeight Weigh(std::size_t count, std::uint64_t size, unsigned workers) {
  std::vector<ListedEntry> entries(count);
  for (std::size_t i = 0; i < count; ++i) entries[i] = {.name = std::to_string(i), .file = true, .bytes = size};
  return hwscan::WeighFolder(std::move(entries), hwscan::kMarksPerPart * hwscan::MostParts(workers));
}

// Trees of every shape keep every worker busy: at least a batch a worker, and none that
// weighs much more than a worker's share of the tree unless it cannot be cut (a folder that
// takes its subtree along, or one of too few entries). Each unit is in one batch, or cut
// into runs that follow each other.
TEST(ScanBatchesTest, EveryWorkerHasWorkOnEveryShape) {
  constexpr unsigned kWorkers = 8;
  struct Case {
    const char* shape;
    std::vector<Unit> units;
    std::size_t fewest;  // batches at the least
  };
  auto unit = [](const char* name, int parent, std::size_t count, std::uint64_t size, bool recursive = false) {
    Unit u{.windows = std::string("C:\\t") + name, .parent = parent, .recursive = recursive};
    u.listing = Weigh(count, size, kWorkers);
    return u;
  };
  std::vector<Unit> nested = {
      unit("", -1, 5, 1000),  unit("\\big", 0, 1500, 60000),   unit("\\deep", 0, 40, 30000, true),
      unit("\\mid", 0, 2, 0), unit("\\mid\\a", 3, 400, 60000), unit("\\mid\\b", 3, 50, 400000)};
  for (int i = 0; i < 150; ++i) nested.push_back(unit("\\small\\d", 0, 10, 15000));
  const Case cases[] = {
      {"one flat folder of 4,000 files, 90 MB", {unit("", -1, 4000, 22500)}, kWorkers},
      {"first file tiny, the rest large",
       {[&] {
         Unit u{.windows = "C:\\t"};
         std::vector<ListedEntry> entries(64);
         for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = {std::to_string(i), true, i == 0 ? 3 : 4 * kMiB};
         u.listing = hwscan::WeighFolder(entries, 256);
         return u;
       }()},
       kWorkers},
      {"nested uneven tree", nested, kWorkers},
      {"empty folder", {unit("", -1, 0, 0)}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    const std::vector<Batch> batches = hwscan::MakeBatches(c.units, kWorkers);
    EXPECT_GE(batches.size(), c.fewest);
    std::uint64_t weight = 0, batched = 0;
    for (const Unit& u : c.units) weight += u.listing.weight;
    std::vector<std::size_t> next(c.units.size(), 0);  // the part each unit is at
    for (const Batch& b : batches) {
      batched += b.weight;
      const bool cut = c.units[b.first].recursive || c.units[b.first].listing.entries < hwscan::kFewestSplitEntries;
      if (!cut && c.fewest > 1) {
        EXPECT_LE(b.weight, weight / kWorkers + weight / kWorkers / 4) << c.units[b.first].windows;
      }
      for (std::size_t i = b.first; i < b.first + b.count; ++i) {
        EXPECT_EQ(next[i], b.part) << c.units[i].windows;
        next[i] = b.part + 1;
        EXPECT_EQ(b.part + 1 == b.parts, b.to.empty());
        EXPECT_EQ(b.part == 0, b.from.empty());
      }
    }
    EXPECT_EQ(batched, weight);
    for (std::size_t i = 0; i < c.units.size(); ++i) EXPECT_GT(next[i], 0u) << c.units[i].windows;
  }
}

// A tree worth sharing out is shared among every process asked for; a small one is scanned
// by one.
TEST(ScanBatchesTest, WorkersOnlyForWhatTheTreeWeighs) {
  struct Case {
    const char* tree;
    std::uint64_t weight;
    unsigned most;
    unsigned workers;
  };
  const Case cases[] = {
      {"empty", 0, 8, 1},
      {"just too small to share", hwscan::kFewestSharedWeight - 1, 8, 1},
      {"just worth sharing", hwscan::kFewestSharedWeight, 8, 8},
      {"far more than the most", 1000 * hwscan::kFewestSharedWeight, 6, 6},
      {"no most given", 1000 * hwscan::kFewestSharedWeight, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tree);
    // Split over two folders: the weight is the tree's, not a folder's.
    std::vector<Unit> units(2);
    units[0].listing.weight = c.weight / 2;
    units[1].listing.weight = c.weight - c.weight / 2;
    EXPECT_EQ(hwscan::WorkersWorthStarting(units, c.most), c.workers);
  }
}

// A folder whose subtree weighs little is scanned with all below it; a heavy one keeps its
// folders as units of their own, and the top folder is never taken into one scan with its
// subtree. The walk's order stays, and each parent is the unit that lists it.
TEST(ScanBatchesTest, LightSubtreesAreScannedWhole) {
  struct Node {
    const char* name;
    int parent;
    std::uint64_t weight;
  };
  struct Gathered {
    const char* name;
    int parent;
    bool recursive;
    std::uint64_t weight;
  };
  struct Case {
    const char* tree;
    std::vector<Node> walked;
    std::vector<Gathered> units;
  };
  const Case cases[] = {
      {"light and heavy subtrees, one of a folder the walk could not list",
       {{"top", -1, kMiB},
        {"a", 0, kMiB},
        {"a1", 1, kMiB},
        {"a2", 1, kMiB},
        {"b", 0, 40 * kMiB},
        {"b1", 4, 40 * kMiB},
        {"c", 0, kMiB},
        {"d", 0, kMiB},
        {"d1", 7, 0}},
       {{"top", -1, false, kMiB},
        {"a", 0, true, 3 * kMiB},
        {"b", 0, false, 40 * kMiB},
        {"b1", 2, false, 40 * kMiB},
        {"c", 0, false, kMiB},
        {"d", 0, true, kMiB}}},
      {"folders with none below",
       {{"top", -1, kMiB}, {"a", 0, kMiB}, {"b", 0, kMiB}},
       {{"top", -1, false, kMiB}, {"a", 0, false, kMiB}, {"b", 0, false, kMiB}}},
      {"a deep light subtree of a heavy top",
       {{"top", -1, 40 * kMiB}, {"a", 0, kMiB}, {"a1", 1, kMiB}, {"a11", 2, kMiB}},
       {{"top", -1, false, 40 * kMiB}, {"a", 0, true, 3 * kMiB}}},
      {"a small tree, whose subtrees weigh more than half of a part's least weight",
       {{"top", -1, kMiB}, {"a", 0, kMiB}, {"a1", 1, kMiB}},
       {{"top", -1, false, kMiB}, {"a", 0, false, kMiB}, {"a1", 1, false, kMiB}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tree);
    std::vector<Unit> units;
    for (const Node& node : c.walked) {
      Unit unit{.windows = node.name, .parent = node.parent};
      unit.listing.entries = node.weight / kMiB;
      unit.listing.weight = node.weight;
      units.push_back(std::move(unit));
    }
    hwscan::GatherLightSubtrees(units, 2);
    ASSERT_EQ(units.size(), c.units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
      SCOPED_TRACE(c.units[i].name);
      EXPECT_EQ(units[i].windows, c.units[i].name);
      EXPECT_EQ(units[i].parent, c.units[i].parent);
      EXPECT_EQ(units[i].recursive, c.units[i].recursive);
      EXPECT_EQ(units[i].listing.weight, c.units[i].weight);
      EXPECT_EQ(units[i].listing.entries, c.units[i].weight / kMiB);
    }
  }
}

// Batches that hold names of the same files are scanned as one, which reads each file once
// under its first name: only whole batches below the top, scanned alike, and not past two
// batches' share, where a later name weighs its entry alone. The runs stay in the walk's order.
TEST(ScanBatchesTest, BatchesHoldingNamesOfOneFileAreJoined) {
  struct Node {
    const char* name;
    int parent;
    bool recursive;
    std::uint64_t weight;
    std::vector<std::uint64_t> files;  // the file indexes of its files of several names
    std::uint64_t fileBytes = 0;       // the size of each
  };
  struct Joined {
    const char* first;
    std::vector<const char*> joined;
    std::uint64_t weight;
  };
  struct Case {
    const char* tree;
    std::vector<Node> units;
    std::vector<Joined> batches;
  };
  const Case cases[] = {
      {"mirrored subtrees, one file in three of them",
       {{"top", -1, false, kMiB, {}},
        {"a", 0, true, kMiB, {1, 2}},
        {"b", 0, true, kMiB, {3}},
        {"c", 0, true, kMiB, {1, 3}},
        {"d", 0, true, kMiB, {9}},
        {"e", 0, true, kMiB, {2}}},
       {{"top", {}, kMiB}, {"a", {"b", "c", "e"}, 4 * kMiB}, {"d", {}, kMiB}}},
      {"the top, and folders scanned apart from a subtree",
       {{"top", -1, false, kMiB, {1}},
        {"a", 0, false, kMiB, {1, 2}},
        {"a1", 1, false, kMiB, {2, 3}},
        {"b", 0, true, kMiB, {3}},
        {"c", 0, false, kMiB, {2}}},
       {{"top", {}, kMiB}, {"a", {"a1", "c"}, 3 * kMiB}, {"b", {}, kMiB}}},
      {"two subtrees too heavy for one scan",
       {{"top", -1, false, kMiB, {}}, {"a", 0, true, 3 * kMiB, {1}}, {"b", 0, true, 3 * kMiB, {1}}},
       {{"top", {}, kMiB}, {"a", {}, 3 * kMiB}, {"b", {}, 3 * kMiB}}},
      {"two subtrees whose weight is mostly one file's",
       {{"top", -1, false, kMiB, {}}, {"a", 0, true, 3 * kMiB, {1}, 2 * kMiB}, {"b", 0, true, 3 * kMiB, {1}, 2 * kMiB}},
       {{"top", {}, kMiB}, {"a", {"b"}, 4 * kMiB}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tree);
    std::vector<Unit> units;
    for (const Node& node : c.units) {
      Unit unit{.windows = node.name, .parent = node.parent, .recursive = node.recursive};
      unit.listing.entries = 1;
      unit.listing.weight = node.weight;
      for (const std::uint64_t file : node.files) unit.listing.severalNames.push_back({{7, file}, node.fileBytes});
      units.push_back(std::move(unit));
    }
    std::vector<Batch> batches = hwscan::MakeBatches(units, 2);
    ASSERT_EQ(batches.size(), units.size());
    hwscan::JoinBatchesOfSharedFiles(units, batches, 2);
    ASSERT_EQ(batches.size(), c.batches.size());
    for (std::size_t b = 0; b < batches.size(); ++b) {
      EXPECT_EQ(units[batches[b].first].windows, c.batches[b].first);
      std::vector<std::string> joined;
      for (const std::size_t i : batches[b].joined) joined.push_back(units[i].windows);
      EXPECT_EQ(joined, std::vector<std::string>(c.batches[b].joined.begin(), c.batches[b].joined.end()));
      EXPECT_EQ(batches[b].weight, c.batches[b].weight) << c.batches[b].first;
    }
  }
}

// A subtree scanned whole holds the files of several names of every folder in it; the
// listing's look at each file tells them.
TEST(ScanBatchesTest, FilesOfSeveralNamesAreKnownToTheirScan) {
  std::vector<Unit> units(3);
  units[0].windows = "top";
  units[1] = {.windows = "a", .parent = 0};
  units[2] = {.windows = "a1", .parent = 1};
  for (Unit& unit : units) unit.listing.weight = kMiB;
  units[0].listing.weight = 40 * kMiB;  // a heavy top: its subtree is light beside it
  units[1].listing.severalNames = {{{7, 1}, 10}};
  units[2].listing.severalNames = {{{7, 2}, 20}, {{8, 1}, 30}};
  hwscan::GatherLightSubtrees(units, 2);
  ASSERT_EQ(units.size(), 2u);
  EXPECT_TRUE(units[1].recursive);
  EXPECT_EQ(units[1].listing.severalNames,
            (std::vector<hwscan::SeveralNamed>{{{7, 1}, 10}, {{7, 2}, 20}, {{8, 1}, 30}}));
}

}  // namespace
