#include "SpeechEngine/CpuFeatures.h"

#include <cpuid.h>

namespace speechengine {

namespace {

// F16C asked through CPUID: clang's __builtin_cpu_supports does not know it.
bool hasF16c()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_F16C) != 0;
}

// AVX-512 F, BW and VL with VNNI (and AVX2).
bool hasAvx512Vnni()
{
    return hasAvx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
        && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vnni");
}

} // namespace

bool detectAvx2()
{
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && hasF16c();
}

std::vector<VectorCode> availableVectorCodes()
{
    std::vector<VectorCode> codes { VectorCode::plain };
    if (hasAvx2())
        codes.push_back(VectorCode::avx2);
    if (hasAvx512Vnni())
        codes.push_back(VectorCode::avx512);
    return codes;
}

} // namespace speechengine
