// Which kernels and which use of the index each search variant means.
#include <stdexcept>

#include "cpu_features.hpp"
#include "search_variant.hpp"
#include "search_policy.hpp"

namespace corvant {

bool variant_supported(SearchVariant variant) noexcept {
    switch (variant) {
        case SearchVariant::automatic:
        case SearchVariant::scalar:
        case SearchVariant::index:
            return true;
        case SearchVariant::avx2:
            return avx2_tile_kernels() != nullptr && cpu_has_avx2();
        case SearchVariant::avx512:
            return avx512_tile_kernels() != nullptr && cpu_has_avx512();
    }
    return false;
}

const char* variant_name(SearchVariant variant) noexcept {
    switch (variant) {
        case SearchVariant::automatic: return "automatic";
        case SearchVariant::scalar: return "scalar";
        case SearchVariant::avx2: return "avx2";
        case SearchVariant::avx512: return "avx512";
        case SearchVariant::index: return "index";
    }
    return "?";
}

const TileKernels& best_tile_kernels() noexcept {
    // Decided once: the CPU does not change under a running process.
    static const TileKernels* const best = variant_supported(SearchVariant::avx512) ? avx512_tile_kernels()
                                           : variant_supported(SearchVariant::avx2) ? avx2_tile_kernels()
                                                                                    : &scalar_tile_kernels();
    return *best;
}

ScanPolicy policy_for(SearchVariant variant) {
    if (!variant_supported(variant)) throw std::invalid_argument("search variant not supported here");
    switch (variant) {
        case SearchVariant::automatic: return {&best_tile_kernels(), IndexUse::hybrid};
        case SearchVariant::scalar: return {&scalar_tile_kernels(), IndexUse::never};
        case SearchVariant::avx2: return {avx2_tile_kernels(), IndexUse::never};
        case SearchVariant::avx512: return {avx512_tile_kernels(), IndexUse::never};
        case SearchVariant::index: return {&best_tile_kernels(), IndexUse::always};
    }
    throw std::invalid_argument("unknown search variant");
}

}  // namespace corvant
