// vantrel-cli render: pictures of what the features and labels say.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/ConfusionPicture.h"
#include "cli/Drawing.h"
#include "engine/AslEngine.h"
#include "engine/Listing.h"
#include "features/Relational.h"
#include "features/Silhouette.h"
#include "frames/FrameDecoder.h"

namespace {

// Draws PNG pictures behind one render command: labelled thumbnails of a sequence, the steps from
// a frame to its relational distribution, motion energy panels, and a confusion matrix that is
// handed to a separate function. The first three follow one pattern: load the input, work out all
// sizes, make a canvas of that size, draw on it and write the file. A frame that cannot be read
// only leaves a marked cell in the label picture; other failures to load or write give exit code
// 1.
struct CRenderArgs {
    std::string input;
    std::string output;
};

// Frames load as every walk loads them; one that does not is named.
cv::Mat ReadFrame(const std::string& path) {
    cv::Mat frame = LoadColourFrame(path);
    if (frame.empty()) {
        std::fprintf(stderr, "Couldn't load %s.\n", path.c_str());
    }
    // An empty matrix goes back to the caller, who decides what it means: the label picture draws
    // a placeholder, the relation picture gives up.
    return frame;
}

// Blank lines are kept, because a line belongs to a frame by its position. The text "a\r\n\nb"
// gives "a", "" and "b"; a newline at the very end adds no further line. An empty file is a
// success with no lines, and false means that the file could not be opened.
bool ReadLines(const std::string& path, std::vector<std::string>& lines) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        // The file is opened in binary, so a Windows line end leaves its '\r' here. With it,
        // "coar" would not match in RenderLabels and a blank line would not count as empty.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return true;
}

// --- render labels ---------------------------------------------------------------

// A long sequence is drawn on several pictures of at most this many frames,
// so that no side of a picture comes near the 16,384 pixels many viewers and
// encoders refuse.
constexpr int kThumbsPerPicture = 400;

// "OUT.png" for a single picture; "OUT-1.png", "OUT-2.png", ... for several.
std::string PicturePath(const std::string& output, int page, int pages) {
    if (pages <= 1) {
        return output;
    }
    const std::size_t slash = output.find_last_of('/');
    const std::size_t dot = output.find_last_of('.');
    // The last dot starts an extension only inside the file name and not as its first character.
    // "a/b.png" has one; "out.d/labels" and "a/.png" have none and get the number at their end.
    const bool hasExtension =
        dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1);
    // For page 2, "out/l.png" splits into "out/l" and ".png" and becomes "out/l-2.png".
    const std::string stem = hasExtension ? output.substr(0, dot) : output;
    const std::string extension = hasExtension ? output.substr(dot) : std::string();
    return stem + "-" + std::to_string(page) + extension;
}

// Taking the smaller of the two ratios makes the frame fit both ways with its shape kept: 1280 x
// 480 in a box of 128 x 96 has the ratios 0.1 and 0.2 and becomes 128 x 48. The frame must not be
// empty, since its size is the divisor. Each side is at least 1 pixel because cv::resize rejects a
// size of zero.
cv::Mat Thumbnail(const cv::Mat& frame, int thumbWidth, int thumbHeight) {
    const double scale = std::min(static_cast<double>(thumbWidth) / frame.cols,
                                  static_cast<double>(thumbHeight) / frame.rows);
    cv::Mat thumb;
    cv::resize(frame, thumb,
               cv::Size(std::max(1, static_cast<int>(std::lround(frame.cols * scale))),
                        std::max(1, static_cast<int>(std::lround(frame.rows * scale)))),
               0, 0, cv::INTER_AREA);
    return thumb;
}

// Frame i is paired with line i of label.txt, by position in the listing. The frames are gone
// through twice: first only until one decodes, to fix the cell shape, then picture by picture to
// draw them.
int RenderLabels(const CRenderArgs& args) {
    const CDirListing listing = ListDirectory(args.input, "*.jpg");
    if (!listing.started || listing.names.empty()) {
        std::fprintf(stderr, "render labels: no *.jpg frames in %s\n", args.input.c_str());
        return 1;
    }
    const std::string labelPath = JoinPath(args.input, "label.txt");
    std::vector<std::string> lines;
    if (!ReadLines(labelPath, lines)) {
        std::fprintf(stderr, "render labels: cannot read %s\n", labelPath.c_str());
        return 1;
    }

    // Thumbnails only, and only those of one picture at a time: a long
    // sequence of full frames would not fit in memory. Every picture uses the
    // shape of the first frame that decodes.
    const int thumbWidth = 128;
    int thumbHeight = 0;
    for (const std::string& name : listing.names) {
        const cv::Mat frame = ReadFrame(JoinPath(args.input, name));
        if (!frame.empty()) {
            // Multiplies before the integer division. A 640 x 480 frame gives 96, a 1920 x 400 one
            // gives 26 and is raised to 48, and a 480 x 1280 one gives 341 and is cut to 192.
            thumbHeight = std::clamp(thumbWidth * frame.rows / frame.cols, 48, 192);
            break;
        }
    }
    // The clamp above cannot give 0, so 0 means that no frame decoded. The cells then take a 4:3
    // shape, 128 x 96, and the labels are still drawn.
    if (thumbHeight == 0) {
        thumbHeight = thumbWidth * 3 / 4;
    }

    const int count = static_cast<int>(listing.names.size());
    // Rounds up, so 400 frames make one picture and 401 make two. With at least one frame there is
    // at least one page, and no page is empty.
    const int pages = (count + kThumbsPerPicture - 1) / kThumbsPerPicture;
    const int lineCount = static_cast<int>(lines.size());
    const int gap = 12;
    const int bandHeight = TextHeight(kSmallScale) + 8;
    const int nameHeight = TextHeight(kSmallScale) + 4;
    // Adds up thumbnail, gap, label band, gap and file name. The drawing loop below repeats the
    // same offsets of 4 and 2, so a change here has to be made there too.
    const int cellHeight = thumbHeight + 4 + bandHeight + 2 + nameHeight;
    // The legend starts 12 + 6 + 10 = 28 pixels plus two caption lines from the top. The remaining
    // small text height and 8 pixels are the room it gets.
    const int headerHeight = 2 * TextHeight(kCaptionScale) + TextHeight(kSmallScale) + 36;

    const std::vector<CLegendEntry> legend = {
        {kSignBandColour, "sign name"},
        {kCoarBandColour, "\"coar\" (coarticulation)"},
        {kEmptyBandColour, "empty line"},
        {kMissingBandColour, "no line for this frame"},
    };
    int legendWidth = 0;
    {
        // The legend is drawn once on a throwaway canvas just to learn its width, which the real
        // canvas needs before it can be made.
        cv::Mat scratch = MakeCanvas(2000, 40);
        legendWidth = DrawLegend(scratch, legend, cv::Point(0, 0));
    }
    std::string summary =
        std::to_string(count) + " frames, " + std::to_string(lineCount) + " lines in label.txt";
    // A mismatch does not stop the command. Frames past the last line get a "no line" band;
    // surplus lines have no cell and show only in this summary.
    const bool mismatch = lineCount != count;
    if (mismatch) {
        summary += lineCount < count ? ": lines missing" : ": more lines than frames";
    }

    for (int page = 1; page <= pages; ++page) {
        // With 900 frames the pages cover the indexes 0 to 399, 400 to 799 and 800 to 899.
        const int first = (page - 1) * kThumbsPerPicture;
        const int last = std::min(count, first + kThumbsPerPicture);  // exclusive
        const int shown = last - first;
        std::vector<cv::Mat> thumbs;
        thumbs.reserve(static_cast<std::size_t>(shown));
        for (int i = first; i < last; ++i) {
            const cv::Mat frame = ReadFrame(JoinPath(args.input, listing.names[i]));
            // An unreadable frame still takes its place as an empty matrix; skipping it would
            // shift the later thumbnails onto the wrong labels.
            thumbs.push_back(frame.empty() ? cv::Mat() : Thumbnail(frame, thumbWidth, thumbHeight));
        }

        // A page has at least one frame, so columns is not 0 in the division below. A full page of
        // 400 frames gives 8 columns and 50 rows.
        const int columns = std::min(shown, 8);
        const int rows = (shown + columns - 1) / columns;
        // A page with few thumbnails is still made wide enough for the legend.
        const int width = std::max(gap + columns * (thumbWidth + gap), legendWidth + 2 * gap);
        const int height = headerHeight + rows * (cellHeight + gap) + gap;
        cv::Mat canvas = MakeCanvas(width, height);

        int y = gap;
        std::string caption = "Labels of " + args.input;
        if (pages > 1) {
            caption += " (picture " + std::to_string(page) + " of " + std::to_string(pages) +
                       ": frames " + std::to_string(first + 1) + " to " + std::to_string(last) +
                       ")";
        }
        DrawText(canvas, FitText(PrintableText(caption), width - 2 * gap, kCaptionScale),
                 cv::Point(gap, y), kCaptionScale, kTextColour);
        y += TextHeight(kCaptionScale) + 6;
        DrawText(canvas, summary, cv::Point(gap, y), kCaptionScale,
                 mismatch ? kMissingBandColour : kMutedTextColour);
        y += TextHeight(kCaptionScale) + 10;
        DrawLegend(canvas, legend, cv::Point(gap, y));
        y = headerHeight;

        for (int k = 0; k < shown; ++k) {
            // k counts cells on this page and i frames in the whole sequence. On page 2, k = 9 is
            // column 1 of row 1 and stands for index 409.
            const int i = first + k;
            const int x = gap + (k % columns) * (thumbWidth + gap);
            const int top = y + (k / columns) * (cellHeight + gap);
            const cv::Rect thumb(x, top, thumbWidth, thumbHeight);
            DrawImagePanel(canvas, thumbs[k], thumb, cv::INTER_AREA);
            if (thumbs[k].empty()) {
                DrawTextCentred(canvas, "cannot read", x + thumbWidth / 2,
                                top + thumbHeight / 2 - TextHeight(kSmallScale) / 2, kSmallScale,
                                kMissingBandColour);
            }

            const cv::Rect band(x, top + thumbHeight + 4, thumbWidth, bandHeight);
            // Starts out as the case without a line; the branches below replace the colours and
            // text only when label.txt reaches this frame.
            cv::Scalar bandColour = kMissingBandColour;
            cv::Scalar textColour(255, 255, 255);
            std::string text = "no line";
            if (i < lineCount) {
                text = lines[i];
                // Compared with the raw line, before the text is made printable and shortened for
                // the band.
                if (text == "coar") {
                    bandColour = kCoarBandColour;
                    textColour = kTextColour;
                } else if (text.empty()) {
                    bandColour = kEmptyBandColour;
                    textColour = kMutedTextColour;
                    text = "(empty)";
                } else {
                    bandColour = kSignBandColour;
                }
            }
            cv::rectangle(canvas, band, bandColour, cv::FILLED);
            DrawTextCentred(canvas, FitText(PrintableText(text), thumbWidth - 6, kSmallScale),
                            x + thumbWidth / 2, band.y + 4, kSmallScale, textColour);
            DrawTextCentred(
                canvas, FitText(PrintableText(listing.names[i]), thumbWidth, kSmallScale),
                x + thumbWidth / 2, band.y + bandHeight + 2, kSmallScale, kMutedTextColour);
        }

        const std::string path = PicturePath(args.output, page, pages);
        std::string error;
        // Stops at the first picture that cannot be written; those already written stay on disk.
        if (!WritePng(path, canvas, &error)) {
            std::fprintf(stderr, "render labels: %s\n", error.c_str());
            return 1;
        }
        // The numbered names differ from the path given with -o, so they are printed; a single
        // picture has exactly that path.
        if (pages > 1) {
            std::printf("%s\n", path.c_str());
        }
    }
    return 0;
}

// --- render relation -------------------------------------------------------------

const cv::Scalar kWindowColour(0, 200, 0);
// Used for both the heat map and its colour scale, which must agree for the scale to be readable.
constexpr int kHeatColormap = cv::COLORMAP_VIRIDIS;

// The 32 × 32 distribution as colour cells of `cell` pixels, scaled to its maximum.
cv::Mat HeatMap(const cv::Mat& relation, int cell, double maximum) {
    // Colour maps are applied to 8-bit levels, so each value is first scaled to 0 to 255: with a
    // maximum of 4, a value of 1 gives 63.75 and becomes level 64. Zero, negative and not-a-number
    // values become level 0, as does everything when the maximum is 0.
    cv::Mat levels(relation.size(), CV_8UC1);
    for (int v = 0; v < relation.rows; ++v) {
        for (int u = 0; u < relation.cols; ++u) {
            const float value = relation.at<float>(v, u);
            levels.at<unsigned char>(v, u) =
                maximum > 0 && value > 0
                    ? static_cast<unsigned char>(std::lround(std::min(1.0, value / maximum) * 255))
                    : 0;
        }
    }
    cv::Mat coloured;
    cv::applyColorMap(levels, coloured, kHeatColormap);
    cv::Mat big;
    // Enlarged after colouring and with nearest-neighbour, so each bin stays a flat square;
    // blending would show colours that belong to no bin.
    cv::resize(coloured, big, cv::Size(), cell, cell, cv::INTER_NEAREST);
    return big;
}

void DrawHeatAxes(cv::Mat& canvas, const cv::Rect& box, int cell) {
    const int textHeight = TextHeight(kSmallScale);
    // Ticks sit at the middle of a cell: with cells of 7 pixels, bin 8 is marked at 56 + 3 = 59
    // pixels from the edge. The last tick is 31 because bins count from 0.
    for (int bin : {0, 8, 16, 24, 31}) {
        const int x = box.x + bin * cell + cell / 2;
        cv::line(canvas, cv::Point(x, box.y + box.height + 1), cv::Point(x, box.y + box.height + 5),
                 kTextColour, 1);
        DrawTextCentred(canvas, std::to_string(bin), x, box.y + box.height + 7, kSmallScale,
                        kTextColour);
        const int y = box.y + bin * cell + cell / 2;
        cv::line(canvas, cv::Point(box.x - 6, y), cv::Point(box.x - 2, y), kTextColour, 1);
        const std::string label = std::to_string(bin);
        DrawText(canvas, label,
                 cv::Point(box.x - 9 - TextWidth(label, kSmallScale), y - textHeight / 2),
                 kSmallScale, kTextColour);
    }
    DrawTextCentred(canvas, "horizontal distance bin u", box.x + box.width / 2,
                    box.y + box.height + 10 + textHeight, kSmallScale, kTextColour);
    DrawTextVertical(canvas, "vertical distance bin v",
                     cv::Point(box.x - 34, box.y + box.height / 2), kSmallScale, kTextColour);
}

// Runs the feature steps one after another and keeps each result for its own panel: blackened
// frame, grey crop, boundary, distribution. A frame without a silhouette or boundary is still
// drawn, with a note in place of the missing values, and counts as a success.
int RenderRelation(const CRenderArgs& args) {
    const cv::Mat frame = ReadFrame(args.input);
    if (frame.empty()) {
        return 1;
    }
    // A plain cv::Mat copy would share its pixels with frame. The clone gives ScanSilhouette an
    // image of its own, from which the crop and the frame panel are then taken.
    cv::Mat blackened = frame.clone();
    const CSilhouette silhouette = ScanSilhouette(blackened);
    const cv::Mat crop = CutGreyCrop(blackened, silhouette.centroid, kCropSide);
    cv::Mat boundary;
    ExtractBoundary(crop, boundary);
    cv::Mat relation;
    ComputeRelationalDistribution(boundary, relation);
    const int points = cv::countNonZero(boundary);
    double maximum = 0;
    // Without boundary points the maximum stays 0, and the heat panel is later filled with a note
    // instead of a map.
    if (points > 0) {
        cv::minMaxLoc(relation, nullptr, &maximum);
    }

    const int panelSide = 240;
    const int cell = 7;
    const int heatSide = kRelationSide * cell;
    const int gap = 24;
    const int margin = 12;
    const int captionHeight = TextHeight(kCaptionScale) + 10;
    const int top = margin + 2 * (TextHeight(kCaptionScale) + 8) + captionHeight;
    // Keeps the frame's shape at the panel height within limits: 640 x 480 gives 320, and the
    // result stays between 120 and 480.
    const int frameWidth =
        std::clamp(panelSide * frame.cols / std::max(1, frame.rows), panelSide / 2, panelSide * 2);
    // A narrow frame sits centred in a slot as wide as its caption.
    const char* frameCaption = "Frame, background black";
    const int frameSlot = std::max(frameWidth, TextWidth(frameCaption, kCaptionScale));
    const cv::Rect framePanel(margin + (frameSlot - frameWidth) / 2, top, frameWidth, panelSide);
    const int cropLeft = margin + frameSlot + gap;
    const cv::Rect cropPanel(cropLeft, top, panelSide, panelSide);
    const cv::Rect boundaryPanel(cropPanel.br().x + gap, top, panelSide, panelSide);
    // The extra 48 pixels hold the tick labels and the upright caption that DrawHeatAxes puts to
    // the left of this box.
    const cv::Rect heatPanel(boundaryPanel.br().x + gap + 48, top, heatSide, heatSide);
    const cv::Rect scaleBox(heatPanel.br().x + 22, top + 24, 14, heatSide - 24);
    const int width = scaleBox.br().x + 60;
    const int height = top + panelSide + 2 * TextHeight(kSmallScale) + 28;
    cv::Mat canvas = MakeCanvas(width, height);

    int y = margin;
    DrawText(canvas,
             FitText(PrintableText("Relational distribution of " + args.input), width - 2 * margin,
                     kCaptionScale),
             cv::Point(margin, y), kCaptionScale, kTextColour);
    y += TextHeight(kCaptionScale) + 8;
    std::string summary;
    if (silhouette.pixelCount == 0) {
        summary = "No silhouette: the frame is all background.";
    } else {
        summary = "Centroid (" + std::to_string(silhouette.centroid.first) + ", " +
                  std::to_string(silhouette.centroid.second) + "), extents " +
                  std::to_string(silhouette.extents.first) + " x " +
                  std::to_string(silhouette.extents.second) + ", " + std::to_string(points) +
                  " boundary points in the crop";
    }
    DrawText(canvas, summary, cv::Point(margin, y), kCaptionScale, kMutedTextColour);

    // The frame, with the crop window and the centroid.
    cv::Mat marked = blackened.clone();
    if (silhouette.pixelCount > 0) {
        const int half = kCropSide / 2;
        // Marks are drawn at full frame size and shrink with the frame. A 1280 x 960 frame in a
        // 320-pixel panel gives 4, so lines of 8 pixels end up about 2 wide.
        const int thickness = std::max(1, frame.cols / framePanel.width);
        const cv::Point centre(silhouette.centroid.first, silhouette.centroid.second);
        // The window may reach past the frame when the centroid is near an edge; cv::rectangle
        // clips what lies outside.
        cv::rectangle(marked, cv::Rect(centre.x - half, centre.y - half, kCropSide, kCropSide),
                      kWindowColour, 2 * thickness, cv::LINE_8);
        cv::drawMarker(marked, centre, kWindowColour, cv::MARKER_CROSS, 12 * thickness,
                       2 * thickness);
    }
    DrawImagePanel(canvas, marked, framePanel, cv::INTER_AREA);
    DrawImagePanel(canvas, crop, cropPanel, cv::INTER_NEAREST);
    DrawImagePanel(canvas, boundary, boundaryPanel, cv::INTER_NEAREST);
    const int captionTop = top - captionHeight;
    DrawTextCentred(canvas, frameCaption, framePanel.x + framePanel.width / 2, captionTop,
                    kCaptionScale, kTextColour);
    DrawTextCentred(canvas, "window in green", framePanel.x + framePanel.width / 2,
                    framePanel.br().y + 6, kSmallScale, kWindowColour);
    DrawTextCentred(canvas, "200 x 200 grey crop", cropPanel.x + cropPanel.width / 2, captionTop,
                    kCaptionScale, kTextColour);
    DrawTextCentred(canvas, "Boundary", boundaryPanel.x + boundaryPanel.width / 2, captionTop,
                    kCaptionScale, kTextColour);
    DrawTextCentred(canvas, std::to_string(points) + " points",
                    boundaryPanel.x + boundaryPanel.width / 2, boundaryPanel.br().y + 6,
                    kSmallScale, kMutedTextColour);
    DrawTextCentred(canvas, "32 x 32 distribution", heatPanel.x + heatPanel.width / 2, captionTop,
                    kCaptionScale, kTextColour);

    if (points > 0) {
        // canvas(heatPanel) is a view of the canvas, so the copy lands in the picture itself. The
        // map must be exactly as large as the panel, which is why both are sized from cell.
        HeatMap(relation, cell, maximum).copyTo(canvas(heatPanel));
        // Runs from 0 to maximum, the same scaling as in HeatMap, so a colour can be read back as
        // a value.
        DrawColourScale(canvas, scaleBox, kHeatColormap, 0, maximum, "value");
    } else {
        canvas(heatPanel).setTo(cv::Scalar(255, 255, 255));
        DrawTextCentred(canvas, "no boundary points", heatPanel.x + heatPanel.width / 2,
                        heatPanel.y + heatPanel.height / 2 - TextHeight(kSmallScale) / 2,
                        kSmallScale, kMutedTextColour);
    }
    DrawPanelFrame(canvas, heatPanel);
    DrawHeatAxes(canvas, heatPanel, cell);

    std::string error;
    if (!WritePng(args.output, canvas, &error)) {
        std::fprintf(stderr, "render relation: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

// --- render energy ---------------------------------------------------------------

// More panels than this make a picture nobody can read at a glance.
constexpr int kMaxEnergyPanels = 240;

// The axes that all panels share. The defaults already span one unit, and frames is at least 1
// even if no sample has any energy values.
struct CEnergyRange {
    int frames = 1;
    double low = 0;
    double high = 1;
};

CEnergyRange SharedRange(const std::vector<const CSignSample*>& samples) {
    CEnergyRange range;
    // Starting both at 0 keeps zero on the axis, whatever the sign of the values.
    double high = 0;
    double low = 0;
    for (const CSignSample* sample : samples) {
        range.frames = std::max(range.frames, static_cast<int>(sample->motionEnergy.size()));
        for (float value : sample->motionEnergy) {
            if (std::isfinite(value)) {
                high = std::max(high, static_cast<double>(value));
                low = std::min(low, static_cast<double>(value));
            }
        }
    }
    // Energies that are all 0 have no spread, so 1 stands in to give the tick step something to
    // divide.
    const double step = TickStep(high - low > 0 ? high - low : 1, 3);
    // Moves both ends outward to whole steps: with a step of 5, values from -2 to 12 give an axis
    // from -5 to 15. The high end is at least one step above the low one, so DrawEnergyPanel can
    // divide by the span.
    range.low = std::floor(low / step) * step;
    range.high = std::max(range.low + step, std::ceil(high / step) * step);
    return range;
}

// Draws in layers: white ground, grid, curve, then the frame on top. Tick labels go outside the
// plot, so the caller must leave room on the left and below when it asks for them.
void DrawEnergyPanel(cv::Mat& canvas, const cv::Rect& plot, const CSignSample& sample,
                     const CEnergyRange& range, bool yLabels, bool xLabels) {
    canvas(plot).setTo(cv::Scalar(255, 255, 255));
    const double span = range.high - range.low;
    const double yStep = TickStep(span, 3);
    // A sequence of one frame would give 0 and a division by zero in toX; with 1, its only point
    // sits at the left edge.
    const int xSpan = std::max(1, range.frames - 1);
    // A step below 1 would put several ticks on the same frame number.
    const double xStep = std::max(1.0, TickStep(xSpan, 4));
    auto toX = [&](double index) {
        // Scales to width - 1 so that the last index falls on the last pixel column: in a plot 220
        // wide, index 5 of 10 gives 109.5 and lands on offset 110.
        return plot.x + static_cast<int>(std::lround(index / xSpan * (plot.width - 1)));
    };
    auto toY = [&](double value) {
        // Pixel rows count downwards, so the value is taken off the bottom row; the low end of the
        // axis lies at the bottom.
        return plot.y + plot.height - 1 -
               static_cast<int>(std::lround((value - range.low) / span * (plot.height - 1)));
    };
    const int textHeight = TextHeight(kSmallScale);
    // The small allowance keeps the top grid line when repeated adding has pushed value slightly
    // above the high end.
    for (double value = range.low; value <= range.high + yStep * 1e-6; value += yStep) {
        const int y = toY(value);
        cv::line(canvas, cv::Point(plot.x, y), cv::Point(plot.br().x - 1, y), kGridColour, 1);
        if (yLabels) {
            const std::string label = TickLabel(value, yStep);
            DrawText(canvas, label,
                     cv::Point(plot.x - 6 - TextWidth(label, kSmallScale), y - textHeight / 2),
                     kSmallScale, kTextColour);
        }
    }
    for (double index = 0; index <= xSpan + 1e-6; index += xStep) {
        const int x = toX(index);
        cv::line(canvas, cv::Point(x, plot.br().y), cv::Point(x, plot.br().y + 3), kTextColour, 1);
        if (xLabels) {
            // Frames are numbered from 1 like their files.
            DrawTextCentred(canvas, std::to_string(static_cast<int>(index) + 1), x, plot.br().y + 5,
                            kSmallScale, kTextColour);
        }
    }

    std::vector<cv::Point> line;
    for (std::size_t i = 0; i < sample.motionEnergy.size(); ++i) {
        const float value = sample.motionEnergy[i];
        // A value that is not finite has no place on the plot. The curve drawn so far ends here
        // and a new one begins at the next finite value, which leaves a visible gap.
        if (!std::isfinite(value)) {
            if (line.size() > 1) {
                cv::polylines(canvas, line, false, kEnergyLineColour, 2, cv::LINE_AA);
            }
            line.clear();
            continue;
        }
        line.emplace_back(toX(static_cast<double>(i)), toY(value));
        // A value standing alone between two gaps makes no line, so its dot is all that shows it.
        cv::circle(canvas, line.back(), 2, kEnergyLineColour, cv::FILLED, cv::LINE_AA);
    }
    if (line.size() > 1) {
        cv::polylines(canvas, line, false, kEnergyLineColour, 2, cv::LINE_AA);
    }
    if (sample.motionEnergy.empty()) {
        DrawTextCentred(canvas, "no frames", plot.x + plot.width / 2,
                        plot.y + plot.height / 2 - textHeight / 2, kSmallScale, kMutedTextColour);
    }
    DrawPanelFrame(canvas, plot);
}

// Loads the whole model, takes the first signs up to the panel limit, finds one range for them and
// draws each in its own cell of the grid.
int RenderEnergy(const CRenderArgs& args) {
    CAslEngine engine;
    std::string error;
    if (!engine.LoadModel(args.input, &error)) {
        std::fprintf(stderr, "render energy: cannot load %s: %s\n", args.input.c_str(),
                     error.c_str());
        return 1;
    }
    if (engine.signSamples.empty()) {
        std::fprintf(stderr, "render energy: %s holds no sign samples\n", args.input.c_str());
        return 1;
    }
    const int total = static_cast<int>(engine.signSamples.size());
    const int shown = std::min(total, kMaxEnergyPanels);
    std::vector<const CSignSample*> samples;
    for (int i = 0; i < shown; ++i) {
        // These are plain pointers; the engine owns the samples and must outlive the list.
        samples.push_back(engine.signSamples[i].get());
    }
    // Only the signs that are shown shape the axes, so one that is left out cannot flatten the
    // others.
    const CEnergyRange range = SharedRange(samples);

    const int columns = std::min(shown, 4);
    // Rounds up: 10 signs in 4 columns take 3 rows. An empty model has returned above, so columns
    // is at least 1.
    const int rows = (shown + columns - 1) / columns;
    const int plotWidth = 220;
    const int plotHeight = 100;
    const int textHeight = TextHeight(kSmallScale);
    const int captionHeight = TextHeight(kCaptionScale) + 8;
    const int leftMargin = 80;
    const int gapX = 24;
    const int cellHeight = captionHeight + plotHeight + textHeight + 14;
    const int top = 14 + 2 * (TextHeight(kCaptionScale) + 8);
    // Four columns give 80 + 880 + 72 + 16 = 1048 pixels; the left margin holds the value labels
    // of the first column and the upright title.
    const int width = leftMargin + columns * plotWidth + (columns - 1) * gapX + 16;
    const int height = top + rows * cellHeight + textHeight + 24;
    cv::Mat canvas = MakeCanvas(width, height);

    DrawText(canvas,
             FitText(PrintableText("Motion energy per frame in " + args.input), width - 24,
                     kCaptionScale),
             cv::Point(12, 12), kCaptionScale, kTextColour);
    std::string summary = std::to_string(total) + (total == 1 ? " sign" : " signs") +
                          "; every panel has the same axes";
    if (shown < total) {
        summary += "; the first " + std::to_string(shown) + " are shown";
    }
    DrawText(canvas, summary, cv::Point(12, 12 + TextHeight(kCaptionScale) + 8), kCaptionScale,
             kMutedTextColour);

    for (int i = 0; i < shown; ++i) {
        const int column = i % columns;
        const int row = i / columns;
        const int x = leftMargin + column * (plotWidth + gapX);
        const int cellTop = top + row * cellHeight;
        DrawText(canvas,
                 FitText(PrintableText(samples[i]->name) + "  (" +
                             std::to_string(samples[i]->frameCount) + " frames)",
                         plotWidth, kCaptionScale),
                 cv::Point(x, cellTop), kCaptionScale, kTextColour);
        const cv::Rect plot(x, cellTop + captionHeight, plotWidth, plotHeight);
        // Tick labels where nothing sits beside or below the panel.
        const bool lastInColumn = i + columns >= shown;
        // With 10 panels in 4 columns, the panels 6 to 9 get frame numbers: 8 and 9 in the last
        // row, and 6 and 7, which have no panel below them.
        DrawEnergyPanel(canvas, plot, *samples[i], range, column == 0, lastInColumn);
    }
    DrawTextVertical(canvas, "motion energy", cv::Point(16, top + (rows * cellHeight) / 2),
                     kCaptionScale, kTextColour);
    DrawTextCentred(canvas, "frame", leftMargin + (width - leftMargin) / 2,
                    height - textHeight - 12, kCaptionScale, kTextColour);

    if (!WritePng(args.output, canvas, &error)) {
        std::fprintf(stderr, "render energy: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

// Replaces the caller's pointer with a new argument pair and binds both options to it. The pair
// must live until parsing is over, so the caller has to keep a share of it, which the callbacks
// below do by capturing the pointer.
CLI::App* AddRenderCommand(CLI::App& render, const char* name, const char* description,
                           const char* inputName, const char* inputHelp,
                           std::shared_ptr<CRenderArgs>& args) {
    args = std::make_shared<CRenderArgs>();
    CLI::App* cmd = render.add_subcommand(name, description);
    cmd->add_option(inputName, args->input, inputHelp)->required();
    cmd->add_option("-o,--output", args->output, "PNG file to write")->required();
    return cmd;
}

const CCommandRegistrar registrar([](CLI::App& app, int& exitCode) {
    CLI::App* render = app.add_subcommand("render", "Draw a picture of features or labels as PNG");
    // The render command draws nothing itself, so leaving out the subcommand is a usage error.
    render->require_subcommand(1);

    // Still null here; AddRenderCommand fills it. Since C++17 that call is finished before the
    // argument of ->callback() is evaluated, so the lambda copies the filled pointer.
    std::shared_ptr<CRenderArgs> labels;
    AddRenderCommand(
        *render, "labels", "Frame thumbnails of a sequence with the label.txt line under each",
        "SEQUENCE_DIR", "Sequence directory holding *.jpg frames and label.txt", labels)
        ->callback([labels, &exitCode] { exitCode = RenderLabels(*labels); });

    std::shared_ptr<CRenderArgs> relation;
    AddRenderCommand(*render, "relation",
                     "A frame with its background blackened, its 200 x 200 crop, the crop's "
                     "boundary and the 32 x 32 relational distribution as a heat map",
                     "FRAME", "JPEG frame of a skin-segmented sequence", relation)
        ->callback([relation, &exitCode] { exitCode = RenderRelation(*relation); });

    std::shared_ptr<CRenderArgs> energy;
    AddRenderCommand(*render, "energy",
                     "The motion energy of every sign of a model file over its frames, one "
                     "panel per sign with shared axes",
                     "MODEL", "Model file (.asl)", energy)
        ->callback([energy, &exitCode] { exitCode = RenderEnergy(*energy); });

    std::shared_ptr<CRenderArgs> confusion;
    // Shared for the same reason as the argument pairs: the option writes to this integer during
    // parsing, after this lambda has returned.
    auto components = std::make_shared<int>(20);
    AddRenderCommand(*render, "confusion",
                     "The leave-one-out confusion matrix of a trained model, with class names",
                     "MODEL", "Trained model file (.asl)", confusion)
        ->callback([confusion, components, &exitCode] {
            // The count is read when the callback runs and not when it is captured, so it is the
            // parsed value and not the default.
            exitCode = RenderConfusionPicture(confusion->input, confusion->output, *components);
        })
        ->add_option("--components", *components, "basis vectors to compare with")
        ->capture_default_str()
        ->check(CLI::Range(1, 100));
});

}  // namespace
