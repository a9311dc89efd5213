// Built with -mavx2 -mfma. Eigen's templates are instantiated here under a
// namespace of their own, so that none of them can stand in for the plain
// build's at link time.
#define Eigen VantrelEigenAvx2

#include <Eigen/Core>
#include <Eigen/Eigenvalues>

#include "model/EigenpairsKernel.h"

#define EIGENPAIRS_KERNEL LargestEigenpairsAvx2
#define OUTER_TILE_KERNEL AddOuterTileAvx2
#include "model/EigenpairsKernel.inc"
