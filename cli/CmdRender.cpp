// vantrel-cli render: pictures of what the features and labels say.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Drawing.h"
#include "engine/Listing.h"

namespace {

struct CRenderArgs {
    std::string input;
    std::string output;
};

cv::Mat ReadFrame(const std::string& path) {
    try {
        return cv::imread(path, cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
        return {};
    }
}

bool ReadLines(const std::string& path, std::vector<std::string>& lines) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return true;
}

// --- render labels ---------------------------------------------------------------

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

    std::vector<cv::Mat> frames;
    frames.reserve(listing.names.size());
    cv::Size frameSize;
    for (const std::string& name : listing.names) {
        frames.push_back(ReadFrame(JoinPath(args.input, name)));
        if (frameSize.area() == 0 && !frames.back().empty()) {
            frameSize = frames.back().size();
        }
    }
    if (frameSize.area() == 0) {
        frameSize = cv::Size(4, 3);
    }

    const int count = static_cast<int>(frames.size());
    const int thumbWidth = 128;
    const int thumbHeight = std::clamp(thumbWidth * frameSize.height / frameSize.width, 48, 192);
    const int columns = std::min(count, 8);
    const int rows = (count + columns - 1) / columns;
    const int gap = 12;
    const int bandHeight = TextHeight(kSmallScale) + 8;
    const int nameHeight = TextHeight(kSmallScale) + 4;
    const int cellHeight = thumbHeight + 4 + bandHeight + 2 + nameHeight;
    const int headerHeight = 2 * TextHeight(kCaptionScale) + TextHeight(kSmallScale) + 36;

    const std::vector<CLegendEntry> legend = {
        {kSignBandColour, "sign name"},
        {kCoarBandColour, "\"coar\" (coarticulation)"},
        {kEmptyBandColour, "empty line"},
        {kMissingBandColour, "no line for this frame"},
    };
    int legendWidth = 0;
    {
        cv::Mat scratch = MakeCanvas(2000, 40);
        legendWidth = DrawLegend(scratch, legend, cv::Point(0, 0));
    }
    const int width = std::max(gap + columns * (thumbWidth + gap), legendWidth + 2 * gap);
    const int height = headerHeight + rows * (cellHeight + gap) + gap;
    cv::Mat canvas = MakeCanvas(width, height);

    int y = gap;
    DrawText(canvas,
             FitText(PrintableText("Labels of " + args.input), width - 2 * gap, kCaptionScale),
             cv::Point(gap, y), kCaptionScale, kTextColour);
    y += TextHeight(kCaptionScale) + 6;
    const int lineCount = static_cast<int>(lines.size());
    std::string summary =
        std::to_string(count) + " frames, " + std::to_string(lineCount) + " lines in label.txt";
    const bool mismatch = lineCount != count;
    if (mismatch) {
        summary += lineCount < count ? ": lines missing" : ": more lines than frames";
    }
    DrawText(canvas, summary, cv::Point(gap, y), kCaptionScale,
             mismatch ? kMissingBandColour : kMutedTextColour);
    y += TextHeight(kCaptionScale) + 10;
    DrawLegend(canvas, legend, cv::Point(gap, y));
    y = headerHeight;

    for (int i = 0; i < count; ++i) {
        const int x = gap + (i % columns) * (thumbWidth + gap);
        const int top = y + (i / columns) * (cellHeight + gap);
        const cv::Rect thumb(x, top, thumbWidth, thumbHeight);
        DrawImagePanel(canvas, frames[i], thumb, cv::INTER_AREA);
        if (frames[i].empty()) {
            DrawTextCentred(canvas, "cannot read", x + thumbWidth / 2,
                            top + thumbHeight / 2 - TextHeight(kSmallScale) / 2, kSmallScale,
                            kMissingBandColour);
        }

        const cv::Rect band(x, top + thumbHeight + 4, thumbWidth, bandHeight);
        cv::Scalar bandColour = kMissingBandColour;
        cv::Scalar textColour(255, 255, 255);
        std::string text = "no line";
        if (i < lineCount) {
            text = lines[i];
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
        DrawTextCentred(canvas, FitText(PrintableText(listing.names[i]), thumbWidth, kSmallScale),
                        x + thumbWidth / 2, band.y + bandHeight + 2, kSmallScale, kMutedTextColour);
    }

    std::string error;
    if (!WritePng(args.output, canvas, &error)) {
        std::fprintf(stderr, "render labels: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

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
    render->require_subcommand(1);

    std::shared_ptr<CRenderArgs> labels;
    AddRenderCommand(
        *render, "labels", "Frame thumbnails of a sequence with the label.txt line under each",
        "SEQUENCE_DIR", "Sequence directory holding *.jpg frames and label.txt", labels)
        ->callback([labels, &exitCode] { exitCode = RenderLabels(*labels); });
});

}  // namespace
