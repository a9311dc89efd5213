/*
 * Encodes relation matrices and per-frame result values as little-endian floats and writes them to
 * files. Relation records are appended to a stream the caller owns, whereas WriteResultFile opens,
 * fills and closes one small file per frame. Its failures also go to the CResultFileTally that is
 * installed at the time, reached through a process-wide atomic pointer, so callers can ask
 * afterwards how many files failed and why. The tally guards its counters with a mutex, which lets
 * several threads report to it.
 */
#include "features/FeatureFiles.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Points to the installed tally, or is null when there is none. It does not own the tally, which
// must outlive the WriteResultFile calls that may report to it.
std::atomic<CResultFileTally*> runningTally{nullptr};

}  // namespace

struct CResultFileTally::CState {
    mutable std::mutex mutex;
    int failures = 0;
    std::string firstReason;
    std::vector<std::pair<std::string, std::string>> reasons;
};

// Limits the memory a long series of failures can take. Later failures still raise the count, but
// ReasonFor returns an empty string for them.
constexpr std::size_t kReasonsKept = 1024;

CResultFileTally::CResultFileTally() : state(std::make_unique<CState>()) {
    CResultFileTally* none = nullptr;
    // Succeeds only if no tally is installed. A second one created meanwhile stays usable but
    // receives no reports from WriteResultFile.
    installed = runningTally.compare_exchange_strong(none, this);
}

CResultFileTally::~CResultFileTally() {
    // A tally that was never installed must not clear the pointer, which may belong to another
    // one.
    if (installed) {
        runningTally.store(nullptr);
    }
}

int CResultFileTally::Failures() const {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->failures;
}

std::string CResultFileTally::FirstReason() const {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->firstReason;
}

// `name` must be the full file name including the result suffix, as WriteResultFile passes it to
// Count. If a file failed more than once, the earliest kept reason is returned.
std::string CResultFileTally::ReasonFor(const std::string& name) const {
    std::lock_guard<std::mutex> lock(state->mutex);
    for (const auto& [failed, reason] : state->reasons) {
        if (failed == name) {
            return reason;
        }
    }
    return {};
}

void CResultFileTally::Count(const std::string& name, const std::string& reason) {
    std::lock_guard<std::mutex> lock(state->mutex);
    ++state->failures;
    // The count holds even when the reasons cannot be kept.
    try {
        if (state->firstReason.empty()) {
            state->firstReason = reason;
        }
        if (state->reasons.size() < kReasonsKept) {
            state->reasons.emplace_back(name, reason);
        }
    } catch (const std::bad_alloc&) {
    }
}

// Shifting the bits makes the byte order independent of the machine: 1.0f is 0x3F800000 and is
// stored as 00 00 80 3F.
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
    // The shape is checked before encoding because the result of EncodeRelationRecord is not
    // looked at below; a mismatch would otherwise write an unfilled record.
    if (file == nullptr || feature.type() != CV_32FC1 || feature.rows != kRelationSide ||
        feature.cols != kRelationSide) {
        return false;
    }
    std::array<unsigned char, kRelationRecordBytes> record;
    EncodeRelationRecord(feature, record.data());
    return std::fwrite(record.data(), 1, record.size(), file) == record.size();
}

// `out` must have room for four bytes per element. A matrix of the wrong type or size is refused
// before anything is written there.
bool EncodeRelationRecord(const cv::Mat& feature, unsigned char* out) {
    if (feature.type() != CV_32FC1 || feature.rows != kRelationSide ||
        feature.cols != kRelationSide) {
        return false;
    }
    for (int v = 0; v < kRelationSide; ++v) {
        // The pointer is fetched for each row because a matrix may have gaps between its rows.
        // `out` simply runs on, so the record is row by row without gaps.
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
    int error = 0;
    // A file that could not be written whole is as good as not created: what
    // is left of it goes, so that no frame keeps a short or stale result.
    auto report = [&](bool opened) {
        if (opened) {
            std::remove(name.c_str());
        }
        if (message != nullptr) {
            *message = "Couldn't create " + name + ".";
        } else {
            std::printf("Couldn't create %s.", name.c_str());
        }
        // Reported whether or not the caller takes the message. EIO stands in when the failing
        // call left no error number.
        if (CResultFileTally* tally = runningTally.load()) {
            tally->Count(name, std::strerror(error != 0 ? error : EIO));
        }
        return false;
    };
    if (!file) {
        error = errno;
        return report(false);
    }
    // The order is the file's layout: both centroid coordinates, angle, eccentricity, area. The
    // integer coordinates are stored as floats like the rest.
    const float values[] = {static_cast<float>(centroid.first), static_cast<float>(centroid.second),
                            ellipse.angle, ellipse.eccentricity, ellipse.area};
    std::array<unsigned char, kResultFileBytes> bytes;
    for (std::size_t i = 0; i < 5; ++i) {
        PutFloatLE(values[i], bytes.data() + 4 * i);
    }
    // For a new file the failed "r+b" attempt has left its own error behind, which must not be
    // reported as the reason of a failed write.
    errno = 0;
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    if (!written) {
        error = errno;
    }
    // Only a file that existed can have old bytes past the new ones. The buffer is flushed first
    // so that a write error shows before the length is set through the descriptor.
    if (existed && written) {
        written = std::fflush(file.get()) == 0 &&
                  ftruncate(fileno(file.get()), static_cast<off_t>(bytes.size())) == 0;
        if (!written) {
            error = errno;
        }
    }
    errno = 0;
    // Closing can reveal a write error, as a new file's bytes may still be buffered until now.
    // `release` prevents a second close, and the earlier error is kept if writing had already
    // failed.
    if (std::fclose(file.release()) != 0 && written) {
        error = errno;
        written = false;
    }
    return written || report(true);
}
