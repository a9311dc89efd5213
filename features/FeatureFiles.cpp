#include "features/FeatureFiles.h"

#include <unistd.h>

#include <array>
#include <bit>
#include <cstdint>
#include <memory>

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

void PutFloatLE(float value, unsigned char* out) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    out[0] = static_cast<unsigned char>(bits);
    out[1] = static_cast<unsigned char>(bits >> 8);
    out[2] = static_cast<unsigned char>(bits >> 16);
    out[3] = static_cast<unsigned char>(bits >> 24);
}

float GetFloatLE(const unsigned char* in) {
    const std::uint32_t bits =
        static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
        (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
    return std::bit_cast<float>(bits);
}

bool AppendRelationRecord(std::FILE* file, const cv::Mat& feature) {
    if (file == nullptr || feature.type() != CV_32FC1 || feature.rows != kRelationSide ||
        feature.cols != kRelationSide) {
        return false;
    }
    std::array<unsigned char, kRelationRecordBytes> record;
    EncodeRelationRecord(feature, record.data());
    return std::fwrite(record.data(), 1, record.size(), file) == record.size();
}

bool EncodeRelationRecord(const cv::Mat& feature, unsigned char* out) {
    if (feature.type() != CV_32FC1 || feature.rows != kRelationSide ||
        feature.cols != kRelationSide) {
        return false;
    }
    for (int v = 0; v < kRelationSide; ++v) {
        const float* line = feature.ptr<float>(v);
        for (int u = 0; u < kRelationSide; ++u, out += 4) {
            PutFloatLE(line[u], out);
        }
    }
    return true;
}

bool WriteResultFile(const std::string& framePath, CIntPair centroid, const CEllipseValues& ellipse,
                     std::string* message) {
    const std::string name = framePath + kResultFileSuffix;
    // An existing file is overwritten in place and cut to length, which leaves
    // what "wb+" leaves: emptying it first makes the file system flush it on
    // close, about 0.5 ms a frame on ext4.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(name.c_str(), "r+b"));
    const bool existed = file != nullptr;
    if (!existed) {
        file.reset(std::fopen(name.c_str(), "wb+"));
    }
    // A file that could not be written whole is as good as not created.
    auto report = [&] {
        if (message != nullptr) {
            *message = "Couldn't create " + name + ".";
        } else {
            std::printf("Couldn't create %s.", name.c_str());
        }
        return false;
    };
    if (!file) {
        return report();
    }
    const float values[] = {static_cast<float>(centroid.first), static_cast<float>(centroid.second),
                            ellipse.angle, ellipse.eccentricity, ellipse.area};
    std::array<unsigned char, kResultFileBytes> bytes;
    for (std::size_t i = 0; i < 5; ++i) {
        PutFloatLE(values[i], bytes.data() + 4 * i);
    }
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    if (existed) {
        written = std::fflush(file.get()) == 0 && written &&
                  ftruncate(fileno(file.get()), static_cast<off_t>(bytes.size())) == 0;
    }
    written = std::fclose(file.release()) == 0 && written;
    return written || report();
}
