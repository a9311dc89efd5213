/*
 * Turns a frame file or its bytes into a colour matrix, trying the JPEG decoder first and the
 * general image codecs only for data that is not JPEG. CFrameDecoder reads a file into its kept
 * buffer and hands that to DecodeFrameBytes; a failure at either step leaves the frame empty.
 */
#include "frames/FrameDecoder.h"

#include <exception>

#include "frames/FrameFile.h"
#include "frames/ImageCodecs.h"
#include "frames/JpegDecoder.h"

bool DecodeFrameBytes(const std::vector<unsigned char>& bytes, cv::Mat& frame) {
    // A buffer shared with another matrix is not written over.
    if (frame.u != nullptr && frame.u->refcount > 1) {
        frame.release();
    }
    if (bytes.empty()) {
        frame.release();
        return false;
    }
    switch (DecodeJpeg(bytes.data(), bytes.size(), frame)) {
        case EJpegResult::kDecoded:
            return true;
        // Data that starts as a JPEG but fails ends here and is not tried with the other codecs.
        case EJpegResult::kFailed:
            frame.release();
            return false;
        case EJpegResult::kNotJpeg:
            break;
    }
    frame.release();
    return DecodeWithImageCodecs(bytes, frame);
}

bool CFrameDecoder::ReadFile(const std::string& path, std::vector<unsigned char>& bytes) {
    // A failed allocation while the buffer grows is reported like an unreadable file.
    try {
        return ReadFrameFile(path, bytes);
    } catch (const std::exception&) {
        bytes.clear();
        return false;
    }
}

bool CFrameDecoder::Decode(const std::string& path, cv::Mat& frame) {
    if (!ReadFile(path, bytes)) {
        frame.release();
        return false;
    }
    return Decode(bytes, frame);
}

bool CFrameDecoder::Decode(const std::vector<unsigned char>& source, cv::Mat& frame) {
    return DecodeFrameBytes(source, frame);
}

cv::Mat LoadColourFrame(const std::string& path) {
    CFrameDecoder decoder;
    cv::Mat frame;
    decoder.Decode(path, frame);
    return frame;
}

bool PeekFrameSize(const std::vector<unsigned char>& bytes, cv::Size& size) {
    return ReadJpegSize(bytes.data(), bytes.size(), size);
}
