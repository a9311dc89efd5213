// The sums a principal-component model is built from: the number of relation
// records that take part, their sum and the sum of their outer products, all
// in double. Sums of parts add up to the sums of the whole.
#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Values of one relation record (32 × 32 floats, row-major).
inline constexpr int kRelationValues = 32 * 32;

// A record takes part only when every value is finite: a frame without a
// boundary gives 1024 not-a-numbers.
bool RecordTakesPart(const float* record);

struct CRelationSums {
    std::int64_t count = 0;
    Eigen::VectorXd sum;    // kRelationValues
    Eigen::MatrixXd outer;  // kRelationValues × kRelationValues, symmetric, both halves set

    // Zero sums of the right size; false when the memory cannot be had.
    bool Reset();
    bool Empty() const { return sum.size() == 0; }
    // Adds `other` (of the right size) to these sums.
    void Add(const CRelationSums& other);
};

// Accumulates records given one by one or in runs. Records are gathered into
// blocks of a fixed number; each block is added by rank-k updates of square
// tiles of the lower half, the tiles shared among the task arena's threads.
// Every element of the sums is made by one tile in one fixed order, so the
// result is the same whatever the number of threads.
class CRelationSumsBuilder {
  public:
    // Records per block.
    static constexpr int kBlockRecords = 512;

    // False from Ready() when the memory for the sums cannot be had.
    CRelationSumsBuilder();
    bool Ready() const { return ready; }
    // `count` records of kRelationValues floats each, one after another.
    void Add(const float* records, std::size_t count);
    // Adds what is still gathered and hands the sums over; the builder then
    // holds nothing and is not Ready().
    CRelationSums Finish();

  private:
    void AddBlock();

    bool ready = false;
    CRelationSums total;
    // One block's records, one per column, in double.
    Eigen::MatrixXd block;
    int filled = 0;
};
