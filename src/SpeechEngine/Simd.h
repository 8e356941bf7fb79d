#pragma once

// The intrinsics and the small AVX2 helpers that the vector code of several kernels shares; for
// the engine's .cpp files only. Each function names the instructions it needs, so that the files
// build for any x86-64 processor and the kernels pick their code by `hasAvx2`.

#include <cstdint>
#include <immintrin.h>

namespace speechengine {

__attribute__((target("avx2,fma"))) inline float horizontalSum(__m256 v)
{
    __m128 lo = _mm256_castps256_ps128(v);
    __m128 hi = _mm256_extractf128_ps(v, 1);
    lo = _mm_add_ps(lo, hi);
    lo = _mm_hadd_ps(lo, lo);
    lo = _mm_hadd_ps(lo, lo);
    return _mm_cvtss_f32(lo);
}

/// Eight halves from `p`, widened to floats.
__attribute__((target("avx2,fma,f16c"))) inline __m256 loadHalves(const uint16_t *p)
{
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

} // namespace speechengine
