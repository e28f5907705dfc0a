// --jobs: the scans the worker processes share. The walk gives one unit a folder, weighed
// by what its listing holds; units are gathered into batches, one scan each, and a folder
// that weighs much of the tree is cut into runs of its names, so every process has work
// until about the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/hwscan/FolderSplit.h"

namespace hwscan {

// A folder of the queue.
struct Unit {
  std::string windows;     // as the engine's walk names it
  int parent = -1;         // the unit of the folder that lists it
  bool recursive = false;  // scanned with every folder below it (they cannot be named alone)
  // What its scan lists (its entries, with those below when recursive) and weighs, and the
  // names its own listing may be cut at when it may be split.
  FolderWeight listing{};
};

// Folders one scan takes together: sibling folders with no folder below them (the same
// parent decides whether the walk enters them), or one folder alone. Fewer scans, less of
// what each scan costs beyond its files. A folder that holds much of the tree is scanned
// in parts, each a run of its listing between two names (platform::SetListingShare), one
// scan a part.
struct Batch {
  std::size_t first = 0;
  std::size_t count = 1;
  std::size_t part = 0;
  std::size_t parts = 1;
  std::string from{}, to{};  // a part's run; empty: from the first name, to past the last
  std::uint64_t weight = 0;  // what its scan weighs
  // Units scanned in the same scan after the run, in the walk's order: folders elsewhere in
  // the tree holding other names of files the run holds. One scan reads such a file once,
  // under its first name, as one process does; each folder's own scan would read it again.
  std::vector<std::size_t> joined{};
};

// Only a folder of this many entries or more may be split among the processes.
constexpr std::uint64_t kFewestSplitEntries = 8;
// Batches for each worker: several, so none waits long on the last.
constexpr std::uint64_t kBatchesPerWorker = 2;
// No part weighs less than this: a part costs a scan of its own.
constexpr std::uint64_t kFewestPartWeight = 2u << 20;
// The names a folder that may be split keeps to cut it at, for each part it may have: a
// part is then within an eighth of its share.
constexpr std::size_t kMarksPerPart = 8;

// What the walk must weigh for the scan to be shared out at all: below it, starting the
// workers (their forks and first faults) costs about what they would save, and one process
// scans it. Above it every process asked for has work: one more finishes sooner for less
// than it costs.
constexpr std::uint64_t kFewestSharedWeight = 16u << 20;

// How many workers, at most `most`, the units' weight pays for: all of them, or one when
// the tree weighs less than kFewestSharedWeight.
unsigned WorkersWorthStarting(const std::vector<Unit>& units, unsigned most);

// The most parts a folder is split into for so many workers: one each, as the scan of
// every part lists the whole folder again.
std::size_t MostParts(unsigned workers);

// Folders below the top whose whole subtree weighs less than half a batch's share for so
// many workers become one unit each, scanned with all below it (recursive): every scan
// costs beyond its files (its start, its listing of the folders it is given, its results
// document), and a tree of many small folders would otherwise be as many scans. The units
// stay in the walk's order.
void GatherLightSubtrees(std::vector<Unit>& units, unsigned workers);

// The batches of the units (in the walk's order, the scanned folder first) for so many workers.
std::vector<Batch> MakeBatches(const std::vector<Unit>& units, unsigned workers);

// Joins into one the batches that hold names of the same files, each as the units of the
// first one's `joined`, while the scan stays within two batches' share. Only whole
// batches below the top are joined, and only those scanned alike (recursive or not). A
// scan weighs the later names of a file it holds as their entries alone. The batches stay
// in the walk's order.
void JoinBatchesOfSharedFiles(const std::vector<Unit>& units, std::vector<Batch>& batches, unsigned workers);

}  // namespace hwscan
