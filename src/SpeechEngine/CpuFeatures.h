#pragma once

#include <vector>

namespace speechengine {

/// The instruction sets the kernels have code for. Every kernel has plain code; the vector code is
/// chosen at run time, so that one build runs on any x86-64 processor.
enum class VectorCode {
    plain,
    avx2, ///< AVX2, FMA and F16C: the vector code of every kernel
    avx512, ///< AVX-512 (F, BW, VL) with VNNI, for q5_0 and q5_1; q8_0 takes the AVX2 code
};

/// The codes this processor can run, `plain` first.
std::vector<VectorCode> availableVectorCodes();

/// Asks the processor; `hasAvx2` keeps the answer.
bool detectAvx2();

/// Whether the processor has AVX2, FMA and F16C; asked once. Inline, as the kernels ask per row.
inline bool hasAvx2()
{
    static const bool supported = detectAvx2();
    return supported;
}

/// The last of `availableVectorCodes`: the one the kernels use unless told otherwise.
inline VectorCode bestVectorCode()
{
    static const VectorCode best = availableVectorCodes().back();
    return best;
}

} // namespace speechengine
