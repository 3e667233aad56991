// Compiler built-ins behind plain functions, one branch for GCC and clang and
// one for MSVC, and the target architecture as one macro. Everything here
// lives in an anonymous namespace, like the lane shapes: each kernel file
// compiles its own copy with its own instruction-set flags.
//
// CORVANT_MSVC_BUILTINS builds the MSVC branches with GCC or clang too, on
// targets whose headers offer the same intrinsics (x86-64 Windows): that is
// how those branches are run by the tests without MSVC.
#pragma once

#include <cmath>

// 1 when this translation unit is compiled for x86-64 (ARM64EC, which also
// defines _M_X64, runs no AVX).
#if (defined(__x86_64__) || defined(_M_X64)) && !defined(_M_ARM64EC)
#define CORVANT_X86_64 1
#else
#define CORVANT_X86_64 0
#endif

#if (defined(__GNUC__) || defined(__clang__)) && !defined(CORVANT_MSVC_BUILTINS)
#define CORVANT_GNU_BUILTINS 1
#else
#define CORVANT_GNU_BUILTINS 0
#include <intrin.h>
#endif

// A function that must be inlined into its caller (and so compiled with the
// caller's instruction set).
#if defined(__GNUC__) || defined(__clang__)
#define CORVANT_ALWAYS_INLINE [[gnu::always_inline]] inline
#elif defined(_MSC_VER)
#define CORVANT_ALWAYS_INLINE __forceinline
#else
#define CORVANT_ALWAYS_INLINE inline
#endif

namespace corvant {
namespace {

// The index of the lowest set bit of m, which is not 0.
inline unsigned lowest_bit(unsigned m) noexcept {
#if CORVANT_GNU_BUILTINS
    return static_cast<unsigned>(__builtin_ctz(m));
#else
    unsigned long index = 0;
    _BitScanForward(&index, m);
    return static_cast<unsigned>(index);
#endif
}

// |x|: the sign bit cleared (NaN stays NaN).
inline double magnitude(double x) noexcept {
#if CORVANT_GNU_BUILTINS
    return __builtin_fabs(x);
#else
    return std::fabs(x);  // an intrinsic under MSVC's optimizing builds
#endif
}

}  // namespace
}  // namespace corvant
