/*
 * Builds a principal component model from accumulated sums, converts it to and from float
 * matrices, and projects records onto it. BuildEigenModel rounds its results to float precision,
 * so a model that goes through EigenModelToMatrices and EigenModelFromMatrices projects the same
 * as the one just built. Components are ordered from the largest eigenvalue down, and unused ones
 * stay zero. ProjectRecords needs a model filled by either route.
 */
#include "model/EigenModel.h"
#include "model/ParallelFor.h"

#include <Eigen/Eigenvalues>
#include <cmath>
#include <limits>
#include <new>

#include "model/EigenpairsKernel.h"

namespace {

// Records per parallel task; it also bounds the size of each task's temporary matrices.
constexpr int kProjectBlock = 256;

// Rounds to the nearest float but keeps the double type for the arithmetic that follows.
double AsStored(double value) {
    return static_cast<double>(static_cast<float>(value));
}

}  // namespace

bool CEigenModel::HasBasis() const {
    return eigenValues.size() > 0 && (eigenValues.array() > 0).any();
}

// Uses covariance = outer / N − μμᵀ, so the records themselves are not needed again. With no
// records it returns before touching the model.
bool BuildEigenModel(const CRelationSums& sums, CEigenModel& model, std::string& reason) {
    if (sums.count <= 0 || sums.Empty()) {
        reason = kNoFrameForModel;
        return false;
    }
    try {
        const double n = static_cast<double>(sums.count);
        const Eigen::VectorXd mean = sums.sum / n;
        Eigen::MatrixXd covariance = sums.outer / n;
        covariance.noalias() -= mean * mean.transpose();

        const int wanted = std::min<int>(kModelComponents, kRelationValues);
        Eigen::VectorXd ascending(wanted);
        Eigen::MatrixXd vectors(kRelationValues, wanted);
        if (!LargestEigenpairs(covariance.data(), kRelationValues, wanted, ascending.data(),
                               vectors.data())) {
            // The full solve never fails to converge on a matrix of this size.
            Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> full(covariance);
            // Eigen sorts these eigenvalues in increasing order, so the last ones are the largest,
            // in the same ascending layout that the loop below expects from LargestEigenpairs.
            ascending = full.eigenvalues().tail(wanted);
            vectors = full.eigenvectors().rightCols(wanted);
        }

        model.mean = mean.unaryExpr(&AsStored);
        // Zeroed first because the loop below may stop early; the remaining components then have a
        // zero vector and a zero eigenvalue, which HasBasis and the projection can handle.
        model.basis = Eigen::MatrixXd::Zero(kRelationValues, kModelComponents);
        model.eigenValues = Eigen::VectorXd::Zero(kModelComponents);
        // Records that do not vary still leave the rounding of outer / N − μμᵀ:
        // a largest eigenvalue at that level is no variance at all.
        const double energy = sums.outer.diagonal().sum() / n;
        // Energy is the trace of outer / N, which sets the scale for rounding noise. With an
        // energy of 100, a largest eigenvalue of 1e-10 or less counts as zero and the basis stays
        // empty.
        const double largest = ascending(wanted - 1) > 1e-12 * energy ? ascending(wanted - 1) : 0.0;
        for (int j = 0; j < wanted; ++j) {
            // Reads the ascending results from the back, so j = 0 takes the largest.
            const double value = ascending(wanted - 1 - j);
            // The negated comparisons also stop on NaN. Stopping rather than skipping is enough,
            // since later values are no larger.
            if (!(largest > 0) || !(value > kEigenvalueFloor * largest)) {
                break;
            }
            Eigen::VectorXd vector = vectors.col(wanted - 1 - j);
            vector.normalize();
            // The first component of largest magnitude is made positive.
            int at = 0;
            // An eigenvector's sign is arbitrary, so fixing it keeps results repeatable. (0.6,
            // -0.8) becomes (-0.6, 0.8); on a tie the strict comparison keeps the earlier index,
            // so (-0.7, 0.7) becomes (0.7, -0.7).
            for (int i = 1; i < kRelationValues; ++i) {
                if (std::abs(vector(i)) > std::abs(vector(at))) {
                    at = i;
                }
            }
            if (vector(at) < 0) {
                vector = -vector;
            }
            model.basis.col(j) = vector.unaryExpr(&AsStored);
            model.eigenValues(j) = AsStored(value);
        }
        return true;
    } catch (const std::bad_alloc&) {
        reason = "Not enough memory to build the model";
        return false;
    }
}

void EigenModelToMatrices(const CEigenModel& model, cv::Mat& meanVector,
                          std::vector<cv::Mat>& eigenVectors, cv::Mat& eigenValues) {
    meanVector.create(kRelationValues, 1, CV_32FC1);
    for (int i = 0; i < kRelationValues; ++i) {
        meanVector.at<float>(i) = static_cast<float>(model.mean(i));
    }
    // Resetting to empty matrices makes create allocate new buffers, so vectors a caller still
    // shares from an earlier call are not overwritten.
    eigenVectors.assign(kModelComponents, cv::Mat());
    for (int j = 0; j < kModelComponents; ++j) {
        cv::Mat& vector = eigenVectors[j];
        vector.create(kRelationValues, 1, CV_32FC1);
        for (int i = 0; i < kRelationValues; ++i) {
            vector.at<float>(i) = static_cast<float>(model.basis(i, j));
        }
    }
    eigenValues.create(kModelComponents, 1, CV_32FC1);
    for (int j = 0; j < kModelComponents; ++j) {
        eigenValues.at<float>(j) = static_cast<float>(model.eigenValues(j));
    }
}

bool EigenModelFromMatrices(const cv::Mat& meanVector, const std::vector<cv::Mat>& eigenVectors,
                            const cv::Mat& eigenValues, CEigenModel& model, std::string& reason) {
    // Rows and columns both pass, and extra values are ignored; continuity matters because the
    // values are read below through one flat pointer.
    auto fits = [](const cv::Mat& m, int values) {
        return m.type() == CV_32FC1 && m.isContinuous() && static_cast<int>(m.total()) >= values;
    };
    if (!fits(meanVector, kRelationValues) || !fits(eigenValues, kModelComponents) ||
        eigenVectors.size() < static_cast<std::size_t>(kModelComponents)) {
        reason = "no eigen model is loaded";
        return false;
    }
    model.mean.resize(kRelationValues);
    model.basis.resize(kRelationValues, kModelComponents);
    model.eigenValues.resize(kModelComponents);
    for (int i = 0; i < kRelationValues; ++i) {
        model.mean(i) = meanVector.ptr<float>()[i];
    }
    for (int j = 0; j < kModelComponents; ++j) {
        if (!fits(eigenVectors[j], kRelationValues)) {
            // Numbered from 1 in the message. By now the model is partly overwritten, so it must
            // not be used after this failure.
            reason = "basis vector " + std::to_string(j + 1) + " is missing";
            return false;
        }
        for (int i = 0; i < kRelationValues; ++i) {
            model.basis(i, j) = eigenVectors[j].ptr<float>()[i];
        }
        model.eigenValues(j) = eigenValues.ptr<float>()[j];
    }
    return true;
}

void ProjectRecords(const CEigenModel& model, const float* records, std::size_t count,
                    CProjectionBlock* projections) {
    // Rounds up: 600 records give 3 blocks of 256, 256 and 88 rows, and a count of 0 gives none.
    const std::size_t blocks = (count + kProjectBlock - 1) / kProjectBlock;
    // Each block writes its own range of projections and uses its own temporaries, so the tasks
    // need no locking.
    ParallelFor(blocks, [&](std::size_t b) {
        const std::size_t first = b * kProjectBlock;
        const int rows = static_cast<int>(std::min<std::size_t>(kProjectBlock, count - first));
        Eigen::MatrixXd centred(rows, kRelationValues);
        std::vector<bool> takesPart(static_cast<std::size_t>(rows));
        for (int r = 0; r < rows; ++r) {
            const float* record = records + (first + r) * kRelationValues;
            takesPart[r] = RecordTakesPart(record);
            for (int i = 0; i < kRelationValues; ++i) {
                // Rows that take no part are zeroed so their values stay out of the product; their
                // output is set to NaN below, which keeps them distinct from a real projection of
                // 0.
                centred(r, i) = takesPart[r] ? record[i] - model.mean(i) : 0.0;
            }
        }
        // One matrix product per block projects its rows together instead of record by record.
        const Eigen::MatrixXd product = centred * model.basis;
        for (int r = 0; r < rows; ++r) {
            CProjectionBlock& out = projections[first + r];
            for (int j = 0; j < kModelComponents; ++j) {
                out[j] = takesPart[r] ? static_cast<float>(product(r, j))
                                      : std::numeric_limits<float>::quiet_NaN();
            }
        }
    });
}
