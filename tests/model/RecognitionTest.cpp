/*
 * Checks the path from named recordings to a recognition score, using frames small enough to work
 * out by hand. Class names are cut from sample names, SelectFrames prepares the sequences, and
 * DtwDistance compares them. MakeGallery gathers the usable samples, RankClasses orders the
 * classes by their nearest sample, and EvaluateLeaveOneOut tests samples against the rest of the
 * gallery. The ranking and evaluation tests share one set of samples, so a change to it shifts the
 * expected values in both.
 */
#include "model/Recognition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Digits inside a name stay, as in SIGN10_5, and only one separator goes, so GOOD__4 keeps an
// underscore. A cut never leaves a name empty: 123 stays whole and _5 keeps its underscore.
TEST(ClassOfSampleTest, TrailingDigitsAndOneSeparatorAreDropped) {
    const struct {
        const char* name;
        const char* klass;
    } cases[] = {
        {"HELLO_03", "HELLO"},
        {"HELLO-1", "HELLO"},
        {"sign01", "sign"},
        {"THANK YOU 2", "THANK YOU"},
        {"a.b.7", "a.b"},
        {"GOOD__4", "GOOD_"},
        {"SIGN10_5", "SIGN10"},
        {"HELLO", "HELLO"},
        {"123", "123"},
        {"_5", "_"},
        {"", ""},
        {"X9Y", "X9Y"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClassOfSample(c.name), c.klass) << c.name;
    }
}

// Frames of one component each.
std::vector<CProjectionBlock> Frames(std::initializer_list<float> values) {
    std::vector<CProjectionBlock> frames;
    for (float v : values) {
        // The braces zero the other components, so the distance between two such frames is the
        // plain difference of their first values.
        CProjectionBlock block{};
        block[0] = v;
        frames.push_back(block);
    }
    return frames;
}

TEST(DtwDistanceTest, TotalOverThePathLength) {
    const struct {
        const char* what;
        std::vector<CProjectionBlock> a, b;
        double distance;
    } cases[] = {
        {"same frames", Frames({1, 2, 3}), Frames({1, 2, 3}), 0.0},
        // 0-0, 1-0 or 1-2, 2-2: total 1 over 3 steps.
        {"one frame fewer", Frames({0, 1, 2}), Frames({0, 2}), 1.0 / 3},
        {"one frame each", Frames({2}), Frames({5}), 3.0},
        // Both ends are matched: the lone 9 costs 9 against each 0.
        {"stretched", Frames({0, 0, 0, 0}), Frames({0, 9}), 9.0 / 4},
        {"frames without boundary left out", Frames({0, kNaN, 1, 2}), Frames({0, 2, kNaN}),
         1.0 / 3},
    };
    // In the stretched case three 0-0 steps and one 0-9 step give 9 over 4 steps. Each pair is
    // also tried the other way round, because the distance must be symmetric.
    for (const auto& c : cases) {
        const double d = DtwDistance(SelectFrames(c.a, 1), SelectFrames(c.b, 1));
        EXPECT_NEAR(d, c.distance, 1e-12) << c.what;
        EXPECT_NEAR(DtwDistance(SelectFrames(c.b, 1), SelectFrames(c.a, 1)), c.distance, 1e-12)
            << c.what << " (swapped)";
    }
    // A sequence with no usable frame is infinitely far from everything, so it can never pass as a
    // near match.
    EXPECT_TRUE(
        std::isinf(DtwDistance(SelectFrames(Frames({kNaN}), 1), SelectFrames(Frames({1}), 1))));
}

TEST(DtwDistanceTest, OnlyTheFirstComponentsCount) {
    std::vector<CProjectionBlock> a = Frames({3});
    std::vector<CProjectionBlock> b = Frames({0});
    a[0][1] = 4;
    a[0][2] = 100;
    // Two components are compared, giving the root of 3² + 4² = 5; the 100 in the third one must
    // have no effect.
    EXPECT_DOUBLE_EQ(DtwDistance(SelectFrames(a, 2), SelectFrames(b, 2)), 5.0);
}

std::unique_ptr<CSignSample> Sample(const std::string& name, std::initializer_list<float> values) {
    auto sample = std::make_unique<CSignSample>();
    sample->name = name;
    sample->projections = Frames(values);
    sample->frameCount = static_cast<int>(sample->projections.size());
    return sample;
}

std::vector<std::unique_ptr<CSignSample>> Samples() {
    std::vector<std::unique_ptr<CSignSample>> samples;
    samples.push_back(Sample("LOW_1", {0, 1, 0}));
    samples.push_back(Sample("LOW_2", {0, 1.2F, 0}));
    samples.push_back(Sample("HIGH_1", {10, 11, 10}));
    samples.push_back(Sample("HIGH_2", {10, 11.5F, 10}));
    samples.push_back(Sample("MID", {5, 5, 5}));
    // Left out of the gallery: no projections, and no frame with a boundary.
    auto collected = std::make_unique<CSignSample>();
    collected->name = "COLLECTED_1";
    // The frame count is set although there are no projections, so the count alone cannot decide
    // what enters the gallery.
    collected->frameCount = 3;
    samples.push_back(std::move(collected));
    samples.push_back(Sample("BLANK_1", {kNaN, kNaN}));
    return samples;
}

TEST(RankClassesTest, EachClassByItsNearestSample) {
    const auto samples = Samples();
    const CGallery gallery = MakeGallery(samples, 1);
    ASSERT_EQ(gallery.names,
              (std::vector<std::string>{"LOW_1", "LOW_2", "HIGH_1", "HIGH_2", "MID"}));
    // Classes are listed in order of first appearance, not alphabetically.
    EXPECT_EQ(gallery.classOrder, (std::vector<std::string>{"LOW", "HIGH", "MID"}));

    const CProjectedSequence query = SelectFrames(Frames({0, 1.1F, 0}), 1);
    const std::vector<CClassMatch> ranked = RankClasses(gallery, query, 5);
    ASSERT_EQ(ranked.size(), 3U);
    EXPECT_EQ(ranked[0].className, "LOW");
    // Only the middle frames differ, by 0.1 over 3 steps. LOW_2 is just as near as LOW_1 apart
    // from rounding, so the class is checked here and not the sample.
    EXPECT_NEAR(ranked[0].distance, 0.1 / 3, 1e-6);
    EXPECT_EQ(ranked[1].className, "MID");
    EXPECT_EQ(ranked[2].className, "HIGH");
    EXPECT_EQ(ranked[2].sample, "HIGH_1");
    EXPECT_EQ(RankClasses(gallery, query, 1).size(), 1U);
    // Leaving LOW_1 out leaves LOW_2 as LOW's nearest.
    const CProjectedSequence own = gallery.sequences[0];
    // The last argument is the gallery index to skip. Without it, as in the next check, a sample
    // taken from the gallery finds itself at distance 0.
    EXPECT_EQ(RankClasses(gallery, own, 5, 0)[0].sample, "LOW_2");
    EXPECT_EQ(RankClasses(gallery, own, 5)[0].distance, 0.0);
}

TEST(EvaluateLeaveOneOutTest, AccuracyPerClassAndConfusion) {
    auto samples = Samples();
    // A LOW recording that looks like MID: wrong at top-1, right at top-5.
    samples.push_back(Sample("LOW_3", {5, 5.2F, 5}));
    const CEvaluation result = EvaluateLeaveOneOut(MakeGallery(samples, 1));
    // The three LOW and two HIGH samples are tested. A class with a single sample has nothing left
    // to match once that sample is taken out.
    EXPECT_EQ(result.samples, 5);  // MID has one sample only
    EXPECT_DOUBLE_EQ(result.top1, 4.0 / 5);
    // The gallery has only three classes, so the right one is always among the first five.
    EXPECT_DOUBLE_EQ(result.top5, 1.0);
    ASSERT_EQ(result.classes, (std::vector<std::string>{"LOW", "HIGH"}));
    EXPECT_DOUBLE_EQ(result.perClass[0], 2.0 / 3);
    EXPECT_DOUBLE_EQ(result.perClass[1], 1.0);
    ASSERT_EQ(result.confusionClasses, (std::vector<std::string>{"LOW", "HIGH", "MID"}));
    // Rows are the true class and columns the class found: the 1 in the first row is LOW_3 taken
    // for MID. MID has a column because it can be found, but its row stays zero.
    const std::vector<std::vector<int>> counts = {{2, 0, 1}, {0, 2, 0}, {0, 0, 0}};
    EXPECT_EQ(result.confusion, counts);
}

}  // namespace
