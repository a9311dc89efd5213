#include <Eigen/Core>
#include <Eigen/Eigenvalues>

#include "model/EigenpairsKernel.h"

#define EIGENPAIRS_KERNEL LargestEigenpairsPlain
#include "model/EigenpairsKernel.inc"

bool LargestEigenpairs(const double* c, int n, int wanted, double* values, double* vectors) {
#if defined(__x86_64__)
    static const bool avx2 =
        __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
    if (avx2) {
        return LargestEigenpairsAvx2(c, n, wanted, values, vectors);
    }
#endif
    return LargestEigenpairsPlain(c, n, wanted, values, vectors);
}
