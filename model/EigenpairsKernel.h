// The heavy linear algebra of the model: sums of outer products and the
// largest eigenpairs of a symmetric matrix, on AVX2 with FMA where the
// processor has them.
#pragma once

#include <cstddef>

extern "C" {
// LAPACK's multiple relatively robust representations for a symmetric
// tridiagonal matrix: a chosen range of eigenpairs in O(n × k).
void dstemr_(const char* jobz, const char* range, const int* n, double* d, double* e,
             const double* vl, const double* vu, const int* il, const int* iu, int* m, double* w,
             double* z, const int* ldz, const int* nzc, int* isuppz, int* tryrac, double* work,
             const int* lwork, int* iwork, const int* liwork, int* info, std::size_t jobzLength,
             std::size_t rangeLength);
}

// `c`: n × n column-major, lower half read. `values`: the `wanted` largest
// eigenvalues, ascending; `vectors`: their vectors, n × wanted column-major.
// False when LAPACK does not converge.
bool LargestEigenpairs(const double* c, int n, int wanted, double* values, double* vectors);

// outer[top.., first..] += X Xᵀ over the height × width tile at (top, first):
// `records` (X) is dimension × count column-major, one record per column,
// `outer` dimension × dimension column-major.
void AddOuterTile(const double* records, int count, int dimension, int top, int first, int height,
                  int width, double* outer);

// The same built for AVX2 and FMA; only to be called where they exist.
bool LargestEigenpairsAvx2(const double* c, int n, int wanted, double* values, double* vectors);
bool LargestEigenpairsPlain(const double* c, int n, int wanted, double* values, double* vectors);
void AddOuterTileAvx2(const double* records, int count, int dimension, int top, int first,
                      int height, int width, double* outer);
void AddOuterTilePlain(const double* records, int count, int dimension, int top, int first,
                       int height, int width, double* outer);
