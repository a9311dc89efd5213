// Model-file bytes built field by field from the layout table, independent of
// the writer under test, with the offset where each field ends.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Fields stand in the order LayOut writes them. A frame takes 400 + 8 + 8 + 56 + 4 = 476 bytes.
struct CTestFrame {
    std::array<float, 100> projection{};
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    std::array<double, 7> hu{};
    float energy = 0;
};

// The name may be empty or contain zero bytes, as its length is written in front of it.
struct CTestSample {
    std::string name;
    std::vector<CTestFrame> frames;
};

// The defaults describe a model of zeros without samples: 1024 is 32 x 32, and the basis holds 100
// rows of 1024 values. The total frame count is set by hand and is not derived from the samples.
struct CTestModel {
    std::int32_t totalFrameCount = 0;
    std::int32_t width = 32;
    std::int32_t height = 32;
    std::vector<float> mean = std::vector<float>(1024, 0.0f);
    std::vector<float> basis = std::vector<float>(102400, 0.0f);
    std::vector<float> eigenValues = std::vector<float>(100, 0.0f);
    std::vector<CTestSample> samples;
};

// Collects bytes low end first by shifting, so the result does not depend on the byte order of the
// machine: Int32(258) appends 2, 1, 0, 0.
class CLayoutBytes {
  public:
    void Int32(std::int32_t value) {
        std::uint32_t bits = static_cast<std::uint32_t>(value);
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<char>(bits >> (8 * i)));
        }
    }
    void Float32(float value) {
        std::uint32_t bits;
        // Copies the bit pattern, so a NaN payload or a negative zero reaches the file unchanged.
        std::memcpy(&bits, &value, 4);
        Int32(static_cast<std::int32_t>(bits));
    }
    void Float64(double value) {
        std::uint64_t bits;
        std::memcpy(&bits, &value, 8);
        for (int i = 0; i < 8; ++i) {
            bytes.push_back(static_cast<char>(bits >> (8 * i)));
        }
    }
    void Raw(const std::string& text) { bytes += text; }
    // Marks the end of a field.
    void Mark() { boundaries.push_back(bytes.size()); }

    std::string bytes;
    // Rising offsets, each just past a field; cutting `bytes` at one of them ends the file between
    // two fields.
    std::vector<std::size_t> boundaries;
};

// A default model comes to 12 + 4096 + 409600 + 400 + 4 = 414112 bytes. Mark follows each field,
// and a pair such as x and y counts as one.
inline CLayoutBytes LayOut(const CTestModel& model) {
    CLayoutBytes out;
    out.Int32(model.totalFrameCount);
    out.Mark();
    out.Int32(model.width);
    out.Mark();
    out.Int32(model.height);
    out.Mark();
    for (float v : model.mean) {
        out.Float32(v);
    }
    out.Mark();
    for (std::size_t i = 0; i < model.basis.size(); ++i) {
        out.Float32(model.basis[i]);
        // One mark per basis row of 1024 values, so 100 marks and not one for the whole matrix.
        if ((i + 1) % 1024 == 0) {
            out.Mark();
        }
    }
    for (float v : model.eigenValues) {
        out.Float32(v);
    }
    out.Mark();
    out.Int32(static_cast<std::int32_t>(model.samples.size()));
    out.Mark();
    for (const CTestSample& sample : model.samples) {
        out.Int32(static_cast<std::int32_t>(sample.name.size()));
        out.Mark();
        out.Raw(sample.name);
        out.Mark();
        out.Int32(static_cast<std::int32_t>(sample.frames.size()));
        out.Mark();
        for (const CTestFrame& frame : sample.frames) {
            for (float v : frame.projection) {
                out.Float32(v);
            }
            out.Mark();
            out.Int32(frame.x);
            out.Int32(frame.y);
            out.Mark();
            out.Int32(frame.width);
            out.Int32(frame.height);
            out.Mark();
            for (double h : frame.hu) {
                out.Float64(h);
            }
            out.Mark();
            out.Float32(frame.energy);
            out.Mark();
        }
    }
    return out;
}

// A model whose every value differs, with awkward floats among them.
inline CTestModel VariedModel(int samples = 3) {
    CTestModel model;
    model.totalFrameCount = 7;
    std::uint32_t seed = 12345;
    // A fixed seed and unsigned arithmetic, which wraps at 32 bits, repeat the same sequence on
    // every run.
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed;
    };
    auto anyFloat = [&next] {
        // NaN is unequal even to itself, so models filled this way have to be compared by their
        // bits.
        const std::uint32_t bits = next();
        float value;
        std::memcpy(&value, &bits, 4);
        return value;  // any bit pattern: NaN payloads, infinities, subnormals
    };
    for (float& v : model.mean) {
        v = anyFloat();
    }
    for (float& v : model.basis) {
        v = anyFloat();
    }
    for (float& v : model.eigenValues) {
        v = anyFloat();
    }
    // Covers an empty name, a long one, one with a zero byte inside, which needs its explicit
    // length, and one with multi-byte letters.
    const std::string names[] = {"hello", "", std::string(255, 'z'), std::string("a\0b", 3),
                                 "\xc3\xa9t\xc3\xa9"};
    for (int i = 0; i < samples; ++i) {
        CTestSample sample;
        sample.name = names[i % 5];
        // Samples 0, 1 and 2 get 1, 0 and 3 frames, so a sample without frames sits between
        // others.
        const int frames = i % 3 == 1 ? 0 : 1 + i;
        for (int j = 0; j < frames; ++j) {
            CTestFrame frame;
            for (float& v : frame.projection) {
                v = anyFloat();
            }
            frame.x = static_cast<std::int32_t>(next());
            frame.y = -j;
            frame.width = static_cast<std::int32_t>(next());
            frame.height = 200;
            for (double& h : frame.hu) {
                const std::uint64_t bits = std::uint64_t{next()} << 32 | next();
                std::memcpy(&h, &bits, 8);
            }
            frame.energy = anyFloat();
            sample.frames.push_back(frame);
        }
        model.samples.push_back(sample);
    }
    return model;
}
