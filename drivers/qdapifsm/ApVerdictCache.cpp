#include "drivers/qdapifsm/ApVerdictCache.h"

#include "drivers/qdapifsm/ApNameKey.h"

namespace qdapifsm {

namespace {

bool Matches(const ApVerdictEntry& entry, std::uint32_t key, std::string_view name, std::uint64_t instance) {
  return entry.key == key && entry.instance == instance && entry.name == name;
}

}  // namespace

ApVerdictCache::ApVerdictCache() : buckets_(kCacheBuckets) {}

bool ApVerdictCache::Lookup(std::string_view name, std::uint64_t instance,
                            const std::optional<ApFileIdentity>& identity) {
  const std::uint32_t key = ApNameKey(name, instance);
  std::lock_guard lock(mutex_);
  for (ApVerdictEntry& entry : buckets_[key & (kCacheBuckets - 1)]) {
    if (Matches(entry, key, name, instance) && entry.identity == identity) {
      entry.usage |= entry.usage << 1;
      return true;
    }
  }
  return false;
}

bool ApVerdictCache::Contains(std::string_view name, std::uint64_t instance,
                              const std::optional<ApFileIdentity>& identity) {
  const std::uint32_t key = ApNameKey(name, instance);
  std::lock_guard lock(mutex_);
  for (const ApVerdictEntry& entry : buckets_[key & (kCacheBuckets - 1)]) {
    if (Matches(entry, key, name, instance) && entry.identity == identity) return true;
  }
  return false;
}

NTSTATUS ApVerdictCache::Add(std::string_view name, std::uint64_t instance,
                             const std::optional<ApFileIdentity>& identity, const std::function<bool()>& stillStable) {
  const std::uint32_t key = ApNameKey(name, instance);
  std::vector<ApVerdictEntry> removed;
  RemovalObserver observer;
  {
    std::lock_guard lock(mutex_);
    if (stillStable && !stillStable()) return STATUS_SUCCESS;
    observer = observer_;
    auto& bucket = buckets_[key & (kCacheBuckets - 1)];
    bool replaced = false;
    for (ApVerdictEntry& entry : bucket) {
      if (!Matches(entry, key, name, instance)) continue;
      if (entry.identity == identity) return STATUS_SUCCESS;
      // The same name now stands for another file: the old identity is stale.
      removed.push_back(std::move(entry));
      entry = ApVerdictEntry{instance, 1, key, std::string(name), identity};
      replaced = true;
      break;
    }
    if (replaced) {
    } else if (bucket.size() >= kCacheBucketDepth) {
      std::size_t victim = 0;
      for (std::size_t i = 0; i < bucket.size(); ++i) {
        if (bucket[i].usage <= bucket[victim].usage) victim = i;  // ties go to the older
      }
      for (ApVerdictEntry& entry : bucket) entry.usage >>= 1;
      bucket.erase(bucket.begin() + static_cast<std::ptrdiff_t>(victim));
      --count_;
    }
    if (!replaced) {
      bucket.insert(bucket.begin(), ApVerdictEntry{instance, 1, key, std::string(name), identity});
      ++count_;
    }
  }
  Notify(observer, removed);
  return STATUS_SUCCESS;
}

NTSTATUS ApVerdictCache::Remove(std::string_view name, std::uint64_t instance) {
  const std::uint32_t key = ApNameKey(name, instance);
  std::vector<ApVerdictEntry> removed;
  RemovalObserver observer;
  {
    std::lock_guard lock(mutex_);
    observer = observer_;
    auto& bucket = buckets_[key & (kCacheBuckets - 1)];
    for (auto it = bucket.begin(); it != bucket.end(); ++it) {
      if (!Matches(*it, key, name, instance)) continue;
      removed.push_back(std::move(*it));
      bucket.erase(it);
      --count_;
      break;
    }
  }
  if (removed.empty()) return STATUS_OBJECT_NAME_NOT_FOUND;
  Notify(observer, removed);
  return STATUS_SUCCESS;
}

void ApVerdictCache::Flush(std::optional<std::uint64_t> instance) {
  std::vector<ApVerdictEntry> removed;
  RemovalObserver observer;
  FlushObserver flushed;
  {
    std::lock_guard lock(mutex_);
    observer = observer_;
    flushed = flushObserver_;
    for (auto& bucket : buckets_) {
      std::erase_if(bucket, [&](ApVerdictEntry& entry) {
        if (instance && entry.instance != *instance) return false;
        removed.push_back(std::move(entry));
        return true;
      });
    }
    count_ -= removed.size();
  }
  Notify(observer, removed);
  if (flushed) flushed();
}

std::size_t ApVerdictCache::Count() {
  std::lock_guard lock(mutex_);
  return count_;
}

void ApVerdictCache::SetRemovalObserver(RemovalObserver observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

void ApVerdictCache::SetFlushObserver(FlushObserver observer) {
  std::lock_guard lock(mutex_);
  flushObserver_ = std::move(observer);
}

void ApVerdictCache::Notify(const RemovalObserver& observer, const std::vector<ApVerdictEntry>& removed) {
  if (!observer) return;
  for (const ApVerdictEntry& entry : removed) observer(entry);
}

}  // namespace qdapifsm
