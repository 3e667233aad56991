// What the running processor (and its operating system) can execute.
#pragma once

namespace corvant {

bool cpu_has_avx2() noexcept;
// AVX-512 F, DQ, BW and VL: what the AVX-512 kernels are built with.
bool cpu_has_avx512() noexcept;

}  // namespace corvant
