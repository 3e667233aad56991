// The kernels and the use of the index behind each search variant.
#pragma once

#include "search_variant.hpp"
#include "size_scan.hpp"

namespace corvant {

// The fastest tile kernels this CPU runs.
const TileKernels& best_tile_kernels() noexcept;

// Throws std::invalid_argument for a variant this build or CPU cannot run.
ScanPolicy policy_for(SearchVariant variant);

}  // namespace corvant
