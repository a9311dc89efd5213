// The JPEG decoder gives the pixels cv::imdecode gives, for every kind of JPEG
// frame an encoder writes; frames it cannot decode whole do not decode.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "frames/FrameDecoder.h"
#include "frames/JpegDecoder.h"

namespace {

// A frame with edges, smooth parts and every colour, so that the upsampling
// and the colour conversion both show.
cv::Mat TestPicture(int width, int height) {
    cv::Mat picture(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            cv::Vec3b& p = picture.at<cv::Vec3b>(y, x);
            // Blue rises from 0 to 255 across the width and green does so down the height. The
            // lower bound of 1 avoids a division by zero for pictures one pixel wide or high.
            p[0] = static_cast<unsigned char>((x * 255) / std::max(1, width - 1));
            p[1] = static_cast<unsigned char>((y * 255) / std::max(1, height - 1));
            // Red switches between 30 and 230 in tiles 5 wide and 3 high. These do not line up
            // with the 8 × 8 blocks of JPEG, so hard edges fall inside blocks too.
            p[2] = static_cast<unsigned char>(((x / 5 + y / 3) % 2) * 200 + 30);
        }
    }
    return picture;
}

// The colour space of the encoded file. kYcc and kRgb take the same BGR rows; only kRgb stores
// them without the conversion to YCbCr.
enum class EColour { kYcc, kGrey, kCmyk, kRgb };

// The table below fills this by position, so the order of the fields matters. Trailing fields left
// out give a baseline 4:2:0 file without restart markers.
struct CEncoding {
    const char* name;
    int width;
    int height;
    EColour colour = EColour::kYcc;
    // Horizontal and vertical sampling of the luma; chroma is 1 × 1.
    int lumaH = 2;
    int lumaV = 2;
    bool progressive = false;
    int restartRows = 0;
    bool exifRotated = false;
};

// pub has to stay the first member: libjpeg hands back a pointer to it, which the error handler
// casts to the whole struct.
struct CErrorJump {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// An EXIF block whose orientation says "rotate 90°", which the frames ignore.
std::vector<unsigned char> ExifRotated() {
    return {'E',  'x',  'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
            0x12, 0x01, 3,   0,   1, 0, 0,   0,   6,  0, 0, 0, 0, 0, 0, 0};
}

// Encodes with libjpeg itself, which reaches every sampling, progressive
// scans, restart markers and CMYK.
std::vector<unsigned char> Encode(const CEncoding& e) {
    const cv::Mat picture = TestPicture(e.width, e.height);
    jpeg_compress_struct info{};
    CErrorJump error{};
    info.err = jpeg_std_error(&error.pub);
    // libjpeg expects this handler not to return, and its default one ends the process. Jumping
    // back to Encode turns an error into an empty result, which the kind test rejects before
    // decoding.
    error.pub.error_exit = [](j_common_ptr c) {
        std::longjmp(reinterpret_cast<CErrorJump*>(c->err)->jump, 1);
    };
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_create_compress(&info);
    // Room for four bytes a pixel, which CMYK needs; grey uses one and BGR three.
    std::vector<unsigned char> row(static_cast<std::size_t>(e.width) * 4);
    if (setjmp(error.jump) != 0) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        return {};
    }
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(e.width);
    info.image_height = static_cast<JDIMENSION>(e.height);
    switch (e.colour) {
        case EColour::kGrey:
            info.input_components = 1;
            info.in_color_space = JCS_GRAYSCALE;
            break;
        case EColour::kCmyk:
            info.input_components = 4;
            info.in_color_space = JCS_CMYK;
            break;
        default:
            info.input_components = 3;
            // Lets the rows go in with the channel order of cv::Mat. It is an extension of
            // libjpeg-turbo, not part of the original libjpeg interface.
            info.in_color_space = JCS_EXT_BGR;
            break;
    }
    // Reads the input colour space set above to choose the file's colour space and sampling. The
    // settings below must come after it, or it would overwrite them.
    jpeg_set_defaults(&info);
    if (e.colour == EColour::kRgb) {
        jpeg_set_colorspace(&info, JCS_RGB);
    }
    jpeg_set_quality(&info, 90, TRUE);
    // Only YCbCr files get explicit sampling, so the lumaH and lumaV of a grey, CMYK or RGB entry
    // have no effect. Luma 2 × 1 against chroma 1 × 1 halves the chroma horizontally, which is
    // 4:2:2.
    if (e.colour == EColour::kYcc) {
        info.comp_info[0].h_samp_factor = e.lumaH;
        info.comp_info[0].v_samp_factor = e.lumaV;
        for (int c = 1; c < 3; ++c) {
            info.comp_info[c].h_samp_factor = 1;
            info.comp_info[c].v_samp_factor = 1;
        }
    }
    // The scan script depends on the number of components and the colour space, so it is made once
    // both are settled.
    if (e.progressive) {
        jpeg_simple_progression(&info);
    }
    info.restart_in_rows = e.restartRows;
    jpeg_start_compress(&info, TRUE);
    // libjpeg takes extra markers only between the start of compression and the first row.
    if (e.exifRotated) {
        const std::vector<unsigned char> exif = ExifRotated();
        jpeg_write_marker(&info, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
    }
    // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
    while (info.next_scanline < info.image_height) {
        const int y = static_cast<int>(info.next_scanline);
        const cv::Vec3b* source = picture.ptr<cv::Vec3b>(y);
        for (int x = 0; x < e.width; ++x) {
            const cv::Vec3b& p = source[x];
            switch (e.colour) {
                case EColour::kGrey:
                    row[x] = static_cast<unsigned char>((p[0] + p[1] + p[2]) / 3);
                    break;
                case EColour::kCmyk:
                    for (int c = 0; c < 3; ++c) {
                        row[4 * x + c] = p[c];
                    }
                    // Black follows the red tiles, 240 where red is 30 and 140 where it is 230, so
                    // the fourth channel has edges of its own.
                    row[4 * x + 3] = static_cast<unsigned char>(255 - p[2] / 2);
                    break;
                default:
                    for (int c = 0; c < 3; ++c) {
                        row[3 * x + c] = p[c];
                    }
                    break;
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    // The buffer and size are final only after this call. The buffer was allocated by libjpeg with
    // malloc, so the bytes are copied out and it is released with free.
    jpeg_finish_compress(&info);
    std::vector<unsigned char> bytes(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return bytes;
}

cv::Mat OpenCvDecode(const std::vector<unsigned char>& bytes) {
    // Always three channels, also for grey files, and without turning the picture: exif_rotated
    // must stay 64 × 48 and not become 48 × 64.
    return cv::imdecode(bytes, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
}

bool SamePixels(const cv::Mat& a, const cv::Mat& b) {
    // Size and type are compared first because cv::norm throws when they differ. A largest
    // difference of 0 means that every byte is equal.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// The odd sizes end inside a coding unit: at 4:2:0 a unit covers 16 × 16 pixels, so a width of 37
// needs three units, or 48 pixels, of which the last 11 must be dropped.
const CEncoding kEncodings[] = {
    {"ycc_420", 64, 48},
    {"ycc_422", 64, 48, EColour::kYcc, 2, 1},
    {"ycc_444", 64, 48, EColour::kYcc, 1, 1},
    {"ycc_440", 64, 48, EColour::kYcc, 1, 2},
    {"ycc_411", 64, 48, EColour::kYcc, 4, 1},
    {"odd_size_420", 37, 23},
    {"odd_size_422", 1, 17, EColour::kYcc, 2, 1},
    {"one_pixel", 1, 1},
    {"wide_odd", 641, 3},
    {"progressive_420", 160, 120, EColour::kYcc, 2, 2, true},
    {"progressive_444_odd", 33, 65, EColour::kYcc, 1, 1, true},
    {"restart_markers", 160, 120, EColour::kYcc, 2, 2, false, 1},
    {"restart_progressive", 96, 80, EColour::kYcc, 2, 1, true, 2},
    {"grey", 64, 48, EColour::kGrey},
    {"grey_progressive_odd", 31, 9, EColour::kGrey, 1, 1, true},
    {"cmyk", 64, 48, EColour::kCmyk},
    {"cmyk_odd", 19, 7, EColour::kCmyk},
    {"rgb_no_transform", 40, 30, EColour::kRgb},
    {"exif_rotated", 64, 48, EColour::kYcc, 2, 2, false, 0, true},
};

class JpegKindTest : public testing::TestWithParam<CEncoding> {};

// The expected pixels come from OpenCV and not from TestPicture, as JPEG loses detail. DecodeJpeg,
// DecodeFrameBytes and PeekFrameSize must all agree with that one result.
TEST_P(JpegKindTest, GivesThePixelsOfOpenCvsDecoder) {
    const std::vector<unsigned char> bytes = Encode(GetParam());
    ASSERT_FALSE(bytes.empty());
    const cv::Mat expected = OpenCvDecode(bytes);
    ASSERT_FALSE(expected.empty());
    cv::Mat frame;
    ASSERT_EQ(DecodeJpeg(bytes.data(), bytes.size(), frame), EJpegResult::kDecoded);
    EXPECT_TRUE(SamePixels(frame, expected));
    // Through the frame decoder, into a buffer of another frame's size.
    cv::Mat reused(5, 5, CV_8UC3, cv::Scalar(1, 2, 3));
    ASSERT_TRUE(DecodeFrameBytes(bytes, reused));
    EXPECT_TRUE(SamePixels(reused, expected));
    cv::Size size;
    ASSERT_TRUE(PeekFrameSize(bytes, size));
    EXPECT_EQ(size, expected.size());
}

INSTANTIATE_TEST_SUITE_P(Kinds, JpegKindTest, testing::ValuesIn(kEncodings),
                         [](const testing::TestParamInfo<CEncoding>& info) {
                             // GoogleTest accepts only unique names of letters, digits and
                             // underscores here, which limits the names in the table.
                             return std::string(info.param.name);
                         });

// The start of the compressed data.
std::size_t ScanStart(const std::vector<unsigned char>& bytes) {
    // Starts after the two bytes of the start marker and returns the position of the scan marker
    // itself, or the full size if there is none.
    for (std::size_t i = 2; i + 1 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) {
            return i;
        }
    }
    return bytes.size();
}

// Data OpenCV decodes only in part (libjpeg warns) or not at all: never a frame.
TEST(JpegDamageTest, DataThatDecodesOnlyInPartIsNoFrame) {
    const std::vector<unsigned char> whole = Encode({"base", 160, 120});
    const std::vector<unsigned char> progressive =
        Encode({"progressive", 160, 120, EColour::kYcc, 2, 2, true});
    const std::size_t scan = ScanStart(whole);
    struct CCase {
        const char* what;
        std::vector<unsigned char> bytes;
        bool openCvDecodes;  // what cv::imdecode makes of it
    };
    std::vector<CCase> cases;
    cases.push_back(
        {"cut half-way through the data",
         {whole.begin(), whole.begin() + static_cast<long>(scan + (whole.size() - scan) / 2)},
         true});
    // Drops just the two bytes of the end marker. The picture data is whole, yet the frame must
    // still be refused.
    cases.push_back({"cut before its end marker", {whole.begin(), whole.end() - 2}, true});
    cases.push_back(
        {"progressive, cut after some scans",
         {progressive.begin(), progressive.begin() + static_cast<long>(progressive.size() * 2 / 3)},
         false});
    std::vector<unsigned char> garbled = whole;
    // Overwrites up to 40 bytes, starting 200 bytes after the scan marker, so the header stays
    // intact and only the data is damaged.
    for (std::size_t i = scan + 200; i < scan + 240 && i < garbled.size(); ++i) {
        garbled[i] = static_cast<unsigned char>(0xFF);
    }
    cases.push_back({"markers in the middle of the data", garbled, true});
    cases.push_back(
        {"cut in its header", {whole.begin(), whole.begin() + static_cast<long>(scan / 2)}, false});
    cases.push_back({"only the start marker", {0xFF, 0xD8, 0xFF}, false});
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Pins down where the two decoders differ: in the cases marked true OpenCV returns a
        // picture, while the calls below must refuse the same bytes.
        EXPECT_EQ(!OpenCvDecode(c.bytes).empty(), c.openCvDecodes);
        // A new, empty matrix for each case, so the last check shows that a failed decode leaves
        // no partial picture behind.
        cv::Mat frame;
        EXPECT_EQ(DecodeJpeg(c.bytes.data(), c.bytes.size(), frame), EJpegResult::kFailed);
        EXPECT_FALSE(DecodeFrameBytes(c.bytes, frame));
        EXPECT_TRUE(frame.empty());
    }
}

// Other formats behind a frame's name go to OpenCV's codecs.
TEST(JpegFallbackTest, OtherFormatsDecodeThroughOpenCv) {
    const cv::Mat picture = TestPicture(30, 20);
    for (const char* extension : {".png", ".bmp"}) {
        SCOPED_TRACE(extension);
        std::vector<unsigned char> bytes;
        ASSERT_TRUE(cv::imencode(extension, picture, bytes));
        cv::Mat frame;
        // kNotJpeg differs from kFailed in what follows: these bytes go on to OpenCV, while a
        // damaged JPEG is refused even where OpenCV would give a picture.
        EXPECT_EQ(DecodeJpeg(bytes.data(), bytes.size(), frame), EJpegResult::kNotJpeg);
        ASSERT_TRUE(DecodeFrameBytes(bytes, frame));
        // PNG and BMP are lossless, so the result can be compared with the source picture itself.
        EXPECT_TRUE(SamePixels(frame, picture));
        cv::Size size;
        // No size can be peeked for these formats, although they decode.
        EXPECT_FALSE(PeekFrameSize(bytes, size));
    }
    const std::vector<unsigned char> text = {'n', 'o', ' ', 'i', 'm', 'a', 'g', 'e'};
    cv::Mat frame;
    EXPECT_FALSE(DecodeFrameBytes(text, frame));
    EXPECT_FALSE(DecodeFrameBytes({}, frame));
}

// A decoded frame does not write into a buffer another matrix still shares.
TEST(JpegFallbackTest, SharedBufferIsNotWrittenOver) {
    const std::vector<unsigned char> bytes = Encode({"base", 64, 48});
    cv::Mat frame(48, 64, CV_8UC3, cv::Scalar(7, 7, 7));
    // Copying a cv::Mat shares its pixels. The frame already has the size and type of the decoded
    // picture, so a decoder that merely reused a fitting buffer would change kept as well.
    const cv::Mat kept = frame;
    ASSERT_TRUE(DecodeFrameBytes(bytes, frame));
    // countNonZero takes a single channel, so the three are laid out as one; the comparison marks
    // each byte that is no longer 7.
    EXPECT_EQ(cv::countNonZero(kept.reshape(1) != 7), 0);
}

}  // namespace
