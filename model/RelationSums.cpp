/*
 * Accumulates the count, sum and outer products of finite records. Add copies records into the
 * columns of block, and AddBlock folds a full block into total, updating outer by tiles of the
 * lower half only. Finish folds in the partly filled block, mirrors the lower half and moves total
 * out, so the upper half of outer must not be relied on before then. A builder whose allocation
 * failed ignores Add and gives empty sums from Finish.
 */
#include "model/RelationSums.h"
#include "model/ParallelFor.h"

#include <cmath>
#include <new>

#include "model/EigenpairsKernel.h"

namespace {

// Side of the square tiles of the lower half that one task updates.
constexpr int kTileSide = 64;

}  // namespace

bool RecordTakesPart(const float* record) {
    for (int i = 0; i < kRelationValues; ++i) {
        if (!std::isfinite(record[i])) {
            return false;
        }
    }
    return true;
}

bool CRelationSums::Reset() {
    try {
        count = 0;
        sum = Eigen::VectorXd::Zero(kRelationValues);
        outer = Eigen::MatrixXd::Zero(kRelationValues, kRelationValues);
        return true;
    } catch (const std::bad_alloc&) {
        // Emptied again so that Empty() is true after a failure, even when sum had been allocated
        // before outer ran out of memory.
        sum.resize(0);
        outer.resize(0, 0);
        return false;
    }
}

void CRelationSums::Add(const CRelationSums& other) {
    count += other.count;
    sum += other.sum;
    outer += other.outer;
}

CRelationSumsBuilder::CRelationSumsBuilder() {
    try {
        block.resize(kRelationValues, kBlockRecords);
        ready = total.Reset();
    } catch (const std::bad_alloc&) {
        ready = false;
    }
}

void CRelationSumsBuilder::Add(const float* records, std::size_t count) {
    if (!ready) {
        return;
    }
    for (std::size_t r = 0; r < count; ++r) {
        const float* record = records + r * kRelationValues;
        if (!RecordTakesPart(record)) {
            continue;
        }
        block.col(filled) =
            Eigen::Map<const Eigen::VectorXf>(record, kRelationValues).cast<double>();
        if (++filled == kBlockRecords) {
            AddBlock();
        }
    }
}

void CRelationSumsBuilder::AddBlock() {
    if (filled == 0) {
        return;
    }
    total.count += filled;
    total.sum += block.leftCols(filled).rowwise().sum();
    // Square tiles of the lower half, each made by one task from the same
    // products in the same order at any thread count.
    constexpr int kSide = (kRelationValues + kTileSide - 1) / kTileSide;
    constexpr int kTiles = kSide * (kSide + 1) / 2;
    ParallelFor(kTiles, [&](int tile) {
        // Unpacks the tile number by walking the columns of the triangle, which hold 16, 15, 14
        // and so on. Tile 16 lies past column 0, leaving 0 in column 1; adding the column gives
        // row 1, so its corner is (64, 64).
        int column = 0;
        int row = tile;
        while (row >= kSide - column) {
            row -= kSide - column;
            ++column;
        }
        row += column;
        const int first = column * kTileSide;
        const int top = row * kTileSide;
        const int width = std::min(kTileSide, kRelationValues - first);
        const int height = std::min(kTileSide, kRelationValues - top);
        AddOuterTile(block.data(), filled, kRelationValues, top, first, height, width,
                     total.outer.data());
    });
    filled = 0;
}

CRelationSums CRelationSumsBuilder::Finish() {
    CRelationSums result;
    if (!ready) {
        return result;
    }
    AddBlock();
    // The upper half from the lower one.
    ParallelFor(kRelationValues - 1, [&](int row) {
        // Tasks write only above the diagonal and read only below it, so they do not disturb one
        // another.
        for (int column = row + 1; column < kRelationValues; ++column) {
            total.outer(row, column) = total.outer(column, row);
        }
    });
    result = std::move(total);
    ready = false;
    block.resize(0, 0);
    return result;
}
