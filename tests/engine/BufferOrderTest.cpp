/*
 * Runs a database collection and a sequence walk on one engine in both orders, and checks that
 * whichever comes second keeps the image buffers the first one made. Buffer identity is tested by
 * comparing cv::Mat data pointers taken between the two calls: an unchanged pointer means no new
 * allocation took their place.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "engine/AslEngine.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Collection and labeling share the grey images; each creates what it needs.
class BufferOrderTest : public testing::Test {
  protected:
    // temp is built first and the working directory is saved before the body changes it; the
    // destructor restores it before temp is destroyed.
    BufferOrderTest() : saved(fs::current_path()) {
        fs::current_path(temp.Path());  // where relationfile.tmp lands
        WriteFrames(temp.MakeDir("db/sign"), 2, 40, 30);
        WriteFrames(temp.MakeDir("seq"), 1, 40, 30);
    }
    ~BufferOrderTest() override { fs::current_path(saved); }

    void Collect() {
        CStdoutCapture quiet;
        ASSERT_TRUE(engine.CollectDatabase(temp.Str() + "/db"));
    }
    void Label() {
        std::string result;
        // The walk occupies its thread until it ends, so it runs asynchronously while this thread
        // calls OnPlay about every 10 ms until the future is ready. Repeating the call means its
        // timing against the walk does not matter.
        auto walk = std::async(std::launch::async,
                               [&] { return engine.LabelSequence(temp.Str() + "/seq", result); });
        while (walk.wait_for(10ms) != std::future_status::ready) {
            engine.OnPlay();
        }
    }

    CTempDir temp;
    fs::path saved;
    CAslEngine engine;
};

TEST_F(BufferOrderTest, CollectionThenWalk) {
    Collect();
    EXPECT_FALSE(engine.buffersCreated) << "a collection never sets it";
    EXPECT_EQ(engine.motionImage.size(), cv::Size(40, 30));
    EXPECT_EQ(engine.greyFrame.size(), cv::Size(40, 30));
    EXPECT_TRUE(engine.frameDisplay.empty());
    const unsigned char* grey = engine.greyFrame.data;

    Label();
    EXPECT_TRUE(engine.buffersCreated);
    EXPECT_EQ(engine.greyFrame.data, grey) << "same size and format: kept";
    for (const cv::Mat* m : {&engine.processedFrame, &engine.frameDisplay, &engine.processedDisplay,
                             &engine.relationDisplay}) {
        EXPECT_EQ(m->size(), cv::Size(40, 30));
        EXPECT_EQ(m->type(), CV_8UC3);
    }
}

TEST_F(BufferOrderTest, WalkThenCollection) {
    Label();
    ASSERT_TRUE(engine.buffersCreated);
    const unsigned char* motion = engine.motionImage.data;
    const unsigned char* display = engine.frameDisplay.data;

    Collect();
    EXPECT_EQ(engine.motionImage.data, motion) << "the collection uses the walk's grey images";
    EXPECT_EQ(engine.frameDisplay.data, display);
    EXPECT_EQ(engine.signSamples.size(), 1u);
}

}  // namespace
