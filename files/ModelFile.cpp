/*
 * Turns a sign model into a flat little-endian byte layout and back. The order is frame total,
 * width, height, mean, basis vectors, eigenvalues, sample count and then the samples, and Encode
 * and DecodeModel must agree on it field by field. Writing goes through CheckLayout and then a
 * CByteWriter, which fills a string or passes runs on to a stream, with zeros standing in for
 * absent data. Reading goes through a CFieldReader, which names the field where data ran out and
 * weighs counts from the file against the bytes left and a memory limit before room is made for
 * them.
 */
#include "files/ModelFile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "files/AtomicFile.h"
#include "files/LittleEndian.h"

namespace {

// Elements in the mean and in each basis vector, one per cell of the square feature grid.
constexpr std::size_t kFeatureCount = std::size_t{kModelFeatureSide} * kModelFeatureSide;
constexpr std::size_t kFlushSize = 1 << 20;

// --- Writing --------------------------------------------------------------------

// Collects the file's bytes, little-endian whatever the host, and hands them
// on to a stream in large runs when it has one.
class CByteWriter {
  public:
    // Keeps a reference to the caller's string, which must outlive the writer. Without a stream
    // the string gathers the whole output; with one it is a buffer emptied at each flush. There is
    // no flush on destruction, so a writer with a stream needs Finish.
    explicit CByteWriter(std::string& bytes, std::FILE* stream = nullptr)
        : bytes(bytes), stream(stream) {}

    // The cast keeps the bit pattern, so -1 is written as four bytes of 0xFF and Int32At reads it
    // back as -1.
    void Int32(std::int32_t value) { Unsigned32(static_cast<std::uint32_t>(value)); }
    void Float32(float value) {
        // Copying the bits keeps the exact value, including a NaN or a negative zero.
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        Unsigned32(bits);
    }
    void Float64(double value) {
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        // Lowest byte first, the order in which Float64At puts its two halves together.
        for (int shift = 0; shift < 64; shift += 8) {
            bytes.push_back(static_cast<char>((bits >> shift) & 0xFF));
        }
        MaybeFlush();
    }
    void Bytes(std::string_view text) {
        bytes.append(text);
        MaybeFlush();
    }
    // Writes `count` floats of `values` (of which `available` exist), zeros
    // for the rest.
    void Floats(const float* values, std::size_t available, std::size_t count) {
        // The string is grown with zeros first and the existing values are laid over them, so with
        // 2 values for a count of 100 the last 98 floats stay zero. Values beyond `count` are
        // dropped, and `values` may be null when `available` is 0.
        const std::size_t start = bytes.size();
        bytes.resize(start + 4 * count, '\0');
        // Taken after the resize, which may move the string's storage.
        char* out = bytes.data() + start;
        for (std::size_t i = 0; i < std::min(available, count); ++i) {
            std::uint32_t bits;
            std::memcpy(&bits, &values[i], sizeof bits);
            for (int k = 0; k < 4; ++k) {
                out[4 * i + k] = static_cast<char>((bits >> (8 * k)) & 0xFF);
            }
        }
        MaybeFlush();
    }
    // Hands what is left to the stream; false when the stream failed.
    bool Finish() {
        // A failed write is remembered and shows up here, not at the call that wrote the field.
        Flush();
        return !failed;
    }

  private:
    void Unsigned32(std::uint32_t bits) {
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<char>((bits >> shift) & 0xFF));
        }
        MaybeFlush();
    }
    // Runs after a whole field has been appended, so the buffer may pass the flush size by the
    // length of that field.
    void MaybeFlush() {
        if (stream != nullptr && bytes.size() >= kFlushSize) {
            Flush();
        }
    }
    void Flush() {
        if (stream == nullptr || bytes.empty()) {
            return;
        }
        // After one failed write no more are tried, but the buffer is still emptied, so it does
        // not pile up the rest of the model.
        if (!failed && std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size()) {
            failed = true;
        }
        bytes.clear();
    }

    std::string& bytes;
    std::FILE* stream;
    bool failed = false;
};

// The float elements of a matrix in row order, converted when the matrix holds
// another element type; none for a missing or empty matrix.
struct CFloatRun {
    const float* values = nullptr;
    std::size_t count = 0;
};

// The result points into `holder`, or into data it shares with the matrix, so it is good until
// `holder` is next assigned. Encode therefore writes out each run before it fetches another.
CFloatRun FloatsOf(const cv::Mat* matrix, cv::Mat& holder) {
    if (matrix == nullptr || matrix->empty()) {
        return {};
    }
    // Shares the elements without copying them, so a packed float matrix costs nothing extra.
    holder = *matrix;
    if (holder.depth() != CV_32F) {
        cv::Mat converted;
        holder.convertTo(converted, CV_32F);
        holder = converted;
    }
    // A view into a larger matrix has gaps between its rows; the clone packs them so that one
    // pointer can walk all elements.
    if (!holder.isContinuous()) {
        holder = holder.clone();
    }
    // Channels count as separate floats: 3 × 4 elements of 2 channels make a run of 24.
    return {holder.ptr<float>(), holder.total() * static_cast<std::size_t>(holder.channels())};
}

// Turns down what the format cannot hold or DecodeModel would refuse, before any byte is produced.
// Missing matrices and short frame arrays pass, since those are written as zeros.
bool CheckLayout(const CModelSource& source, std::string& reason) {
    if (source.side != kModelFeatureSide) {
        reason = "the feature side is " + std::to_string(source.side) + ", model files hold " +
                 std::to_string(kModelFeatureSide) + " × " + std::to_string(kModelFeatureSide) +
                 " features";
        return false;
    }
    if (source.totalFrameCount < 0) {
        reason = "the frame total is negative";
        return false;
    }
    // No sample list at all is allowed, and Encode writes it as a count of 0.
    if (source.samples == nullptr) {
        return true;
    }
    // The count is stored as a signed 32-bit field, so a larger one would not survive the cast in
    // Encode.
    if (source.samples->size() >
        static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        reason = "there are too many samples";
        return false;
    }
    for (std::size_t i = 0; i < source.samples->size(); ++i) {
        const CSignSample* sample = (*source.samples)[i].get();
        // Empty places in the list are fine here because WriteSample has a form for them.
        if (sample == nullptr) {
            continue;
        }
        if (sample->name.size() > kModelMaxNameLength) {
            reason = "the name of sample " + std::to_string(i + 1) + " is longer than " +
                     std::to_string(kModelMaxNameLength) + " characters";
            return false;
        }
        if (sample->frameCount < 0) {
            reason = "the frame count of sample " + std::to_string(i + 1) + " is negative";
            return false;
        }
    }
    return true;
}

// Lets WriteSample ask for a frame that an array does not have. A negative index turns into a huge
// unsigned one and gives null as well.
template <typename T>
const T* ElementOrNull(const std::vector<T>& values, std::int32_t index) {
    return static_cast<std::size_t>(index) < values.size() ? &values[index] : nullptr;
}

// A frame takes 400 bytes of projection, 16 for the two pairs, 56 for the seven moments and 4 for
// the energy, 476 in all. DecodeModelFrame reads them at these same offsets.
void WriteSample(CByteWriter& out, const CSignSample* sample) {
    if (sample == nullptr) {
        // A hole in the array is kept as a nameless sample without frames.
        out.Int32(0);
        out.Int32(0);
        return;
    }
    out.Int32(static_cast<std::int32_t>(sample->name.size()));
    out.Bytes(sample->name);
    out.Int32(sample->frameCount);
    // The frame count decides how many records follow, whatever the length of the arrays; a value
    // missing from one of them becomes zero without shifting the others.
    for (std::int32_t j = 0; j < sample->frameCount; ++j) {
        const CProjectionBlock* projection = ElementOrNull(sample->projections, j);
        out.Floats(projection != nullptr ? projection->data() : nullptr,
                   projection != nullptr ? projection->size() : 0, 100);
        const CIntPair* centroid = ElementOrNull(sample->centroids, j);
        out.Int32(centroid != nullptr ? centroid->first : 0);
        out.Int32(centroid != nullptr ? centroid->second : 0);
        const CIntPair* extent = ElementOrNull(sample->extents, j);
        out.Int32(extent != nullptr ? extent->first : 0);
        out.Int32(extent != nullptr ? extent->second : 0);
        const CHuBlock* hu = ElementOrNull(sample->huMoments, j);
        for (std::size_t k = 0; k < 7; ++k) {
            out.Float64(hu != nullptr ? (*hu)[k] : 0.0);
        }
        const float* energy = ElementOrNull(sample->motionEnergy, j);
        out.Float32(energy != nullptr ? *energy : 0.0f);
    }
}

// May fail after part of the output is written, so on false the bytes produced so far are not a
// whole model. A stream error does not show in the result; Finish reports that.
bool Encode(const CModelSource& source, CByteWriter& out, std::string& reason) {
    if (!CheckLayout(source, reason)) {
        return false;
    }
    try {
        out.Int32(source.totalFrameCount);
        // The side goes out twice, as width and as height, which DecodeModel checks separately.
        out.Int32(source.side);
        out.Int32(source.side);
        // One holder serves every matrix in turn, so at most one converted copy is kept between
        // them.
        cv::Mat holder;
        const CFloatRun mean = FloatsOf(source.meanVector, holder);
        out.Floats(mean.values, mean.count, kFeatureCount);
        // The number of basis vectors in the file is fixed: absent ones become zeros and surplus
        // ones are left out.
        for (std::size_t i = 0; i < kModelBasisCount; ++i) {
            const cv::Mat* vector =
                source.eigenVectors != nullptr && i < source.eigenVectors->size()
                    ? &(*source.eigenVectors)[i]
                    : nullptr;
            const CFloatRun basis = FloatsOf(vector, holder);
            out.Floats(basis.values, basis.count, kFeatureCount);
        }
        const CFloatRun values = FloatsOf(source.eigenValues, holder);
        out.Floats(values.values, values.count, kModelBasisCount);
    } catch (const cv::Exception& e) {
        // Matrix conversion and copying can throw; the error becomes a reason so that callers have
        // a single way to learn of failure.
        reason = "a model matrix cannot be read: " + e.msg;
        return false;
    }
    if (source.samples == nullptr) {
        out.Int32(0);
        return true;
    }
    // The cast cannot overflow, as CheckLayout has bounded the size.
    out.Int32(static_cast<std::int32_t>(source.samples->size()));
    for (const std::unique_ptr<CSignSample>& sample : *source.samples) {
        WriteSample(out, sample.get());
    }
    return true;
}

// --- Reading --------------------------------------------------------------------

std::string SampleField(const char* field, std::size_t sample) {
    // Samples are counted from 1 in messages, so index 0 gives "name length of sample 1".
    return std::string(field) + " of sample " + std::to_string(sample + 1);
}

// What a sample costs in memory beyond its frames: the object, the pointer
// to it in the reader's list and in the engine's, and the allocator's
// bookkeeping. Names longer than the string's own buffer cost their bytes too.
constexpr std::uint64_t kAllocationOverhead = 16;
// Claimed for all samples at once, before the first is read; frames and long names are claimed
// sample by sample.
constexpr std::uint64_t kSampleMemory =
    sizeof(CSignSample) + 2 * sizeof(std::unique_ptr<CSignSample>) + kAllocationOverhead;
constexpr std::uint64_t kShortNameLength = 15;
// A frame in memory: its blocks and pairs, one element of each array.
constexpr std::uint64_t kFrameMemory =
    sizeof(CProjectionBlock) + 2 * sizeof(CIntPair) + sizeof(CHuBlock) + sizeof(float);
// The arrays of one sample with frames.
constexpr std::uint64_t kFrameArraysMemory = 5 * kAllocationOverhead;

std::string MegaBytes(std::uint64_t bytes) {
    // Rounded up, so even a single byte reads as 1 MB.
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB";
}

// Reads fields and explains where the data ran out.
class CFieldReader {
  public:
    CFieldReader(CByteSource& source, std::string& reason) : source(source), reason(reason) {}

    bool Bytes(void* destination, std::size_t count, const std::string& field) {
        // Noted before the read, so the message gives the place where the field starts, not where
        // the data stopped.
        const std::uint64_t start = source.Offset();
        if (source.Read(destination, count)) {
            return true;
        }
        // A read error and a file that is too short both make Read fail, and they call for
        // different messages.
        if (source.Failed()) {
            reason = std::string("reading failed: ") + std::strerror(source.Error());
        } else {
            reason = "it ends inside the " + field + " (at byte " + std::to_string(start) + ")";
        }
        return false;
    }
    bool Int32(std::int32_t& value, const std::string& field) {
        unsigned char raw[4];
        // On failure `value` keeps what it had.
        if (!Bytes(raw, sizeof raw, field)) {
            return false;
        }
        value = Int32At(raw);
        return true;
    }
    // Fills a single-column float matrix of `rows` rows.
    bool FloatColumn(cv::Mat& matrix, std::size_t rows, const std::string& field) {
        // Sized from `rows`, which callers take from constants and not from the file, so this
        // needs no check against the bytes left.
        std::vector<unsigned char> raw(rows * 4);
        if (!Bytes(raw.data(), raw.size(), field)) {
            return false;
        }
        // The matrix is touched after the read has succeeded, so a short file leaves it as it was.
        matrix.create(static_cast<int>(rows), 1, CV_32FC1);
        float* out = matrix.ptr<float>();
        for (std::size_t i = 0; i < rows; ++i) {
            out[i] = Float32At(raw.data() + 4 * i);
        }
        return true;
    }
    // True when `count` records of at least `bytesEach` bytes can still
    // follow; unknown sizes (a pipe) pass, since nothing is then reserved.
    bool Fits(std::uint64_t count, std::uint64_t bytesEach) const {
        const std::uint64_t left = source.Remaining();
        // Dividing avoids a product that could overflow. With 1000 bytes left and records of 476,
        // 1000 / 476 gives 2, so a count of 3 is refused.
        return left == CByteSource::kUnknownSize || count <= left / bytesEach;
    }
    bool SizeKnown() const { return source.Remaining() != CByteSource::kUnknownSize; }
    // Means a byte count just when the size is known; otherwise it is the marker kUnknownSize.
    std::uint64_t Left() const { return source.Remaining(); }

    // Loading may take 4 × the file's size plus 64 MB: the size when known,
    // otherwise the bytes read so far and the `ahead` about to be.
    std::uint64_t MemoryLimit(std::uint64_t ahead) const {
        // Bytes read plus bytes left stay the same throughout a file, so its limit is constant.
        // For a pipe the limit grows as data arrives.
        const std::uint64_t left = source.Remaining();
        const std::uint64_t size =
            left == CByteSource::kUnknownSize ? source.Offset() + ahead : source.Offset() + left;
        return kModelLoadBaseBytes + kModelLoadBytesPerFileByte * size;
    }
    // Claims `bytes` of memory against the limit; false with nothing claimed
    // when the file does not justify them.
    bool Claim(std::uint64_t bytes, std::uint64_t ahead = 0) {
        // The first test keeps the subtraction in the second from wrapping below zero. With a
        // limit of 100 and 70 in use, a claim of 40 fails since 70 > 60, and the 70 stands.
        if (bytes > MemoryLimit(ahead) || memoryUsed > MemoryLimit(ahead) - bytes) {
            return false;
        }
        memoryUsed += bytes;
        return true;
    }
    std::uint64_t MemoryUsed() const { return memoryUsed; }

  private:
    CByteSource& source;
    std::string& reason;
    std::uint64_t memoryUsed = 0;
};

// The caller passes the total including the claim that failed, because Claim adds nothing when it
// refuses.
std::string MemoryRefusal(const std::string& what, std::uint64_t needed, const CFieldReader& in) {
    return what + ", which would need " + MegaBytes(needed) +
           " of memory, more than a file of this size may take (" + MegaBytes(in.MemoryLimit(0)) +
           ")";
}

// Checks run in a fixed order: sign, bytes left, memory, and then the reservation. Each relies on
// the one before, as a negative count would turn into a huge unsigned one.
bool DecodeSample(CFieldReader& in, std::size_t index, CSignSample& sample, std::string& reason) {
    std::int32_t length = 0;
    if (!in.Int32(length, SampleField("name length", index))) {
        return false;
    }
    // Must come before the name is read, since `name` is a fixed array of the greatest length
    // allowed.
    if (length < 0 || static_cast<std::size_t>(length) > kModelMaxNameLength) {
        reason = "the " + SampleField("name length", index) + " is " + std::to_string(length) +
                 " (0 to " + std::to_string(kModelMaxNameLength) + " allowed)";
        return false;
    }
    char name[kModelMaxNameLength];
    if (!in.Bytes(name, static_cast<std::size_t>(length), SampleField("name", index))) {
        return false;
    }
    // The length is given because the stored name has no terminator.
    sample.name.assign(name, static_cast<std::size_t>(length));
    std::int32_t frames = 0;
    if (!in.Int32(frames, SampleField("frame count", index))) {
        return false;
    }
    if (frames < 0) {
        reason = "the " + SampleField("frame count", index) + " is negative (" +
                 std::to_string(frames) + ")";
        return false;
    }
    // A count the file cannot back is refused here, before its arrays are reserved. Failing also
    // means the size is known, so the number of bytes left in the message is real.
    if (!in.Fits(static_cast<std::uint64_t>(frames), kModelFrameRecordBytes)) {
        reason = "the " + SampleField("frame count", index) + " is " + std::to_string(frames) +
                 ", which needs " + std::to_string(kModelFrameRecordBytes * std::uint64_t(frames)) +
                 " bytes, but only " + std::to_string(in.Left()) + " are left";
        return false;
    }
    // A sample without frames allocates no arrays and is charged nothing for them.
    const std::uint64_t frameMemory =
        frames > 0 ? kFrameArraysMemory + kFrameMemory * static_cast<std::uint64_t>(frames) : 0;
    // A name of 20 characters is charged 20 + 1 + 16 = 37 bytes, one of 15 or fewer nothing.
    const std::uint64_t nameMemory = static_cast<std::uint64_t>(length) > kShortNameLength
                                         ? length + 1 + kAllocationOverhead
                                         : 0;
    // The second argument counts the frames about to be read towards the limit, which matters for
    // a pipe, where the size so far is all there is to go by.
    if (!in.Claim(frameMemory + nameMemory,
                  kModelFrameRecordBytes * static_cast<std::uint64_t>(frames))) {
        reason = MemoryRefusal(
            "the " + SampleField("frame count", index) + " is " + std::to_string(frames),
            in.MemoryUsed() + frameMemory + nameMemory, in);
        return false;
    }
    sample.frameCount = frames;
    // With an unknown size the frame count is just a claim, so the arrays grow as records really
    // arrive.
    if (in.SizeKnown()) {
        const std::size_t count = static_cast<std::size_t>(frames);
        sample.projections.reserve(count);
        sample.centroids.reserve(count);
        sample.extents.reserve(count);
        sample.huMoments.reserve(count);
        sample.motionEnergy.reserve(count);
    }
    // One buffer is reused for all frames; DecodeModelFrame copies the values out of it.
    std::array<unsigned char, kModelFrameRecordBytes> record;
    for (std::int32_t j = 0; j < frames; ++j) {
        if (!in.Bytes(
                record.data(), record.size(),
                "frame " + std::to_string(j + 1) + " of sample " + std::to_string(index + 1))) {
            return false;
        }
        DecodeModelFrame(record.data(), sample);
    }
    return true;
}

}  // namespace

// Appends one entry to each of the five arrays, which keeps them equally long, and leaves
// frameCount to the caller. The record must hold 476 readable bytes.
void DecodeModelFrame(const unsigned char* record, CSignSample& sample) {
    CProjectionBlock projection;
    for (std::size_t k = 0; k < projection.size(); ++k) {
        projection[k] = Float32At(record + 4 * k);
    }
    // The projection's 100 floats end at byte 400; the centroid and the extent follow, each as two
    // integers.
    const unsigned char* p = record + 400;
    sample.projections.push_back(projection);
    sample.centroids.push_back({Int32At(p), Int32At(p + 4)});
    sample.extents.push_back({Int32At(p + 8), Int32At(p + 12)});
    // Moves past the two pairs to byte 416, where the moments begin.
    p += 16;
    CHuBlock hu;
    for (std::size_t k = 0; k < hu.size(); ++k) {
        hu[k] = Float64At(p + 8 * k);
    }
    sample.huMoments.push_back(hu);
    // Seven doubles take 56 bytes, which puts the energy at byte 472 of the record.
    sample.motionEnergy.push_back(Float32At(p + 56));
}

bool EncodeModel(const CModelSource& source, std::string& bytes, std::string& reason) {
    bytes.clear();
    std::size_t size = kModelHeaderBytes;
    if (source.samples != nullptr) {
        for (const std::unique_ptr<CSignSample>& sample : *source.samples) {
            if (sample != nullptr) {
                // The 8 bytes are the name length and frame count. A negative count is taken as 0
                // because CheckLayout has not run yet, and the cast would make it enormous.
                size += 8 + sample->name.size() +
                        kModelFrameRecordBytes *
                            static_cast<std::size_t>(std::max<std::int32_t>(0, sample->frameCount));
            }
        }
    }
    // A frame count that the data does not back is written as zeros; it must
    // not also reserve room on a guess.
    bytes.reserve(std::min<std::size_t>(size, std::size_t{64} << 20));
    // There is no stream, so nothing is held back and Finish is not needed.
    CByteWriter out(bytes);
    return Encode(source, out, reason);
}

// Fills `contents` as it goes, so after a false return it may hold part of the new model; use it
// on success only.
bool DecodeModel(CByteSource& source, CModelContents& contents, std::string& reason) {
    CFieldReader in(source, reason);
    if (!in.Int32(contents.totalFrameCount, "frame total") || !in.Int32(contents.width, "width") ||
        !in.Int32(contents.height, "height")) {
        return false;
    }
    if (contents.totalFrameCount < 0) {
        reason = "the frame total is negative (" + std::to_string(contents.totalFrameCount) + ")";
        return false;
    }
    // The matrices below are sized by the fixed side, so a file with any other grid would be read
    // out of step.
    if (contents.width != kModelFeatureSide || contents.height != kModelFeatureSide) {
        reason = "the feature grid is " + std::to_string(contents.width) + " × " +
                 std::to_string(contents.height) + ", not " + std::to_string(kModelFeatureSide) +
                 " × " + std::to_string(kModelFeatureSide);
        return false;
    }
    if (!in.FloatColumn(contents.meanVector, kFeatureCount, "mean")) {
        return false;
    }
    // Starts from empty matrices, so each vector gets storage of its own in FloatColumn and none
    // is shared with an earlier model.
    contents.eigenVectors.assign(kModelBasisCount, cv::Mat());
    for (std::size_t i = 0; i < kModelBasisCount; ++i) {
        if (!in.FloatColumn(contents.eigenVectors[i], kFeatureCount,
                            "basis vector " + std::to_string(i + 1))) {
            return false;
        }
    }
    if (!in.FloatColumn(contents.eigenValues, kModelBasisCount, "eigenvalues")) {
        return false;
    }
    std::int32_t count = 0;
    if (!in.Int32(count, "sample count")) {
        return false;
    }
    // Tested before the casts to unsigned below, where a negative count would look huge.
    if (count < 0) {
        reason = "the sample count is negative (" + std::to_string(count) + ")";
        return false;
    }
    // Each sample record takes at least its name length and frame count.
    if (!in.Fits(static_cast<std::uint64_t>(count), 8)) {
        reason = "the sample count is " + std::to_string(count) + ", but only " +
                 std::to_string(in.Left()) + " bytes are left";
        return false;
    }
    // Refused before anything is allocated when the samples alone would take
    // more memory than the file may.
    const std::uint64_t sampleMemory = kSampleMemory * static_cast<std::uint64_t>(count);
    if (!in.Claim(sampleMemory, 8 * static_cast<std::uint64_t>(count))) {
        reason = MemoryRefusal("the sample count is " + std::to_string(count),
                               in.MemoryUsed() + sampleMemory, in);
        return false;
    }
    // Drops samples left from an earlier use of `contents`, so the list ends up with just this
    // file's.
    contents.samples.clear();
    // For a pipe the count cannot be checked against a size, so the list grows as samples are
    // read.
    if (in.SizeKnown()) {
        contents.samples.reserve(static_cast<std::size_t>(count));
    }
    for (std::int32_t i = 0; i < count; ++i) {
        auto sample = std::make_unique<CSignSample>();
        if (!DecodeSample(in, static_cast<std::size_t>(i), *sample, reason)) {
            return false;
        }
        // A sample joins the list once it is complete; one that fails halfway is discarded.
        contents.samples.push_back(std::move(sample));
    }
    // The data must end with the last sample, so a file whose count is too low is refused instead
    // of losing samples unnoticed.
    if (source.Peek() >= 0) {
        const std::uint64_t left = source.Remaining();
        reason = left == CByteSource::kUnknownSize ? std::string("bytes follow the last sample")
                 : left == 1                       ? std::string("1 byte follows the last sample")
                             : std::to_string(left) + " bytes follow the last sample";
        return false;
    }
    // Peek gives a negative value at the end and after an error alike, so the error has to be
    // asked for.
    if (source.Failed()) {
        reason = std::string("reading failed: ") + std::strerror(source.Error());
        return false;
    }
    return true;
}

bool DecodeModel(std::string_view bytes, CModelContents& contents, std::string& reason) {
    CByteSource source(bytes);
    return DecodeModel(source, contents, reason);
}

bool WriteModelFile(const std::string& path, const CModelSource& source, std::string& error) {
    std::string reason;
    // Checked ahead of ReplaceFile, so a model that does not fit the format never gets as far as
    // touching the path. Encode repeats the check for EncodeModel's sake.
    bool written = CheckLayout(source, reason);
    if (written) {
        written = ReplaceFile(
            path,
            [&](std::FILE* stream) {
                std::string buffer;
                // The 64 spare bytes let a field of 4 or 8 bytes cross the flush mark without a
                // reallocation.
                buffer.reserve(kFlushSize + 64);
                CByteWriter out(buffer, stream);
                // Finish sends the last part of the buffer, which is under the flush size and
                // would otherwise be lost. It is skipped when encoding failed.
                return Encode(source, out, reason) && out.Finish();
            },
            reason);
    }
    if (!written) {
        error = "Cannot write " + path + ": " + reason;
    }
    return written;
}

// Decodes straight into `contents`, with no separate copy as in ReadLanguageModelFile, so a
// failure can leave it partly overwritten.
bool ReadModelFile(const std::string& path, CModelContents& contents, std::string& error) {
    std::uint64_t size = 0;
    std::string reason;
    CFilePtr file = OpenForReading(path, size, reason);
    bool valid = file != nullptr;
    if (!valid) {
        reason = "it cannot be opened (" + reason + ")";
    } else {
        CByteSource source(file.get(), size);
        valid = DecodeModel(source, contents, reason);
    }
    if (!valid) {
        // A file that cannot be opened gets the same opening words; the reason in the message
        // tells the cases apart.
        error = path + " is not a valid model file: " + reason;
    }
    return valid;
}
