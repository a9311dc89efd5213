/*
 * Compresses B, G, R frames with TurboJPEG into a reused scratch buffer and copies out the bytes
 * produced. The two public methods differ only in the chroma subsampling they pass on. They share
 * the handle and the buffer, so one object must not encode on two threads at once.
 */
#include "media/JpegEncoder.h"

#include <turbojpeg.h>

CJpegEncoder::CJpegEncoder() : handle(tjInitCompress()) {}

CJpegEncoder::~CJpegEncoder() {
    if (handle != nullptr) {
        tjDestroy(static_cast<tjhandle>(handle));
    }
}

bool CJpegEncoder::Encode(const cv::Mat& bgr, int quality, std::vector<unsigned char>& out,
                          std::string& reason) {
    return EncodeWith(bgr, quality, TJSAMP_444, out, reason);
}

bool CJpegEncoder::Encode420(const cv::Mat& bgr, int quality, std::vector<unsigned char>& out,
                             std::string& reason) {
    return EncodeWith(bgr, quality, TJSAMP_420, out, reason);
}

bool CJpegEncoder::EncodeWith(const cv::Mat& bgr, int quality, int subsampling,
                              std::vector<unsigned char>& out, std::string& reason) {
    // The constructor cannot report a failed start, so each encode does.
    if (handle == nullptr) {
        reason = "the JPEG encoder could not be started";
        return false;
    }
    if (bgr.type() != CV_8UC3 || bgr.empty()) {
        reason = "only 8-bit colour frames can be encoded";
        return false;
    }
    // The worst case is known in advance, so the encoder never reallocates.
    const unsigned long bound = tjBufSize(bgr.cols, bgr.rows, subsampling);
    if (bound == static_cast<unsigned long>(-1)) {
        reason = "the frame is too large to encode";
        return false;
    }
    // The buffer only grows, so smaller frames reuse it.
    if (scratch.size() < bound) {
        scratch.resize(bound);
    }
    unsigned char* buffer = scratch.data();
    // `size` goes in as the capacity and comes back as the length of the JPEG. Passing the row
    // step lets the frame be a view into a larger image.
    unsigned long size = bound;
    const int result = tjCompress2(
        static_cast<tjhandle>(handle), bgr.data, bgr.cols, static_cast<int>(bgr.step[0]), bgr.rows,
        TJPF_BGR, &buffer, &size, subsampling, quality, TJFLAG_NOREALLOC | TJFLAG_ACCURATEDCT);
    if (result != 0) {
        reason =
            std::string("JPEG encoding failed: ") + tjGetErrorStr2(static_cast<tjhandle>(handle));
        out.clear();
        return false;
    }
    out.assign(scratch.data(), scratch.data() + size);
    return true;
}
