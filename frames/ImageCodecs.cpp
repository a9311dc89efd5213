/*
 * Decodes and encodes images through a module opened at run time, whose two C functions are looked
 * up by name. The public functions reach it through Codecs(), which loads it at the first call and
 * keeps the outcome for the process. Decoding fills a matrix, EncodeImage fills a byte vector, and
 * WriteImageFile puts such bytes into a file.
 */
#include "frames/ImageCodecs.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "frames/ImageCodecsModule.h"
#include "frames/ProgramModule.h"

namespace {

// Once loaded, either both function pointers are set and `reason` is empty, or both are null and
// `reason` says why.
struct CCodecs {
    void* handle = nullptr;
    VantrelDecodeImage decode = nullptr;
    VantrelEncodeImage encode = nullptr;
    std::string reason;
};

CCodecs LoadCodecs() {
    CCodecs codecs;
    std::string error;
    codecs.handle = OpenProgramModule(kImageCodecsModule, error);
    if (codecs.handle == nullptr) {
        codecs.reason = "cannot load the image codecs (" + error + ")";
        return codecs;
    }
    codecs.decode =
        reinterpret_cast<VantrelDecodeImage>(::dlsym(codecs.handle, kDecodeImageSymbol));
    codecs.encode =
        reinterpret_cast<VantrelEncodeImage>(::dlsym(codecs.handle, kEncodeImageSymbol));
    if (codecs.decode == nullptr || codecs.encode == nullptr) {
        codecs.reason = std::string("cannot load the image codecs (") + kImageCodecsModule +
                        " lacks its functions)";
        codecs.decode = nullptr;
        codecs.encode = nullptr;
    }
    // The module stays loaded for the life of the process.
    return codecs;
}

const CCodecs& Codecs() {
    // The static is initialised once even when several threads call; a failed load is kept too and
    // not retried.
    static const CCodecs codecs = LoadCodecs();
    return codecs;
}

}  // namespace

bool ImageCodecsAvailable(std::string* reason) {
    const CCodecs& codecs = Codecs();
    if (codecs.decode == nullptr && reason != nullptr) {
        *reason = codecs.reason;
    }
    return codecs.decode != nullptr;
}

bool DecodeWithImageCodecs(const std::vector<unsigned char>& bytes, cv::Mat& frame) {
    const CCodecs& codecs = Codecs();
    if (codecs.decode == nullptr || bytes.empty()) {
        frame.release();
        return false;
    }
    if (codecs.decode(bytes.data(), bytes.size(), &frame) == 0) {
        frame.release();
        return false;
    }
    return true;
}

bool EncodeImage(const std::string& extension, const cv::Mat& image, const std::vector<int>& params,
                 std::vector<unsigned char>& bytes, std::string* error) {
    const CCodecs& codecs = Codecs();
    // Filled from the failed load or by the module, and passed on only when the caller gave
    // `error`.
    std::string reason;
    if (codecs.encode == nullptr) {
        reason = codecs.reason;
    } else if (codecs.encode(extension.c_str(), &image, params.data(), params.size(), &bytes,
                             &reason) != 0) {
        return true;
    }
    if (error != nullptr) {
        *error = reason;
    }
    return false;
}

bool WriteImageFile(const std::string& path, const cv::Mat& image, const std::vector<int>& params,
                    std::string* error) {
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    // The dot must lie in the last path component: in "out.d/pic" it is at 3, before the slash at
    // 5, so no format is found.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        if (error != nullptr) {
            *error = "no image format in the name " + path;
        }
        return false;
    }
    std::vector<unsigned char> bytes;
    // Encoding comes before the fopen with "wb", which truncates, so a failed encoding leaves an
    // existing file as it was.
    if (!EncodeImage(path.substr(dot), image, params, bytes, error)) {
        return false;
    }
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    errno = 0;
    bool written =
        file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    if (file != nullptr) {
        // fclose flushes buffered bytes and can fail, so it stands before `&& written` to run in
        // either case; release() keeps the deleter from closing the file twice.
        written = std::fclose(file.release()) == 0 && written;
    }
    if (!written && error != nullptr) {
        *error = "Cannot write " + path + ": " + std::strerror(errno != 0 ? errno : EIO);
    }
    return written;
}
