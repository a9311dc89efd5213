/*
 * Joins model files in two passes over the inputs. The first opens each one, compares its model
 * part with that of the first input, and adds up the frame and sample counts. The second, run
 * inside the callback of ReplaceFile, writes one header with the summed counts, then opens each
 * input again and copies its sample records through a single reused buffer. Only headers,
 * per-input counts and one record are held at a time, so memory does not grow with the number of
 * samples.
 */
#include "files/ModelMerge.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "files/ModelFile.h"
#include "files/ModelStream.h"

namespace {

// Stored size of the mean and of each basis vector: 4 × 32 × 32 = 4096 bytes.
constexpr std::size_t kFeatureBytes = 4 * std::size_t{kModelFeatureSide} * kModelFeatureSide;
// Frame total, width and height come before the model part; the sample
// count after it.
constexpr std::size_t kModelPartOffset = 12;
// The sample count is the header's last field, at 414112 - 4 = 414108, which is also where the
// model part ends.
constexpr std::size_t kCountOffset = kModelHeaderBytes - 4;

// Stores the lowest byte first whatever the host's byte order, so 258 becomes 02 01 00 00. The
// cast to unsigned keeps the shifts well defined for negative values.
void PutInt32(unsigned char* p, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (int k = 0; k < 4; ++k) {
        p[k] = static_cast<unsigned char>((bits >> (8 * k)) & 0xFF);
    }
}

// Names the part of the model where two headers first differ.
std::string DifferingPart(const std::vector<unsigned char>& a,
                          const std::vector<unsigned char>& b) {
    // Expects two full headers that differ in the model part; if they were equal, the offset would
    // be that of the sample count and the answer "eigenvalues".
    const std::size_t first = static_cast<std::size_t>(std::mismatch(a.begin() + kModelPartOffset,
                                                                     a.begin() + kCountOffset,
                                                                     b.begin() + kModelPartOffset)
                                                           .first -
                                                       a.begin());
    const std::size_t basisStart = kModelPartOffset + kFeatureBytes;
    const std::size_t valuesStart = basisStart + kModelBasisCount * kFeatureBytes;
    if (first < basisStart) {
        return "mean";
    }
    if (first < valuesStart) {
        // Numbered from 1: with the basis starting at 4108, a first difference at byte 8204 gives
        // (8204 - 4108) / 4096 + 1 = 2.
        return "basis vector " + std::to_string((first - basisStart) / kFeatureBytes + 1);
    }
    return "eigenvalues";
}

}  // namespace

bool MergeModelFiles(const std::vector<std::string>& inputs, const std::string& output,
                     std::string& error) {
    if (inputs.empty()) {
        error = "No model files to merge.";
        return false;
    }
    try {
        // Every header is checked before anything is written; each input is
        // open only while it is read, so any number of shards can be merged.
        std::vector<unsigned char> first;
        // Summed in 64 bits, since two valid 32-bit totals can already exceed what the file's
        // field holds; the limit is checked after the loop.
        std::int64_t frameTotal = 0;
        std::int64_t sampleTotal = 0;
        std::vector<std::int32_t> counts;
        std::vector<std::int32_t> totals;
        // Compares only the model part, because frame totals and sample counts may differ between
        // shards. Reads `first` by reference, so that must be filled before the first call.
        const auto sameModel = [&](const CModelStream& stream, const std::string& path) {
            const std::vector<unsigned char>& header = stream.Header();
            if (std::equal(first.begin() + kModelPartOffset, first.begin() + kCountOffset,
                           header.begin() + kModelPartOffset)) {
                return true;
            }
            error = path + " holds another model than " + inputs[0] + " (its " +
                    DifferingPart(first, header) +
                    " differs); only parts of one collection can be merged.";
            return false;
        };
        for (const std::string& input : inputs) {
            CModelStream stream;
            if (!stream.Open(input, error)) {
                return false;
            }
            // A header that was opened successfully has its full size, so `first` is empty only
            // for the first input, which sets the model for the rest.
            if (first.empty()) {
                first = stream.Header();
            } else if (!sameModel(stream, input)) {
                return false;
            }
            frameTotal += stream.FrameTotal();
            sampleTotal += stream.SampleCount();
            counts.push_back(stream.SampleCount());
            totals.push_back(stream.FrameTotal());
        }
        constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
        if (frameTotal > kMax || sampleTotal > kMax) {
            error = "The merged model would hold more than " + std::to_string(kMax) +
                    (frameTotal > kMax ? " frames." : " samples.");
            return false;
        }
        std::vector<unsigned char> header = first;
        PutInt32(header.data(), static_cast<std::int32_t>(frameTotal));
        PutInt32(header.data() + kCountOffset, static_cast<std::int32_t>(sampleTotal));

        // An input found invalid part way fails the write, so the temporary
        // file goes and `output` stays as it was.
        std::string inputError;
        // Goes to ReplaceFile both as the callback's way to explain a refusal and as the place for
        // its own failure.
        std::string reason;
        const bool written = ReplaceFile(
            output,
            [&](std::FILE* out) {
                if (std::fwrite(header.data(), 1, header.size(), out) != header.size()) {
                    return true;  // the stream's error is found by the caller
                }
                std::string record;
                for (std::size_t i = 0; i < inputs.size(); ++i) {
                    CModelStream stream;
                    if (!stream.Open(inputs[i], inputError)) {
                        reason = inputError;
                        return false;
                    }
                    // Opened again: a file changed since its check is refused.
                    if (!sameModel(stream, inputs[i]) || stream.SampleCount() != counts[i] ||
                        stream.FrameTotal() != totals[i]) {
                        inputError = inputs[i] + " changed during the merge.";
                        reason = inputError;
                        return false;
                    }
                    // Passing no sample skips decoding: each record is still checked for length,
                    // but its bytes are copied unchanged.
                    for (std::int32_t s = 0; s < stream.SampleCount(); ++s) {
                        if (!stream.Next(nullptr, &record, inputError)) {
                            reason = inputError;
                            return false;
                        }
                        if (std::fwrite(record.data(), 1, record.size(), out) != record.size()) {
                            return true;
                        }
                    }
                    // Must follow the last Next, when the stream stands where the input should
                    // end.
                    if (!stream.Finish(inputError)) {
                        reason = inputError;
                        return false;
                    }
                }
                return true;
            },
            reason);
        if (!written) {
            // A message about an input already names that file; only other failures get the output
            // path put in front. This also replaces whatever sameModel left in `error` during the
            // second pass.
            error = !inputError.empty() ? inputError : "Cannot write " + output + ": " + reason;
            return false;
        }
        return true;
    } catch (const std::bad_alloc&) {
        error = "Not enough memory to merge the model files.";
        return false;
    }
}
