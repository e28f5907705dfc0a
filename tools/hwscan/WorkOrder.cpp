#include "tools/hwscan/WorkOrder.h"

#include <algorithm>
#include <numeric>

namespace hwscan {

std::vector<std::size_t> WorkOrder(const std::vector<std::uint64_t>& entries) {
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (order.size() > 1) {
    // Equal ones keep the walk's order.
    std::stable_sort(order.begin() + 1, order.end(),
                     [&](std::size_t a, std::size_t b) { return entries[a] > entries[b]; });
  }
  return order;
}

}  // namespace hwscan
