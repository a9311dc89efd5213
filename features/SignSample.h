// One collected sign sequence: per-frame measurements, element i of every
// per-frame array belonging to frame i.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct CIntPair {
    std::int32_t first = 0;
    std::int32_t second = 0;
    bool operator==(const CIntPair&) const = default;
};

using CHuBlock = std::array<double, 7>;
using CProjectionBlock = std::array<float, 100>;

class CSignSample {
  public:
    virtual ~CSignSample() = default;

    std::vector<float> motionEnergy;
    std::vector<CHuBlock> huMoments;
    // The sign directory's own name, at most 255 characters.
    std::string name;
    std::int32_t frameCount = 0;
    // Filled only by the model reader.
    std::vector<CProjectionBlock> projections;
    // (x, y) per frame.
    std::vector<CIntPair> centroids;
    // (width, height) per frame.
    std::vector<CIntPair> extents;
};
