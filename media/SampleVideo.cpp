/*
 * Draws a synthetic recording of a signer before a blue or patterned backdrop and writes it as a
 * video, with optional foreground and skin masks as PNG files. WriteSampleVideo checks the
 * options, opens the sink, then renders and writes frame by frame before finishing it. Each frame
 * is built in layers: backdrop, shadow on blue only, shirt, signer, noise. The masks come from the
 * shapes used for painting, so they line up with the picture and leave the shadow out. Random
 * generators are seeded anew for each frame, so no random state carries over.
 */
#include "media/SampleVideo.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <opencv2/imgproc.hpp>
#include <system_error>
#include <vector>

#include "features/SampleDatabase.h"
#include "frames/ImageCodecs.h"
#include "media/VideoCodecs.h"
#include "media/VideoImport.h"
#include "media/VideoReader.h"

namespace fs = std::filesystem;

namespace {

// B, G, R of the shirt: neither skin (Cr far below the skin range) nor blue.
const cv::Scalar kShirt(70, 95, 60);

CSampleDatabaseOptions SignerOptions(const CSampleVideoOptions& options) {
    CSampleDatabaseOptions signer;
    signer.signs = 1;
    // The whole recording is one sign, empty frames included in its length: with 100 frames of
    // which 10 are empty, the signer is drawn at frames 0 to 89 of 100. At least 1 is passed
    // because rendering does not itself check the options.
    signer.framesPerSign = std::max(1, options.frames);
    signer.width = options.width;
    signer.height = options.height;
    signer.seed = options.seed;
    return signer;
}

// Light falls off from the upper left: 1.1 there, about 0.5 in the far corner.
cv::Mat BlueBackdrop(const CSampleVideoOptions& options) {
    cv::Mat backdrop(options.height, options.width, CV_8UC3);
    const double w = options.width;
    const double h = options.height;
    for (int y = 0; y < options.height; ++y) {
        auto* p = backdrop.ptr<cv::Vec3b>(y);
        for (int x = 0; x < options.width; ++x) {
            // Distances are fractions of the frame, measured from a point a quarter across and a
            // fifth down, so the light looks alike at any size. The blue of 200 becomes 220 at
            // that point and no less than 90 where the clamp holds.
            const double dx = (x - 0.25 * w) / w;
            const double dy = (y - 0.2 * h) / h;
            const double light = std::clamp(1.1 - 0.75 * (dx * dx + dy * dy), 0.45, 1.1);
            p[x] = cv::Vec3b(cv::saturate_cast<uchar>(200 * light),
                             cv::saturate_cast<uchar>(70 * light),
                             cv::saturate_cast<uchar>(40 * light));
        }
    }
    return backdrop;
}

// A wall in greens and teal with a shelf of boxes and a fine weave: nothing
// skin-coloured and nothing close to the shirt.
cv::Mat SceneBackdrop(const CSampleVideoOptions& options) {
    cv::Mat scene(options.height, options.width, CV_8UC3);
    const double w = options.width;
    const double h = options.height;
    for (int y = 0; y < options.height; ++y) {
        auto* p = scene.ptr<cv::Vec3b>(y);
        for (int x = 0; x < options.width; ++x) {
            // The weave adds at most 12 either way and the ramp runs from 0 to 25 across the
            // width, moving colour from blue to red. Blue thus stays between 123 and 172, so
            // nothing is cut off at 0 or 255.
            const double weave = 12 * std::sin(x * 0.35) * std::sin(y * 0.29);
            const double ramp = 25.0 * x / w;
            p[x] = cv::Vec3b(cv::saturate_cast<uchar>(160 + weave - ramp),
                             cv::saturate_cast<uchar>(175 + weave),
                             cv::saturate_cast<uchar>(105 + weave * 0.5 + ramp));
        }
    }
    // Seeded from the options alone, without the frame number, so the boxes stand still through
    // the recording.
    cv::RNG random(options.seed * 7919 + 17);
    const std::vector<cv::Scalar> boxes = {
        {120, 150, 70}, {190, 200, 120}, {150, 120, 60}, {175, 160, 140}};
    for (int i = 0; i < 6; ++i) {
        const int x = random.uniform(0, options.width);
        const int y = random.uniform(0, static_cast<int>(h * 0.35));
        // The upper bound of uniform is exclusive, and the added 1 and 2 keep the range from being
        // empty at small sizes. A width of 640 gives boxes 33 to 97 pixels wide. A box that
        // reaches past the edge is clipped when drawn.
        const int bw =
            random.uniform(static_cast<int>(w * 0.05) + 1, static_cast<int>(w * 0.15) + 2);
        const int bh =
            random.uniform(static_cast<int>(h * 0.08) + 1, static_cast<int>(h * 0.2) + 2);
        cv::rectangle(scene, cv::Rect(x, y, bw, bh), boxes[i % boxes.size()], cv::FILLED);
    }
    return scene;
}

std::string Lower(std::string text) {
    // tolower is undefined for negative values other than EOF, hence the unsigned char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::string CheckSampleVideoOptions(const CSampleVideoOptions& options) {
    if (options.frames < 1 || options.frames > kSampleVideoMaxFrames) {
        return "the number of frames must be 1 to " + std::to_string(kSampleVideoMaxFrames);
    }
    // Keeping the empty frames below the total leaves at least one frame with the signer.
    if (options.emptyFrames < 0 || options.emptyFrames >= options.frames) {
        return "the empty frames must be fewer than the frames";
    }
    if (options.width < kSampleMinSide || options.width > kSampleMaxSide ||
        options.height < kSampleMinSide || options.height > kSampleMaxSide) {
        return "width and height must be " + std::to_string(kSampleMinSide) + " to " +
               std::to_string(kSampleMaxSide) + " pixels";
    }
    if (options.width % 2 != 0 || options.height % 2 != 0) {
        // The encoders halve the chroma and would cut a line or column off.
        return "width and height must be even";
    }
    // Written as a negated range so that a NaN, which fails every comparison, is refused too.
    if (!(options.frameRate > 0 && options.frameRate <= 240)) {
        return "the frame rate must be above 0 and at most 240";
    }
    return {};
}

void RenderSampleVideoFrame(const CSampleVideoOptions& options, int frame, cv::Mat& image,
                            cv::Mat* foregroundOut, cv::Mat* skinOut) {
    image =
        options.backdrop == ESampleBackdrop::kBlue ? BlueBackdrop(options) : SceneBackdrop(options);
    cv::Mat skin(image.size(), CV_8UC1, cv::Scalar(0));
    cv::Mat shirt(image.size(), CV_8UC1, cv::Scalar(0));
    cv::Mat signer;
    // Negative during the empty frames at the start, which show only backdrop and noise and give
    // all-black masks. With 10 empty frames, frame 9 gives -1 and frame 10 gives 0.
    const int signerFrame = frame - options.emptyFrames;
    if (signerFrame >= 0) {
        signer = RenderSampleFrame(SignerOptions(options), 0, signerFrame);
        // The sample signer stands on exact white; its skin is never white.
        cv::Mat white;
        cv::inRange(signer, cv::Scalar(255, 255, 255), cv::Scalar(255, 255, 255), white);
        cv::bitwise_not(white, skin);
        const double w = options.width;
        const double h = options.height;
        // Shoulders at 46% of the height, widening to the bottom edge. At 640 by 480 the corners
        // are (230, 220), (409, 220), (512, 480) and (128, 480); the last two lie one row below
        // the image and are clipped. The line type gives no soft edge, so the mask holds only 0
        // and 255.
        const std::vector<cv::Point> torso = {
            {static_cast<int>(0.36 * w), static_cast<int>(0.46 * h)},
            {static_cast<int>(0.64 * w), static_cast<int>(0.46 * h)},
            {static_cast<int>(0.80 * w), options.height},
            {static_cast<int>(0.20 * w), options.height}};
        cv::fillConvexPoly(shirt, torso, cv::Scalar(255), cv::LINE_8);
    }
    cv::Mat foreground = skin | shirt;
    if (options.backdrop == ESampleBackdrop::kBlue && signerFrame >= 0) {
        // The signer's shadow on the backdrop, down and to the right.
        const int dx = std::max(2, options.width / 30);
        const int dy = std::max(2, options.height / 40);
        cv::Mat shadow(image.size(), CV_8UC1, cv::Scalar(0));
        // Both rectangles are cut short by the offset, so they have the same size and stay inside
        // the image. At 640 by 480 the shadow moves 21 pixels right and 12 down, and is blurred
        // with a sigma of 4.
        foreground(cv::Rect(0, 0, options.width - dx, options.height - dy))
            .copyTo(shadow(cv::Rect(dx, dy, options.width - dx, options.height - dy)));
        cv::GaussianBlur(shadow, shadow, cv::Size(0, 0), std::max(1.0, options.width / 160.0));
        for (int y = 0; y < image.rows; ++y) {
            auto* p = image.ptr<cv::Vec3b>(y);
            const uchar* s = shadow.ptr<uchar>(y);
            for (int x = 0; x < image.cols; ++x) {
                // Full shadow keeps 0.55 of the light, turning a blue of 200 into 110; where the
                // mask is 0 the pixel is unchanged.
                const double keep = 1.0 - 0.45 * s[x] / 255.0;
                for (int c = 0; c < 3; ++c) {
                    p[x][c] = cv::saturate_cast<uchar>(p[x][c] * keep);
                }
            }
        }
    }
    // The shirt goes on after the shadow, which therefore darkens only the backdrop, and the
    // signer goes on last so that hands pass in front of the shirt.
    image.setTo(kShirt, shirt);
    if (!signer.empty()) {
        signer.copyTo(image, skin);
    }
    // Sensor noise, the same for the same seed and frame.
    cv::RNG random(options.seed * 1000003 + static_cast<std::uint64_t>(frame) + 1);
    // Signed 16-bit values hold negative noise and sums outside 0 to 255; converting back to 8
    // bits then clips them instead of wrapping around.
    cv::Mat noise(image.size(), CV_16SC3);
    random.fill(noise, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(3.0));
    cv::Mat noisy;
    image.convertTo(noisy, CV_16SC3);
    noisy += noise;
    noisy.convertTo(image, CV_8UC3);
    // Assigning a Mat shares its pixels. Both masks are made anew in each call, so those handed
    // out earlier are not overwritten.
    if (foregroundOut != nullptr) {
        *foregroundOut = foreground;
    }
    if (skinOut != nullptr) {
        *skinOut = skin;
    }
}

bool WriteSampleVideo(const std::string& path, const CSampleVideoOptions& options,
                      const std::string& masksDir, std::string& error) {
    error = CheckSampleVideoOptions(options);
    if (!error.empty()) {
        return false;
    }
    // Lower case lets ".MP4" count as ".mp4". The extension alone decides which codec is asked
    // for.
    const std::string extension = Lower(fs::path(path).extension().string());
    std::string fourcc;
    if (extension == ".mp4" || extension == ".mov" || extension == ".mkv") {
        fourcc = "avc1";
    } else if (extension == ".avi") {
        fourcc = "MJPG";
    } else {
        error = "the recording must end in .mp4, .mov, .mkv or .avi";
        return false;
    }
    std::error_code code;
    // The mask folders are made before the video is opened, so a failure here leaves no
    // half-written recording.
    if (!masksDir.empty()) {
        for (const char* part : {"foreground", "skin"}) {
            fs::create_directories(fs::path(masksDir) / part, code);
            if (code) {
                error =
                    "Cannot create " + (fs::path(masksDir) / part).string() + ": " + code.message();
                return false;
            }
        }
    }
    try {
        std::string reason;
        const std::unique_ptr<CVideoSink> writer = OpenVideoSink(
            path, fourcc, options.frameRate, cv::Size(options.width, options.height), reason);
        if (writer == nullptr) {
            error = "Cannot write " + path + ": " + reason;
            return false;
        }
        const int digits = ImportNameDigits(options.frames);
        cv::Mat image, foreground, skin;
        for (int frame = 0; frame < options.frames; ++frame) {
            RenderSampleVideoFrame(options, frame, image, &foreground, &skin);
            if (!writer->Write(image, reason)) {
                error = "Cannot write " + path + ": " + reason;
                return false;
            }
            if (masksDir.empty()) {
                continue;
            }
            std::string name = ImportFrameName(frame, digits);
            // The last four characters are taken to be the extension, so the frame name must end
            // in one of that length.
            name.replace(name.size() - 4, 4, ".png");
            for (const auto& [part, mask] :
                 {std::pair{"foreground", &foreground}, std::pair{"skin", &skin}}) {
                const std::string maskPath = (fs::path(masksDir) / part / name).string();
                std::string maskError;
                if (!WriteImageFile(maskPath, *mask, {}, &maskError)) {
                    // This rfind asks whether the text starts with the prefix, so that it is not
                    // put there twice.
                    error = maskError.rfind("Cannot write ", 0) == 0
                                ? maskError
                                : "Cannot write " + maskPath + ": " + maskError;
                    return false;
                }
            }
        }
        // A recording counts as written only if finishing it succeeds as well, even when each
        // frame was accepted.
        if (!writer->Finish(reason)) {
            error = "Cannot write " + path + ": " + reason;
            return false;
        }
    } catch (const cv::Exception& e) {
        error = "Cannot write " + path + ": " + e.what();
        return false;
    }
    // Looks at the file itself last, so an absent or empty result is a failure even if the sink
    // reported none.
    if (!fs::is_regular_file(path, code) || fs::file_size(path, code) == 0) {
        error = "Cannot write " + path;
        return false;
    }
    return true;
}
