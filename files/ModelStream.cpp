#include "files/ModelStream.h"

#include <algorithm>
#include <cstring>

#include "files/ModelFile.h"

namespace {

constexpr std::size_t kCountOffset = kModelHeaderBytes - 4;

std::uint32_t Unsigned32At(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

std::int32_t Int32At(const unsigned char* p) {
    return static_cast<std::int32_t>(Unsigned32At(p));
}

float Float32At(const unsigned char* p) {
    const std::uint32_t bits = Unsigned32At(p);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

double Float64At(const unsigned char* p) {
    const std::uint64_t bits = std::uint64_t{Unsigned32At(p)} | std::uint64_t{Unsigned32At(p + 4)}
                                                                    << 32;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void DecodeFrame(const unsigned char* p, CSignSample& sample) {
    CProjectionBlock projection;
    for (std::size_t k = 0; k < projection.size(); ++k) {
        projection[k] = Float32At(p + 4 * k);
    }
    p += 400;
    sample.projections.push_back(projection);
    sample.centroids.push_back({Int32At(p), Int32At(p + 4)});
    sample.extents.push_back({Int32At(p + 8), Int32At(p + 12)});
    p += 16;
    CHuBlock hu;
    for (std::size_t k = 0; k < hu.size(); ++k) {
        hu[k] = Float64At(p + 8 * k);
    }
    sample.huMoments.push_back(hu);
    sample.motionEnergy.push_back(Float32At(p + 56));
}

}  // namespace

bool CModelStream::Invalid(const std::string& why, std::string& error) const {
    error = path + " is not a valid model file: " + why;
    return false;
}

bool CModelStream::Open(const std::string& filePath, std::string& error) {
    path = filePath;
    read = 0;
    std::uint64_t size = 0;
    std::string reason;
    file = OpenForReading(path, size, reason);
    if (!file) {
        error = path + " cannot be read: " + reason;
        return false;
    }
    source = std::make_unique<CByteSource>(file.get(), size);
    header.assign(kModelHeaderBytes, 0);
    if (!source->Read(header.data(), header.size())) {
        return Invalid(source->Failed()
                           ? std::string("reading failed: ") + std::strerror(source->Error())
                           : "it ends before its first sample (" +
                                 std::to_string(source->Offset()) + " bytes)",
                       error);
    }
    if (FrameTotal() < 0) {
        return Invalid("the frame total is negative", error);
    }
    if (Int32At(header.data() + 4) != kModelFeatureSide ||
        Int32At(header.data() + 8) != kModelFeatureSide) {
        return Invalid("the feature grid is not 32 × 32", error);
    }
    if (SampleCount() < 0) {
        return Invalid("the sample count is negative", error);
    }
    return true;
}

std::int32_t CModelStream::FrameTotal() const {
    return Int32At(header.data());
}

std::int32_t CModelStream::SampleCount() const {
    return Int32At(header.data() + kCountOffset);
}

bool CModelStream::HasModel() const {
    return std::any_of(header.begin() + 12, header.begin() + kCountOffset,
                       [](unsigned char byte) { return byte != 0; });
}

bool CModelStream::Next(CSignSample* sample, std::string* record, std::string& error) {
    if (read >= SampleCount()) {
        return Invalid("it holds no sample " + std::to_string(read + 1), error);
    }
    const std::string number = std::to_string(read + 1);
    const auto ended = [&] {
        return Invalid(source->Failed()
                           ? std::string("reading failed: ") + std::strerror(source->Error())
                           : "it ends inside sample " + number,
                       error);
    };
    unsigned char head[4 + kModelMaxNameLength + 4];
    if (!source->Read(head, 4)) {
        return ended();
    }
    const std::int32_t length = Int32At(head);
    if (length < 0 || static_cast<std::size_t>(length) > kModelMaxNameLength) {
        return Invalid("the name length of sample " + number + " is " + std::to_string(length),
                       error);
    }
    if (!source->Read(head + 4, static_cast<std::size_t>(length) + 4)) {
        return ended();
    }
    const std::int32_t frames = Int32At(head + 4 + length);
    if (frames < 0) {
        return Invalid("the frame count of sample " + number + " is negative", error);
    }
    const std::uint64_t left = source->Remaining();
    if (left != CByteSource::kUnknownSize &&
        static_cast<std::uint64_t>(frames) > left / kModelFrameRecordBytes) {
        return ended();
    }
    if (record != nullptr) {
        record->assign(reinterpret_cast<const char*>(head), 8 + static_cast<std::size_t>(length));
    }
    if (sample != nullptr) {
        *sample = CSignSample();
        sample->name.assign(reinterpret_cast<const char*>(head + 4),
                            static_cast<std::size_t>(length));
        sample->frameCount = frames;
    }
    unsigned char frame[kModelFrameRecordBytes];
    for (std::int32_t j = 0; j < frames; ++j) {
        if (!source->Read(frame, sizeof frame)) {
            return ended();
        }
        if (record != nullptr) {
            record->append(reinterpret_cast<const char*>(frame), sizeof frame);
        }
        if (sample != nullptr) {
            DecodeFrame(frame, *sample);
        }
    }
    ++read;
    return true;
}

bool CModelStream::Finish(std::string& error) {
    if (source->Peek() >= 0) {
        return Invalid("bytes follow the last sample", error);
    }
    if (source->Failed()) {
        return Invalid(std::string("reading failed: ") + std::strerror(source->Error()), error);
    }
    return true;
}
