#include "engine/threat/TraceSet.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace {

constexpr std::uint32_t kFileKind = trace_kinds::kFile.kind;
constexpr std::uint32_t kProcessKind = trace_kinds::kProcess.kind;
// Below this the side array is never merged early: inserting into it is cheap.
constexpr std::size_t kFewWaiting = 16;

// File and process traces share one group, placed where their two sort orders meet.
std::uint32_t Group(const Trace& trace, std::uint32_t kind) {
  if (kind == kFileKind || kind == kProcessKind) return 2u * trace_kinds::kProcess.sortOrder + 1u;
  return 2u * trace.GetSortOrder();
}

// A file key naming a stream: a colon after the last backslash.
bool NamesStream(std::string_view key) {
  const std::size_t slash = key.rfind('\\');
  if (slash == std::string_view::npos) return false;
  return key.find(':', slash + 1) != std::string_view::npos;
}

// 0 for a file trace of a stream, 1 for every other trace: streams come first. A file
// trace's sort key is its key, one piece.
int StreamRank(std::uint32_t kind, const TraceSortKey& key) {
  return kind == kFileKind && NamesStream(key.pieces[0]) ? 0 : 1;
}

// The texts the two keys' pieces join into, compared with ASCII letters folded.
int CompareKeys(const TraceSortKey& a, const TraceSortKey& b) {
  if (a.pieces[1].empty() && a.pieces[2].empty() && b.pieces[1].empty() && b.pieces[2].empty()) {
    return platform::CompareNoCase(a.pieces[0], b.pieces[0]);
  }
  std::size_t pieceA = 0;
  std::size_t pieceB = 0;
  std::string_view restA = a.pieces[0];
  std::string_view restB = b.pieces[0];
  for (;;) {
    while (restA.empty() && pieceA + 1 < a.pieces.size()) restA = a.pieces[++pieceA];
    while (restB.empty() && pieceB + 1 < b.pieces.size()) restB = b.pieces[++pieceB];
    if (restA.empty() || restB.empty()) return restA.empty() == restB.empty() ? 0 : (restA.empty() ? -1 : 1);
    const std::size_t common = std::min(restA.size(), restB.size());
    if (const int order = platform::CompareNoCase(restA.substr(0, common), restB.substr(0, common)); order != 0) {
      return order;
    }
    restA.remove_prefix(common);
    restB.remove_prefix(common);
  }
}

// Traces of one kind outside the file group are ordered by their display texts alone.
// Processes keep their key first: they share the file group, which is ordered by key, and
// a process's text leads with its id, so ordering them by it would break the order of a
// group holding files and processes. An archive member's sort key is its display text
// already, in pieces that need no copy.
bool OrderedByDisplayText(std::uint32_t kind) {
  return kind != kFileKind && kind != kProcessKind && kind != trace_kinds::kArchiveFile.kind;
}

int CompareDisplayTexts(const Trace& a, const Trace& b) {
  std::string textA;
  std::string textB;
  a.BuildTraceKey(textA);
  b.BuildTraceKey(textB);
  return platform::CompareNoCase(textA, textB);
}

}  // namespace

bool TraceSorter::Before(const Trace& a, const Trace& b) const {
  // Each kind asked once: the set asks this for every trace it places.
  const std::uint32_t kindA = a.GetTraceType();
  const std::uint32_t kindB = b.GetTraceType();
  // One kind is one group: traces read back are mostly of the kind before them.
  if (kindA != kindB) {
    const std::uint32_t groupA = Group(a, kindA);
    const std::uint32_t groupB = Group(b, kindB);
    if (groupA != groupB) return groupA < groupB;
  }
  if (kindA == kindB && OrderedByDisplayText(kindA)) return CompareDisplayTexts(a, b) < 0;
  // Keys are compared where the traces hold them; only made keys fill the scratch.
  std::string scratchA;
  std::string scratchB;
  const TraceSortKey keyA = a.SortKey(scratchA);
  const TraceSortKey keyB = b.SortKey(scratchB);
  const int rankA = StreamRank(kindA, keyA);
  const int rankB = StreamRank(kindB, keyB);
  if (rankA != rankB) return rankA < rankB;
  if (const int order = CompareKeys(keyA, keyB); order != 0) return order < 0;
  if (kindA != kindB) return kindA < kindB;
  return CompareDisplayTexts(a, b) < 0;
}

void TraceSet::clear() {
  sorted_.clear();
  waiting_.clear();
  arenas_.clear();
  count_ = 0;
  unsettled_ = false;
}

const Trace* TraceSet::Find(const Trace& trace) const {
  Settle();
  return FindHeld(trace);
}

const Trace* TraceSet::FindHeld(const Trace& trace) const {
  for (const std::vector<value_type>* held : {&sorted_, &waiting_}) {
    const auto at = std::lower_bound(held->begin(), held->end(), trace, sorter_);
    if (at != held->end() && !sorter_.Before(trace, **at)) return at->get();
  }
  return nullptr;
}

Trace* TraceSet::Insert(value_type&& trace) {
  if (trace == nullptr) return nullptr;
  Trace* const stored = trace.get();
  if (waiting_.empty() && (sorted_.empty() || sorter_.Before(*sorted_.back(), *stored))) {
    sorted_.push_back(std::move(trace));
    ++count_;
    return stored;
  }
  if (FindHeld(*stored) != nullptr) return nullptr;
  // Room for the merge is made now, so that walking the set never allocates.
  const std::size_t needed = size() + 1;
  if (sorted_.capacity() < needed) sorted_.reserve(std::max(needed, 2 * sorted_.capacity()));
  waiting_.insert(std::upper_bound(waiting_.begin(), waiting_.end(), *stored, sorter_), std::move(trace));
  ++count_;
  unsettled_.store(true, std::memory_order_release);
  if (waiting_.size() >= kFewWaiting && waiting_.size() * waiting_.size() > sorted_.size()) Settle();
  return stored;
}

Trace* TraceSet::Insert(ArenaTrace&& trace) {
  if (trace.trace == nullptr) return nullptr;
  if (trace.arena != nullptr && (arenas_.empty() || arenas_.back() != trace.arena)) arenas_.push_back(trace.arena);
  return Insert(std::move(trace.trace));
}

void TraceSet::Settle() const {
  if (!unsettled_.load(std::memory_order_acquire)) return;
  std::lock_guard lock(settling_);
  if (!unsettled_.load(std::memory_order_relaxed)) return;
  const auto middle = static_cast<std::ptrdiff_t>(sorted_.size());
  std::move(waiting_.begin(), waiting_.end(), std::back_inserter(sorted_));
  waiting_.clear();
  std::inplace_merge(sorted_.begin(), sorted_.begin() + middle, sorted_.end(), sorter_);
  unsettled_.store(false, std::memory_order_release);
}
