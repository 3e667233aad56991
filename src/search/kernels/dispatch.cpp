// Which kernels run: decided at run time from what the CPU (and its operating
// system) can execute, since only the kernel files are built for wider
// instruction sets.
#include "search/kernels/cpu_features.hpp"
#include "search/kernels/tail_probe.hpp"
#include "search/kernels/tile_kernels.hpp"

namespace corvant {

bool avx2_kernels_supported() noexcept { return avx2_tile_kernels() != nullptr && cpu_has_avx2(); }

bool avx512_kernels_supported() noexcept { return avx512_tile_kernels() != nullptr && cpu_has_avx512(); }

const TileKernels& best_tile_kernels() noexcept {
    // Decided once: the CPU does not change under a running process.
    static const TileKernels* const best = avx512_kernels_supported() ? avx512_tile_kernels()
                                           : avx2_kernels_supported() ? avx2_tile_kernels()
                                                                      : &scalar_tile_kernels();
    return *best;
}

const TailKernels* avx2_tail_kernels() noexcept { return cpu_has_avx2() ? avx2_tail_kernels_built() : nullptr; }

const TailKernels* avx512_tail_kernels() noexcept { return cpu_has_avx512() ? avx512_tail_kernels_built() : nullptr; }

const TailKernels& best_tail_kernels() noexcept {
    static const TailKernels* const best = avx512_tail_kernels() != nullptr ? avx512_tail_kernels()
                                           : avx2_tail_kernels() != nullptr ? avx2_tail_kernels()
                                                                            : &scalar_tail_kernels();
    return *best;
}

}  // namespace corvant
