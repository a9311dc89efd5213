/*
 * Builds damaged JPEG bytes and long folder names, and sets faults that hold for the whole
 * process. DamagedJpeg encodes a real image, finds where its compressed data starts, then cuts or
 * overwrites bytes before or after that point. The two classes save the old state when built and
 * restore it when destroyed, so nested objects must end in reverse order.
 */
#include "support/FaultFixtures.h"

#include "frames/FrameDecoder.h"

#include <csignal>
#include <cstdlib>
#include <opencv2/imgcodecs.hpp>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Offset of the start-of-scan marker: the compressed data follows it.
std::size_t ScanStart(const std::string& bytes) {
    // Begins after the two-byte start-of-image marker. Without a scan marker the result is the
    // full length.
    for (std::size_t i = 2; i + 1 < bytes.size(); ++i) {
        if (static_cast<unsigned char>(bytes[i]) == 0xFF &&
            static_cast<unsigned char>(bytes[i + 1]) == 0xDA) {
            return i;
        }
    }
    return bytes.size();
}

void Garble(std::string& bytes, std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count && i < bytes.size(); ++i) {
        // XOR with a non-zero mask is certain to change each byte.
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    }
}

}  // namespace

const char* DamageName(EDamage damage) {
    switch (damage) {
        case EDamage::kEmpty:
            return "empty";
        case EDamage::kCutInHeader:
            return "cut in its header";
        case EDamage::kCutInData:
            return "cut in its data";
        case EDamage::kGarbledHeader:
            return "garbled header";
        case EDamage::kGarbledData:
            return "garbled data";
    }
    return "?";
}

std::string DamagedJpeg(const cv::Mat& image, EDamage damage) {
    std::vector<unsigned char> encoded;
    cv::imencode(".jpg", image, encoded, {cv::IMWRITE_JPEG_QUALITY, 95});
    std::string bytes(encoded.begin(), encoded.end());
    const std::size_t scan = ScanStart(bytes);
    switch (damage) {
        case EDamage::kEmpty:
            return {};
        case EDamage::kCutInHeader:
            return bytes.substr(0, scan / 2);
        case EDamage::kCutInData:
            // With the scan at 600 of 1000 bytes, 800 are kept.
            return bytes.substr(0, scan + (bytes.size() - scan) / 2);
        case EDamage::kGarbledHeader:
            Garble(bytes, 20, 40);
            return bytes;
        case EDamage::kGarbledData:
            Garble(bytes, scan + (bytes.size() - scan) / 2, 32);
            return bytes;
    }
    return bytes;
}

cv::Mat DecodeAsTheWalkDoes(const std::string& path) {
    return LoadColourFrame(path);
}

std::string MakeLongUnicodeDir(const fs::path& root, std::size_t minLength) {
    std::string dir = root.string();
    // size() counts bytes, so a letter outside ASCII adds more than one.
    for (int level = 1; dir.size() <= minLength; ++level) {
        dir += "/Gebärden Ordner " + std::to_string(level) + " 手話 ñ";
    }
    fs::create_directories(dir);
    return dir;
}

CFileSizeLimit::CFileSizeLimit(rlim_t bytes) {
    // By default this signal ends the process at the limit; ignored, the write fails instead.
    previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous);
    rlimit limited = previous;
    // Only the soft limit drops, so the destructor can raise it again without privileges.
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
}

CFileSizeLimit::~CFileSizeLimit() {
    // The limit is lifted before the signal can act again.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
}

CEnvSetting::CEnvSetting(std::string name, const std::string& value) : name(std::move(name)) {
    if (const char* old = std::getenv(this->name.c_str())) {
        // Copied because setenv may invalidate the pointer; hadValue tells an empty variable from
        // an unset one.
        saved = old;
        hadValue = true;
    }
    setenv(this->name.c_str(), value.c_str(), 1);
}

CEnvSetting::~CEnvSetting() {
    if (hadValue) {
        setenv(name.c_str(), saved.c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
}
