/*
 * Turns the folders of one walk into scans of roughly even weight. Batch sizes start from one
 * measure, a batch's share of the total listing weight. Light subtrees are folded into single
 * units, units are cut or grouped into batches, and batches holding names of the same files are
 * joined last. Batches refer to units by index, so gathering has to come before batching, and
 * joining needs the very units the batches were made from. The code counts on pre-order: a parent
 * stands before its children, and a subtree is one unbroken run.
 */
#include "tools/hwscan/ScanBatches.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace hwscan {

unsigned WorkersWorthStarting(const std::vector<Unit>& units, unsigned most) {
  std::uint64_t weight = 0;
  for (const Unit& unit : units) weight += unit.listing.weight;
  return weight < kFewestSharedWeight ? 1u : std::max(most, 1u);
}

std::size_t MostParts(unsigned workers) { return std::max(workers, 1u); }

namespace {

// What a batch of the units should weigh for so many workers: a share of the whole.
std::uint64_t BatchShare(const std::vector<Unit>& units, unsigned workers) {
  std::uint64_t weight = 0;
  for (const Unit& unit : units) weight += unit.listing.weight;
  // A total of 80 << 20 for 4 workers gives a share of 10 << 20; a total of 8 << 20 would give 1
  // << 20 and is raised to kFewestPartWeight.
  return std::max<std::uint64_t>(weight / (kBatchesPerWorker * std::max(workers, 1u)), kFewestPartWeight);
}

}  // namespace

void GatherLightSubtrees(std::vector<Unit>& units, unsigned workers) {
  const std::uint64_t most = BatchShare(units, workers) / 2;
  // Each unit's subtree: the units below it follow it in the walk's pre-order.
  std::vector<std::size_t> count(units.size(), 1);
  std::vector<FolderWeight> whole(units.size());
  // Going backwards, a unit's sums are complete before they are added to its parent's.
  for (std::size_t i = units.size(); i-- > 0;) {
    whole[i].entries += units[i].listing.entries;
    whole[i].weight += units[i].listing.weight;
    if (const int parent = units[i].parent; parent >= 0) {
      const auto p = static_cast<std::size_t>(parent);
      count[p] += count[i];
      whole[p].entries += whole[i].entries;
      whole[p].weight += whole[i].weight;
    }
  }
  std::vector<Unit> gathered;
  std::vector<int> now(units.size(), -1);  // each kept unit's index among the gathered
  for (std::size_t i = 0; i < units.size();) {
    Unit& unit = units[i];
    // The parent already has its new index: units below a gathered folder are skipped whole, so
    // none of them gets here.
    if (unit.parent >= 0) unit.parent = now[static_cast<std::size_t>(unit.parent)];
    now[i] = static_cast<int>(gathered.size());
    // The highest light folder takes its whole subtree. The top stays a unit of its own, and a
    // folder with nothing below it has nothing to gather.
    const bool gather = i > 0 && count[i] > 1 && whole[i].weight < most;
    if (gather) {
      // The unit keeps the names from its whole subtree, so JoinBatchesOfSharedFiles can still
      // match them with other batches.
      for (std::size_t below = i; below < i + count[i]; ++below) {
        const std::vector<SeveralNamed>& named = units[below].listing.severalNames;
        whole[i].severalNames.insert(whole[i].severalNames.end(), named.begin(), named.end());
      }
      unit.recursive = true;
      unit.listing = std::move(whole[i]);
    }
    gathered.push_back(std::move(unit));
    i += gather ? count[i] : 1;
  }
  units = std::move(gathered);
}

std::vector<Batch> MakeBatches(const std::vector<Unit>& units, unsigned workers) {
  workers = std::max(workers, 1u);
  std::vector<bool> listsFolders(units.size(), false);
  for (const Unit& unit : units)
    if (unit.parent >= 0) listsFolders[static_cast<std::size_t>(unit.parent)] = true;
  // A folder that weighs more than two batches' share is split into runs of about that share.
  const std::size_t most = std::clamp<std::size_t>(units.size() / (4u * workers), 1, 16);
  const std::uint64_t share = BatchShare(units, workers);
  std::vector<Batch> batches;
  auto alone = [&](std::size_t i) { return listsFolders[i] || units[i].recursive || i == 0; };
  for (std::size_t i = 0; i < units.size(); ++i) {
    const Unit& unit = units[i];
    const hwscan::FolderWeight& listing = unit.listing;
    if (!unit.recursive && listing.entries >= kFewestSplitEntries && listing.weight >= 2 * share) {
      // With a share of 10, a listing of 35 with 9 entries wants 4 parts; 3 workers bring that
      // down to 3.
      const std::uint64_t parts =
          std::min<std::uint64_t>({(listing.weight + share - 1) / share, MostParts(workers), listing.entries / 2});
      // Each start opens a new run, so 2 starts make 3 parts: starts after 12 and 24 of a weight
      // of 35 give 12, 12 and 11. With no starts the folder stays whole and is handled below.
      const std::vector<hwscan::RunMark> starts = hwscan::RunStarts(listing, parts);
      for (std::size_t part = 0; part <= starts.size() && !starts.empty(); ++part) {
        const std::uint64_t begins = part == 0 ? 0 : starts[part - 1].before;
        const std::uint64_t ends = part == starts.size() ? listing.weight : starts[part].before;
        batches.push_back({.first = i,
                           .count = 1,
                           .part = part,
                           .parts = starts.size() + 1,
                           .from = part == 0 ? std::string() : starts[part - 1].name,
                           .to = part == starts.size() ? std::string() : starts[part].name,
                           .weight = ends - begins});
      }
      if (!starts.empty()) continue;
    }
    if (!batches.empty() && !alone(i)) {
      Batch& last = batches.back();
      // Only neighbours under one parent share a batch, up to `most` of them: 200 units and 4
      // workers give 12.
      if (!alone(last.first) && last.parts == 1 && units[last.first].parent == units[i].parent &&
          last.first + last.count == i && last.count < most) {
        ++last.count;
        last.weight += listing.weight;
        continue;
      }
    }
    batches.push_back({.first = i, .weight = listing.weight});
  }
  return batches;
}

void JoinBatchesOfSharedFiles(const std::vector<Unit>& units, std::vector<Batch>& batches, unsigned workers) {
  const auto joinable = [](const Batch& batch) { return batch.first != 0 && batch.parts == 1; };
  const std::uint64_t most = 2 * BatchShare(units, workers);
  // Each set of batches to join, by its first (in the walk's order), with what it weighs.
  std::vector<std::size_t> set(batches.size());
  std::iota(set.begin(), set.end(), std::size_t{0});
  std::vector<std::uint64_t> weight(batches.size());
  for (std::size_t b = 0; b < batches.size(); ++b) weight[b] = batches[b].weight;
  // Follows a batch to the first of its set, shortening the chain on the way. A join hangs the
  // later batch under the earlier, so that first has the set's lowest index.
  const auto find = [&](std::size_t b) {
    while (set[b] != b) b = set[b] = set[set[b]];
    return b;
  };
  // Each name of a file of several names with the batch that holds it, by file: a file's
  // names are then next to each other.
  struct Name {
    std::pair<std::uint64_t, std::uint64_t> file;
    std::size_t batch = 0;
    std::uint64_t bytes = 0;
    auto operator<=>(const Name&) const = default;
  };
  std::vector<Name> names;
  for (std::size_t b = 0; b < batches.size(); ++b) {
    if (!joinable(batches[b])) continue;
    for (std::size_t i = batches[b].first; i < batches[b].first + batches[b].count; ++i)
      for (const SeveralNamed& named : units[i].listing.severalNames) names.push_back({named.file, b, named.bytes});
  }
  std::sort(names.begin(), names.end());
  for (std::size_t n = 1; n < names.size(); ++n) {
    if (names[n].file != names[n - 1].file) continue;
    std::size_t x = find(names[n - 1].batch);
    const std::size_t y = find(names[n].batch);
    // A later name in the same scan costs its entry alone: its content is not read again.
    const std::uint64_t unread = names[n].bytes;
    if (x != y) {
      const std::uint64_t together = weight[x] + weight[y];
      // Weights 30 and 25 sharing a file of 20 come to 35, which fits a limit of 40. A refused
      // pair keeps both weights as they were.
      if (units[batches[x].first].recursive != units[batches[y].first].recursive ||
          together - std::min(unread, together) > most)
        continue;
      set[std::max(x, y)] = std::min(x, y);
      weight[std::min(x, y)] += weight[std::max(x, y)];
      x = std::min(x, y);
    }
    // This also applies to names already in one set. The cap keeps the unsigned weight from
    // wrapping below zero.
    weight[x] -= std::min(unread, weight[x]);
  }
  std::vector<Batch> joined;
  std::vector<std::size_t> now(batches.size());  // each kept batch's index among the joined
  for (std::size_t b = 0; b < batches.size(); ++b) {
    // The first of a set has the lowest index, so it is already among the joined when a later
    // batch looks it up, and units are appended in the walk's order.
    const std::size_t into = find(b);
    if (into == b) {
      now[b] = joined.size();
      joined.push_back(std::move(batches[b]));
      continue;
    }
    Batch& base = joined[now[into]];
    for (std::size_t i = batches[b].first; i < batches[b].first + batches[b].count; ++i) base.joined.push_back(i);
  }
  for (std::size_t b = 0; b < batches.size(); ++b)
    if (find(b) == b) joined[now[b]].weight = weight[b];
  batches = std::move(joined);
}

}  // namespace hwscan
