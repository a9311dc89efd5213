/*
 * Compiles the plain copy of the kernels and, behind two entry points, passes each call unchanged
 * to that copy or to the AVX2 one, depending on what the processor reports.
 */
#include <Eigen/Core>
#include <Eigen/Eigenvalues>

#include "model/EigenpairsKernel.h"

#define EIGENPAIRS_KERNEL LargestEigenpairsPlain
#define OUTER_TILE_KERNEL AddOuterTilePlain
#include "model/EigenpairsKernel.inc"

namespace {

bool HasAvx2() {
#if defined(__x86_64__)
    // Both are needed, because the other copy is built with -mavx2 and -mfma; being static, the
    // answer is worked out once and kept for later calls.
    static const bool avx2 =
        __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
    return avx2;
#else
    return false;
#endif
}

}  // namespace

void AddOuterTile(const double* records, int count, int dimension, int top, int first, int height,
                  int width, double* outer) {
#if defined(__x86_64__)
    if (HasAvx2()) {
        AddOuterTileAvx2(records, count, dimension, top, first, height, width, outer);
        return;
    }
#endif
    AddOuterTilePlain(records, count, dimension, top, first, height, width, outer);
}

bool LargestEigenpairs(const double* c, int n, int wanted, double* values, double* vectors) {
#if defined(__x86_64__)
    if (HasAvx2()) {
        return LargestEigenpairsAvx2(c, n, wanted, values, vectors);
    }
#endif
    return LargestEigenpairsPlain(c, n, wanted, values, vectors);
}
