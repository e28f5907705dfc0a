// The order in which the scan processes of --jobs take the folder scans of one queue: the
// scan of the top folder first (an interrupted run still saves its document), then the
// others from the heaviest to the lightest, so a large folder met late in the walk does
// not leave one process working while the others wait. What each scan found is still
// joined in the walk's order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hwscan {

// The indexes of the scans in the order to take them; entries[i] is what scan i weighs
// (the bytes and entries it lists).
std::vector<std::size_t> WorkOrder(const std::vector<std::uint64_t>& entries);

}  // namespace hwscan
