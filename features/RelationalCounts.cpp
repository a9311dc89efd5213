#include "features/RelationalCounts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>
#include <vector>

// Two exact ways to count the same pairs. Few points: visit the pairs, grouped
// by row so that each row pair adds into one row of the grid. Many points: the
// autocorrelation of the binary image gives, for every displacement, how many
// pairs have it; its cost does not depend on the number of points.
namespace {

// Buffers kept per thread: allocating them per frame costs more than the count.
struct CPairScratch {
    CBoundaryPoints points;             // of the image form's calls
    std::vector<std::uint8_t> uSigned;  // u bin of (a − b + width − 1)
    std::vector<std::uint8_t> vOf;      // v bin of a vertical distance
    std::vector<std::uint32_t> distances;
    std::vector<std::int64_t> rowPairs;  // pairs per vertical distance
    int binWidth = -1;
    int binHeight = -1;
    int tallestBin = 0;  // vertical distances in the largest v bin
    std::vector<std::uint8_t> columnSums;
    std::vector<std::uint8_t> byteVotes;
    std::vector<std::uint32_t> wideVotes;
    std::vector<std::uint8_t> rowBytes;
    cv::Mat padded;
    cv::Mat spectrum;
    cv::Mat correlation;
};

CPairScratch& Scratch() {
    thread_local CPairScratch scratch;
    return scratch;
}

void PrepareBins(CPairScratch& s, int width, int height) {
    if (s.binWidth == width && s.binHeight == height) {
        return;
    }
    s.uSigned.resize(2 * static_cast<std::size_t>(width) - 1);
    for (int d = -(width - 1); d <= width - 1; ++d) {
        const int dx = d < 0 ? -d : d;
        s.uSigned[d + width - 1] = static_cast<std::uint8_t>(RelationCell(dx, 0, width, height));
    }
    s.vOf.resize(height);
    s.tallestBin = 0;
    int run = 0;
    for (int dy = 0; dy < height; ++dy) {
        s.vOf[dy] = static_cast<std::uint8_t>(RelationCell(0, dy, width, height) / 32);
        run = dy > 0 && s.vOf[dy] == s.vOf[dy - 1] ? run + 1 : 1;
        s.tallestBin = std::max(s.tallestBin, run);
    }
    s.binWidth = width;
    s.binHeight = height;
}

// Visits every pair once, taking the vertical distances one bin of the grid at
// a time. The rows at the distances of one bin lie next to each other in
// `columns`, so each point meets them all in one long run; the pairs of a run
// vote by signed horizontal distance (neighbouring cells hit different
// counters), and the votes go into the grid once per bin.
void CountByRowPairs(const CBoundaryPoints& p, CPairScratch& s, CRelationCounts& counts) {
    const int width = p.width;
    const int height = p.height;
    const int* columns = p.columns.data();
    const int* rowStart = p.rowStart.data();
    const std::uint8_t* uOf = s.uSigned.data() + (width - 1);
    s.distances.assign(2 * static_cast<std::size_t>(width) - 1, 0);
    std::uint32_t* votes = s.distances.data() + (width - 1);  // votes[a − b]
    counts[0] += static_cast<std::uint32_t>(p.Count());       // each point with itself

    const int maxDy = p.usedRows.back() - p.usedRows.front();
    int dyLow = 0;
    while (dyLow <= maxDy) {
        const int v = s.vOf[dyLow];
        int dyEnd = dyLow + 1;  // the bin holds dyLow .. dyEnd − 1
        while (dyEnd < height && s.vOf[dyEnd] == v) {
            ++dyEnd;
        }
        for (const int r1 : p.usedRows) {
            const int* runStart = columns + rowStart[std::min(r1 + dyLow, height)];
            const int* runEnd = columns + rowStart[std::min(r1 + dyEnd, height)];
            const int* a = columns + rowStart[r1];
            const int* firstEnd = columns + rowStart[r1 + 1];
            if (dyLow == 0) {
                // At distance 0 each pair once: the points after a in its row.
                for (; a != firstEnd; ++a) {
                    std::uint32_t* fromA = votes + *a;
                    for (const int* b = a + 1; b < runEnd; ++b) {
                        ++fromA[-*b];
                    }
                }
                continue;
            }
            // Eight, four, then two points of the row share each pass over the
            // run.
            for (; a + 7 < firstEnd; a += 8) {
                std::uint32_t* from0 = votes + a[0];
                std::uint32_t* from1 = votes + a[1];
                std::uint32_t* from2 = votes + a[2];
                std::uint32_t* from3 = votes + a[3];
                std::uint32_t* from4 = votes + a[4];
                std::uint32_t* from5 = votes + a[5];
                std::uint32_t* from6 = votes + a[6];
                std::uint32_t* from7 = votes + a[7];
                for (const int* b = runStart; b < runEnd; ++b) {
                    const int column = *b;
                    ++from0[-column];
                    ++from1[-column];
                    ++from2[-column];
                    ++from3[-column];
                    ++from4[-column];
                    ++from5[-column];
                    ++from6[-column];
                    ++from7[-column];
                }
            }
            for (; a + 3 < firstEnd; a += 4) {
                std::uint32_t* from0 = votes + a[0];
                std::uint32_t* from1 = votes + a[1];
                std::uint32_t* from2 = votes + a[2];
                std::uint32_t* from3 = votes + a[3];
                for (const int* b = runStart; b < runEnd; ++b) {
                    const int column = *b;
                    ++from0[-column];
                    ++from1[-column];
                    ++from2[-column];
                    ++from3[-column];
                }
            }
            for (; a + 1 < firstEnd; a += 2) {
                std::uint32_t* fromA = votes + a[0];
                std::uint32_t* fromNext = votes + a[1];
                for (const int* b = runStart; b < runEnd; ++b) {
                    const int column = *b;
                    ++fromA[-column];
                    ++fromNext[-column];
                }
            }
            if (a != firstEnd) {
                std::uint32_t* fromA = votes + *a;
                for (const int* b = runStart; b < runEnd; ++b) {
                    ++fromA[-*b];
                }
            }
        }
        std::uint32_t* line = counts.data() + 32 * v;
        for (int d = -(width - 1); d <= width - 1; ++d) {
            line[uOf[d]] += votes[d];
            votes[d] = 0;
        }
        dyLow = dyEnd;
    }
}

// Column sums fit in bytes, and the vote rows stay short.
bool ColumnSumsFit(const CBoundaryPoints& p, const CPairScratch& s) {
    return p.width <= 4096 && s.tallestBin <= 64;
}

// Thirty-two byte lanes: AVX2 where the processor has it, two SSE2 halves
// elsewhere. Each loop below is built twice, once for AVX2, and the processor
// picks one at run time (no ifunc: sanitizer runtimes start after those).
constexpr int kWide = 32;
using CWideBytes = std::uint8_t __attribute__((vector_size(kWide)));

bool HasAvx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

// Adds the column sums, 32 columns at a time, into the votes of `points`
// points of one row; point i adds into vote set i mod 8. Parts of the sums
// that are all 0 are skipped.
[[gnu::always_inline]] inline void AddColumnSumsBody(const std::uint8_t* sums, int span,
                                                     std::uint8_t* bytes, int length,
                                                     const int* columns, int points) {
    for (int j = 0; j < span; j += kWide) {
        CWideBytes w;
        std::memcpy(&w, sums + j, sizeof w);
        std::uint64_t words[kWide / 8];
        std::memcpy(words, &w, sizeof words);
        if ((words[0] | words[1] | words[2] | words[3]) == 0) {
            continue;
        }
        for (int i = 0; i < points; ++i) {
            std::uint8_t* cells = bytes + static_cast<std::size_t>(i % 8) * length + columns[i] + j;
            CWideBytes v;
            std::memcpy(&v, cells, sizeof v);
            v += w;
            std::memcpy(cells, &v, sizeof v);
        }
    }
}

__attribute__((target("avx2"))) void AddColumnSumsAvx2(const std::uint8_t* sums, int span,
                                                       std::uint8_t* bytes, int length,
                                                       const int* columns, int points) {
    AddColumnSumsBody(sums, span, bytes, length, columns, points);
}

void AddColumnSumsPlain(const std::uint8_t* sums, int span, std::uint8_t* bytes, int length,
                        const int* columns, int points) {
    AddColumnSumsBody(sums, span, bytes, length, columns, points);
}

void AddColumnSums(const std::uint8_t* sums, int span, std::uint8_t* bytes, int length,
                   const int* columns, int points) {
    (HasAvx2() ? AddColumnSumsAvx2 : AddColumnSumsPlain)(sums, span, bytes, length, columns,
                                                         points);
}

// sums += sign × line over `span` bytes, a multiple of kWide.
template <int kSign>
[[gnu::always_inline]] inline void SlideBody(std::uint8_t* sums, const std::uint8_t* line,
                                             int span) {
    for (int j = 0; j < span; j += kWide) {
        CWideBytes a;
        CWideBytes b;
        std::memcpy(&a, sums + j, sizeof a);
        std::memcpy(&b, line + j, sizeof b);
        if constexpr (kSign > 0) {
            a += b;
        } else {
            a -= b;
        }
        std::memcpy(sums + j, &a, sizeof a);
    }
}

template <int kSign>
__attribute__((target("avx2"))) void SlideAvx2(std::uint8_t* sums, const std::uint8_t* line,
                                               int span) {
    SlideBody<kSign>(sums, line, span);
}

template <int kSign>
void SlidePlain(std::uint8_t* sums, const std::uint8_t* line, int span) {
    SlideBody<kSign>(sums, line, span);
}

void AddBytes(std::uint8_t* sums, const std::uint8_t* line, int span) {
    (HasAvx2() ? SlideAvx2<1> : SlidePlain<1>)(sums, line, span);
}

void SubtractBytes(std::uint8_t* sums, const std::uint8_t* line, int span) {
    (HasAvx2() ? SlideAvx2<-1> : SlidePlain<-1>)(sums, line, span);
}

// Sixteen vote cells at once. For a v bin, every row r1 meets the rows at the
// bin's vertical distances below it through their column sums W: a point at
// column a of r1 adds W[c] to the votes of a − c for every column c, which is
// one contiguous add of W, reversed, at offset a. The sums slide down the
// image a row at a time. Neighbouring points of a row add into different vote
// sets (their adds overlap), and byte votes go into wide ones before they can
// overflow. Pairs within a row are taken one by one.
void CountByColumnSums(const CBoundaryPoints& p, CPairScratch& s, CRelationCounts& counts) {
    constexpr int kLanes = 16;
    constexpr int kSets = 8;
    const int width = p.width;
    const int span = (width + kWide - 1) / kWide * kWide;               // reversed sums, padded
    const int length = (width - 1 + span + kWide - 1) / kWide * kWide;  // vote index a + j
    const int* columns = p.columns.data();
    const int* rowStart = p.rowStart.data();
    const std::uint8_t* uOf = s.uSigned.data() + (width - 1);
    s.columnSums.assign(span, 0);
    s.byteVotes.assign(static_cast<std::size_t>(kSets) * length, 0);
    s.wideVotes.assign(length, 0);
    std::uint8_t* sums = s.columnSums.data();  // sums[width − 1 − c] = W[c]
    std::uint8_t* bytes = s.byteVotes.data();
    std::uint32_t* wide = s.wideVotes.data();

    counts[0] += static_cast<std::uint32_t>(p.Count());  // each point with itself
    for (const int row : p.usedRows) {
        for (int i = rowStart[row]; i < rowStart[row + 1]; ++i) {
            for (int k = i + 1; k < rowStart[row + 1]; ++k) {
                ++counts[uOf[columns[k] - columns[i]]];
            }
        }
    }

    auto flush = [&] {
        for (int at = 0; at < length; at += kLanes) {
            cv::v_uint16x8 low = cv::v_setzero_u16();
            cv::v_uint16x8 high = cv::v_setzero_u16();
            for (int set = 0; set < kSets; ++set) {
                std::uint8_t* cells = bytes + static_cast<std::size_t>(set) * length + at;
                cv::v_uint16x8 a;
                cv::v_uint16x8 b;
                cv::v_expand(cv::v_load(cells), a, b);
                low += a;
                high += b;
                cv::v_store(cells, cv::v_setzero_u8());
            }
            cv::v_uint32x4 parts[4];
            cv::v_expand(low, parts[0], parts[1]);
            cv::v_expand(high, parts[2], parts[3]);
            for (int q = 0; q < 4; ++q) {
                cv::v_store(wide + at + 4 * q, cv::v_load(wide + at + 4 * q) + parts[q]);
            }
        }
    };
    // Each row's points as bytes of 1, reversed like the sums: the sums then
    // slide by whole-vector adds, never by single bytes that the wide loads
    // right after would have to wait for.
    const int minRow = p.usedRows.front();
    const int maxRow = p.usedRows.back();
    s.rowBytes.assign(static_cast<std::size_t>(maxRow - minRow + 1) * span, 0);
    for (const int row : p.usedRows) {
        std::uint8_t* line = s.rowBytes.data() + static_cast<std::size_t>(row - minRow) * span;
        for (int i = rowStart[row]; i < rowStart[row + 1]; ++i) {
            line[width - 1 - columns[i]] = 1;
        }
    }
    auto slide = [&](int row, int delta) {
        if (rowStart[row] == rowStart[row + 1]) {
            return;
        }
        const std::uint8_t* line =
            s.rowBytes.data() + static_cast<std::size_t>(row - minRow) * span;
        if (delta > 0) {
            AddBytes(sums, line, span);
        } else {
            SubtractBytes(sums, line, span);
        }
    };

    int dyLow = 0;
    while (dyLow <= maxRow - minRow) {
        const int v = s.vOf[dyLow];
        int dyEnd = dyLow + 1;  // the bin holds dyLow .. dyEnd − 1
        while (dyEnd < p.height && s.vOf[dyEnd] == v) {
            ++dyEnd;
        }
        const int lo = std::max(dyLow, 1);
        const int hi = dyEnd;
        if (lo < hi) {
            // Adds one set takes before its bytes could overflow.
            const int limit = 255 / (hi - lo);
            int adds = 0;
            std::fill(sums, sums + span, 0);
            int inSums = 0;
            for (int row = minRow + lo; row < minRow + hi && row <= maxRow; ++row) {
                slide(row, 1);
                inSums += rowStart[row + 1] - rowStart[row];
            }
            for (int r1 = minRow; r1 <= maxRow; ++r1) {
                if (r1 > minRow) {
                    const int gone = r1 - 1 + lo;
                    const int come = r1 + hi - 1;
                    if (gone <= maxRow) {
                        slide(gone, -1);
                        inSums -= rowStart[gone + 1] - rowStart[gone];
                    }
                    if (come <= maxRow) {
                        slide(come, 1);
                        inSums += rowStart[come + 1] - rowStart[come];
                    }
                }
                const int first = rowStart[r1];
                const int end = rowStart[r1 + 1];
                if (first == end || inSums == 0) {
                    continue;
                }
                // A group's points give each set at most `limit` adds.
                for (int group = first; group < end; group += kSets * limit) {
                    const int groupEnd = std::min(end, group + kSets * limit);
                    const int need = (groupEnd - group + kSets - 1) / kSets;
                    if (adds + need > limit) {
                        flush();
                        adds = 0;
                    }
                    adds += need;
                    AddColumnSums(sums, span, bytes, length, columns + group, groupEnd - group);
                }
            }
            flush();
            std::uint32_t* line = counts.data() + 32 * v;
            for (int at = 0; at < 2 * width - 1; ++at) {
                line[uOf[at - (width - 1)]] += wide[at];
                wide[at] = 0;
            }
        }
        dyLow = dyEnd;
    }
}

void CountByAutocorrelation(const CBoundaryPoints& p, CPairScratch& s, CRelationCounts& counts) {
    const int width = p.width;
    // Only the bounding box of the points matters.
    int minX = width;
    int maxX = -1;
    for (const int col : p.columns) {
        minX = col < minX ? col : minX;
        maxX = col > maxX ? col : maxX;
    }
    const int minY = p.usedRows.front();
    const int maxY = p.usedRows.back();
    const int boxWidth = maxX - minX + 1;
    const int boxHeight = maxY - minY + 1;
    const std::uint8_t* uOf = s.uSigned.data() + (width - 1);
    // Horizontal distances from `exact` on share the last column of the grid,
    // so they need not be told apart: a period of w + exact − 1 keeps every
    // shorter distance free of wrap-around, and the pairs beyond are what is
    // left of each row pair's total. Vertically every distance counts, so the
    // period is at least 2h − 1. A one-column transform with a row limit is
    // refused, so keep two columns.
    int exact = boxWidth;
    for (int dx = 0; dx < boxWidth; ++dx) {
        if (uOf[dx] == 31) {
            exact = dx;
            break;
        }
    }
    const int padWidth = cv::getOptimalDFTSize(std::max(2, boxWidth + exact - 1));
    const int padHeight = cv::getOptimalDFTSize(2 * boxHeight - 1);

    if (s.padded.rows != padHeight || s.padded.cols != padWidth) {
        s.padded.create(padHeight, padWidth, CV_64FC1);
        s.padded.setTo(0.0);
    }
    for (const int row : p.usedRows) {
        double* line = s.padded.ptr<double>(row - minY) - minX;
        for (int i = p.rowStart[row]; i < p.rowStart[row + 1]; ++i) {
            line[p.columns[i]] = 1.0;
        }
    }
    cv::dft(s.padded, s.spectrum, 0, boxHeight);
    cv::mulSpectrums(s.spectrum, s.spectrum, s.spectrum, 0, true);
    // Only displacements with dy in 0 .. h − 1 are read back.
    cv::dft(s.spectrum, s.correlation, cv::DFT_INVERSE | cv::DFT_SCALE | cv::DFT_REAL_OUTPUT,
            boxHeight);
    // Leave the padded image zero for the next call.
    for (const int row : p.usedRows) {
        double* line = s.padded.ptr<double>(row - minY) - minX;
        for (int i = p.rowStart[row]; i < p.rowStart[row + 1]; ++i) {
            line[p.columns[i]] = 0.0;
        }
    }

    // Pairs per vertical distance: n_r × n_(r + dy), and n_r (n_r − 1) / 2 at 0.
    s.rowPairs.assign(boxHeight, 0);
    if (exact < boxWidth) {
        for (std::size_t i = 0; i < p.usedRows.size(); ++i) {
            const int r1 = p.usedRows[i];
            const std::int64_t n1 = p.rowStart[r1 + 1] - p.rowStart[r1];
            s.rowPairs[0] += n1 * (n1 - 1) / 2;
            for (std::size_t k = i + 1; k < p.usedRows.size(); ++k) {
                const int r2 = p.usedRows[k];
                s.rowPairs[r2 - r1] += n1 * (p.rowStart[r2 + 1] - p.rowStart[r2]);
            }
        }
    }

    // correlation(dy, dx mod padWidth) = pairs (p, p + (dx, dy)). The half plane
    // dy > 0, or dy = 0 and dx > 0, holds each unordered pair once.
    counts[0] += static_cast<std::uint32_t>(p.columns.size());
    for (int dy = 0; dy < boxHeight; ++dy) {
        const double* line = s.correlation.ptr<double>(dy);
        std::uint32_t* cells = counts.data() + 32 * s.vOf[dy];
        std::int64_t near = 0;
        for (int dx = 1; dx < exact; ++dx) {
            const std::int64_t pairs = std::llround(line[dx]);
            cells[uOf[dx]] += static_cast<std::uint32_t>(pairs);
            near += pairs;
        }
        if (dy > 0) {
            const std::int64_t pairs = std::llround(line[0]);
            cells[uOf[0]] += static_cast<std::uint32_t>(pairs);
            near += pairs;
            for (int dx = 1; dx < exact; ++dx) {
                const std::int64_t back = std::llround(line[padWidth - dx]);
                cells[uOf[dx]] += static_cast<std::uint32_t>(back);
                near += back;
            }
        }
        if (exact < boxWidth) {
            cells[31] += static_cast<std::uint32_t>(s.rowPairs[dy] - near);
        }
    }
}

}  // namespace

void GatherBoundaryPoints(const cv::Mat& boundary, CBoundaryPoints& points) {
    points.columns.clear();
    points.usedRows.clear();
    points.width = boundary.cols;
    points.height = boundary.rows;
    points.rowStart.assign(static_cast<std::size_t>(std::max(boundary.rows, 0)) + 1, 0);
    if (boundary.empty() || boundary.type() != CV_8UC1) {
        return;
    }
    // Zero runs are skipped eight bytes at a time.
    const int width = boundary.cols;
    for (int row = 0; row < boundary.rows; ++row) {
        points.rowStart[row] = static_cast<int>(points.columns.size());
        const unsigned char* line = boundary.ptr<unsigned char>(row);
        int col = 0;
        while (col < width) {
            if (col + 8 <= width) {
                std::uint64_t word;
                std::memcpy(&word, line + col, sizeof word);
                if (word == 0) {
                    col += 8;
                    continue;
                }
            }
            if (line[col] != 0) {
                points.columns.push_back(col);
            }
            ++col;
        }
        if (static_cast<int>(points.columns.size()) != points.rowStart[row]) {
            points.usedRows.push_back(row);
        }
    }
    points.rowStart[boundary.rows] = static_cast<int>(points.columns.size());
}

void CountRelationalPairs(const CBoundaryPoints& points, CRelationCounts& counts,
                          ERelationMethod method) {
    counts.fill(0);
    if (points.Count() == 0) {
        return;
    }
    CPairScratch& s = Scratch();
    PrepareBins(s, points.width, points.height);
    const bool sumsFit = ColumnSumsFit(points, s);
    if (method == ERelationMethod::kAuto) {
        method = points.Count() >= kRelationTransformThreshold ? ERelationMethod::kTransform
                 : sumsFit                                     ? ERelationMethod::kColumnSums
                                                               : ERelationMethod::kRowPairs;
    }
    if (method == ERelationMethod::kColumnSums && !sumsFit) {
        method = ERelationMethod::kRowPairs;
    }
    if (method == ERelationMethod::kColumnSums) {
        CountByColumnSums(points, s, counts);
    } else if (method == ERelationMethod::kRowPairs) {
        CountByRowPairs(points, s, counts);
    } else {
        CountByAutocorrelation(points, s, counts);
    }
}

void CountRelationalPairs(const cv::Mat& boundary, CRelationCounts& counts,
                          ERelationMethod method) {
    CBoundaryPoints& points = Scratch().points;
    GatherBoundaryPoints(boundary, points);
    CountRelationalPairs(points, counts, method);
}
