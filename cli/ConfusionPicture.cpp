/*
 * Draws a model file's leave-one-out confusion matrix as a PNG, with true classes down the side
 * and first-ranked classes across the top. The samples read from the model become a gallery, which
 * is checked for usability before it is evaluated. The layout is then worked out from the number
 * of classes and the widest name, and the cells, names, axis titles and colour scale are drawn on
 * one canvas. Each failure prints a message and returns 1, and the picture is written only as the
 * last step.
 */
#include "cli/ConfusionPicture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <opencv2/imgproc.hpp>

#include "cli/Drawing.h"
#include "model/Recognition.h"

namespace {

constexpr int kColormap = cv::COLORMAP_VIRIDIS;

}  // namespace

int RenderConfusionPicture(const std::string& modelPath, const std::string& output,
                           int components) {
    CEigenModel model;
    std::vector<std::unique_ptr<CSignSample>> samples;
    std::string error;
    if (!ReadEigenModelFile(modelPath, model, samples, error)) {
        std::fprintf(stderr, "render confusion: %s\n", error.c_str());
        return 1;
    }
    const CGallery gallery = MakeGallery(samples, components);
    const std::string unavailable = RecognitionUnavailable(model, gallery);
    if (!unavailable.empty()) {
        std::fprintf(stderr, "render confusion: %s: %s\n", modelPath.c_str(), unavailable.c_str());
        return 1;
    }
    const CEvaluation result = EvaluateLeaveOneOut(gallery);
    // Stops before any layout, as there would be no shares to draw.
    if (result.samples == 0) {
        std::fprintf(stderr, "render confusion: %s: no class has two samples to leave one out\n",
                     modelPath.c_str());
        return 1;
    }

    const std::vector<std::string>& classes = result.confusionClasses;
    const int k = static_cast<int>(classes.size());
    // Aims at a grid about 640 pixels wide: 40 classes get 16-pixel cells, 10 would get 64 and are
    // held to 48, and 200 would get 3 and are raised to 6. The inner max avoids dividing by zero.
    const int cell = std::clamp(640 / std::max(1, k), 6, 48);
    int nameWidth = 0;
    for (const std::string& name : classes) {
        nameWidth = std::max(nameWidth, TextWidth(PrintableText(name), kSmallScale));
    }
    // Stops one long name from pushing the grid away; FitText later shortens names to this width.
    nameWidth = std::min(nameWidth, 160);
    const int textHeight = TextHeight(kSmallScale);
    // The same name width is reserved on the left and above, since the class names label both rows
    // and columns.
    const int left = 40 + nameWidth + 8;
    const int top = 64 + nameWidth + 8;
    const int grid = cell * k;
    char title[96];
    std::snprintf(title, sizeof title, "Leave-one-out confusion, %d components", components);
    char figures[96];
    std::snprintf(figures, sizeof figures, "%d samples: top-1 %.1f %%, top-5 %.1f %%",
                  result.samples, 100 * result.top1, 100 * result.top5);
    // The 120 pixels right of the grid hold the colour scale. With few classes the figures line
    // can be wider than the grid, and then it sets the width.
    const int width = std::max(left + grid + 120, TextWidth(figures, kCaptionScale) + 24);
    const int height = top + grid + 60;
    cv::Mat canvas = MakeCanvas(width, height);
    DrawText(canvas, title, cv::Point(12, 10), kCaptionScale, kTextColour);
    DrawText(canvas, figures, cv::Point(12, 16 + TextHeight(kCaptionScale)), kCaptionScale,
             kTextColour);

    for (int row = 0; row < k; ++row) {
        // Cells are coloured by their share of the row, so classes with many and few samples
        // compare equally.
        int rowTotal = 0;
        for (int count : result.confusion[row]) {
            rowTotal += count;
        }
        for (int column = 0; column < k; ++column) {
            const int count = result.confusion[row][column];
            const cv::Rect box(left + column * cell, top + row * cell, cell, cell);
            const double share = rowTotal > 0 ? static_cast<double>(count) / rowTotal : 0.0;
            // applyColorMap works on images, so the share becomes a single 8-bit pixel: 3 of 4
            // gives 0.75, or 191 of 255.
            cv::Mat level(1, 1, CV_8UC1, cv::Scalar(std::lround(share * 255)));
            cv::Mat colour;
            cv::applyColorMap(level, colour, kColormap);
            const cv::Vec3b c = colour.at<cv::Vec3b>(0, 0);
            // A row without counts gets the grid colour, which sets it apart from a real share of
            // zero.
            cv::rectangle(canvas, box, rowTotal > 0 ? cv::Scalar(c[0], c[1], c[2]) : kGridColour,
                          cv::FILLED);
            cv::rectangle(canvas, box, kCanvasColour, 1);
            // Numbers are left out of cells under 16 pixels, which happens from 41 classes on.
            if (count > 0 && cell >= 16) {
                const std::string text = std::to_string(count);
                // The colormap is bright at its upper end, so 3 of 4 is written in the text colour
                // and 1 of 2 in white.
                DrawTextCentred(canvas, text, box.x + cell / 2, box.y + (cell - textHeight) / 2,
                                kSmallScale, share > 0.6 ? kTextColour : cv::Scalar(255, 255, 255));
            }
        }
        const std::string name = FitText(PrintableText(classes[row]), nameWidth, kSmallScale);
        DrawText(canvas, name,
                 cv::Point(left - 8 - TextWidth(name, kSmallScale),
                           top + row * cell + (cell - textHeight) / 2),
                 kSmallScale, kTextColour);
        // `row` serves as the column index here, because both axes list the classes in the same
        // order.
        DrawTextVertical(
            canvas, name,
            cv::Point(left + row * cell + cell / 2, top - 8 - TextWidth(name, kSmallScale) / 2),
            kSmallScale, kTextColour);
    }
    DrawPanelFrame(canvas, cv::Rect(left, top, grid, grid));
    DrawTextCentred(canvas, "class ranked first", left + grid / 2, top + grid + 10, kSmallScale,
                    kTextColour);
    DrawTextVertical(canvas, "true class", cv::Point(20, top + grid / 2), kSmallScale, kTextColour);
    // The minimum height keeps the scale readable for tiny grids: one class gives a 48-pixel grid
    // but a 60-pixel scale.
    DrawColourScale(canvas, cv::Rect(left + grid + 40, top + 30, 16, std::max(60, grid - 30)),
                    kColormap, 0.0, 1.0, "share of row");

    if (!WritePng(output, canvas, &error)) {
        std::fprintf(stderr, "render confusion: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
