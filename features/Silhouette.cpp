/*
 * Separates a signer from an exactly white or pure blue background, measures the remaining pixels
 * and cuts a grey window around their centroid. The public functions are thin wrappers over two
 * templates, ScanFrame and CutCrop, whose flag says whether the frame is blackened or still has
 * its background. The centroid from a scan is what the crop is centred on, so scanning comes
 * first. ScanSilhouette pairs with CutGreyCrop and MeasureSilhouette with CutGreyCropOfRawFrame;
 * both pairs give the same crop. Both templates take sixteen pixels at a time and finish a row
 * pixel by pixel, and the two paths must agree exactly.
 */
#include "features/Silhouette.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <opencv2/core/hal/intrin.hpp>
#include <vector>

namespace {

// Sum of the bit positions of every byte value.
const std::array<std::uint8_t, 256> kBitIndexSum = [] {
    std::array<std::uint8_t, 256> sums{};
    for (int value = 0; value < 256; ++value) {
        int sum = 0;
        for (int bit = 0; bit < 8; ++bit) {
            sum += ((value >> bit) & 1) * bit;
        }
        // The largest sum is 0 + 1 + ... + 7 = 28, so a byte is enough. The value 5 (bits 0 and 2)
        // gives 2.
        sums[value] = static_cast<std::uint8_t>(sum);
    }
    return sums;
}();

// Sixteen pixels (48 bytes) of plain white or plain pure blue: the common
// case, told without taking the channels apart.
const std::array<unsigned char, 48> kBlueBytes = [] {
    std::array<unsigned char, 48> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The three 16-byte loads start at different channels, because 16 is not a multiple of 3,
        // so each needs its own part of the 48-byte pattern.
        bytes[i] = i % 3 == 0 ? 255 : 0;
    }
    return bytes;
}();

// Reads exactly 48 bytes, so the caller must have sixteen whole pixels left in the row. A run
// mixing white and blue pixels gives false and has to be sorted out per pixel by the caller.
inline bool PlainBackground(const unsigned char* pixels) {
    const cv::v_uint8x16 a = cv::v_load(pixels);
    const cv::v_uint8x16 b = cv::v_load(pixels + 16);
    const cv::v_uint8x16 c = cv::v_load(pixels + 32);
    // The AND of the three registers is 255 everywhere only when all 48 bytes are 255.
    if (cv::v_check_all((a & b & c) == cv::v_setall_u8(255))) {
        return true;
    }
    return cv::v_check_all((a == cv::v_load(kBlueBytes.data())) &
                           (b == cv::v_load(kBlueBytes.data() + 16)) &
                           (c == cv::v_load(kBlueBytes.data() + 32)));
}

// Sixteen black pixels.
inline bool AllBlack(const unsigned char* pixels) {
    return cv::v_check_all((cv::v_load(pixels) | cv::v_load(pixels + 16) |
                            cv::v_load(pixels + 32)) == cv::v_setzero_u8());
}

// MotionGrey of sixteen pixels at once, in the same fixed point.
inline cv::v_uint8x16 MotionGrey16(const cv::v_uint8x16& first, const cv::v_uint8x16& second,
                                   const cv::v_uint8x16& third) {
    // The weights add up to 32768 = 2^15, so three bytes of 255 give exactly 255 and the narrowing
    // packs below never saturate. The products need 32 bits: 255 × 19235 is already 4904925.
    const cv::v_uint16x8 w1 = cv::v_setall_u16(9798);
    const cv::v_uint16x8 w2 = cv::v_setall_u16(19235);
    const cv::v_uint16x8 w3 = cv::v_setall_u16(3735);
    const cv::v_uint32x4 round = cv::v_setall_u32(16384);
    cv::v_uint16x8 f[2];
    cv::v_uint16x8 s[2];
    cv::v_uint16x8 t[2];
    cv::v_expand(first, f[0], f[1]);
    cv::v_expand(second, s[0], s[1]);
    cv::v_expand(third, t[0], t[1]);
    cv::v_uint16x8 halves[2];
    for (int h = 0; h < 2; ++h) {
        cv::v_uint32x4 f0;
        cv::v_uint32x4 f1;
        cv::v_uint32x4 s0;
        cv::v_uint32x4 s1;
        cv::v_uint32x4 t0;
        cv::v_uint32x4 t1;
        cv::v_mul_expand(f[h], w1, f0, f1);
        cv::v_mul_expand(s[h], w2, s0, s1);
        cv::v_mul_expand(t[h], w3, t0, t1);
        const cv::v_uint32x4 low = (f0 + s0 + t0 + round) >> 15;
        const cv::v_uint32x4 high = (f1 + s1 + t1 + round) >> 15;
        halves[h] = cv::v_pack(low, high);
    }
    return cv::v_pack(halves[0], halves[1]);
}

// What one row adds to the scan.
struct CRowScan {
    std::int64_t count = 0;
    std::int64_t columnSum = 0;
    // -1 marks a row without a silhouette pixel so far; both the vector loop and ScanPixels test
    // it, so whichever meets the first pixel sets it.
    int first = -1;
    int last = -1;
};

// The pixels [column, end) of a row one at a time.
template <bool kBlacken>
void ScanPixels(unsigned char* pixel, unsigned char* greyLine, int column, int end,
                CRowScan& scan) {
    for (; column < end; ++column, pixel += 3) {
        if (IsBackgroundPixel(pixel[0], pixel[1], pixel[2])) {
            if constexpr (kBlacken) {
                pixel[0] = pixel[1] = pixel[2] = 0;
            }
            if (greyLine != nullptr) {
                greyLine[column] = 0;
            }
            continue;
        }
        if (greyLine != nullptr) {
            greyLine[column] = MotionGrey(pixel[0], pixel[1], pixel[2]);
        }
        if (scan.first < 0) {
            scan.first = column;
        }
        // Columns only rise within a row, so the latest silhouette pixel is also the rightmost.
        scan.last = column;
        ++scan.count;
        scan.columnSum += column;
    }
}

// One pass over the frame for every form, sixteen pixels at a time: the grey
// image, when asked for, is what the blackened frame gives, 0 on the
// background. Without kBlacken the frame is only read.
template <bool kBlacken>
CSilhouette ScanFrame(const cv::Mat& frame, cv::Mat* grey) {
    CSilhouette result;
    if (frame.empty() || frame.type() != CV_8UC3) {
        result.centroid = kNoSilhouette;
        result.extents = kNoSilhouette;
        return result;
    }
    if (grey != nullptr) {
        // Needs no clearing, since the loops below write every cell of every row, background
        // included.
        grey->create(frame.rows, frame.cols, CV_8UC1);
    }
    // 64-bit sums: large frames overflow 32 bits.
    std::int64_t count = 0;
    std::int64_t rowSum = 0;
    std::int64_t columnSum = 0;
    int minRow = 10000000;
    int maxRow = -1;
    int minColumn = 10000000;
    int maxColumn = -1;
    const cv::v_uint8x16 full = cv::v_setall_u8(255);
    const cv::v_uint8x16 zero = cv::v_setzero_u8();
    for (int row = 0; row < frame.rows; ++row) {
        // Written only with kBlacken.
        unsigned char* line = const_cast<unsigned char*>(frame.ptr<unsigned char>(row));
        unsigned char* greyLine = grey != nullptr ? grey->ptr<unsigned char>(row) : nullptr;
        CRowScan scan;
        int column = 0;
        // Stops before a run would cross the end of the row; the 0 to 15 columns left go to
        // ScanPixels.
        for (; column + 16 <= frame.cols; column += 16) {
            unsigned char* pixel = line + 3 * column;
            if (PlainBackground(pixel)) {
                if constexpr (kBlacken) {
                    cv::v_store(pixel, zero);
                    cv::v_store(pixel + 16, zero);
                    cv::v_store(pixel + 32, zero);
                }
                if (greyLine != nullptr) {
                    cv::v_store(greyLine + column, zero);
                }
                continue;
            }
            cv::v_uint8x16 blue;
            cv::v_uint8x16 green;
            cv::v_uint8x16 red;
            cv::v_load_deinterleave(pixel, blue, green, red);
            const cv::v_uint8x16 background = (blue == full) & (((green == full) & (red == full)) |
                                                                ((green == zero) & (red == zero)));
            // Mixed runs, background of both kinds included.
            const cv::v_uint8x16 keep = ~background;
            // Background lanes become 0 in all channels, which serves both the stored frame and
            // the grey value. Without kBlacken only these copies change.
            blue &= keep;
            green &= keep;
            red &= keep;
            if constexpr (kBlacken) {
                cv::v_store_interleave(pixel, blue, green, red);
            }
            if (greyLine != nullptr) {
                cv::v_store(greyLine + column, MotionGrey16(blue, green, red));
            }
            // Each lane of the mask is 0 or 255, so its top bit gives one bit per pixel: bit i
            // stands for column + i.
            const unsigned bits = static_cast<unsigned>(cv::v_signmask(keep)) & 0xFFFFU;
            // A run mixing white and blue ends here; the bit counts below need at least one set
            // bit to give a valid column.
            if (bits == 0) {
                continue;
            }
            const int set = std::popcount(bits);
            const unsigned high = bits >> 8;
            scan.count += set;
            // Sums the columns of the set bits without a loop. With column 32 and bits 0x0103 the
            // pixels are 32, 33 and 40: 3 × 32 + 1 + 0 + 8 × 1 = 105. The last term makes up for
            // the high byte's positions being counted from 0.
            scan.columnSum += static_cast<std::int64_t>(set) * column + kBitIndexSum[bits & 0xFF] +
                              kBitIndexSum[high] + 8 * std::popcount(high);
            if (scan.first < 0) {
                scan.first = column + std::countr_zero(bits);
            }
            // The highest set bit of a 32-bit value is 31 less its leading zeros: 0x0103 has 23,
            // giving bit 8.
            scan.last = column + 31 - std::countl_zero(bits);
        }
        ScanPixels<kBlacken>(line + 3 * column, greyLine, column, frame.cols, scan);
        // An empty row must be skipped, or its first of -1 would become the minimum column.
        if (scan.count > 0) {
            count += scan.count;
            rowSum += static_cast<std::int64_t>(row) * scan.count;
            columnSum += scan.columnSum;
            minRow = std::min(minRow, row);
            maxRow = row;
            minColumn = std::min(minColumn, scan.first);
            maxColumn = std::max(maxColumn, scan.last);
        }
    }
    result.pixelCount = count;
    if (count == 0) {
        result.centroid = kNoSilhouette;
        result.extents = kNoSilhouette;
        return result;
    }
    result.centroid = {static_cast<std::int32_t>(columnSum / count),
                       static_cast<std::int32_t>(rowSum / count)};
    // Extents are differences, one less than the box sides: a single pixel has extents (0, 0) and
    // a 1 × 1 box.
    result.extents = {maxColumn - minColumn, maxRow - minRow};
    result.box = cv::Rect(minColumn, minRow, maxColumn - minColumn + 1, maxRow - minRow + 1);
    return result;
}

}  // namespace

// Scan a frame only once: blackened pixels no longer count as background, so a second scan would
// measure them as silhouette. Other cv::Mat headers sharing the pixel buffer see the blackening
// too.
CSilhouette ScanSilhouette(cv::Mat& frame) {
    return ScanFrame<true>(frame, nullptr);
}

CSilhouette ScanSilhouette(cv::Mat& frame, cv::Mat& grey) {
    return ScanFrame<true>(frame, &grey);
}

// Without blackening the frame can be measured again with the same result.
CSilhouette MeasureSilhouette(const cv::Mat& frame, cv::Mat& grey) {
    return ScanFrame<false>(frame, &grey);
}

cv::Mat CutGreyCrop(const cv::Mat& frame, CIntPair centroid, int side) {
    cv::Mat crop;
    CutGreyCrop(frame, centroid, side, crop);
    return crop;
}

namespace {

// CropGrey of every green and red, worked out once.
const std::vector<unsigned char>& CropGreyTable() {
    static const std::vector<unsigned char> table = [] {
        std::vector<unsigned char> values(256 * 256);
        for (int green = 0; green < 256; ++green) {
            for (int red = 0; red < 256; ++red) {
                // Lookups must use the same order, green × 256 + red. Green 100 and red 50 give
                // 58.7 + 14.95, stored as 73.
                values[green * 256 + red] =
                    CropGrey(static_cast<unsigned char>(green), static_cast<unsigned char>(red));
            }
        }
        return values;
    }();
    return table;
}

// The crop of a scanned frame, or with kBackgroundToo of a frame whose
// background is still there and gives 0 as black would.
template <bool kBackgroundToo>
void CutCrop(const cv::Mat& frame, CIntPair centroid, int side, cv::Mat& crop) {
    crop.create(side, side, CV_8UC1);
    // A reused buffer still holds the previous crop, and the loops below skip zero pixels without
    // writing them.
    crop.setTo(0);
    if (frame.empty() || frame.type() != CV_8UC3) {
        return;
    }
    const int half = side / 2;
    const int x = centroid.first;
    const int y = centroid.second;
    // Clips the window to the frame. With side 200 and x = 50, columns 0 to 149 are read at most
    // and shift is 50, so column 0 lands in cell 50 and the centroid in cell 100. A window wholly
    // outside leaves an empty range and a black crop.
    const int rowBegin = std::max(y - half, 0);
    const int rowEnd = std::min(y + half, frame.rows);
    const int columnBegin = std::max(x - half, 0);
    const int columnEnd = std::min(x + half, frame.cols);
    const unsigned char* table = CropGreyTable().data();
    const cv::v_uint8x16 full = cv::v_setall_u8(255);
    const cv::v_uint8x16 zero = cv::v_setzero_u8();
    for (int row = rowBegin; row < rowEnd; ++row) {
        const unsigned char* source = frame.ptr<unsigned char>(row);
        unsigned char* target = crop.ptr<unsigned char>(row - y + half);
        const int shift = half - x;  // crop column of a frame column, less it
        int column = columnBegin;
        // Sixteen pixels of black, white or pure blue give sixteen zeros,
        // which the crop holds already.
        for (; column + 16 <= columnEnd; column += 16) {
            const unsigned char* pixels = source + 3 * column;
            if (kBackgroundToo ? PlainBackground(pixels) : AllBlack(pixels)) {
                continue;
            }
            cv::v_uint8x16 blue;
            cv::v_uint8x16 green;
            cv::v_uint8x16 red;
            cv::v_load_deinterleave(pixels, blue, green, red);
            // Blue does not count in CropGrey, so any pixel without green and red gives 0, pure
            // blue included. White would give 225 and therefore needs its own test when the
            // background is still there.
            cv::v_uint8x16 dark = (green == zero) & (red == zero);
            if constexpr (kBackgroundToo) {
                dark = dark | ((blue == full) & (green == full) & (red == full));
            }
            if (cv::v_check_all(dark)) {
                continue;
            }
            for (int c = column; c < column + 16; ++c) {
                const unsigned char* pixel = source + 3 * c;
                if (kBackgroundToo && IsBackgroundPixel(pixel[0], pixel[1], pixel[2])) {
                    continue;
                }
                target[c + shift] = table[pixel[1] * 256 + pixel[2]];
            }
        }
        for (; column < columnEnd; ++column) {
            const unsigned char* pixel = source + 3 * column;
            if (kBackgroundToo && IsBackgroundPixel(pixel[0], pixel[1], pixel[2])) {
                continue;
            }
            target[column + shift] = table[pixel[1] * 256 + pixel[2]];
        }
    }
}

}  // namespace

// Expects a frame already blackened by ScanSilhouette; white left in it would come out as 225
// instead of 0.
void CutGreyCrop(const cv::Mat& frame, CIntPair centroid, int side, cv::Mat& crop) {
    CutCrop<false>(frame, centroid, side, crop);
}

void CutGreyCropOfRawFrame(const cv::Mat& frame, CIntPair centroid, int side, cv::Mat& crop) {
    CutCrop<true>(frame, centroid, side, crop);
}
