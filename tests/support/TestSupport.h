// Small fixtures shared by the test binaries.
#pragma once

// Defined in builds with AddressSanitizer or ThreadSanitizer, which reserve
// more address space than a limit set by a test allows.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VANTREL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VANTREL_SANITIZED 1
#endif
#endif

#include <filesystem>
#include <opencv2/core.hpp>
#include <string>

// A fresh directory under the system temp folder, removed with the object.
class CTempDir {
  public:
    CTempDir();
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;
    const std::filesystem::path& Path() const { return path; }
    std::string Str() const { return path.string(); }
    // Creates a sub-directory (and its parents) and returns its path.
    std::string MakeDir(const std::string& relative) const;

  private:
    std::filesystem::path path;
};

// Writes `image` as a JPEG of the highest quality.
void WriteJpeg(const std::string& path, const cv::Mat& image);
// A frame of `width` × `height` filled with one B, G, R colour.
cv::Mat SolidFrame(int width, int height, cv::Scalar colour);
// Writes `count` decodable frames 0001.jpg ... into `directory`.
void WriteFrames(const std::string& directory, int count, int width = 64, int height = 48);
// Writes a file that is named like a frame but cannot be decoded.
void WriteBrokenFrame(const std::string& path);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

// Captures what the process writes to standard output between construction
// and Take().
class CStdoutCapture {
  public:
    CStdoutCapture();
    ~CStdoutCapture();
    CStdoutCapture(const CStdoutCapture&) = delete;
    CStdoutCapture& operator=(const CStdoutCapture&) = delete;
    std::string Take();

  private:
    int savedFd = -1;
    std::string file;
    bool taken = false;
};

// Result of running a command line through the shell.
struct CCommandResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};
// Runs `commandLine` with /bin/sh, capturing standard output and error.
CCommandResult RunCommand(const std::string& commandLine);
// Path of a program built into build/bin (from VANTREL_BIN_DIR), e.g. "vantrel-cli".
std::string BuiltProgram(const std::string& name);
// Quotes `text` for /bin/sh.
std::string ShellQuote(const std::string& text);
