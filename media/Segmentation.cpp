/*
 * Turns a frame into a signer mask and, from that, into a copy with a white background. A caller
 * checks the settings first, builds the segmenter and, for the plate method, sets a plate such as
 * the one the median function makes. Apply then calls Segment, which classifies pixels one by one
 * and passes the raw mask through a shared cleaning step. Settings and plate are read but not
 * changed while segmenting, and scratch images are thread-local, which is what lets several
 * threads share one segmenter.
 */
#include "media/Segmentation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <opencv2/imgproc.hpp>

namespace {

// In the order of the ESegmentMethod enumerators, because both lookups below convert between array
// index and enumerator by a cast. A change to one order needs the same change to the other.
constexpr std::array<const char*, 4> kMethodNames = {"blue", "plate", "skin", "none"};

// Side of the open and close element: 3 × 3 up to 640 × 480, wider for
// larger frames so that the cleaning works on the same share of the signer.
cv::Mat MorphElement(const cv::Size& size) {
    // The shorter side counts: 1080 / 480 = 2.25 rounds to radius 2, a 5 × 5 element. Small frames
    // would round to 0, which would make the cleaning do nothing, hence the minimum of 1.
    const int radius =
        std::max(1, static_cast<int>(std::lround(std::min(size.width, size.height) / 480.0)));
    return cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * radius + 1, 2 * radius + 1));
}

}  // namespace

const char* SegmentMethodName(ESegmentMethod method) {
    return kMethodNames[static_cast<std::size_t>(method)];
}

// Compares exactly, case included, and leaves `method` untouched when no name matches.
bool ParseSegmentMethod(const std::string& name, ESegmentMethod& method) {
    for (std::size_t i = 0; i < kMethodNames.size(); ++i) {
        if (name == kMethodNames[i]) {
            method = static_cast<ESegmentMethod>(i);
            return true;
        }
    }
    return false;
}

std::string CheckSegmentSettings(const CSegmentSettings& s) {
    auto inByte = [](int v) { return v >= 0 && v <= 255; };
    // Equal ends are allowed, since the range is inclusive and then holds one value.
    if (!inByte(s.crMin) || !inByte(s.crMax) || s.crMin > s.crMax) {
        return "the Cr range must be two values 0 to 255, the first not above the second";
    }
    if (!inByte(s.cbMin) || !inByte(s.cbMax) || s.cbMin > s.cbMax) {
        return "the Cb range must be two values 0 to 255, the first not above the second";
    }
    if (s.blueMargin < 0 || s.blueMargin > 255) {
        return "the blue margin must be 0 to 255";
    }
    if (s.plateThreshold < 0 || s.plateThreshold > 255) {
        return "the plate threshold must be 0 to 255";
    }
    // The frame count matters only when the plate is computed from the recording; with a plate
    // image it is not used and so not checked.
    if (s.method == ESegmentMethod::kPlate && s.plateImage.empty() &&
        (s.plateFrames < 1 || s.plateFrames > kMaxPlateFrames)) {
        return "the clean plate needs 1 to " + std::to_string(kMaxPlateFrames) + " frames";
    }
    if (s.keepSkin && s.method != ESegmentMethod::kBlue && s.method != ESegmentMethod::kPlate) {
        return "--keep skin works with the blue and plate methods";
    }
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too. 0 is accepted and turns the dropping of components off.
    if (!(s.minComponentFraction >= 0 && s.minComponentFraction < 1)) {
        return "the smallest component must be a fraction of the frame below 1";
    }
    return {};
}

// Takes the median of each channel on its own, so a plate pixel may be a colour that no single
// frame has there. Only the first frame's size is looked at; the others must match it, as their
// rows are read with its dimensions. No frames give an empty image, which Segment treats as having
// no plate.
cv::Mat MedianPlate(const std::vector<cv::Mat>& frames) {
    if (frames.empty()) {
        return {};
    }
    const cv::Mat& first = frames.front();
    cv::Mat plate(first.size(), CV_8UC3);
    const int n = static_cast<int>(frames.size());
    const int rowValues = first.cols * 3;
    std::vector<std::uint8_t> values(static_cast<std::size_t>(n));
    for (int y = 0; y < first.rows; ++y) {
        std::uint8_t* out = plate.ptr<std::uint8_t>(y);
        for (int i = 0; i < rowValues; ++i) {
            for (int f = 0; f < n; ++f) {
                // Refilled for every value because nth_element below reorders the buffer.
                values[f] = frames[f].ptr<std::uint8_t>(y)[i];
            }
            // With 25 frames this is index 12, the true middle; with an even count it is the upper
            // of the two middle values, index 2 of 4.
            auto middle = values.begin() + n / 2;
            std::nth_element(values.begin(), middle, values.end());
            out[i] = *middle;
        }
    }
    return plate;
}

CSegmenter::CSegmenter(CSegmentSettings s) : settings(std::move(s)) {}

void CSegmenter::SkinMask(const cv::Mat& frame, cv::Mat& mask) const {
    thread_local cv::Mat ycrcb;
    cv::cvtColor(frame, ycrcb, cv::COLOR_BGR2YCrCb);
    // OpenCV orders the channels Y, Cr, Cb. Y is left at its full range, so brightness alone never
    // excludes a pixel.
    cv::inRange(ycrcb, cv::Scalar(0, settings.crMin, settings.cbMin),
                cv::Scalar(255, settings.crMax, settings.cbMax), mask);
}

void CSegmenter::Clean(cv::Mat& mask) const {
    const cv::Mat element = MorphElement(mask.size());
    // Opening comes first to remove specks; closing first could join them to each other or to the
    // signer. Closing then fills small holes and gaps.
    cv::morphologyEx(mask, mask, cv::MORPH_OPEN, element);
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, element);
    const double smallest = settings.minComponentFraction * static_cast<double>(mask.total());
    // Every component has at least one pixel, so a limit of 1 or less could drop nothing. At 320 ×
    // 240 and 0.001 the limit is 76.8 pixels: 77 stay, 76 go.
    if (smallest <= 1) {
        return;
    }
    // Labels alone and one counting pass cost a tenth of what OpenCV's
    // statistics variant takes.
    // Kept per thread: a new label image per frame would cost page faults.
    thread_local cv::Mat labels;
    const int count = cv::connectedComponents(mask, labels, 8, CV_32S);
    // The count includes label 0, the background, so 1 means the mask has no foreground.
    if (count <= 1) {
        return;
    }
    std::vector<int> area(static_cast<std::size_t>(count), 0);
    for (int y = 0; y < labels.rows; ++y) {
        const int* label = labels.ptr<int>(y);
        for (int x = 0; x < labels.cols; ++x) {
            ++area[label[x]];
        }
    }
    std::vector<std::uint8_t> keep(static_cast<std::size_t>(count), 0);
    bool dropAny = false;
    // Starts after the background, whose entry stays 0, so that the final loop can map every label
    // through the table without a special case.
    for (int i = 1; i < count; ++i) {
        keep[i] = area[i] >= smallest ? 255 : 0;
        dropAny = dropAny || keep[i] == 0;
    }
    if (!dropAny) {
        return;
    }
    for (int y = 0; y < mask.rows; ++y) {
        const int* label = labels.ptr<int>(y);
        std::uint8_t* m = mask.ptr<std::uint8_t>(y);
        for (int x = 0; x < mask.cols; ++x) {
            m[x] = keep[label[x]];
        }
    }
}

// The none and skin methods return from their cases; blue and plate leave the switch for the
// cleaning and the optional skin step they share.
void CSegmenter::Segment(const cv::Mat& frame, cv::Mat& mask) const {
    mask.create(frame.size(), CV_8UC1);
    switch (settings.method) {
        case ESegmentMethod::kNone:
            mask.setTo(255);
            return;
        case ESegmentMethod::kSkin:
            SkinMask(frame, mask);
            Clean(mask);
            return;
        case ESegmentMethod::kBlue: {
            const int margin = settings.blueMargin;
            for (int y = 0; y < frame.rows; ++y) {
                const std::uint8_t* p = frame.ptr<std::uint8_t>(y);
                std::uint8_t* m = mask.ptr<std::uint8_t>(y);
                for (int x = 0; x < frame.cols; ++x, p += 3) {
                    const int rest = std::max(p[1], p[2]);
                    // The bytes are widened to int, so a negative difference is simply not above
                    // the margin. With margin 28, B, G, R of 200, 150, 100 gives 50 and is
                    // backdrop; a difference of exactly 28 is signer.
                    m[x] = p[0] - rest > margin ? 0 : 255;
                }
            }
            break;
        }
        case ESegmentMethod::kPlate: {
            // An empty plate fails this test as well, since its size differs from the frame's.
            if (plate.size() != frame.size() || plate.type() != CV_8UC3) {
                // Without a plate nothing can be told apart.
                mask.setTo(255);
                return;
            }
            const int threshold = settings.plateThreshold;
            for (int y = 0; y < frame.rows; ++y) {
                const std::uint8_t* p = frame.ptr<std::uint8_t>(y);
                const std::uint8_t* q = plate.ptr<std::uint8_t>(y);
                std::uint8_t* m = mask.ptr<std::uint8_t>(y);
                for (int x = 0; x < frame.cols; ++x, p += 3, q += 3) {
                    const int d = std::max(
                        {std::abs(p[0] - q[0]), std::abs(p[1] - q[1]), std::abs(p[2] - q[2])});
                    // The largest channel difference decides: with threshold 30, differences of 5,
                    // 31 and 0 mean signer, while exactly 30 is still background.
                    m[x] = d > threshold ? 255 : 0;
                }
            }
            break;
        }
    }
    Clean(mask);
    if (settings.keepSkin) {
        thread_local cv::Mat skin;
        SkinMask(frame, skin);
        cv::bitwise_and(mask, skin, mask);
        // Cutting the mask down to skin can leave new specks and small pieces, so it is cleaned a
        // second time.
        Clean(mask);
    }
}

void CSegmenter::Apply(const cv::Mat& frame, cv::Mat& out, cv::Mat* maskOut) const {
    // Kept per thread when the caller does not want the mask.
    thread_local cv::Mat ownMask;
    cv::Mat& mask = maskOut != nullptr ? *maskOut : ownMask;
    Segment(frame, mask);
    out.create(frame.size(), CV_8UC3);
    for (int y = 0; y < frame.rows; ++y) {
        const std::uint8_t* p = frame.ptr<std::uint8_t>(y);
        const std::uint8_t* m = mask.ptr<std::uint8_t>(y);
        std::uint8_t* q = out.ptr<std::uint8_t>(y);
        for (int x = 0; x < frame.cols; ++x, p += 3, q += 3) {
            const bool keep = m[x] != 0;
            q[0] = keep ? p[0] : 255;
            q[1] = keep ? p[1] : 255;
            q[2] = keep ? p[2] : 255;
        }
    }
}
