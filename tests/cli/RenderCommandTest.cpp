/*
 * Runs the render commands of the built vantrel-cli and judges the pictures they write by finding
 * areas of exact colours. A test builds its input (generated frames, a label file or a model saved
 * through CAslEngine), runs the command, checks the status and then reads the picture back with
 * OpenCV. The colours come from cli/Drawing.h, so the drawing code and the helpers here agree on
 * them. Since the match is exact, the picture has to be stored without loss, and areas that should
 * be counted apart must not touch.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <set>
#include <string>
#include <vector>

#include "cli/Drawing.h"
#include "engine/AslEngine.h"
#include "features/SampleDatabase.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

std::string Cli() {
    return ShellQuote(BuiltProgram("vantrel-cli"));
}

// Connected areas of exactly `colour` that are at least `minWidth` ×
// `minHeight` in extent and cover at least `minArea` pixels.
int CountAreas(const cv::Mat& image, const cv::Scalar& colour, int minWidth, int minHeight,
               int minArea = 1) {
    cv::Mat mask;
    // The same colour as lower and upper bound lets exact matches through and nothing else; a
    // pixel blended with its surroundings does not count.
    cv::inRange(image, colour, colour, mask);
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8);
    int count = 0;
    // Label 0 is the background, so the areas start at 1. With 8-connectivity, pixels that touch
    // at a corner belong to one area.
    for (int i = 1; i < n; ++i) {
        if (stats.at<int>(i, cv::CC_STAT_WIDTH) >= minWidth &&
            stats.at<int>(i, cv::CC_STAT_HEIGHT) >= minHeight &&
            stats.at<int>(i, cv::CC_STAT_AREA) >= minArea) {
            ++count;
        }
    }
    return count;
}

// Panels are framed in their own colour: each frame is one large outline.
int CountPanels(const cv::Mat& image, int minSide = 40) {
    // An outline is one connected area whose extent is the whole panel, so the limit on both sides
    // leaves out small marks in the same colour.
    return CountAreas(image, kPanelFrameColour, minSide, minSide);
}

// Bands and legend swatches are filled areas of their colour.
int CountFilled(const cv::Mat& image, const cv::Scalar& colour) {
    // A full 10 x 8 patch has 80 pixels and still falls short of the 100 asked for, so thin or
    // tiny marks in a band's colour are not taken for a band.
    return CountAreas(image, colour, 10, 8, 100);
}

// Writes a database with a single sign and returns the folder of that sign, with its frames
// 0001.jpg and on.
std::string WriteSequence(const CTempDir& temp, int frames, int width = 320, int height = 240) {
    CSampleDatabaseOptions options;
    options.signs = 1;
    options.framesPerSign = frames;
    options.width = width;
    options.height = height;
    std::string error;
    // ASSERT cannot be used in a function that returns a value, so after a failure here the caller
    // goes on with a path that may not exist.
    EXPECT_TRUE(WriteSampleDatabase((temp.Path() / "db").string(), options, &error)) << error;
    return (temp.Path() / "db" / SampleSignName(options, 0)).string();
}

// Expected bands for one label file, without the legend. The four band counts add up to frames,
// since every frame has one band: for "Mixed" that is 2 + 3 + 1 + 0 = 6.
struct CLabelCase {
    const char* name;
    int frames;
    const char* labelText;
    int signBands;
    int coarBands;
    int emptyBands;
    int missingBands;
};

class RenderLabelsTest : public testing::TestWithParam<CLabelCase> {};

// One framed thumbnail per frame, and one band per frame in the colour of its
// line; the legend adds one swatch of every colour.
TEST_P(RenderLabelsTest, ShowsEveryFrameWithItsLine) {
    const CLabelCase& label = GetParam();
    CTempDir temp;
    const std::string sequence = WriteSequence(temp, label.frames);
    WriteFile(sequence + "/label.txt", label.labelText);
    const std::string out = (temp.Path() / "labels.png").string();
    const CCommandResult result =
        RunCommand(Cli() + " render labels " + ShellQuote(sequence) + " -o " + ShellQuote(out));
    ASSERT_EQ(result.exitCode, 0) << result.err;

    const cv::Mat picture = cv::imread(out, cv::IMREAD_COLOR);
    ASSERT_FALSE(picture.empty());
    EXPECT_EQ(CountPanels(picture), label.frames);
    // "Mixed" must show 3 sign, 4 coar, 2 empty and 1 missing area, swatches included.
    // Neighbouring bands of one colour would merge into a single area if they touched, so the
    // counts also demand a gap between them.
    EXPECT_EQ(CountFilled(picture, kSignBandColour), 1 + label.signBands);
    EXPECT_EQ(CountFilled(picture, kCoarBandColour), 1 + label.coarBands);
    EXPECT_EQ(CountFilled(picture, kEmptyBandColour), 1 + label.emptyBands);
    EXPECT_EQ(CountFilled(picture, kMissingBandColour), 1 + label.missingBands);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, RenderLabelsTest,
    testing::Values(CLabelCase{"Mixed", 6, "coar\ncoar\nhello\nhello\n\ncoar\n", 2, 3, 1, 0},
                    CLabelCase{"OnlyCoar", 3, "coar\ncoar\ncoar\n", 0, 3, 0, 0},
                    // "coar" must match the whole line to count as coarticulation.
                    CLabelCase{"CoarLookalikes", 3, "coarse\nCoar\ncoar \n", 3, 0, 0, 0},
                    CLabelCase{"CrLfLines", 2, "coar\r\nhi\r\n", 1, 1, 0, 0},
                    CLabelCase{"LinesMissing", 5, "a\nb\n", 2, 0, 0, 3},
                    CLabelCase{"LastLineWithoutFeed", 2, "a\nb", 2, 0, 0, 0},
                    // More than one row of thumbnails.
                    CLabelCase{"TwoRows", 11, "w\nw\nw\nw\nw\nw\ncoar\ncoar\nv\nv\nv\n", 9, 2, 0,
                               0}),
    [](const testing::TestParamInfo<CLabelCase>& info) { return info.param.name; });

TEST(RenderLabelsErrorTest, FailsWithoutLabelFileFramesOrWritableOutput) {
    CTempDir temp;
    const std::string sequence = WriteSequence(temp, 2);
    const std::string empty = temp.MakeDir("empty");
    WriteFile(empty + "/label.txt", "a\n");
    // A plain file that one case uses as the parent folder of its output, so the picture cannot be
    // created there.
    WriteFile((temp.Path() / "file").string(), "x");

    struct {
        const char* name;
        std::string input;
        std::string output;
        // Decides about label.txt in the sequence folder; the folder without frames has its own,
        // so that case fails for want of frames and not of labels.
        bool withLabels;
    } cases[] = {
        {"no label.txt", sequence, (temp.Path() / "a.png").string(), false},
        {"no frames", empty, (temp.Path() / "b.png").string(), true},
        {"missing directory", (temp.Path() / "nowhere").string(), (temp.Path() / "c.png").string(),
         true},
        {"output under a file", sequence, (temp.Path() / "file" / "d.png").string(), true},
        {"output is a directory", sequence, empty, true},
    };
    for (const auto& c : cases) {
        const std::string labelPath = sequence + "/label.txt";
        if (c.withLabels) {
            WriteFile(labelPath, "a\nb\n");
        } else {
            // Removing a file that is not there is no error, which matters in the first case,
            // where none has been written yet.
            fs::remove(labelPath);
        }
        const CCommandResult result = RunCommand(Cli() + " render labels " + ShellQuote(c.input) +
                                                 " -o " + ShellQuote(c.output));
        EXPECT_NE(result.exitCode, 0) << c.name;
        EXPECT_FALSE(result.err.empty()) << c.name;
        // One output is an existing directory and rightly stays, so the check is for a regular
        // file and not for mere existence.
        EXPECT_FALSE(fs::is_regular_file(c.output)) << c.name;
    }
}

// Framed panels from left to right.
std::vector<cv::Rect> PanelBoxes(const cv::Mat& image, int minSide = 40) {
    cv::Mat mask;
    cv::inRange(image, kPanelFrameColour, kPanelFrameColour, mask);
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8);
    // Interiors of the frames, in picture coordinates. With minSide at 40 a box is at least 38
    // pixels a side after its frame is taken off, so the shares computed from it never divide by
    // zero.
    std::vector<cv::Rect> boxes;
    for (int i = 1; i < n; ++i) {
        const cv::Rect box(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                           stats.at<int>(i, cv::CC_STAT_WIDTH),
                           stats.at<int>(i, cv::CC_STAT_HEIGHT));
        if (box.width >= minSide && box.height >= minSide) {
            // Inside the one-pixel frame.
            boxes.emplace_back(box.x + 1, box.y + 1, box.width - 2, box.height - 2);
        }
    }
    // Sorted by x alone, which gives the reading order for a single row. Panels in different rows
    // can have the same x, so a picture with several rows has to be sorted again.
    std::sort(boxes.begin(), boxes.end(),
              [](const cv::Rect& a, const cv::Rect& b) { return a.x < b.x; });
    return boxes;
}

// Share of clearly coloured pixels: heat-map colours are, text and background are grey.
double ColouredShare(const cv::Mat& region) {
    int coloured = 0;
    for (int row = 0; row < region.rows; ++row) {
        for (int col = 0; col < region.cols; ++col) {
            const cv::Vec3b p = region.at<cv::Vec3b>(row, col);
            // The spread between the highest and lowest channel measures colour. Grey has equal
            // channels and a spread of 0, while (70, 150, 220) has 150 and counts; up to 30 is
            // still taken as grey.
            const int high = std::max({p[0], p[1], p[2]});
            const int low = std::min({p[0], p[1], p[2]});
            coloured += high - low > 30 ? 1 : 0;
        }
    }
    return static_cast<double>(coloured) / region.total();
}

int DistinctColours(const cv::Mat& region) {
    std::set<std::uint32_t> colours;
    for (int row = 0; row < region.rows; ++row) {
        for (int col = 0; col < region.cols; ++col) {
            const cv::Vec3b p = region.at<cv::Vec3b>(row, col);
            // Packs the three 8-bit channels into separate bytes of one number, so two pixels give
            // the same key exactly when their colours are equal.
            colours.insert(p[0] | (p[1] << 8) | (p[2] << 16));
        }
    }
    return static_cast<int>(colours.size());
}

double BlackShare(const cv::Mat& region) {
    cv::Mat mask;
    // Counts pure black only; a pixel of value 1 in any channel is already outside.
    cv::inRange(region, cv::Scalar(0, 0, 0), cv::Scalar(0, 0, 0), mask);
    return static_cast<double>(cv::countNonZero(mask)) / region.total();
}

struct CRelationCase {
    const char* name;
    bool sampleFrame;  // otherwise an all-white frame
    int width;
    int height;
};

class RenderRelationTest : public testing::TestWithParam<CRelationCase> {};

// Four panels: the blackened frame, the crop, its boundary and the heat map,
// which is coloured when the frame has a silhouette and blank when it has none.
TEST_P(RenderRelationTest, ShowsFrameCropBoundaryAndHeatMap) {
    const CRelationCase& c = GetParam();
    CTempDir temp;
    std::string frame;
    if (c.sampleFrame) {
        // Takes the first frame of a generated sign, which does hold a silhouette.
        frame = WriteSequence(temp, 1, c.width, c.height) + "/0001.jpg";
    } else {
        frame = (temp.Path() / "white.jpg").string();
        WriteJpeg(frame, SolidFrame(c.width, c.height, cv::Scalar(255, 255, 255)));
    }
    const std::string out = (temp.Path() / "relation.png").string();
    const CCommandResult result =
        RunCommand(Cli() + " render relation " + ShellQuote(frame) + " -o " + ShellQuote(out));
    ASSERT_EQ(result.exitCode, 0) << result.err;

    const cv::Mat picture = cv::imread(out, cv::IMREAD_COLOR);
    ASSERT_FALSE(picture.empty());
    const std::vector<cv::Rect> panels = PanelBoxes(picture);
    // PanelBoxes sorts from left to right, so 0 is the frame, 1 the crop, 2 the boundary and 3 the
    // heat map. The count must be right before they are indexed. The ratio below, 1.33 for 320 x
    // 240 and 0.75 for the portrait case, may be off by 0.02 because panels have whole pixels.
    ASSERT_EQ(panels.size(), 4u);
    // The frame keeps its aspect.
    EXPECT_NEAR(static_cast<double>(panels[0].width) / panels[0].height,
                static_cast<double>(c.width) / c.height, 0.02);
    // Crop and boundary are square.
    EXPECT_EQ(panels[1].width, panels[1].height);
    EXPECT_EQ(panels[2].width, panels[2].height);
    EXPECT_EQ(panels[3].width, panels[3].height);

    // Blackening leaves the silhouette: more than half of a sample frame turns black, and nearly
    // all of a white one, which has nothing to keep.
    EXPECT_GT(BlackShare(picture(panels[0])), c.sampleFrame ? 0.5 : 0.99);
    const double heatColoured = ColouredShare(picture(panels[3]));
    if (c.sampleFrame) {
        // Some of the crop must be other than black, or the silhouette was lost on the way from
        // the frame.
        EXPECT_LT(BlackShare(picture(panels[1])), 0.95);
        EXPECT_GT(heatColoured, 0.99);
        // Not one flat colour: the cells tell distances apart.
        EXPECT_GT(DistinctColours(picture(panels[3])), 10);
    } else {
        // Exact comparison works here: when every pixel matches, the count divided by the total is
        // 1.0 without rounding, and no match gives 0.0.
        EXPECT_EQ(BlackShare(picture(panels[1])), 1.0);
        EXPECT_EQ(heatColoured, 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, RenderRelationTest,
                         testing::Values(CRelationCase{"Sample", true, 320, 240},
                                         CRelationCase{"FullSize", true, 640, 480},
                                         CRelationCase{"Portrait", true, 240, 320},
                                         CRelationCase{"NoSilhouette", false, 320, 240}),
                         [](const testing::TestParamInfo<CRelationCase>& info) {
                             return info.param.name;
                         });

TEST(RenderRelationErrorTest, FailsForAFileThatIsNoImage) {
    CTempDir temp;
    const std::string broken = (temp.Path() / "broken.jpg").string();
    WriteBrokenFrame(broken);
    // A file that exists but cannot be decoded and a file that is not there must end in the same
    // message, and neither may leave a picture.
    for (const std::string& input : {broken, (temp.Path() / "missing.jpg").string()}) {
        const std::string out = (temp.Path() / "out.png").string();
        const CCommandResult result =
            RunCommand(Cli() + " render relation " + ShellQuote(input) + " -o " + ShellQuote(out));
        EXPECT_NE(result.exitCode, 0) << input;
        EXPECT_EQ(result.err, "Couldn't load " + input + ".\n");
        EXPECT_FALSE(fs::exists(out));
    }
}

// The collection writes its relation file into the working directory.
class CWorkingDir {
  public:
    // Remembers the current directory before changing it; the destructor goes back to it, also
    // when a failed ASSERT leaves the test early. The working directory belongs to the whole
    // process, so nothing else may depend on it while this object lives.
    explicit CWorkingDir(const fs::path& dir) : saved(fs::current_path()) { fs::current_path(dir); }
    ~CWorkingDir() { fs::current_path(saved); }
    // A copy would set the directory back a second time, at a moment nobody chose.
    CWorkingDir(const CWorkingDir&) = delete;
    CWorkingDir& operator=(const CWorkingDir&) = delete;

  private:
    fs::path saved;
};

// Pixels of the energy line, drawn in its own colour inside a panel.
int LinePixels(const cv::Mat& panel) {
    // Exact colour again, so softened edge pixels of the line are left out of the count.
    cv::Mat mask;
    cv::inRange(panel, kEnergyLineColour, kEnergyLineColour, mask);
    return cv::countNonZero(mask);
}

CCommandResult RenderEnergy(const std::string& model, const std::string& out) {
    return RunCommand(Cli() + " render energy " + ShellQuote(model) + " -o " + ShellQuote(out));
}

TEST(RenderEnergyTest, OnePanelPerSignOfACollectedSample) {
    CTempDir temp;
    CSampleDatabaseOptions options;
    options.signs = 3;
    options.framesPerSign = 6;
    std::string error;
    const std::string db = (temp.Path() / "db").string();
    ASSERT_TRUE(WriteSampleDatabase(db, options, &error)) << error;
    const std::string model = (temp.Path() / "sample.asl").string();
    {
        // Declared before the engine, so the engine is destroyed first and the old directory comes
        // back last. The block ends before the command runs, and both paths it gets are absolute
        // or taken from the temporary folder.
        CWorkingDir here(temp.Path());
        CAslEngine engine;
        ASSERT_TRUE(engine.CollectDatabase(db, &error)) << error;
        // One sample per sign directory, which the number of panels below has to repeat.
        ASSERT_EQ(engine.signSamples.size(), 3u);
        ASSERT_TRUE(engine.SaveModel(model, &error)) << error;
    }
    const std::string out = (temp.Path() / "energy.png").string();
    const CCommandResult result = RenderEnergy(model, out);
    ASSERT_EQ(result.exitCode, 0) << result.err;

    const cv::Mat picture = cv::imread(out, cv::IMREAD_COLOR);
    ASSERT_FALSE(picture.empty());
    const std::vector<cv::Rect> panels = PanelBoxes(picture);
    ASSERT_EQ(panels.size(), 3u);
    for (const cv::Rect& panel : panels) {
        // Shared axes: every panel has the same size.
        EXPECT_EQ(panel.size(), panels[0].size());
        // A line across the panel covers far more than 100 pixels, while an empty panel has none.
        EXPECT_GT(LinePixels(picture(panel)), 100);
    }
}

// Hand-made samples whose energies put the line where the shared axes say.
TEST(RenderEnergyTest, SharedAxesPlaceEveryLineOnTheSameScale) {
    CTempDir temp;
    const std::string model = (temp.Path() / "made.asl").string();
    {
        // Saves five samples without any frames on disk, so the energies are known exactly: flat
        // lines at 1 and 4, no frames at all, a single frame, and one value that is not a number.
        CAslEngine engine;
        struct {
            const char* name;
            std::vector<float> energies;
        } signs[] = {
            {"low", {1, 1, 1, 1}},
            {"high", {4, 4, 4, 4}},
            {"none", {}},
            {"single", {2}},
            {"broken", {1, std::numeric_limits<float>::quiet_NaN(), 3, 3}},
        };
        for (const auto& sign : signs) {
            auto sample = std::make_unique<CSignSample>();
            sample->name = sign.name;
            // The frame count and the per-frame arrays must have the same length, so the arrays
            // are resized along with it; their values stay at the defaults because this test looks
            // at the energy alone.
            sample->frameCount = static_cast<std::int32_t>(sign.energies.size());
            sample->motionEnergy = sign.energies;
            sample->centroids.resize(sign.energies.size());
            sample->extents.resize(sign.energies.size());
            sample->huMoments.resize(sign.energies.size());
            engine.signSamples.push_back(std::move(sample));
        }
        std::string error;
        ASSERT_TRUE(engine.SaveModel(model, &error)) << error;
    }
    const std::string out = (temp.Path() / "energy.png").string();
    const CCommandResult result = RenderEnergy(model, out);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const cv::Mat picture = cv::imread(out, cv::IMREAD_COLOR);
    ASSERT_FALSE(picture.empty());

    // Panels in reading order: the first row holds four, the second one.
    std::vector<cv::Rect> panels = PanelBoxes(picture);
    ASSERT_EQ(panels.size(), 5u);
    // Compares y first and x second. By x alone, "broken" in the second row would be mixed in with
    // the first row; now the panels have the order of the samples, 0 "low" to 4 "broken".
    std::sort(panels.begin(), panels.end(), [](const cv::Rect& a, const cv::Rect& b) {
        return std::make_pair(a.y, a.x) < std::make_pair(b.y, b.x);
    });
    // The mean row of the line: "high" sits four times as far above the
    // axis as "low".
    auto lineHeight = [&](const cv::Rect& panel) {
        cv::Mat mask;
        cv::inRange(picture(panel), kEnergyLineColour, kEnergyLineColour, mask);
        // With the binary flag every line pixel weighs 1, so m00 is their number and m01 / m00
        // their mean row. Rows count downwards, hence the subtraction from the bottom row. Without
        // line pixels this would be 0 / 0, so it is used for "low" and "high" and not for the
        // empty panel.
        const cv::Moments m = cv::moments(mask, true);
        return panel.height - 1 - m.m01 / m.m00;
    };
    const double low = lineHeight(panels[0]);
    const double high = lineHeight(panels[1]);
    // Energies 4 and 1 on one scale that starts at zero give a ratio of 4. If each panel were
    // scaled to its own data, both lines would sit at the same height and the ratio would be about
    // 1.
    EXPECT_NEAR(high / low, 4.0, 0.3);
    EXPECT_EQ(LinePixels(picture(panels[2])), 0);
    // A single frame has no neighbour to be joined to, yet it must still leave a visible mark.
    EXPECT_GT(LinePixels(picture(panels[3])), 0);
    // The value that is not a number must not take the rest of the line with it: the others are
    // still drawn.
    EXPECT_GT(LinePixels(picture(panels[4])), 0);
}

TEST(RenderEnergyTest, FailsForAModelItCannotRead) {
    CTempDir temp;
    // A file that saves without error but holds no samples, so there is nothing to draw and
    // rendering it must fail as well.
    const std::string empty = (temp.Path() / "empty.asl").string();
    {
        CAslEngine engine;
        std::string error;
        ASSERT_TRUE(engine.SaveModel(empty, &error)) << error;
    }
    const std::string truncated = (temp.Path() / "short.asl").string();
    // Cuts the saved file after at most 1000 bytes.
    WriteFile(truncated, ReadFile(empty).substr(0, 1000));
    for (const std::string& model : {empty, truncated, (temp.Path() / "missing.asl").string()}) {
        const std::string out = (temp.Path() / "out.png").string();
        const CCommandResult result = RenderEnergy(model, out);
        EXPECT_NE(result.exitCode, 0) << model;
        EXPECT_FALSE(result.err.empty()) << model;
        EXPECT_FALSE(fs::exists(out)) << model;
    }
}

// A long sequence is paged: at most 400 thumbnails a picture, OUT-1.png,
// OUT-2.png, ..., each well below 16,384 pixels a side.
TEST(RenderLabelsPagingTest, LongSequencesArePagedFourHundredThumbnailsAPicture) {
    CTempDir temp;
    const std::string sequence = WriteSequence(temp, 401, 64, 48);
    std::string lines;
    for (int i = 0; i < 401; ++i) {
        // The 401st line differs from the rest, so the second picture must show a sign band. This
        // catches a page that starts again at the first label instead of going on at number 401.
        lines += i == 400 ? "last\n" : "coar\n";
    }
    WriteFile(sequence + "/label.txt", lines);
    const std::string out = (temp.Path() / "labels.png").string();
    const CCommandResult result =
        RunCommand(Cli() + " render labels " + ShellQuote(sequence) + " -o " + ShellQuote(out));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_FALSE(fs::exists(out)) << "several pictures, each numbered";
    const struct {
        const char* name;
        int panels;
        int coarBands;
        int signBands;
    } pictures[] = {{"labels-1.png", 400, 400, 0}, {"labels-2.png", 1, 0, 1}};
    // Every picture has its own legend, so the 1 for the swatch is added per page: 401 coar and 1
    // sign area on the first, 1 and 2 on the second.
    for (const auto& p : pictures) {
        SCOPED_TRACE(p.name);
        const std::string path = (temp.Path() / p.name).string();
        // The command has to name every picture it wrote, since the paths differ from the one it
        // was given.
        EXPECT_NE(result.out.find(path), std::string::npos) << result.out;
        const cv::Mat picture = cv::imread(path, cv::IMREAD_COLOR);
        ASSERT_FALSE(picture.empty());
        EXPECT_LT(picture.rows, 16384);
        EXPECT_LT(picture.cols, 16384);
        EXPECT_EQ(CountPanels(picture), p.panels);
        EXPECT_EQ(CountFilled(picture, kCoarBandColour), 1 + p.coarBands);
        EXPECT_EQ(CountFilled(picture, kSignBandColour), 1 + p.signBands);
    }
    // 401 frames fill one page of 400 and put one frame on the next, so there is no third.
    EXPECT_FALSE(fs::exists(temp.Path() / "labels-3.png"));
}

TEST(RenderLabelsPagingTest, FourHundredFramesStayOnePicture) {
    CTempDir temp;
    const std::string sequence = WriteSequence(temp, 400, 64, 48);
    // An empty file is enough: label.txt must exist, but it need not have a line for any frame.
    WriteFile(sequence + "/label.txt", "");
    const std::string out = (temp.Path() / "labels").string();  // no extension
    const CCommandResult result =
        RunCommand(Cli() + " render labels " + ShellQuote(sequence) + " -o " + ShellQuote(out));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // imread goes by the content and not by the name, so it reads the picture although the path
    // has no extension.
    const cv::Mat picture = cv::imread(out, cv::IMREAD_COLOR);
    ASSERT_FALSE(picture.empty());
    EXPECT_EQ(CountPanels(picture), 400);
    // Exactly 400 frames still fit one page, so the picture keeps the name it was given and no
    // number is added.
    EXPECT_FALSE(fs::exists(out + "-1"));
}

}  // namespace
