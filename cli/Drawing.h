// Small drawing helpers for the pictures of vantrel-cli render: panels with a
// frame and a caption, text, legends, axes and a colour scale, on OpenCV
// images in B, G, R order.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

// Colours of the pictures.
inline const cv::Scalar kCanvasColour(245, 245, 245);
inline const cv::Scalar kTextColour(20, 20, 20);
inline const cv::Scalar kMutedTextColour(110, 110, 110);
// Drawn around every panel and nowhere else, so that panels can be told apart.
inline const cv::Scalar kPanelFrameColour(77, 66, 55);
inline const cv::Scalar kGridColour(215, 215, 215);
// Bands under the thumbnails of `render labels`; each is explained in the legend.
inline const cv::Scalar kSignBandColour(170, 100, 30);
inline const cv::Scalar kCoarBandColour(0, 140, 250);
inline const cv::Scalar kEmptyBandColour(205, 205, 205);
inline const cv::Scalar kMissingBandColour(50, 40, 210);
// The line of `render energy`.
inline const cv::Scalar kEnergyLineColour(180, 90, 20);

inline constexpr int kSmallFont = 0;  // cv::FONT_HERSHEY_SIMPLEX
inline constexpr double kCaptionScale = 0.5;
inline constexpr double kSmallScale = 0.4;

// A canvas of `width` × `height` in the canvas colour.
cv::Mat MakeCanvas(int width, int height);

int TextWidth(const std::string& text, double scale, int thickness = 1);
int TextHeight(double scale, int thickness = 1);
// `origin` is the top-left corner of the text box.
void DrawText(cv::Mat& canvas, const std::string& text, cv::Point origin, double scale,
              const cv::Scalar& colour, int thickness = 1);
// Centred horizontally on `centreX`, top at `top`.
void DrawTextCentred(cv::Mat& canvas, const std::string& text, int centreX, int top, double scale,
                     const cv::Scalar& colour, int thickness = 1);
// Text rotated a quarter turn counter-clockwise, centred on `centre`.
void DrawTextVertical(cv::Mat& canvas, const std::string& text, cv::Point centre, double scale,
                      const cv::Scalar& colour);
// Shortens `text` with "..." until it is at most `maxWidth` pixels wide.
std::string FitText(const std::string& text, int maxWidth, double scale);
// Replaces the bytes the Hershey fonts cannot draw with '?'.
std::string PrintableText(const std::string& text);

// `image` (CV_8UC1 or CV_8UC3) scaled to fit `box` keeping its aspect, pasted
// centred in it, with the panel frame drawn around `box`.
void DrawImagePanel(cv::Mat& canvas, const cv::Mat& image, const cv::Rect& box, int interpolation);
void DrawPanelFrame(cv::Mat& canvas, const cv::Rect& box);

struct CLegendEntry {
    cv::Scalar colour;
    std::string text;
};
// One row of colour swatches with their texts starting at `origin`; returns
// the width used.
int DrawLegend(cv::Mat& canvas, const std::vector<CLegendEntry>& entries, cv::Point origin);

// A nice tick step for a range of `span` with about `count` ticks.
double TickStep(double span, int count);
// Formats a tick value with the decimals the step needs.
std::string TickLabel(double value, double step);

// A vertical colour bar in `box` for `colormap` (a cv::COLORMAP_* value),
// from `low` at the bottom to `high` at the top, with tick labels to its right.
void DrawColourScale(cv::Mat& canvas, const cv::Rect& box, int colormap, double low, double high,
                     const std::string& title);

// Encodes `image` as PNG and writes it to `path`; false with the reason.
bool WritePng(const std::string& path, const cv::Mat& image, std::string* error);
