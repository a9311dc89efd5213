#include "model/EigenModel.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <Eigen/Eigenvalues>
#include <cmath>
#include <limits>
#include <new>

extern "C" {
// LAPACK's multiple relatively robust representations for a symmetric
// tridiagonal matrix: a chosen range of eigenpairs in O(n × k).
void dstemr_(const char* jobz, const char* range, const int* n, double* d, double* e,
             const double* vl, const double* vu, const int* il, const int* iu, int* m, double* w,
             double* z, const int* ldz, const int* nzc, int* isuppz, int* tryrac, double* work,
             const int* lwork, int* iwork, const int* liwork, int* info, std::size_t jobzLength,
             std::size_t rangeLength);
}

namespace {

constexpr int kProjectBlock = 256;

double AsStored(double value) {
    return static_cast<double>(static_cast<float>(value));
}

// The largest `wanted` eigenpairs of the symmetric `c` (lower half read), in
// ascending order: Householder reduction to tridiagonal form, the pairs of
// the tridiagonal matrix, then the reflections applied to its vectors. Only
// the pairs kept are worked out, which takes a fraction of a full solve.
bool LargestEigenpairs(const Eigen::MatrixXd& c, int wanted, Eigen::VectorXd& values,
                       Eigen::MatrixXd& vectors) {
    const int n = static_cast<int>(c.rows());
    Eigen::Tridiagonalization<Eigen::MatrixXd> reduction(c);
    Eigen::VectorXd d = reduction.diagonal();
    Eigen::VectorXd e = Eigen::VectorXd::Zero(n);
    e.head(n - 1) = reduction.subDiagonal();
    const int il = n - wanted + 1;
    const int iu = n;
    const double vl = 0;
    const double vu = 0;
    int found = 0;
    int info = 0;
    int tryrac = 1;
    Eigen::VectorXd w(n);
    Eigen::MatrixXd z(n, wanted);
    std::vector<int> support(2 * static_cast<std::size_t>(n));
    int lwork = -1;
    int liwork = -1;
    double workSize = 0;
    int iworkSize = 0;
    const int nzc = wanted;
    dstemr_("V", "I", &n, d.data(), e.data(), &vl, &vu, &il, &iu, &found, w.data(), z.data(), &n,
            &nzc, support.data(), &tryrac, &workSize, &lwork, &iworkSize, &liwork, &info, 1, 1);
    if (info != 0) {
        return false;
    }
    lwork = static_cast<int>(workSize);
    liwork = iworkSize;
    std::vector<double> work(static_cast<std::size_t>(lwork));
    std::vector<int> iwork(static_cast<std::size_t>(liwork));
    dstemr_("V", "I", &n, d.data(), e.data(), &vl, &vu, &il, &iu, &found, w.data(), z.data(), &n,
            &nzc, support.data(), &tryrac, work.data(), &lwork, iwork.data(), &liwork, &info, 1, 1);
    if (info != 0 || found != wanted) {
        return false;
    }
    values = w.head(wanted);
    vectors = reduction.matrixQ() * z;
    return true;
}

}  // namespace

bool CEigenModel::HasBasis() const {
    return eigenValues.size() > 0 && (eigenValues.array() > 0).any();
}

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
        Eigen::VectorXd ascending;
        Eigen::MatrixXd vectors;
        if (!LargestEigenpairs(covariance, wanted, ascending, vectors)) {
            // The full solve never fails to converge on a matrix of this size.
            Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> full(covariance);
            ascending = full.eigenvalues().tail(wanted);
            vectors = full.eigenvectors().rightCols(wanted);
        }

        model.mean = mean.unaryExpr(&AsStored);
        model.basis = Eigen::MatrixXd::Zero(kRelationValues, kModelComponents);
        model.eigenValues = Eigen::VectorXd::Zero(kModelComponents);
        // Records that do not vary still leave the rounding of outer / N − μμᵀ:
        // a largest eigenvalue at that level is no variance at all.
        const double energy = sums.outer.diagonal().sum() / n;
        const double largest = ascending(wanted - 1) > 1e-12 * energy ? ascending(wanted - 1) : 0.0;
        for (int j = 0; j < wanted; ++j) {
            const double value = ascending(wanted - 1 - j);
            if (!(largest > 0) || !(value > kEigenvalueFloor * largest)) {
                break;
            }
            Eigen::VectorXd vector = vectors.col(wanted - 1 - j);
            vector.normalize();
            // The first component of largest magnitude is made positive.
            int at = 0;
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
    const std::size_t blocks = (count + kProjectBlock - 1) / kProjectBlock;
    tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
        const std::size_t first = b * kProjectBlock;
        const int rows = static_cast<int>(std::min<std::size_t>(kProjectBlock, count - first));
        Eigen::MatrixXd centred(rows, kRelationValues);
        std::vector<bool> takesPart(static_cast<std::size_t>(rows));
        for (int r = 0; r < rows; ++r) {
            const float* record = records + (first + r) * kRelationValues;
            takesPart[r] = RecordTakesPart(record);
            for (int i = 0; i < kRelationValues; ++i) {
                centred(r, i) = takesPart[r] ? record[i] - model.mean(i) : 0.0;
            }
        }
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
