/*
 * Wraps cv::imdecode and cv::imencode in two functions with C linkage, so that they can be looked
 * up by plain name in the loaded module. Both return 1 or 0 and turn standard exceptions into a 0,
 * so that none crosses the C interface.
 */
#include "frames/ImageCodecsModule.h"

#include <exception>
#include <new>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>

extern "C" __attribute__((visibility("default"))) int vantrel_decode_image(
    const unsigned char* data, std::size_t size, cv::Mat* frame) {
    // OpenCV leaves the matrix as it was when nothing decodes the bytes.
    frame->release();
    try {
        // A header over the caller's bytes, one row of `size` columns, with no copy; the cast only
        // serves the constructor's non-const parameter.
        const cv::Mat source(1, static_cast<int>(size), CV_8UC1, const_cast<unsigned char*>(data));
        cv::imdecode(source, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION, frame);
        return frame->empty() || frame->type() != CV_8UC3 ? 0 : 1;
    } catch (const std::exception&) {
        frame->release();
        return 0;
    }
}

extern "C" __attribute__((visibility("default"))) int vantrel_encode_image(
    const char* extension, const cv::Mat* image, const int* params, std::size_t paramCount,
    std::vector<unsigned char>* bytes, std::string* error) {
    try {
        const std::vector<int> list(params, params + paramCount);
        if (cv::imencode(extension, *image, *bytes, list)) {
            return 1;
        }
        *error = "cannot encode the picture";
    } catch (const cv::Exception& e) {
        *error = e.what();
    } catch (const std::bad_alloc&) {
        *error = "Not enough memory for the picture";
    } catch (const std::exception& e) {
        *error = e.what();
    }
    return 0;
}
