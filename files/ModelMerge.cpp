#include "files/ModelMerge.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "files/AtomicFile.h"
#include "files/ModelFile.h"

namespace {

constexpr std::size_t kFeatureBytes = 4 * std::size_t{kModelFeatureSide} * kModelFeatureSide;
// Frame total, width, height, mean, basis, eigenvalues: all before the count.
constexpr std::size_t kModelPartOffset = 12;
constexpr std::size_t kCountOffset = kModelHeaderBytes - 4;

std::int32_t Int32At(const unsigned char* p) {
    return static_cast<std::int32_t>(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                     std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
}

void PutInt32(unsigned char* p, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (int k = 0; k < 4; ++k) {
        p[k] = static_cast<unsigned char>((bits >> (8 * k)) & 0xFF);
    }
}

// Names the part of the model where two headers first differ.
std::string DifferingPart(const unsigned char* a, const unsigned char* b) {
    const std::size_t first = static_cast<std::size_t>(
        std::mismatch(a + kModelPartOffset, a + kCountOffset, b + kModelPartOffset).first - a);
    const std::size_t basisStart = kModelPartOffset + kFeatureBytes;
    const std::size_t valuesStart = basisStart + kModelBasisCount * kFeatureBytes;
    if (first < basisStart) {
        return "mean";
    }
    if (first < valuesStart) {
        return "basis vector " + std::to_string((first - basisStart) / kFeatureBytes + 1);
    }
    return "eigenvalues";
}

struct CInput {
    std::string path;
    CFilePtr file;
    std::unique_ptr<CByteSource> source;
    std::int32_t samples = 0;
};

// Opens `input` and reads its header into `header`, checking its fields.
bool OpenInput(CInput& input, unsigned char* header, std::string& error) {
    std::uint64_t size = 0;
    std::string reason;
    input.file = OpenForReading(input.path, size, reason);
    if (!input.file) {
        error = input.path + " cannot be read: " + reason;
        return false;
    }
    input.source = std::make_unique<CByteSource>(input.file.get(), size);
    const auto invalid = [&](const std::string& why) {
        error = input.path + " is not a valid model file: " + why;
        return false;
    };
    if (!input.source->Read(header, kModelHeaderBytes)) {
        return invalid(input.source->Failed()
                           ? std::string("reading failed: ") + std::strerror(input.source->Error())
                           : "it ends before its first sample (" +
                                 std::to_string(input.source->Offset()) + " bytes)");
    }
    if (Int32At(header) < 0) {
        return invalid("the frame total is negative");
    }
    if (Int32At(header + 4) != kModelFeatureSide || Int32At(header + 8) != kModelFeatureSide) {
        return invalid("the feature grid is not 32 × 32");
    }
    input.samples = Int32At(header + kCountOffset);
    if (input.samples < 0) {
        return invalid("the sample count is negative");
    }
    return true;
}

// Copies the sample records of `input` to `out`, checking each one, then
// that nothing follows them.
bool CopySamples(CInput& input, std::FILE* out, std::string& error) {
    CByteSource& in = *input.source;
    const auto invalid = [&](const std::string& why) {
        error = input.path + " is not a valid model file: " + why;
        return false;
    };
    const auto ended = [&](std::int32_t sample) {
        return invalid(in.Failed() ? std::string("reading failed: ") + std::strerror(in.Error())
                                   : "it ends inside sample " + std::to_string(sample + 1));
    };
    std::unique_ptr<unsigned char[]> frames(new unsigned char[kModelFrameRecordBytes * 64]);
    for (std::int32_t i = 0; i < input.samples; ++i) {
        unsigned char head[4 + kModelMaxNameLength + 4];
        if (!in.Read(head, 4)) {
            return ended(i);
        }
        const std::int32_t length = Int32At(head);
        if (length < 0 || static_cast<std::size_t>(length) > kModelMaxNameLength) {
            return invalid("the name length of sample " + std::to_string(i + 1) + " is " +
                           std::to_string(length));
        }
        if (!in.Read(head + 4, static_cast<std::size_t>(length) + 4)) {
            return ended(i);
        }
        const std::int32_t frameCount = Int32At(head + 4 + length);
        if (frameCount < 0) {
            return invalid("the frame count of sample " + std::to_string(i + 1) + " is negative");
        }
        const std::size_t headBytes = 8 + static_cast<std::size_t>(length);
        if (std::fwrite(head, 1, headBytes, out) != headBytes) {
            return false;
        }
        for (std::int32_t left = frameCount; left > 0;) {
            const std::int32_t run = std::min<std::int32_t>(left, 64);
            const std::size_t bytes = kModelFrameRecordBytes * static_cast<std::size_t>(run);
            if (!in.Read(frames.get(), bytes)) {
                return ended(i);
            }
            if (std::fwrite(frames.get(), 1, bytes, out) != bytes) {
                return false;
            }
            left -= run;
        }
    }
    if (in.Peek() >= 0) {
        return invalid("bytes follow the last sample");
    }
    if (in.Failed()) {
        return invalid(std::string("reading failed: ") + std::strerror(in.Error()));
    }
    return true;
}

}  // namespace

bool MergeModelFiles(const std::vector<std::string>& inputs, const std::string& output,
                     std::string& error) {
    if (inputs.empty()) {
        error = "No model files to merge.";
        return false;
    }
    try {
        std::vector<CInput> opened(inputs.size());
        std::vector<unsigned char> first(kModelHeaderBytes);
        std::vector<unsigned char> header(kModelHeaderBytes);
        std::int64_t frameTotal = 0;
        std::int64_t sampleTotal = 0;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            opened[i].path = inputs[i];
            unsigned char* target = i == 0 ? first.data() : header.data();
            if (!OpenInput(opened[i], target, error)) {
                return false;
            }
            if (i > 0 &&
                std::memcmp(first.data() + kModelPartOffset, header.data() + kModelPartOffset,
                            kCountOffset - kModelPartOffset) != 0) {
                error = inputs[i] + " holds another model than " + inputs[0] + " (its " +
                        DifferingPart(first.data(), header.data()) +
                        " differs); only parts of one collection can be merged.";
                return false;
            }
            frameTotal += Int32At(target);
            sampleTotal += opened[i].samples;
        }
        constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
        if (frameTotal > kMax || sampleTotal > kMax) {
            error = "The merged model would hold more than " + std::to_string(kMax) +
                    (frameTotal > kMax ? " frames." : " samples.");
            return false;
        }
        PutInt32(first.data(), static_cast<std::int32_t>(frameTotal));
        PutInt32(first.data() + kCountOffset, static_cast<std::int32_t>(sampleTotal));

        std::string inputError;
        std::string reason;
        const bool written = ReplaceFile(
            output,
            [&](std::FILE* out) {
                if (std::fwrite(first.data(), 1, first.size(), out) != first.size()) {
                    return true;  // the stream's error is found by the caller
                }
                for (CInput& input : opened) {
                    if (!CopySamples(input, out, inputError)) {
                        if (inputError.empty()) {
                            return true;
                        }
                        reason = inputError;
                        return false;
                    }
                }
                return true;
            },
            reason);
        if (!written) {
            error = inputError.empty() ? "Cannot write " + output + ": " + reason : inputError;
            return false;
        }
        return true;
    } catch (const std::bad_alloc&) {
        error = "Not enough memory to merge the model files.";
        return false;
    }
}
