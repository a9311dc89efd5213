/*
 * Reads a model file front to back with one sample in hand at a time. Open loads the fixed-size
 * header and checks its counts and grid; the accessors then decode their values from those stored
 * bytes. Next is called up to SampleCount times, and Finish after that to confirm the file ends
 * there. Open must succeed before anything else is called, because the accessors index into the
 * header and the readers use the source it creates.
 */
#include "files/ModelStream.h"

#include <algorithm>
#include <cstring>

#include "files/LittleEndian.h"
#include "files/ModelFile.h"

namespace {

constexpr std::size_t kCountOffset = kModelHeaderBytes - 4;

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
    // The fixed header size holds only for this grid; with another one the samples would start at
    // a different offset.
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

// Tests bytes, not numbers, so a stored negative zero counts as a model too.
bool CModelStream::HasModel() const {
    return std::any_of(header.begin() + 12, header.begin() + kCountOffset,
                       [](unsigned char byte) { return byte != 0; });
}

// Reads length, name, frame count and frames in that order. A failure can leave `sample` or
// `record` partly filled and the source part way through the record, so the call cannot be
// repeated to try again.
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
    // Room for the longest possible record start: 4 + 255 + 4 = 263 bytes.
    unsigned char head[4 + kModelMaxNameLength + 4];
    if (!source->Read(head, 4)) {
        return ended();
    }
    const std::int32_t length = Int32At(head);
    // Must come before the next read, which trusts the length to stay inside `head`.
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
    // Refuses an impossible frame count before the loop starts: with 1000 bytes left and 476 per
    // frame, at most 2 frames fit. When the size is unknown, a short file is found by the reads
    // below instead.
    const std::uint64_t left = source->Remaining();
    if (left != CByteSource::kUnknownSize &&
        static_cast<std::uint64_t>(frames) > left / kModelFrameRecordBytes) {
        return ended();
    }
    if (record != nullptr) {
        // Length field, name and frame count: a 5-character name gives 8 + 5 = 13 bytes.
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
            DecodeModelFrame(frame, *sample);
        }
    }
    // Counted only once the record is whole.
    ++read;
    return true;
}

// Does not check that all samples were read; called too early, it reports the remaining ones as
// extra bytes.
bool CModelStream::Finish(std::string& error) {
    if (source->Peek() >= 0) {
        return Invalid("bytes follow the last sample", error);
    }
    // Peek gives a negative value for a read error as well as for the end, so the two are told
    // apart here.
    if (source->Failed()) {
        return Invalid(std::string("reading failed: ") + std::strerror(source->Error()), error);
    }
    return true;
}
