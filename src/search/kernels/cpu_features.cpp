#include "search/kernels/cpu_features.hpp"

#include "search/kernels/builtins.hpp"

#if CORVANT_X86_64 && defined(_MSC_VER)
#include <immintrin.h>
#include <intrin.h>
#endif

namespace corvant {

#if CORVANT_X86_64 && defined(_MSC_VER)

// MSVC and clang-cl (whose run-time library lacks what __builtin_cpu_supports
// reads): the CPUID bits, and XCR0 for the registers the operating system
// saves. MSVC's /arch:AVX2 and /arch:AVX512 may also emit FMA, BMI1/2,
// LZCNT, F16C and MOVBE (and AVX-512 CD), so those are asked for too.
namespace {

struct CpuBits {
    int leaf1_ecx = 0;
    int leaf7_ebx = 0;
    int extended1_ecx = 0;
    unsigned long long xcr0 = 0;
};

CpuBits read_cpu() noexcept {
    CpuBits bits;
    int regs[4] = {};
    __cpuid(regs, 0);
    const int max_leaf = regs[0];
    if (max_leaf < 1) return bits;
    __cpuid(regs, 1);
    bits.leaf1_ecx = regs[2];
    if ((bits.leaf1_ecx >> 27) & 1) bits.xcr0 = _xgetbv(0);  // OSXSAVE: XGETBV may run
    if (max_leaf >= 7) {
        __cpuidex(regs, 7, 0);
        bits.leaf7_ebx = regs[1];
    }
    __cpuid(regs, static_cast<int>(0x80000000u));
    if (static_cast<unsigned>(regs[0]) >= 0x80000001u) {
        __cpuid(regs, static_cast<int>(0x80000001u));
        bits.extended1_ecx = regs[2];
    }
    return bits;
}

const CpuBits& cpu() noexcept {
    static const CpuBits bits = read_cpu();
    return bits;
}

bool bit(int reg, int index) noexcept { return ((static_cast<unsigned>(reg) >> index) & 1u) != 0; }

}  // namespace

bool cpu_has_avx2() noexcept {
    const CpuBits& c = cpu();
    const bool saves_ymm = (c.xcr0 & 0x6u) == 0x6u;  // XMM and YMM state
    return saves_ymm && bit(c.leaf1_ecx, 28) /* AVX */ && bit(c.leaf1_ecx, 12) /* FMA */ &&
           bit(c.leaf1_ecx, 22) /* MOVBE */ && bit(c.leaf1_ecx, 29) /* F16C */ && bit(c.leaf7_ebx, 5) /* AVX2 */ &&
           bit(c.leaf7_ebx, 3) /* BMI1 */ && bit(c.leaf7_ebx, 8) /* BMI2 */ && bit(c.extended1_ecx, 5) /* LZCNT */;
}

bool cpu_has_avx512() noexcept {
    const CpuBits& c = cpu();
    const bool saves_zmm = (c.xcr0 & 0xE6u) == 0xE6u;  // and the opmask and ZMM state
    return cpu_has_avx2() && saves_zmm && bit(c.leaf7_ebx, 16) /* F */ && bit(c.leaf7_ebx, 17) /* DQ */ &&
           bit(c.leaf7_ebx, 28) /* CD */ && bit(c.leaf7_ebx, 30) /* BW */ && bit(c.leaf7_ebx, 31) /* VL */;
}

#elif CORVANT_X86_64 && (defined(__GNUC__) || defined(__clang__))

// __builtin_cpu_supports also checks that the OS saves the wide registers.
bool cpu_has_avx2() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

bool cpu_has_avx512() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512dq") != 0 &&
           __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512vl") != 0;
}

#else

bool cpu_has_avx2() noexcept { return false; }
bool cpu_has_avx512() noexcept { return false; }

#endif

}  // namespace corvant
