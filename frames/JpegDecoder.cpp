#include "frames/JpegDecoder.h"

#include <csetjmp>
#include <cstdio>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

namespace {

// A progressive file of more scans than this is refused: each scan costs a
// pass over the whole frame, and real encoders write a dozen.
constexpr int kMaxScans = 500;

struct CErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool warned;
};

[[noreturn]] void ExitOnError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<CErrorManager*>(info->err)->jump, 1);
}

// Trace messages are ignored; a warning means the data was not whole.
void NoteMessage(j_common_ptr info, int level) {
    if (level < 0) {
        reinterpret_cast<CErrorManager*>(info->err)->warned = true;
    }
}

void NoOutput(j_common_ptr) {}

void LimitScans(j_common_ptr info) {
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > kMaxScans) {
        ExitOnError(info);
    }
}

// What the decoding keeps outside the part that may be jumped out of.
struct CDecodeState {
    jpeg_decompress_struct info{};
    CErrorManager error{};
    jpeg_progress_mgr progress{};
    std::vector<unsigned char> cmykRow;
};

// CMYK as OpenCV converts it to B, G, R.
void ConvertCmykRow(const unsigned char* cmyk, unsigned char* bgr, int width) {
    for (int i = 0; i < width; ++i, cmyk += 4, bgr += 3) {
        const int k = cmyk[3];
        bgr[2] = static_cast<unsigned char>(k - ((255 - cmyk[0]) * k >> 8));
        bgr[1] = static_cast<unsigned char>(k - ((255 - cmyk[1]) * k >> 8));
        bgr[0] = static_cast<unsigned char>(k - ((255 - cmyk[2]) * k >> 8));
    }
}

// Everything between setjmp and the end of the decoding, where a jump may
// land; it holds nothing that needs destroying.
bool DecodeInto(CDecodeState& s, const unsigned char* data, std::size_t size, cv::Mat& frame,
                bool sizeOnly, cv::Size& frameSize) {
    if (setjmp(s.error.jump) != 0) {
        return false;
    }
    jpeg_mem_src(&s.info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&s.info, TRUE) != JPEG_HEADER_OK) {
        return false;
    }
    const long long width = s.info.image_width;
    const long long height = s.info.image_height;
    if (width <= 0 || height <= 0 || width * height > kMaxFramePixels) {
        return false;
    }
    frameSize = cv::Size(static_cast<int>(width), static_cast<int>(height));
    if (sizeOnly) {
        // The size holds even when what comes before it drew a warning.
        return true;
    }
    const bool cmyk = s.info.num_components == 4;
    s.info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
    jpeg_start_decompress(&s.info);
    if (s.info.output_width != s.info.image_width || s.info.output_height != s.info.image_height) {
        return false;
    }
    frame.create(frameSize, CV_8UC3);
    if (cmyk) {
        s.cmykRow.resize(static_cast<std::size_t>(width) * 4);
    }
    while (s.info.output_scanline < s.info.output_height) {
        unsigned char* row = frame.ptr<unsigned char>(static_cast<int>(s.info.output_scanline));
        JSAMPROW target = cmyk ? s.cmykRow.data() : row;
        if (jpeg_read_scanlines(&s.info, &target, 1) != 1) {
            return false;
        }
        if (cmyk) {
            ConvertCmykRow(s.cmykRow.data(), row, frameSize.width);
        }
    }
    jpeg_finish_decompress(&s.info);
    return !s.error.warned;
}

bool Run(const unsigned char* data, std::size_t size, cv::Mat& frame, bool sizeOnly,
         cv::Size& frameSize) {
    CDecodeState state;
    state.info.err = jpeg_std_error(&state.error.pub);
    state.error.pub.error_exit = ExitOnError;
    state.error.pub.emit_message = NoteMessage;
    state.error.pub.output_message = NoOutput;
    state.error.warned = false;
    jpeg_create_decompress(&state.info);
    state.progress.progress_monitor = LimitScans;
    state.info.progress = &state.progress;
    bool decoded = false;
    try {
        decoded = DecodeInto(state, data, size, frame, sizeOnly, frameSize);
    } catch (const std::exception&) {
        // cv::Mat::create failing to allocate.
        decoded = false;
    }
    jpeg_destroy_decompress(&state.info);
    return decoded;
}

}  // namespace

bool LooksLikeJpeg(const unsigned char* data, std::size_t size) {
    return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

bool ReadJpegSize(const unsigned char* data, std::size_t size, cv::Size& frameSize) {
    cv::Mat unused;
    return LooksLikeJpeg(data, size) && Run(data, size, unused, true, frameSize);
}

EJpegResult DecodeJpeg(const unsigned char* data, std::size_t size, cv::Mat& frame) {
    if (!LooksLikeJpeg(data, size)) {
        return EJpegResult::kNotJpeg;
    }
    cv::Size frameSize;
    return Run(data, size, frame, false, frameSize) ? EJpegResult::kDecoded : EJpegResult::kFailed;
}
