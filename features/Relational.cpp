/*
 * Marks the edge cells of a grey crop and derives the descriptors from them: the histogram of pair
 * distances, the Hu moments and the ellipse measures. ExtractBoundary has to run first, since the
 * other steps take any non-zero cell for a boundary point. The histogram and the moments start
 * from either the boundary image or its gathered points; the ellipse needs the list
 * CollectBoundaryPoints makes. Without points the histogram and the ellipse are not-a-numbers,
 * while the moments of the point form are 0.
 */
#include "features/Relational.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include "features/RelationalCounts.h"

namespace {

// One bit pattern for every not-a-number, so that files compare equal across
// machines.
float CanonicalNan(double value) {
    return std::isnan(value) ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(value);
}

}  // namespace

void ExtractBoundary(const cv::Mat& source, cv::Mat& destination) {
    // An unusable source gives an all-zero image of its size, which later steps read as having no
    // points.
    if (source.type() != CV_8UC1 || source.empty()) {
        destination = cv::Mat::zeros(source.size(), CV_8UC1);
        return;
    }
    const int width = source.cols;
    const int height = source.rows;
    // Built apart so that an in-place call reads only the source values; the
    // buffer stays with the thread.
    thread_local cv::Mat result;
    result.create(height, width, CV_8UC1);
    if (height > 0) {
        // The outer rows and columns lack a neighbour and are never edges. They need clearing
        // because the reused buffer still holds the previous call's cells.
        std::memset(result.ptr<unsigned char>(0), 0, width);
        std::memset(result.ptr<unsigned char>(height - 1), 0, width);
    }
    for (int row = 1; row < height - 1; ++row) {
        const unsigned char* above = source.ptr<unsigned char>(row - 1);
        const unsigned char* line = source.ptr<unsigned char>(row);
        const unsigned char* below = source.ptr<unsigned char>(row + 1);
        unsigned char* target = result.ptr<unsigned char>(row);
        target[0] = 0;
        target[width - 1] = 0;
        int column = 1;
        // Sixteen cells at a time: 255 where the cell is set and a neighbour
        // is not, which is what the test below gives each cell.
        const cv::v_uint8x16 zero = cv::v_setzero_u8();
        // The load of the right neighbours reaches column + 16, which must stay inside the row.
        // With a width of 200 the last block starts at 177 and reads up to 193; the loop below
        // then takes 193 to 198.
        for (; column + 16 < width; column += 16) {
            const cv::v_uint8x16 centre = cv::v_load(line + column);
            const cv::v_uint8x16 open =
                (cv::v_load(line + column - 1) == zero) | (cv::v_load(line + column + 1) == zero) |
                (cv::v_load(above + column) == zero) | (cv::v_load(below + column) == zero);
            cv::v_store(target + column, open & (centre != zero));
        }
        for (; column < width - 1; ++column) {
            const bool edge =
                line[column] != 0 && (line[column - 1] == 0 || line[column + 1] == 0 ||
                                      above[column] == 0 || below[column] == 0);
            target[column] = edge ? 255 : 0;
        }
    }
    result.copyTo(destination);
}

namespace {

void FillDistribution(const CRelationCounts& counts, cv::Mat& feature) {
    feature.create(kRelationSide, kRelationSide, CV_32FC1);
    // Each point is paired with itself and once with every other, so n points give n(n + 1) / 2
    // pairs. Three points give 6; a cell holding 3 of them becomes 3 × 255 / 6 = 127.5, and the
    // whole grid adds up to 255 but for rounding.
    std::uint64_t total = 0;
    for (const std::uint32_t count : counts) {
        total += count;
    }
    for (int v = 0; v < kRelationSide; ++v) {
        float* line = feature.ptr<float>(v);
        for (int u = 0; u < kRelationSide; ++u) {
            // 0 × 255 / 0 when there is no point: not-a-number.
            const double value = static_cast<double>(counts[v * kRelationSide + u]) * 255.0 /
                                 static_cast<double>(total);
            line[u] = CanonicalNan(value);
        }
    }
}

}  // namespace

void ComputeRelationalDistribution(const cv::Mat& boundary, cv::Mat& feature) {
    CRelationCounts counts;
    CountRelationalPairs(boundary, counts);
    FillDistribution(counts, feature);
}

void ComputeRelationalDistribution(const CBoundaryPoints& points, cv::Mat& feature) {
    CRelationCounts counts;
    CountRelationalPairs(points, counts);
    FillDistribution(counts, feature);
}

std::vector<cv::Point2f> CollectBoundaryPoints(const cv::Mat& image) {
    std::vector<cv::Point2f> points;
    CollectBoundaryPoints(image, points);
    return points;
}

void CollectBoundaryPoints(const cv::Mat& image, std::vector<cv::Point2f>& points) {
    points.clear();
    if (image.type() != CV_8UC1) {
        return;
    }
    // Counted first so that the list grows at most once.
    std::size_t count = 0;
    for (int row = 1; row < image.rows - 1; ++row) {
        const unsigned char* line = image.ptr<unsigned char>(row);
        for (int column = 1; column < image.cols - 1; ++column) {
            count += line[column] != 0 ? 1 : 0;
        }
    }
    points.reserve(count);
    for (int row = 1; row < image.rows - 1; ++row) {
        const unsigned char* line = image.ptr<unsigned char>(row);
        for (int column = 1; column < image.cols - 1; ++column) {
            if (line[column] != 0) {
                points.emplace_back(static_cast<float>(column), static_cast<float>(row));
            }
        }
    }
}

void CollectBoundaryPoints(const CBoundaryPoints& gathered, std::vector<cv::Point2f>& points) {
    points.clear();
    points.reserve(gathered.Count());
    // Rows and the columns within them were gathered in ascending order, so the points come out in
    // the raster order of the image form. Border cells are dropped here because gathering keeps
    // them.
    for (const int row : gathered.usedRows) {
        if (row == 0 || row == gathered.height - 1) {
            continue;
        }
        for (int p = gathered.rowStart[row]; p < gathered.rowStart[row + 1]; ++p) {
            const int column = gathered.columns[p];
            if (column != 0 && column != gathered.width - 1) {
                points.emplace_back(static_cast<float>(column), static_cast<float>(row));
            }
        }
    }
}

CHuBlock ComputeHuMoments(const cv::Mat& boundary) {
    CHuBlock hu{};
    try {
        const cv::Moments moments = cv::moments(boundary, true);
        cv::HuMoments(moments, hu.data());
    } catch (const cv::Exception&) {
        // OpenCV throws on an image type it cannot take; the caller then sees seven not-a-numbers
        // instead of an exception.
        hu.fill(std::numeric_limits<double>::quiet_NaN());
    }
    return hu;
}

CHuBlock ComputeHuMoments(const CBoundaryPoints& points) {
    // Raw moments of a 200 × 200 image stay far below 2^53, so they are exact
    // in 64-bit integers and exact once converted.
    std::int64_t m00 = 0;
    std::int64_t m10 = 0;
    std::int64_t m01 = 0;
    std::int64_t m20 = 0;
    std::int64_t m11 = 0;
    std::int64_t m02 = 0;
    std::int64_t m30 = 0;
    std::int64_t m21 = 0;
    std::int64_t m12 = 0;
    std::int64_t m03 = 0;
    // y is constant along a row, so the powers of x are summed once and then scaled by powers of
    // y. Columns 3 and 5 in row 2 give x0 = 2, x1 = 8, x2 = 34, x3 = 152, which add 8 to m10, 4 to
    // m01, 16 to m11 and 68 to m21.
    for (const int row : points.usedRows) {
        std::int64_t x0 = 0;
        std::int64_t x1 = 0;
        std::int64_t x2 = 0;
        std::int64_t x3 = 0;
        for (int p = points.rowStart[row]; p < points.rowStart[row + 1]; ++p) {
            const std::int64_t x = points.columns[p];
            x0 += 1;
            x1 += x;
            x2 += x * x;
            x3 += x * x * x;
        }
        const std::int64_t y = row;
        m00 += x0;
        m10 += x1;
        m01 += y * x0;
        m20 += x2;
        m11 += y * x1;
        m02 += y * y * x0;
        m30 += x3;
        m21 += y * x2;
        m12 += y * y * x1;
        m03 += y * y * y * x0;
    }
    auto d = [](std::int64_t value) { return static_cast<double>(value); };
    // This constructor derives the central and normalised moments from the raw ones, which
    // HuMoments reads. With m00 = 0 it does not divide, and the invariants are 0.
    const cv::Moments moments(d(m00), d(m10), d(m01), d(m20), d(m11), d(m02), d(m30), d(m21),
                              d(m12), d(m03));
    CHuBlock hu{};
    cv::HuMoments(moments, hu.data());
    return hu;
}

CEllipseValues ComputeEllipseValues(const std::vector<cv::Point2f>& points) {
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
    CEllipseValues values{kNan, kNan, kNan};
    if (points.size() < 5) {
        return values;
    }
    cv::RotatedRect box;
    try {
        const cv::Mat pointRow(1, static_cast<int>(points.size()), CV_32FC2,
                               const_cast<cv::Point2f*>(points.data()));
        box = cv::fitEllipse(pointRow);
    } catch (const cv::Exception&) {
        return values;
    }
    // The fit reports width <= height with the angle of the width axis; the
    // result files hold the major axis as width and its direction.
    double major = box.size.width;
    double minor = box.size.height;
    double direction = box.angle;
    // A box 20 wide and 50 high at 120 degrees becomes major 50, minor 20, direction 30. That
    // gives an eccentricity of sqrt(1 − 400 / 2500) ≈ 0.917 and an area value of 3140.
    if (box.size.height >= box.size.width) {
        major = box.size.height;
        minor = box.size.width;
        direction = static_cast<double>(box.angle) - 90.0;
    }
    // An infinite direction would never leave these loops. The bounds keep one value per axis: −90
    // and 90 are the same line, and −90 turns into 90.
    if (std::isfinite(direction)) {
        while (direction <= -90.0) {
            direction += 180.0;
        }
        while (direction > 90.0) {
            direction -= 180.0;
        }
    }
    values.angle = CanonicalNan(direction);
    // The swap above keeps minor <= major, so the root's argument is not negative. Two zero axes
    // give 0 / 0, stored as the one not-a-number pattern.
    values.eccentricity = CanonicalNan(std::sqrt(1.0 - (minor * minor) / (major * major)));
    values.area = CanonicalNan(minor * major * 3.14);
    return values;
}
