/*
 * Draws the parts the pictures are built from onto 8-bit B, G, R canvases and writes the result as
 * PNG. Placement rests on measured text: drawing, centring, legends and colour scales go through
 * TextWidth and TextHeight, so spacing follows the font scale. Coordinates are pixels with y
 * growing downwards, and no state is kept between calls. Most helpers expect the caller to leave
 * enough canvas around their box, for the frame, tick labels or title.
 */
#include "cli/Drawing.h"

#include "frames/ImageCodecs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <opencv2/imgproc.hpp>

cv::Mat MakeCanvas(int width, int height) {
    return cv::Mat(height, width, CV_8UC3, kCanvasColour);
}

int TextWidth(const std::string& text, double scale, int thickness) {
    int baseline = 0;
    return cv::getTextSize(text, kSmallFont, scale, thickness, &baseline).width;
}

int TextHeight(double scale, int thickness) {
    int baseline = 0;
    const cv::Size size = cv::getTextSize("Ag", kSmallFont, scale, thickness, &baseline);
    // The baseline part leaves room for descenders such as the tail of "g".
    return size.height + baseline;
}

void DrawText(cv::Mat& canvas, const std::string& text, cv::Point origin, double scale,
              const cv::Scalar& colour, int thickness) {
    int baseline = 0;
    const cv::Size size = cv::getTextSize("Ag", kSmallFont, scale, thickness, &baseline);
    // cv::putText places text by its baseline, so the top-left origin is moved down by the height.
    // Measuring a fixed "Ag" makes that shift independent of the text.
    cv::putText(canvas, text, cv::Point(origin.x, origin.y + size.height), kSmallFont, scale,
                colour, thickness, cv::LINE_AA);
}

void DrawTextCentred(cv::Mat& canvas, const std::string& text, int centreX, int top, double scale,
                     const cv::Scalar& colour, int thickness) {
    DrawText(canvas, text, cv::Point(centreX - TextWidth(text, scale, thickness) / 2, top), scale,
             colour, thickness);
}

void DrawTextVertical(cv::Mat& canvas, const std::string& text, cv::Point centre, double scale,
                      const cv::Scalar& colour) {
    // Four extra pixels with the text drawn at (2, 2) leave a margin of two on each side.
    const int width = TextWidth(text, scale) + 4;
    const int height = TextHeight(scale) + 4;
    cv::Mat strip(height, width, CV_8UC3, kCanvasColour);
    DrawText(strip, text, cv::Point(2, 2), scale, colour);
    cv::Mat turned;
    cv::rotate(strip, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
    cv::Rect box(centre.x - turned.cols / 2, centre.y - turned.rows / 2, turned.cols, turned.rows);
    // Text reaching past the canvas is clipped, and the same part is cut from the strip. With
    // centre.x 5 and a turned width of 16 the box starts at -3, is clipped to 0, and the source
    // starts at column 3.
    box &= cv::Rect(0, 0, canvas.cols, canvas.rows);
    if (box.area() > 0) {
        const cv::Rect source(box.x - (centre.x - turned.cols / 2),
                              box.y - (centre.y - turned.rows / 2), box.width, box.height);
        turned(source).copyTo(canvas(box));
    }
}

std::string FitText(const std::string& text, int maxWidth, double scale) {
    if (TextWidth(text, scale) <= maxWidth) {
        return text;
    }
    std::string shortened = text;
    // The dots are measured along with the text. If not even one character fits beside them, the
    // result is "..." alone.
    while (!shortened.empty() && TextWidth(shortened + "...", scale) > maxWidth) {
        shortened.pop_back();
    }
    return shortened + "...";
}

std::string PrintableText(const std::string& text) {
    std::string printable = text;
    for (char& c : printable) {
        const auto byte = static_cast<unsigned char>(c);
        // Works byte by byte, so a two-byte UTF-8 letter becomes two question marks.
        if (byte < 32 || byte > 126) {
            c = '?';
        }
    }
    return printable;
}

void DrawPanelFrame(cv::Mat& canvas, const cv::Rect& box) {
    // The line runs one pixel outside the box, so it covers none of the panel's content.
    cv::rectangle(canvas, cv::Rect(box.x - 1, box.y - 1, box.width + 2, box.height + 2),
                  kPanelFrameColour, 1, cv::LINE_8);
}

void DrawImagePanel(cv::Mat& canvas, const cv::Mat& image, const cv::Rect& box, int interpolation) {
    canvas(box).setTo(cv::Scalar(255, 255, 255));
    if (!image.empty()) {
        // The smaller ratio makes both sides fit. A 200 × 100 image in a 100 × 100 box gets scale
        // 0.5, becomes 100 × 50 and sits 25 pixels below the top.
        const double scale = std::min(static_cast<double>(box.width) / image.cols,
                                      static_cast<double>(box.height) / image.rows);
        // A very thin image could round to zero pixels, which cv::resize rejects.
        const int width = std::max(1, static_cast<int>(std::lround(image.cols * scale)));
        const int height = std::max(1, static_cast<int>(std::lround(image.rows * scale)));
        cv::Mat colour;
        if (image.channels() == 1) {
            cv::cvtColor(image, colour, cv::COLOR_GRAY2BGR);
        } else {
            colour = image;
        }
        cv::Mat scaled;
        cv::resize(colour, scaled, cv::Size(width, height), 0, 0, interpolation);
        const cv::Rect target(box.x + (box.width - width) / 2, box.y + (box.height - height) / 2,
                              width, height);
        scaled.copyTo(canvas(target));
    }
    DrawPanelFrame(canvas, box);
}

int DrawLegend(cv::Mat& canvas, const std::vector<CLegendEntry>& entries, cv::Point origin) {
    const int swatch = TextHeight(kSmallScale);
    int x = origin.x;
    for (const CLegendEntry& entry : entries) {
        cv::rectangle(canvas, cv::Rect(x, origin.y, swatch * 2, swatch), entry.colour, cv::FILLED);
        cv::rectangle(canvas, cv::Rect(x, origin.y, swatch * 2, swatch), kMutedTextColour, 1);
        x += swatch * 2 + 6;
        DrawText(canvas, entry.text, cv::Point(x, origin.y), kSmallScale, kTextColour);
        x += TextWidth(entry.text, kSmallScale) + 18;
    }
    // Includes the 18 pixel gap after the last entry.
    return x - origin.x;
}

double TickStep(double span, int count) {
    // Written as a negation so that a NaN span also gets the fallback step.
    if (!(span > 0) || count < 1) {
        return 1;
    }
    // Picks the first of 1, 2, 5 or 10 times a power of ten that reaches the raw step. Span 70
    // with count 4 gives raw 17.5 and magnitude 10, so the step is 20.
    const double raw = span / count;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (double factor : {1.0, 2.0, 5.0}) {
        if (factor * magnitude >= raw) {
            return factor * magnitude;
        }
    }
    return 10 * magnitude;
}

std::string TickLabel(double value, double step) {
    // Step 0.05 gives -log10 of about 1.3 and so two decimals; six is the limit.
    const int decimals =
        step >= 1 ? 0 : std::min(6, static_cast<int>(std::ceil(-std::log10(step))));
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

void DrawColourScale(cv::Mat& canvas, const cv::Rect& box, int colormap, double low, double high,
                     const std::string& title) {
    // One column running from 255 at the top to 0 at the bottom puts the high colour on top; it is
    // coloured first and then widened to the box.
    cv::Mat ramp(box.height, 1, CV_8UC1);
    for (int row = 0; row < box.height; ++row) {
        ramp.at<unsigned char>(row, 0) =
            static_cast<unsigned char>(255 - (255 * row) / std::max(1, box.height - 1));
    }
    cv::Mat coloured;
    cv::applyColorMap(ramp, coloured, colormap);
    cv::Mat bar;
    cv::resize(coloured, bar, box.size(), 0, 0, cv::INTER_NEAREST);
    bar.copyTo(canvas(box));
    cv::rectangle(canvas, box, kMutedTextColour, 1);

    const double span = high - low;
    const double step = TickStep(span, 4);
    const int half = TextHeight(kSmallScale) / 2;
    if (span > 0) {
        // Starts at the first multiple of the step not below `low`: a range of 3 to 73 is ticked
        // at 20, 40 and 60. The small tolerance keeps a last tick that repeated addition has
        // pushed just past `high`.
        for (double value = std::ceil(low / step) * step; value <= high + step * 1e-6;
             value += step) {
            const int y = box.y + box.height - 1 -
                          static_cast<int>(std::lround((value - low) / span * (box.height - 1)));
            cv::line(canvas, cv::Point(box.x + box.width, y), cv::Point(box.x + box.width + 4, y),
                     kTextColour, 1);
            DrawText(canvas, TickLabel(value, step), cv::Point(box.x + box.width + 7, y - half),
                     kSmallScale, kTextColour);
        }
    }
    DrawTextCentred(canvas, title, box.x + box.width / 2, box.y - TextHeight(kSmallScale) - 6,
                    kSmallScale, kTextColour);
}

bool WritePng(const std::string& path, const cv::Mat& image, std::string* error) {
    std::vector<unsigned char> bytes;
    if (!EncodeImage(".png", image, {}, bytes, error)) {
        return false;
    }
    // Opened only after encoding succeeded, so an encoding failure leaves an existing file
    // untouched.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Checked after close, which flushes, so a failed open, write or flush is caught here alike.
    if (!out) {
        *error = "Cannot write " + path;
        return false;
    }
    return true;
}
