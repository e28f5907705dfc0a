/*
 * Sizes the entries of listed folders and makes a FolderWeight of each, on worker threads or in
 * the caller. Add reserves the folder's place in weights_ and queues its entries as slices; Run
 * takes slices off the queue for Size, and the one that brings slicesLeft to zero stores the
 * weight. Finish closes the queue, helps to empty it and joins the threads before it hands the
 * weights over.
 */
#include "tools/hwscan/ListingWeigher.h"

#include <algorithm>
#include <span>
#include <system_error>
#include <utility>

namespace hwscan {

ListingWeigher::ListingWeigher(unsigned threads, std::size_t marks) : marks_(marks) {
  for (unsigned i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { Run(); });
    } catch (const std::system_error&) {
      break;  // fewer threads, or none: the caller sizes what they would
    }
  }
}

ListingWeigher::~ListingWeigher() { Finish(); }

void ListingWeigher::Size(const Slice& slice) {
  Folder& folder = *slice.folder;
  if (folder.fd) SizeEntries(folder.fd.get(), std::span(folder.entries).subspan(slice.first, slice.count));
  // Slices cover separate ranges of the entries; acquire-release ordering lets the last one see
  // what the others wrote before it weighs them all.
  if (folder.slicesLeft.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  folder.fd.reset();
  FolderWeight weight = WeighFolder(std::move(folder.entries), marks_);
  // Add may grow weights_ meanwhile and move its elements, so even a write to a reserved place
  // needs the lock.
  const std::lock_guard lock(mutex_);
  weights_[folder.number] = std::move(weight);
}

void ListingWeigher::Run() {
  for (;;) {
    Slice slice;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return !waiting_.empty() || finished_; });
      // An empty queue here means finished_ is set: slices still waiting are sized before a thread
      // leaves.
      if (waiting_.empty()) return;
      slice = std::move(waiting_.front());
      waiting_.pop_front();
    }
    room_.notify_one();
    Size(slice);
  }
}

std::size_t ListingWeigher::Add(platform::UniqueFd fd, std::vector<ListedEntry> entries) {
  auto folder = std::make_shared<Folder>();
  folder->fd = std::move(fd);
  folder->entries = std::move(entries);
  const std::size_t total = folder->entries.size();
  std::unique_lock lock(mutex_);
  const std::size_t number = weights_.size();
  folder->number = number;
  weights_.emplace_back();
  if (threads_.empty() || !folder->fd) {
    lock.unlock();
    folder->slicesLeft.store(1);
    Size({.folder = std::move(folder), .first = 0, .count = total});
    return number;
  }
  // Rounds up: 600 entries make 855 / 256 = 3 slices of 256, 256 and 88. An empty folder still
  // gets one slice, or nothing would store its weight.
  const std::size_t slices = std::max<std::size_t>((total + kSliceEntries - 1) / kSliceEntries, 1);
  // The full count is set before the first slice is queued: the wait below releases the lock, and
  // a thread could otherwise count down to zero too early.
  folder->slicesLeft.store(slices);
  for (std::size_t s = 0; s < slices; ++s) {
    room_.wait(lock, [this] { return waiting_.size() < kMostWaiting; });
    const std::size_t first = s * kSliceEntries;
    waiting_.push_back({.folder = folder, .first = first, .count = std::min(kSliceEntries, total - first)});
    ready_.notify_one();
  }
  return number;
}

std::vector<FolderWeight> ListingWeigher::Finish() {
  {
    const std::lock_guard lock(mutex_);
    finished_ = true;
  }
  ready_.notify_all();
  // The caller sizes what still waits, beside the threads.
  for (;;) {
    Slice slice;
    {
      const std::lock_guard lock(mutex_);
      if (waiting_.empty()) break;
      slice = std::move(waiting_.front());
      waiting_.pop_front();
    }
    Size(slice);
  }
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  const std::lock_guard lock(mutex_);
  return std::move(weights_);
}

}  // namespace hwscan
