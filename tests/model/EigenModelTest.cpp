// The model against a plain reference: the covariance summed densely in
// double from the centred records and solved by OpenCV's symmetric solver.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <limits>
#include <opencv2/core.hpp>
#include <random>
#include <vector>

#include "model/EigenModel.h"
#include "model/RelationSums.h"

namespace {

constexpr int kSpread = 60;  // directions the records vary in
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Records μ₀ + Σₖ σₖ zₖ uₖ with orthonormal uₖ and σₖ falling from 10 to 1,
// so that every eigenvalue kept stands apart; every `nanEvery`-th record is
// a frame without boundary.
std::vector<float> SyntheticRecords(int count, int nanEvery, unsigned seed) {
    // A fixed seed repeats the same records in every run of the same build.
    std::mt19937 random(seed);
    std::normal_distribution<double> normal;
    cv::Mat directions(kRelationValues, kSpread, CV_64F);
    for (int i = 0; i < directions.rows; ++i) {
        for (int k = 0; k < kSpread; ++k) {
            directions.at<double>(i, k) = normal(random);
        }
    }
    cv::Mat q;
    cv::Mat singular;
    cv::Mat vt;
    // The left singular vectors of a random matrix give the orthonormal directions, one per column
    // of q. The singular values and vt are by-products that are not used.
    cv::SVD::compute(directions, singular, q, vt);
    std::vector<double> base(kRelationValues);
    for (double& value : base) {
        // At least 1, which keeps the mean well away from zero; the mean is later compared by
        // relative error with no lower limit on the divisor.
        value = 1.0 + std::abs(normal(random));
    }
    std::vector<float> records(static_cast<std::size_t>(count) * kRelationValues);
    for (int r = 0; r < count; ++r) {
        float* record = records.data() + static_cast<std::size_t>(r) * kRelationValues;
        // With nanEvery 37 this hits records 36, 73 and so on up to 369, so 10 of 400 are blank
        // and 390 count. A value of 0 gives no blank records.
        if (nanEvery > 0 && r % nanEvery == nanEvery - 1) {
            std::fill(record, record + kRelationValues, kNaN);
            continue;
        }
        std::vector<double> z(kSpread);
        for (int k = 0; k < kSpread; ++k) {
            z[k] = (10.0 - 9.0 * k / (kSpread - 1)) * normal(random);
        }
        for (int i = 0; i < kRelationValues; ++i) {
            double value = base[i];
            for (int k = 0; k < kSpread; ++k) {
                value += z[k] * q.at<double>(i, k);
            }
            record[i] = static_cast<float>(value);
        }
    }
    return records;
}

CRelationSums SumsOf(const std::vector<float>& records) {
    CRelationSumsBuilder builder;
    EXPECT_TRUE(builder.Ready());
    // The record count comes from the division, so the vector must hold whole records; an empty
    // one adds none.
    builder.Add(records.data(), records.size() / kRelationValues);
    return builder.Finish();
}

struct CReference {
    cv::Mat mean;     // 1 × 1024
    cv::Mat values;   // descending
    cv::Mat vectors;  // one per row, sign as the model sets it
    // These point into the vector given to Reference, which must outlive this struct and must not
    // be resized.
    std::vector<const float*> used;
};

CReference Reference(const std::vector<float>& records) {
    CReference ref;
    for (std::size_t r = 0; r < records.size() / kRelationValues; ++r) {
        const float* record = records.data() + r * kRelationValues;
        // One value is enough to decide, because a blank record is NaN throughout.
        if (std::isfinite(record[0])) {
            ref.used.push_back(record);
        }
    }
    ref.mean = cv::Mat::zeros(1, kRelationValues, CV_64F);
    for (const float* record : ref.used) {
        for (int i = 0; i < kRelationValues; ++i) {
            ref.mean.at<double>(i) += record[i];
        }
    }
    ref.mean /= static_cast<double>(ref.used.size());
    cv::Mat covariance = cv::Mat::zeros(kRelationValues, kRelationValues, CV_64F);
    cv::Mat centred(1, kRelationValues, CV_64F);
    for (const float* record : ref.used) {
        for (int i = 0; i < kRelationValues; ++i) {
            centred.at<double>(i) = record[i] - ref.mean.at<double>(i);
        }
        covariance += centred.t() * centred;
    }
    // Divided by the number of records used, not by that number less one. The model's eigenvalues
    // have to follow the same convention to match within 1e-5, as the two differ by about 1 in
    // 390.
    covariance /= static_cast<double>(ref.used.size());
    // OpenCV returns the eigenvalues in descending order and the eigenvectors as rows, whereas the
    // model keeps its vectors as columns.
    cv::eigen(covariance, ref.values, ref.vectors);
    for (int j = 0; j < ref.vectors.rows; ++j) {
        cv::Mat row = ref.vectors.row(j);
        // An eigenvector is defined only up to its sign, so the entry of largest magnitude is made
        // positive: (0.6, -0.8) becomes (-0.6, 0.8). On a tie the first such entry decides.
        int at = 0;
        for (int i = 1; i < kRelationValues; ++i) {
            if (std::abs(row.at<double>(i)) > std::abs(row.at<double>(at))) {
                at = i;
            }
        }
        if (row.at<double>(at) < 0) {
            // The row is a view into ref.vectors, so this flips the stored vector itself.
            row *= -1;
        }
    }
    return ref;
}

// Relative error with a floor under the divisor: 0.001 against 0 with scale 10 gives 0.0001. With
// scale 0 the reference must not be zero.
double Relative(double value, double reference, double scale) {
    return std::abs(value - reference) / std::max(std::abs(reference), scale);
}

class EigenModelTest : public testing::Test {
  protected:
    // Run once for the whole suite, because the dense reference is costly to build; the tests only
    // read the shared data.
    static void SetUpTestSuite() {
        records = SyntheticRecords(400, 37, 7);
        // Built from the static vector, not from a temporary, so that the pointers in
        // reference.used stay valid for all tests.
        reference = Reference(records);
    }
    static std::vector<float> records;
    static CReference reference;
};
std::vector<float> EigenModelTest::records;
CReference EigenModelTest::reference;

TEST_F(EigenModelTest, MeanEigenvaluesAndProjectionsMatchADenseReference) {
    CEigenModel model;
    std::string reason;
    ASSERT_TRUE(BuildEigenModel(SumsOf(records), model, reason)) << reason;
    for (int i = 0; i < kRelationValues; ++i) {
        ASSERT_LE(Relative(model.mean(i), reference.mean.at<double>(i), 0), 1e-5) << i;
    }
    const double largest = reference.values.at<double>(0);
    for (int j = 0; j < kSpread; ++j) {
        // Scale 0 demands the full relative precision even of the smallest eigenvalue kept, which
        // is about a hundredth of the largest.
        ASSERT_LE(Relative(model.eigenValues(j), reference.values.at<double>(j), 0), 1e-5) << j;
        for (int i = 0; i < kRelationValues; ++i) {
            ASSERT_NEAR(model.basis(i, j), reference.vectors.at<double>(j, i), 1e-5) << j;
        }
    }
    // The directions the records do not vary in are stored as zeros.
    for (int j = kSpread; j < kModelComponents; ++j) {
        // Shows that the reference has nothing but rounding left here, so the exact zeros expected
        // of the model lose no real direction.
        EXPECT_LE(reference.values.at<double>(j), 1e-9 * largest);
        EXPECT_EQ(model.eigenValues(j), 0.0) << j;
        EXPECT_EQ(model.basis.col(j).norm(), 0.0) << j;
    }

    const std::size_t count = records.size() / kRelationValues;
    std::vector<CProjectionBlock> projections(count);
    ProjectRecords(model, records.data(), count, projections.data());
    std::size_t used = 0;
    for (std::size_t r = 0; r < count; ++r) {
        const float* record = records.data() + r * kRelationValues;
        if (!std::isfinite(record[0])) {
            // A blank record still takes its place in the output, filled with NaN, so projections
            // keep the same index as the records.
            for (float p : projections[r]) {
                ASSERT_TRUE(std::isnan(p)) << r;
            }
            continue;
        }
        // Comparing addresses proves that this walk and the reference left out the same records,
        // and so that each projection is checked against its own record.
        ASSERT_EQ(record, reference.used[used++]);
        for (int j = 0; j < kSpread; ++j) {
            double expected = 0;
            for (int i = 0; i < kRelationValues; ++i) {
                // The expected coordinate is the dot product of the eigenvector with the record
                // less the mean.
                expected +=
                    reference.vectors.at<double>(j, i) * (record[i] - reference.mean.at<double>(i));
            }
            // Relative to the component's own spread where it passes near 0.
            const double scale = std::sqrt(reference.values.at<double>(j));
            ASSERT_LE(Relative(projections[r][j], expected, scale), 1e-5) << r << " " << j;
        }
        for (int j = kSpread; j < kModelComponents; ++j) {
            // Exact equality is right here, since the basis columns beyond kSpread are all zeros.
            ASSERT_EQ(projections[r][j], 0.0F);
        }
    }
}

TEST_F(EigenModelTest, BasisVectorsHaveUnitLengthAndTheirLargestComponentPositive) {
    CEigenModel model;
    std::string reason;
    ASSERT_TRUE(BuildEigenModel(SumsOf(records), model, reason)) << reason;
    for (int j = 0; j < kSpread; ++j) {
        const Eigen::VectorXd vector = model.basis.col(j);
        EXPECT_NEAR(vector.norm(), 1.0, 1e-6) << j;
        Eigen::Index at = 0;
        // maxCoeff writes the position of the largest magnitude to at, so the sign can then be
        // read from the original vector.
        vector.cwiseAbs().maxCoeff(&at);
        EXPECT_GT(vector(at), 0.0) << j;
        if (j > 0) {
            EXPECT_GT(model.eigenValues(j - 1), model.eigenValues(j));
        }
    }
}

TEST_F(EigenModelTest, SumsAreTheSameBytesAtAnyThreadCount) {
    auto sumsWith = [](int threads) {
        // The limit lasts as long as this object lives, so it has to be a named local that spans
        // the call to SumsOf.
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                                        static_cast<std::size_t>(threads));
        return SumsOf(records);
    };
    const CRelationSums one = sumsWith(1);
    for (int threads : {2, 8}) {
        const CRelationSums many = sumsWith(threads);
        EXPECT_EQ(one.count, many.count);
        // Floating-point addition depends on grouping, so bitwise equality holds only if the way
        // records are split and combined does not change with the number of threads.
        EXPECT_TRUE(one.sum == many.sum) << threads;
        EXPECT_TRUE(one.outer == many.outer) << threads;
    }
}

TEST_F(EigenModelTest, SumsOfPartsAddUpToTheSumsOfTheWhole) {
    const CRelationSums whole = SumsOf(records);
    const std::size_t count = records.size() / kRelationValues;
    // Parts that do not fall on the builder's blocks.
    const std::size_t cut = 123;
    const std::vector<float> first(records.begin(), records.begin() + cut * kRelationValues);
    const std::vector<float> second(records.begin() + cut * kRelationValues, records.end());
    CRelationSums sum = SumsOf(first);
    // Adding the second part's sums must give the same totals as one pass, which lets long
    // recordings be summed piece by piece.
    sum.Add(SumsOf(second));
    EXPECT_EQ(sum.count, whole.count);
    // The count covers only records with a boundary, 390 of the 400.
    EXPECT_EQ(whole.count, static_cast<std::int64_t>(reference.used.size()));
    // A tolerance is needed here, unlike in the thread test, because the cut changes the grouping
    // of the additions and with it the rounding.
    EXPECT_LE((sum.sum - whole.sum).cwiseAbs().maxCoeff(), 1e-12 * whole.sum.cwiseAbs().maxCoeff());
    EXPECT_LE((sum.outer - whole.outer).cwiseAbs().maxCoeff(),
              1e-12 * whole.outer.cwiseAbs().maxCoeff());
    EXPECT_LT(cut, count);
}

TEST(EigenModelEdgeTest, NoFrameWithABoundaryIsRefused) {
    // No records at all and three blank ones both end with a count of 0, and must give the same
    // reason.
    for (int frames : {0, 3}) {
        const std::vector<float> records(static_cast<std::size_t>(frames) * kRelationValues, kNaN);
        CEigenModel model;
        std::string reason;
        EXPECT_FALSE(BuildEigenModel(SumsOf(records), model, reason));
        EXPECT_EQ(reason, kNoFrameForModel);
    }
}

TEST(EigenModelEdgeTest, IdenticalRecordsGiveTheMeanAndOnlyZeroVectors) {
    std::vector<float> records(13 * kRelationValues);
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Values whose squares round: only the rounding of the sums varies.
        records[i] = static_cast<float>(i % kRelationValues) * 0.1F + 0.037F;
    }
    CEigenModel model;
    std::string reason;
    ASSERT_TRUE(BuildEigenModel(SumsOf(records), model, reason)) << reason;
    // Value 7 of every record is 7 × 0.1 + 0.037 = 0.737, and the mean of equal records is that
    // value.
    EXPECT_NEAR(model.mean(7), 0.737, 1e-6);
    // Records without variation are not an error: the build succeeds with a mean, and callers have
    // to ask HasBasis before relying on directions.
    EXPECT_FALSE(model.HasBasis());
    EXPECT_EQ(model.basis.norm(), 0.0);
}

}  // namespace
