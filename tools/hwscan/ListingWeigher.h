// The walk of --jobs lists one folder after another, and what makes it long is the look at
// each file for its size. Those looks are taken here, on a few threads, while the walk goes
// on: each folder's through its own handle, never through a link, a large folder's in
// slices at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/posix/unique_fd.h"
#include "tools/hwscan/FolderSplit.h"

namespace hwscan {

class ListingWeigher {
 public:
  // `threads` look at files beside the caller (none: each folder is weighed as it is
  // added); each weight keeps about `marks` names to cut its folder at (WeighFolder).
  ListingWeigher(unsigned threads, std::size_t marks);
  ~ListingWeigher();
  ListingWeigher(const ListingWeigher&) = delete;
  ListingWeigher& operator=(const ListingWeigher&) = delete;

  // Weighs the entries listed of the folder open as `folder`, or as they are sized already
  // when there is no handle; its weight is the one at the number returned in Finish. Waits
  // while many slices wait to be sized: each holds its folder's handle until then.
  std::size_t Add(platform::UniqueFd folder, std::vector<ListedEntry> entries);

  // Waits for every folder added: their weights, in the order they were added.
  std::vector<FolderWeight> Finish();

  // The entries one look at a time takes together.
  static constexpr std::size_t kSliceEntries = 256;

 private:
  struct Folder {
    std::size_t number = 0;
    platform::UniqueFd fd;
    std::vector<ListedEntry> entries;
    std::atomic<std::size_t> slicesLeft{0};
  };
  struct Slice {
    std::shared_ptr<Folder> folder;
    std::size_t first = 0, count = 0;
  };
  // At most so many slices wait, each with its folder's handle: enough to keep the threads
  // busy, few beside the handles the walk and the engine hold.
  static constexpr std::size_t kMostWaiting = 64;

  // Sizes the slice; the last of its folder's weighs the folder.
  void Size(const Slice& slice);
  void Run();

  std::size_t marks_;
  std::mutex mutex_;
  std::condition_variable ready_;  // a slice waits, or no more will
  std::condition_variable room_;   // fewer wait than the most
  std::deque<Slice> waiting_;
  std::vector<FolderWeight> weights_;
  bool finished_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace hwscan
