// Fixtures for the fault tests: frames damaged the way files on disk get
// damaged, long folder names outside ASCII, a file-size limit that makes
// writes fail part way (also for root), and a scoped environment variable.
#pragma once

#include <sys/resource.h>

#include <filesystem>
#include <opencv2/core.hpp>
#include <string>

enum class EDamage {
    kEmpty,          // a file of no bytes
    kCutInHeader,    // ends before the compressed data starts: never decodes
    kCutInData,      // ends half-way through the compressed data: no frame, though
                     // OpenCV's decoder makes up the rest
    kGarbledHeader,  // the tables overwritten: never decodes
    kGarbledData,    // bytes of the compressed data overwritten: corrupt, no frame
};

const char* DamageName(EDamage damage);

// The JPEG bytes of `image`, damaged as `damage` says.
std::string DamagedJpeg(const cv::Mat& image, EDamage damage);

// Decodes `path` as the walks load frames; empty when it does not decode.
cv::Mat DecodeAsTheWalkDoes(const std::string& path);

// Creates and returns a folder under `root` whose path is longer than
// `minLength` characters, of names with spaces and letters outside ASCII.
std::string MakeLongUnicodeDir(const std::filesystem::path& root, std::size_t minLength = 300);

// Makes every write beyond `bytes` into any file fail with EFBIG, as a full
// disk would, for the lifetime of the object.
class CFileSizeLimit {
  public:
    explicit CFileSizeLimit(rlim_t bytes);
    ~CFileSizeLimit();
    CFileSizeLimit(const CFileSizeLimit&) = delete;
    CFileSizeLimit& operator=(const CFileSizeLimit&) = delete;

  private:
    rlimit previous{};
    void (*previousHandler)(int) = nullptr;
};

// Sets an environment variable for the lifetime of the object.
class CEnvSetting {
  public:
    CEnvSetting(std::string name, const std::string& value);
    ~CEnvSetting();
    CEnvSetting(const CEnvSetting&) = delete;
    CEnvSetting& operator=(const CEnvSetting&) = delete;

  private:
    std::string name;
    std::string saved;
    bool hadValue = false;
};
