#include "features/SampleDatabase.h"

#include "frames/ImageCodecs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
// The codecs' constants only: the codecs themselves load on first use.
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// splitmix64: small, fast and the same on every platform, unlike the
// standard distributions whose output depends on the library.
class CSplitMix64 {
  public:
    explicit CSplitMix64(std::uint64_t seed) : state(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi), from the top 53 bits.
    double Uniform(double lo, double hi) {
        return lo + (hi - lo) * static_cast<double>(Next() >> 11) * 0x1.0p-53;
    }
    // Uniform in [0, n); the bias of the modulo is irrelevant for small n.
    int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }

  private:
    std::uint64_t state;
};

constexpr double kPi = 3.14159265358979323846;

// Skin tones as B, G, R; never white and never pure blue.
constexpr std::array<std::array<int, 3>, 6> kSkinTones = {{
    {105, 172, 224},
    {66, 134, 198},
    {125, 194, 241},
    {36, 85, 141},
    {150, 196, 232},
    {92, 142, 188},
}};

struct CHandParams {
    double baseX = 0, baseY = 0;      // centre of the path, pixels
    double radiusX = 0, radiusY = 0;  // path radii, pixels
    double phase = 0;                 // start angle on the path
    double step = 0;                  // radians per frame, sign = direction
    double tilt = 0;                  // resting angle of the fingers from upright
    double size = 1;                  // relative to the face
    bool toBorder = false;            // forearm runs out of the frame at the bottom
    int fingers = 0xF;                // bit i: finger i (little finger side first) extended
    bool thumb = true;
    double spreadScale = 1;  // how far the fingers fan out
};

struct CSignParams {
    cv::Scalar skin;
    double faceX = 0, faceY = 0, faceA = 0, faceB = 0;
    double nodPhase = 0;
    std::array<CHandParams, 2> hands;
};

int Digits(int n) {
    int digits = 1;
    while (n >= 10) {
        n /= 10;
        ++digits;
    }
    return digits;
}

std::string Numbered(const char* prefix, int number, int minDigits, int largest,
                     const char* suffix) {
    const std::string digits = std::to_string(number);
    const std::size_t width = static_cast<std::size_t>(std::max(minDigits, Digits(largest)));
    return std::string(prefix) +
           std::string(width > digits.size() ? width - digits.size() : 0, '0') + digits + suffix;
}

// Length unit: one pixel of a 640 × 480 frame.
double Unit(const CSampleDatabaseOptions& options) {
    return std::min(options.width / 640.0, options.height / 480.0);
}

CSignParams MakeSignParams(const CSampleDatabaseOptions& options, int sign) {
    // Every sign draws from its own stream so that adding signs changes none
    // of the earlier ones.
    CSplitMix64 seeder(options.seed);
    for (int i = 0; i <= sign; ++i) {
        seeder.Next();
    }
    CSplitMix64 random(seeder.Next());
    const double w = options.width;
    const double h = options.height;
    const double unit = Unit(options);

    CSignParams params;
    const auto& tone = kSkinTones[random.Below(static_cast<int>(kSkinTones.size()))];
    params.skin = cv::Scalar(std::clamp(tone[0] + random.Below(17) - 8, 0, 250),
                             std::clamp(tone[1] + random.Below(17) - 8, 0, 250),
                             std::clamp(tone[2] + random.Below(17) - 8, 0, 250));
    params.faceX = w * 0.5 + random.Uniform(-0.02, 0.02) * w;
    params.faceY = h * 0.30 + random.Uniform(-0.02, 0.02) * h;
    const double faceScale = random.Uniform(0.92, 1.08);
    params.faceA = 42 * unit * faceScale;
    params.faceB = 52 * unit * faceScale;
    params.nodPhase = random.Uniform(0, 2 * kPi);

    // Odd signs hold one hand low, its forearm running out of the frame.
    const int borderHand = sign % 2 == 1 ? random.Below(2) : -1;
    // The difference of two frames survives four erosions only where it is
    // wider than 9 pixels: each hand moves at least that far per frame.
    const double travel = std::max(12.0, 22 * unit);
    for (int side = 0; side < 2; ++side) {
        CHandParams& hand = params.hands[side];
        const double outward = side == 0 ? -1.0 : 1.0;
        hand.baseX = w * (0.5 + outward * random.Uniform(0.09, 0.13));
        hand.baseY = h * random.Uniform(0.49, 0.55);
        hand.radiusX = w * random.Uniform(0.05, 0.08);
        hand.radiusY = h * random.Uniform(0.05, 0.08);
        hand.phase = random.Uniform(0, 2 * kPi);
        hand.tilt = outward * random.Uniform(0.10, 0.40);
        hand.size = random.Uniform(0.9, 1.1);
        if (side == borderHand) {
            hand.toBorder = true;
            hand.baseY = h * random.Uniform(0.56, 0.60);
        }
        const double direction = random.Below(2) == 0 ? 1.0 : -1.0;
        hand.step = direction * std::min(0.8, travel / std::min(hand.radiusX, hand.radiusY));
    }
    return params;
}

cv::Point At(double x, double y) {
    return {static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))};
}

// A palm, four fingers and a thumb; fingers point along `angle` from upright,
// the thumb towards the side `thumbSide` (-1 left, 1 right).
void DrawHand(cv::Mat& frame, const cv::Scalar& skin, double cx, double cy, double angle,
              double spread, double scale, double thumbSide, const CHandParams& hand) {
    const bool toBorder = hand.toBorder;
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    // Hand coordinates (x right, y up) to frame pixels.
    auto toFrame = [&](double x, double y) { return At(cx + x * c + y * s, cy + x * s - y * c); };
    auto thickness = [&](double t) {
        return std::max(2, static_cast<int>(std::lround(t * scale)));
    };

    const double palmA = 25 * scale;
    const double palmB = 29 * scale;
    const double angleDeg = angle * 180.0 / kPi;
    // Forearm: a short stub, or down to beyond the bottom of the frame.
    const cv::Point wrist = toFrame(0, -palmB * 0.6);
    const cv::Point elbow = toBorder ? cv::Point(wrist.x, frame.rows + static_cast<int>(palmB))
                                     : toFrame(0, -palmB * 2.0);
    cv::line(frame, wrist, elbow, skin, thickness(26), cv::LINE_8);
    cv::ellipse(
        frame, toFrame(0, 0),
        cv::Size(static_cast<int>(std::lround(palmA)), static_cast<int>(std::lround(palmB))),
        angleDeg, 0, 360, skin, cv::FILLED, cv::LINE_8);

    const std::array<double, 4> baseX = {-17, -6, 5, 16};
    const std::array<double, 4> length = {32, 40, 38, 29};
    const std::array<double, 4> fan = {-0.30, -0.10, 0.10, 0.30};
    for (int i = 0; i < 4; ++i) {
        // A bent finger shows as a short knuckle.
        const bool extended = (hand.fingers >> i & 1) != 0;
        const double bx = baseX[i] * scale;
        const double by = palmB * 0.55;
        const double a = fan[i] * spread * hand.spreadScale;
        const double len = length[i] * scale * (extended ? 1.0 : 0.3);
        cv::line(frame, toFrame(bx, by), toFrame(bx + std::sin(a) * len, by + std::cos(a) * len),
                 skin, thickness(8), cv::LINE_8);
    }
    const double thumbAngle = thumbSide * (0.9 + 0.5 * spread);
    const double tx = thumbSide * palmA * 0.5;
    const double ty = -palmB * 0.2;
    const double tl = 34 * scale * (hand.thumb ? 1.0 : 0.35);
    cv::line(frame, toFrame(tx, ty),
             toFrame(tx + std::sin(thumbAngle) * tl, ty + std::cos(thumbAngle) * tl), skin,
             thickness(10), cv::LINE_8);
}

}  // namespace

std::string CheckSampleDatabaseOptions(const CSampleDatabaseOptions& options) {
    if (options.signs < 1 || options.signs > kSampleMaxSigns) {
        return "the number of signs must be 1 to " + std::to_string(kSampleMaxSigns);
    }
    if (options.classes < 0 || options.classes > kSampleMaxSigns) {
        return "the number of classes must be 1 to " + std::to_string(kSampleMaxSigns);
    }
    if (options.repeats < 1 || options.repeats > kSampleMaxRepeats) {
        return "the number of recordings per class must be 1 to " +
               std::to_string(kSampleMaxRepeats);
    }
    if (options.framesPerSign < 1 || options.framesPerSign > kSampleMaxFrames) {
        return "the number of frames must be 1 to " + std::to_string(kSampleMaxFrames);
    }
    if (options.width < kSampleMinSide || options.width > kSampleMaxSide ||
        options.height < kSampleMinSide || options.height > kSampleMaxSide) {
        return "width and height must be " + std::to_string(kSampleMinSide) + " to " +
               std::to_string(kSampleMaxSide) + " pixels";
    }
    return {};
}

std::string SampleSignName(const CSampleDatabaseOptions& options, int sign) {
    return Numbered("sign", sign + 1, 2, options.signs, "");
}

std::string SampleFrameName(const CSampleDatabaseOptions& options, int frame) {
    // Slow recordings have up to a quarter more frames than asked for.
    const int largest = options.classes > 0 ? options.framesPerSign + options.framesPerSign / 4 + 1
                                            : options.framesPerSign;
    return Numbered("", frame + 1, 4, largest, ".jpg");
}

namespace {

// What differs between recordings of one sign.
struct CRecording {
    double speed = 1;  // path covered per frame, relative
    double dx = 0;     // shift of the whole signer, pixels
    double dy = 0;
    double scale = 1;  // size of face and hands, relative
    bool ownSkin = false;
    cv::Scalar skin;
};

cv::Mat RenderFrame(const CSampleDatabaseOptions& options, CSignParams params, double t,
                    const CRecording& recording) {
    cv::Mat image(options.height, options.width, CV_8UC3, cv::Scalar(255, 255, 255));
    const double unit = Unit(options);
    if (recording.ownSkin) {
        params.skin = recording.skin;
    }
    params.faceX += recording.dx;
    params.faceY += recording.dy;
    params.faceA *= recording.scale;
    params.faceB *= recording.scale;
    for (CHandParams& hand : params.hands) {
        hand.baseX += recording.dx;
        hand.baseY += recording.dy;
        hand.size *= recording.scale;
    }
    t *= recording.speed;

    const double nod = 3 * unit * std::sin(0.2 * t + params.nodPhase);
    cv::ellipse(image, At(params.faceX, params.faceY + nod),
                cv::Size(static_cast<int>(std::lround(params.faceA)),
                         static_cast<int>(std::lround(params.faceB))),
                0, 0, 360, params.skin, cv::FILLED, cv::LINE_8);
    // A neck so that face and body read as one signer.
    cv::rectangle(image, At(params.faceX - params.faceA * 0.45, params.faceY + nod),
                  At(params.faceX + params.faceA * 0.45, params.faceY + params.faceB * 1.35),
                  params.skin, cv::FILLED, cv::LINE_8);

    for (int side = 0; side < 2; ++side) {
        const CHandParams& hand = params.hands[side];
        const double a = hand.phase + hand.step * t;
        const double x = hand.baseX + hand.radiusX * std::cos(a);
        const double y = hand.baseY + hand.radiusY * std::sin(a);
        const double angle = hand.tilt + 0.25 * std::sin(a * 0.5);
        const double spread = 0.7 + 0.3 * std::sin(a * 0.7 + 1.0);
        // Palms face the camera: thumbs point towards the body's middle.
        const double thumbSide = side == 0 ? 1.0 : -1.0;
        DrawHand(image, params.skin, x, y, angle, spread, unit * hand.size, thumbSide, hand);
    }
    return image;
}

// A sign of the recordings mode: the paths of MakeSignParams with a hand
// shape and a speed of its own.
CSignParams MakeClassParams(const CSampleDatabaseOptions& options, int sign) {
    CSignParams params = MakeSignParams(options, sign);
    CSplitMix64 random(options.seed * 0x9E3779B97F4A7C15ull + 0x51ED270B27A3F1ull * (sign + 1));
    const double speed = random.Uniform(0.6, 1.4);
    for (CHandParams& hand : params.hands) {
        hand.step *= speed;
        hand.fingers = 1 + random.Below(15);
        hand.thumb = random.Below(2) == 0;
        hand.spreadScale = random.Uniform(0.3, 2.0);
    }
    return params;
}

CRecording MakeRecording(const CSampleDatabaseOptions& options, int sign, int repeat) {
    CSplitMix64 random(options.seed * 0xD1B54A32D192ED03ull + 0x8CB92BA72F3D8DD7ull * (sign + 1) +
                       0x2545F4914F6CDD1Dull * (repeat + 1));
    CRecording recording;
    recording.speed = random.Uniform(0.8, 1.2);
    recording.dx = random.Uniform(-0.04, 0.04) * options.width;
    recording.dy = random.Uniform(-0.03, 0.03) * options.height;
    recording.scale = random.Uniform(0.92, 1.08);
    const auto& tone = kSkinTones[random.Below(static_cast<int>(kSkinTones.size()))];
    recording.ownSkin = true;
    recording.skin = cv::Scalar(std::clamp(tone[0] + random.Below(17) - 8, 0, 250),
                                std::clamp(tone[1] + random.Below(17) - 8, 0, 250),
                                std::clamp(tone[2] + random.Below(17) - 8, 0, 250));
    return recording;
}

}  // namespace

cv::Mat RenderSampleFrame(const CSampleDatabaseOptions& options, int sign, int frame) {
    return RenderFrame(options, MakeSignParams(options, sign), frame, CRecording{});
}

int SampleDirectoryCount(const CSampleDatabaseOptions& options) {
    return options.classes > 0 ? options.classes * options.repeats : options.signs;
}

std::string SampleDirectoryName(const CSampleDatabaseOptions& options, int index) {
    if (options.classes <= 0) {
        return SampleSignName(options, index);
    }
    const int sign = index / options.repeats;
    const int repeat = index % options.repeats;
    return Numbered("SIGN", sign + 1, 1, options.classes, "") +
           Numbered("_", repeat + 1, 1, options.repeats, "");
}

int SampleFrameCount(const CSampleDatabaseOptions& options, int index) {
    if (options.classes <= 0) {
        return options.framesPerSign;
    }
    const CRecording recording =
        MakeRecording(options, index / options.repeats, index % options.repeats);
    // A faster recording covers the same path in fewer frames.
    return std::max(1, static_cast<int>(std::lround(options.framesPerSign / recording.speed)));
}

cv::Mat RenderSampleDirectoryFrame(const CSampleDatabaseOptions& options, int index, int frame) {
    if (options.classes <= 0) {
        return RenderSampleFrame(options, index, frame);
    }
    const int sign = index / options.repeats;
    return RenderFrame(options, MakeClassParams(options, sign), frame,
                       MakeRecording(options, sign, index % options.repeats));
}

bool WriteSampleDatabase(const std::string& dir, const CSampleDatabaseOptions& options,
                         std::string* error) {
    auto fail = [&](const std::string& reason) {
        if (error != nullptr) {
            *error = reason;
        }
        return false;
    };
    const std::string invalid = CheckSampleDatabaseOptions(options);
    if (!invalid.empty()) {
        return fail(invalid);
    }
    std::error_code code;
    const fs::path root(dir);
    if (fs::exists(root, code)) {
        if (!fs::is_directory(root, code)) {
            return fail(dir + " exists and is not a directory");
        }
        if (!fs::is_empty(root, code) || code) {
            return fail(dir + " is not empty; choose a new directory");
        }
    } else if (!fs::create_directories(root, code)) {
        return fail("Cannot create " + dir + ": " + code.message());
    }

    const std::vector<int> params = {cv::IMWRITE_JPEG_QUALITY, kSampleJpegQuality};
    for (int sign = 0; sign < SampleDirectoryCount(options); ++sign) {
        const fs::path signDir = root / SampleDirectoryName(options, sign);
        if (!fs::create_directory(signDir, code)) {
            return fail("Cannot create " + signDir.string() + ": " + code.message());
        }
        const int frames = SampleFrameCount(options, sign);
        for (int frame = 0; frame < frames; ++frame) {
            const std::string path = (signDir / SampleFrameName(options, frame)).string();
            std::string error;
            if (!WriteImageFile(path, RenderSampleDirectoryFrame(options, sign, frame), params,
                                &error)) {
                return fail(error.rfind("Cannot write ", 0) == 0
                                ? error
                                : "Cannot write " + path + ": " + error);
            }
        }
    }
    return true;
}
