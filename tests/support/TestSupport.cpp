/*
 * Gives the tests scratch directories, small JPEG frames, captured standard output and a way to
 * run programs through the shell. RunCommand sends both output streams to files in a CTempDir and
 * reads them back before that directory is removed. CStdoutCapture redirects the descriptor of the
 * whole process, so captures must not overlap out of order.
 */
#include "support/TestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

CTempDir::CTempDir() {
    std::random_device random;
    for (;;) {
        path = fs::temp_directory_path() / ("vantrel-test-" + std::to_string(random()));
        // False means the directory already exists, so another name is tried; other errors throw.
        if (fs::create_directory(path)) {
            break;
        }
    }
}

CTempDir::~CTempDir() {
    // With an error code, a failed removal does not throw from the destructor.
    std::error_code error;
    fs::remove_all(path, error);
}

std::string CTempDir::MakeDir(const std::string& relative) const {
    const fs::path dir = path / relative;
    fs::create_directories(dir);
    return dir.string();
}

void WriteJpeg(const std::string& path, const cv::Mat& image) {
    cv::imwrite(path, image, {cv::IMWRITE_JPEG_QUALITY, 100});
}

cv::Mat SolidFrame(int width, int height, cv::Scalar colour) {
    return cv::Mat(height, width, CV_8UC3, colour);
}

void WriteFrames(const std::string& directory, int count, int width, int height) {
    for (int i = 1; i <= count; ++i) {
        char name[32];
        // Numbers start at 0001, and the varying colour channel wraps: frame 26 gets 260 % 256 =
        // 4.
        std::snprintf(name, sizeof name, "%04d.jpg", i);
        WriteJpeg((fs::path(directory) / name).string(),
                  SolidFrame(width, height, cv::Scalar(10 * i % 256, 80, 160)));
    }
}

void WriteBrokenFrame(const std::string& path) {
    WriteFile(path, "not a jpeg at all");
}

std::string ReadFile(const std::string& path) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

CStdoutCapture::CStdoutCapture() {
    // Text still buffered from before would otherwise end up in the capture.
    std::fflush(stdout);
    char name[] = "/tmp/vantrel-stdout-XXXXXX";
    const int fd = mkstemp(name);
    file = name;
    savedFd = dup(STDOUT_FILENO);
    dup2(fd, STDOUT_FILENO);
    close(fd);
}

std::string CStdoutCapture::Take() {
    // Output is restored once; later calls, including the destructor's, only read the file again.
    if (!taken) {
        std::fflush(stdout);
        dup2(savedFd, STDOUT_FILENO);
        close(savedFd);
        taken = true;
    }
    std::string text = ReadFile(file);
    return text;
}

CStdoutCapture::~CStdoutCapture() {
    Take();
    std::remove(file.c_str());
}

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::string BuiltProgram(const std::string& name) {
    const char* dir = std::getenv("VANTREL_BIN_DIR");
    return (fs::path(dir != nullptr ? dir : "build/bin") / name).string();
}

CCommandResult RunCommand(const std::string& commandLine) {
    CTempDir scratch;
    const std::string outPath = (scratch.Path() / "out").string();
    const std::string errPath = (scratch.Path() / "err").string();
    // Standard input is empty, so a program that reads it cannot hang the test.
    const std::string full =
        commandLine + " >" + ShellQuote(outPath) + " 2>" + ShellQuote(errPath) + " </dev/null";
    CCommandResult result;
    const int status = std::system(full.c_str());
    // -1 means the shell did not exit normally.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    return result;
}
