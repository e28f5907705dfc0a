// The ordered, duplicate-free traces of one threat. Held as a sorted array of owned
// traces: a document read back lists them in this order, so each is appended after one
// comparison and the whole set is released in one pass. Traces arriving out of order (a
// scan walks folders in the file system's order) wait in a small sorted side array,
// merged in when it grows past the square root of the main one or when the set is walked.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/threat/Trace.h"
#include "engine/threat/TraceArena.h"

// The order of a threat's traces, and so which two traces are the same entry.
// Traces are ordered by group (the kind's sort order; file and process traces share one
// group). Traces of one other kind are ordered by their display texts alone, ASCII
// letters folded. In the file group: named streams before plain files, then the key with
// ASCII letters folded to upper case (the sort key: archive members' is their display
// text), then the kind, then the display text folded likewise.
// Every step compares a value of each trace on its own, so this is a strict weak
// ordering: a file trace and a process trace of the same path are two entries (they
// differ in kind), two process traces of one path with different display texts too.
class TraceSorter {
 public:
  using is_transparent = void;
  virtual ~TraceSorter() = default;

  // Whether a comes before b.
  virtual bool Before(const Trace& a, const Trace& b) const;
  // Neither before the other: the set holds them once.
  bool Equivalent(const Trace& a, const Trace& b) const { return !Before(a, b) && !Before(b, a); }

  bool operator()(const TracePtr& a, const TracePtr& b) const { return Before(*a, *b); }
  bool operator()(const TracePtr& a, const Trace& b) const { return Before(*a, b); }
  bool operator()(const Trace& a, const TracePtr& b) const { return Before(a, *b); }
};

class TraceSet {
 public:
  using value_type = TracePtr;
  using const_iterator = std::vector<value_type>::const_iterator;
  using iterator = const_iterator;

  TraceSet() = default;
  TraceSet(const TraceSet&) = delete;
  TraceSet& operator=(const TraceSet&) = delete;

  // Walking settles the set: iterators stay valid until the next change. Readers of one
  // set may walk and look it up at once; a change needs the set to itself.
  const_iterator begin() const {
    Settle();
    return sorted_.begin();
  }
  const_iterator end() const {
    Settle();
    return sorted_.end();
  }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  void clear();

  // The held trace equivalent to this one; null when none is.
  const Trace* Find(const Trace& trace) const;
  // Takes the trace unless an equivalent one is held: the stored trace, or null (the
  // trace then stays the caller's). Throws std::bad_alloc with the set and the trace
  // unchanged.
  Trace* Insert(value_type&& trace);
  // The same for a trace made in an arena (when one is given): the set then keeps the
  // arena alive.
  Trace* Insert(ArenaTrace&& trace);
  // Drops every trace for which drop answers true, keeping the order of the others. Every
  // answer is taken before anything moves, so drop may look the set up.
  template <typename Drop>
  void EraseIf(Drop drop) {
    Settle();
    std::vector<bool> dropped(sorted_.size());
    for (std::size_t i = 0; i < sorted_.size(); ++i) dropped[i] = drop(*sorted_[i]);
    for (std::size_t i = 0; i < sorted_.size(); ++i) {
      if (dropped[i]) sorted_[i].reset();
    }
    std::erase(sorted_, nullptr);
    count_ = sorted_.size();
  }

 private:
  // Merges the side array into the main one; one reader does it while the others wait.
  void Settle() const;
  // The held trace equivalent to this one in either array, without settling.
  const Trace* FindHeld(const Trace& trace) const;

  TraceSorter sorter_;
  // Declared before the traces, so it outlives them.
  std::vector<std::shared_ptr<TraceArena>> arenas_;
  // Both sorted and free of equivalents, and no trace of one equivalent to one of the
  // other. Mutable: walking a const set merges them.
  mutable std::vector<value_type> sorted_;
  mutable std::vector<value_type> waiting_;
  std::size_t count_ = 0;
  // Set by a change that leaves traces waiting; the merge runs under the lock.
  mutable std::atomic<bool> unsettled_{false};
  mutable std::mutex settling_;
};
