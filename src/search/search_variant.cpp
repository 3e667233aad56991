// Which kernels and which use of the index each search variant means.
#include "search/search_variant.hpp"

#include <stdexcept>

#include "search/kernels/tile_kernels.hpp"
#include "search/planner.hpp"

namespace corvant {

bool variant_supported(SearchVariant variant) noexcept {
    switch (variant) {
        case SearchVariant::automatic:
        case SearchVariant::scalar:
        case SearchVariant::index:
        case SearchVariant::bounds:
        case SearchVariant::tail2:
        case SearchVariant::tail3: return true;
        case SearchVariant::avx2: return avx2_kernels_supported();
        case SearchVariant::avx512: return avx512_kernels_supported();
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
        case SearchVariant::bounds: return "bounds";
        case SearchVariant::tail2: return "tail2";
        case SearchVariant::tail3: return "tail3";
    }
    return "?";
}

PlanChoice plan_for(SearchVariant variant) {
    if (!variant_supported(variant)) throw std::invalid_argument("search variant not supported here");
    switch (variant) {
        case SearchVariant::automatic: return {&best_tile_kernels(), IndexUse::hybrid, PruneUse::hybrid};
        case SearchVariant::scalar: return {&scalar_tile_kernels(), IndexUse::never};
        case SearchVariant::avx2: return {avx2_tile_kernels(), IndexUse::never};
        case SearchVariant::avx512: return {avx512_tile_kernels(), IndexUse::never};
        case SearchVariant::index: return {&best_tile_kernels(), IndexUse::always};
        case SearchVariant::bounds: return {&best_tile_kernels(), IndexUse::never, PruneUse::always, 0};
        case SearchVariant::tail2: return {&best_tile_kernels(), IndexUse::never, PruneUse::always, 2};
        case SearchVariant::tail3: return {&best_tile_kernels(), IndexUse::never, PruneUse::always, 3};
    }
    throw std::invalid_argument("unknown search variant");
}

}  // namespace corvant
