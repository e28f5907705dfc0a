// Files the client found clean, so that reading them again costs no round trip.
// 4096 buckets of at most 8 entries, newest first; a full bucket evicts its least used.
// An entry keeps the name it was added under (and, from the live source, the file's
// device, inode and change time): a key alone is a 32-bit CRC, and equal keys are easy
// to make, so a hit needs the same name and identity too.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/qdapifsm/ApLimits.h"
#include "drivers/qdapifsm/ApRecords.h"

namespace qdapifsm {

struct ApFileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t changeTimeNs = 0;
  std::uint64_t size = 0;
  bool operator==(const ApFileIdentity&) const = default;
};

struct ApVerdictEntry {
  std::uint64_t instance = 0;
  std::uint32_t usage = 0;
  std::uint32_t key = 0;
  std::string name;
  std::optional<ApFileIdentity> identity;
};

class ApVerdictCache {
 public:
  // Told of every entry whose verdict no longer holds (removed, replaced under its name,
  // flushed), after the cache's lock is released; an entry evicted for room is not: its
  // verdict still holds.
  using RemovalObserver = std::function<void(const ApVerdictEntry&)>;
  // Told once at every flush, after its entries: verdicts given before it hold no more.
  using FlushObserver = std::function<void()>;

  ApVerdictCache();

  bool Lookup(std::string_view name, std::uint64_t instance, const std::optional<ApFileIdentity>& identity);
  // Lookup without counting a use.
  bool Contains(std::string_view name, std::uint64_t instance, const std::optional<ApFileIdentity>& identity);
  // stillStable, when given, is asked under the cache's lock whether the verdict still
  // holds (nothing wrote the file since it was judged); false adds nothing. Whoever makes it
  // false removes the name afterwards, so an entry added before that goes again.
  NTSTATUS Add(std::string_view name, std::uint64_t instance, const std::optional<ApFileIdentity>& identity,
               const std::function<bool()>& stillStable = {});
  // STATUS_OBJECT_NAME_NOT_FOUND when absent.
  NTSTATUS Remove(std::string_view name, std::uint64_t instance);
  // Every entry, or every entry of one instance.
  void Flush(std::optional<std::uint64_t> instance);
  std::size_t Count();
  void SetRemovalObserver(RemovalObserver observer);
  void SetFlushObserver(FlushObserver observer);

 private:
  static void Notify(const RemovalObserver& observer, const std::vector<ApVerdictEntry>& removed);

  std::mutex mutex_;
  std::vector<std::vector<ApVerdictEntry>> buckets_;  // index 0 is the head (newest)
  std::size_t count_ = 0;
  RemovalObserver observer_;
  FlushObserver flushObserver_;
};

}  // namespace qdapifsm
