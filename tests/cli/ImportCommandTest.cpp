// vantrel-cli import video and sample-video on recordings of several
// containers, codecs and sizes: frame names, import.json, ranges, refusals,
// and the imported folder going through collect.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// The path is made absolute because one test changes directory before it starts the program, where
// a relative path would no longer resolve.
std::string Cli() {
    return ShellQuote(fs::absolute(BuiltProgram("vantrel-cli")).string());
}

// The options are appended unquoted so that one string can hold several of them.
CCommandResult SampleVideo(const std::string& path, const std::string& options = "") {
    return RunCommand(Cli() + " sample-video " + ShellQuote(path) + " " + options);
}

CCommandResult Import(const std::string& arguments) {
    return RunCommand(Cli() + " import video " + arguments);
}

// Gives the names sorted, since directory_iterator promises no order. A path that is missing or is
// no folder gives an empty list, which lets the refusal tests call this before and after a run
// whether or not the output exists.
std::vector<std::string> Listing(const fs::path& dir) {
    std::vector<std::string> names;
    if (fs::is_directory(dir)) {
        for (const auto& entry : fs::directory_iterator(dir)) {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

nlohmann::json ReadJson(const fs::path& path) {
    std::ifstream in(path);
    // With exceptions turned off, a missing or malformed file gives a discarded value, and callers
    // can fail on is_object() without an exception.
    return nlohmann::json::parse(in, nullptr, false);
}

// A recording made by sample-video, optionally passed through ffmpeg.
struct CRecordingCase {
    const char* name;
    // Name of the file handed to the import; its extension also selects the container that gets
    // written.
    const char* file;
    const char* sampleOptions;
    // ffmpeg options that turn the sample into `file`; empty: the sample itself.
    const char* ffmpeg;
    const char* importOptions;
    int width;
    int height;
    // Times in ms of the frames the import must write (25 frames a second).
    std::vector<double> times;
};

// Times of count frames, starting at source frame first and taking each every-th one, at 40 ms a
// frame. Times(3, 3, 4) picks frames 3, 7 and 11 and gives 120, 280 and 440.
std::vector<double> Times(int first, int count, int every) {
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        times.push_back((first + i * every) * 40.0);
    }
    return times;
}

class ImportRecordingTest : public testing::TestWithParam<CRecordingCase> {};

TEST_P(ImportRecordingTest, WritesNumberedFramesAndImportJson) {
    const CRecordingCase& c = GetParam();
    CTempDir temp;
    // Without a conversion the sample is written straight to the name under test; otherwise it is
    // an intermediate file that ffmpeg reads below.
    const fs::path sample = temp.Path() / (std::string(c.ffmpeg).empty() ? c.file : "sample.mp4");
    const CCommandResult made = SampleVideo(sample.string(), c.sampleOptions);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    fs::path video = sample;
    if (!std::string(c.ffmpeg).empty()) {
        video = temp.Path() / c.file;
        // Needs ffmpeg on the search path. Its log level is lowered to errors so that the text
        // shown on failure holds just the cause.
        const CCommandResult converted =
            RunCommand("ffmpeg -loglevel error -y -i " + ShellQuote(sample.string()) + " " +
                       c.ffmpeg + " " + ShellQuote(video.string()));
        ASSERT_EQ(converted.exitCode, 0) << converted.err;
    }
    const fs::path out = temp.Path() / "seq";
    const CCommandResult result = Import(ShellQuote(video.string()) + " -o " +
                                         ShellQuote(out.string()) + " " + c.importOptions);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // A successful import must be silent on standard error, so a stray warning fails the test as
    // well.
    EXPECT_EQ(result.err, "");

    std::vector<std::string> frames;
    for (std::size_t i = 0; i < c.times.size(); ++i) {
        char name[32];
        // Names count the written frames from 1, not the source frames: with --every 3, source
        // frames 0, 3, 6 and 9 become 0001.jpg to 0004.jpg.
        std::snprintf(name, sizeof name, "%04zu.jpg", i + 1);
        frames.push_back(name);
    }
    std::vector<std::string> expected = frames;
    // Added last to agree with the sorted listing, where digits come before letters. Comparing
    // whole lists also catches any extra file.
    expected.push_back("import.json");
    EXPECT_EQ(Listing(out), expected);
    // front() and back() need at least one frame, so a case in this table must not have an empty
    // list of times.
    for (const std::string& name : {frames.front(), frames.back()}) {
        const cv::Mat frame = cv::imread((out / name).string(), cv::IMREAD_COLOR);
        EXPECT_EQ(frame.cols, c.width) << name;
        EXPECT_EQ(frame.rows, c.height) << name;
    }

    const nlohmann::json json = ReadJson(out / "import.json");
    ASSERT_TRUE(json.is_object());
    EXPECT_EQ(json["format"], "vantrel-import");
    EXPECT_EQ(json["version"], 1);
    // The source is recorded as an absolute, normalised path, so it does not depend on the
    // directory the import ran in.
    EXPECT_EQ(json["source"], fs::absolute(video).lexically_normal().string());
    EXPECT_DOUBLE_EQ(json["frameRate"].get<double>(), 25.0);
    EXPECT_EQ(json["width"], c.width);
    EXPECT_EQ(json["height"], c.height);
    EXPECT_EQ(json["frameFiles"].get<std::vector<std::string>>(), frames);
    const std::vector<double> times = json["frameTimesMs"].get<std::vector<double>>();
    // Asserted because the loop below indexes both lists by the same number.
    ASSERT_EQ(times.size(), c.times.size());
    for (std::size_t i = 0; i < times.size(); ++i) {
        // Containers store times in units of their own and may round them. Half a millisecond
        // allows for that and is still far below the 40 ms between frames.
        EXPECT_NEAR(times[i], c.times[i], 0.5) << i;
    }
    EXPECT_EQ(json["complete"], true);
    EXPECT_FALSE(json.contains("error"));
    EXPECT_TRUE(json["segmentation"].is_object());
    EXPECT_TRUE(json["every"].is_number_integer());
}

// The range includes its start and excludes its end. From 0.2 to 0.6 s covers frames 5 to 14, as
// frame 15 falls exactly on 600 ms. From 0.1 s, which lies between frames 2 and 3, the first is
// frame 3; steps of 4 then give 7 and 11, and 15 is past 0.5 s. The odd sizes go through ffmpeg
// because sample-video refuses them, and the H.264 one uses yuv444p because halved chroma planes
// need even dimensions.
INSTANTIATE_TEST_SUITE_P(
    Recordings, ImportRecordingTest,
    testing::Values(
        CRecordingCase{"Mp4H264", "take.mp4", "--frames 10", "", "", 320, 240, Times(0, 10, 1)},
        CRecordingCase{"AviMjpeg", "take.avi", "--frames 10 --size 160x120", "", "", 160, 120,
                       Times(0, 10, 1)},
        CRecordingCase{"OddSizeMjpeg", "odd.avi", "--frames 8",
                       "-vf scale=161:121 -c:v mjpeg -q:v 2", "", 161, 121, Times(0, 8, 1)},
        CRecordingCase{"OddSizeH264Mkv", "odd.mkv", "--frames 8",
                       "-vf scale=97:75 -c:v libx264 -pix_fmt yuv444p", "--background skin", 97, 75,
                       Times(0, 8, 1)},
        CRecordingCase{"Every3", "take.mp4", "--frames 11", "", "--every 3", 320, 240,
                       Times(0, 4, 3)},
        CRecordingCase{"FromTo", "take.avi", "--frames 20 --size 96x64", "", "--from 0.2 --to 0.6",
                       96, 64, Times(5, 10, 1)},
        CRecordingCase{"FromToEvery", "take.avi", "--frames 20 --size 96x64", "",
                       "--from 0.1 --to 0.5 --every 4 --background none", 96, 64, Times(3, 3, 4)},
        CRecordingCase{"PlateFromFrames", "scene.mp4",
                       "--frames 12 --background scene --empty-frames 4", "",
                       "--background plate --plate-frames 4 --keep skin --threads 2", 320, 240,
                       Times(0, 12, 1)}),
    [](const testing::TestParamInfo<CRecordingCase>& info) { return info.param.name; });

TEST(ImportCommandTest, ImportJsonRecordsTheSettings) {
    CTempDir temp;
    const std::string video = (temp.Path() / "take.avi").string();
    ASSERT_EQ(SampleVideo(video, "--frames 4 --size 96x64").exitCode, 0);
    const fs::path out = temp.Path() / "seq";
    // The values given here reach import.json as numbers: a pair such as 130,170 must come back as
    // an array of two integers, not as text.
    const CCommandResult result =
        Import(ShellQuote(video) + " -o " + ShellQuote(out.string()) +
               " --background skin --cr 130,170 --cb 80,125 --every 2" + " --quality 90");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const nlohmann::json json = ReadJson(out / "import.json");
    EXPECT_EQ(json["every"], 2);
    EXPECT_EQ(json["quality"], 90);
    const nlohmann::json& s = json["segmentation"];
    EXPECT_EQ(s["method"], "skin");
    EXPECT_EQ(s["cr"], nlohmann::json({130, 170}));
    EXPECT_EQ(s["cb"], nlohmann::json({80, 125}));
}

// With --into, each recording gets a folder named after its file without the extension. The test
// then runs collect on the parent folder to show that the imported layout is one it accepts.
TEST(ImportCommandTest, IntoMakesOneSequencePerRecordingAndCollectTakesThem) {
    CTempDir temp;
    const std::string a = (temp.Path() / "hello.mp4").string();
    const std::string b = (temp.Path() / "thanks.avi").string();
    ASSERT_EQ(SampleVideo(a, "--frames 6 --seed 2").exitCode, 0);
    ASSERT_EQ(SampleVideo(b, "--frames 5 --seed 3").exitCode, 0);
    const fs::path db = temp.Path() / "db";
    const CCommandResult result =
        Import(ShellQuote(a) + " " + ShellQuote(b) + " --into " + ShellQuote(db.string()));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(Listing(db), (std::vector<std::string>{"hello", "thanks"}));
    // Five frames and import.json.
    EXPECT_EQ(Listing(db / "thanks").size(), 6u);

    // Changes to the temporary folder first, because relationfile.tmp is expected in the directory
    // collect is run from.
    const CCommandResult collected = RunCommand("cd " + ShellQuote(temp.Str()) + " && " + Cli() +
                                                " collect " + ShellQuote(db.string()));
    ASSERT_EQ(collected.exitCode, 0) << collected.err;
    // One result file beside every frame, and one relation record per frame.
    EXPECT_TRUE(fs::exists(db / "hello" / "0006.jpg.rlt"));
    EXPECT_TRUE(fs::exists(db / "thanks" / "0005.jpg.rlt"));
    // 6 + 5 frames give 11 records. A record of 4096 bytes is the size of 32 by 32 floats of 4
    // bytes.
    EXPECT_EQ(fs::file_size(temp.Path() / "relationfile.tmp"), 11u * 4096u);
}

// One way to make the import refuse. prepare is a plain function pointer, so the lambdas in the
// table cannot capture anything and get the folder as their argument.
struct CRefusal {
    const char* name;
    // Prepares the temp folder and gives the arguments after "import video".
    std::string (*prepare)(const fs::path& temp);
    // Kept per row because it does not follow from the kind of message: conflicting options give
    // 2, yet --to before --from gives 1.
    int exitCode;
    // A part of the expected error text, searched for anywhere in standard error, so paths that
    // vary between runs can be left out.
    const char* message;
};

// Writes a three-frame recording, 0.12 s long at 25 frames a second, and returns its path
// unquoted, since one case reads the file itself instead of passing it on.
std::string MakeSample(const fs::path& temp) {
    const std::string video = (temp / "take.avi").string();
    SampleVideo(video, "--frames 3 --size 96x64");
    return video;
}

const CRefusal kRefusals[] = {
    {"NotAVideo",
     [](const fs::path& t) {
         WriteFile((t / "notes.mp4").string(), "this is not a recording\n");
         return ShellQuote((t / "notes.mp4").string()) + " -o " + ShellQuote((t / "out").string());
     },
     1, "Cannot read video "},
    {"EmptyFile",
     [](const fs::path& t) {
         WriteFile((t / "empty.mp4").string(), "");
         return ShellQuote((t / "empty.mp4").string()) + " -o " + ShellQuote((t / "out").string());
     },
     1, "Cannot read video "},
    {"TruncatedFile",
     [](const fs::path& t) {
         const std::string bytes = ReadFile(MakeSample(t));
         // The first 200 bytes keep the start of a real AVI file, so this case gets further than
         // plain text would before the reader finds nothing to decode.
         WriteFile((t / "cut.avi").string(), bytes.substr(0, 200));
         return ShellQuote((t / "cut.avi").string()) + " -o " + ShellQuote((t / "out").string());
     },
     1, "Cannot read video "},
    {"Missing",
     [](const fs::path& t) {
         return ShellQuote((t / "gone.mp4").string()) + " -o " + ShellQuote((t / "out").string());
     },
     1, "No such file or directory"},
    {"ADirectory",
     [](const fs::path& t) {
         // The folder itself is given as the recording; it exists, so the message differs from
         // that for a missing file.
         return ShellQuote(t.string()) + " -o " + ShellQuote((t / "out").string());
     },
     1, "Cannot read video "},
    {"OutputNotEmpty",
     [](const fs::path& t) {
         const std::string video = MakeSample(t);
         fs::create_directory(t / "out");
         // This file must still be the sole entry in the output folder after the refusal.
         WriteFile((t / "out" / "keep.txt").string(), "mine");
         return ShellQuote(video) + " -o " + ShellQuote((t / "out").string());
     },
     1, "is not empty"},
    {"OutputIsAFile",
     [](const fs::path& t) {
         const std::string video = MakeSample(t);
         WriteFile((t / "out").string(), "mine");
         return ShellQuote(video) + " -o " + ShellQuote((t / "out").string());
     },
     1, "is not a directory"},
    {"SecondOfTwoIsNoVideo",
     [](const fs::path& t) {
         // The good recording comes first on purpose. As nothing may be written, the second one
         // has to be checked before the import of the first begins.
         const std::string video = MakeSample(t);
         WriteFile((t / "b.mp4").string(), "junk");
         return ShellQuote(video) + " " + ShellQuote((t / "b.mp4").string()) + " --into " +
                ShellQuote((t / "out").string());
     },
     1, "Cannot read video "},
    {"PlateOfAnotherSize",
     [](const fs::path& t) {
         const std::string video = MakeSample(t);
         // The plate is 10x10 while the sample is 96x64, and the message must state the plate's
         // own size.
         cv::imwrite((t / "plate.png").string(), cv::Mat(10, 10, CV_8UC3, cv::Scalar(1, 2, 3)));
         return ShellQuote(video) + " -o " + ShellQuote((t / "out").string()) +
                " --background plate --plate " + ShellQuote((t / "plate.png").string());
     },
     1, "is 10x10"},
    {"TwoVideosWithO",
     [](const fs::path& t) {
         const std::string video = MakeSample(t);
         // Naming the same recording twice is enough, as the refusal depends on how many are
         // given.
         return ShellQuote(video) + " " + ShellQuote(video) + " -o " +
                ShellQuote((t / "out").string());
     },
     2, "-o takes one recording"},
    {"NoOutput", [](const fs::path& t) { return ShellQuote(MakeSample(t)); }, 2, "give either -o"},
    {"KeepSkinWithSkin",
     [](const fs::path& t) {
         return ShellQuote(MakeSample(t)) + " -o " + ShellQuote((t / "out").string()) +
                " --background skin --keep skin";
     },
     2, "--keep skin works with"},
    {"PlateWithoutPlateMethod",
     [](const fs::path& t) {
         return ShellQuote(MakeSample(t)) + " -o " + ShellQuote((t / "out").string()) +
                " --plate-frames 3";
     },
     2, "need --background plate"},
    {"ToBeforeFrom",
     [](const fs::path& t) {
         // Both times lie beyond the end of the sample, yet the message must be about their order,
         // so that check has to come before the search for frames.
         return ShellQuote(MakeSample(t)) + " -o " + ShellQuote((t / "out").string()) +
                " --from 2 --to 1";
     },
     1, "--to must be later than --from"},
    {"RangeWithoutFrames",
     [](const fs::path& t) {
         // The sample ends after 0.12 s, so a start at 5 s selects nothing, which is an error and
         // not an empty import.
         return ShellQuote(MakeSample(t)) + " -o " + ShellQuote((t / "out").string()) + " --from 5";
     },
     1, "has no frames from 5 s"},
};

class ImportRefusalTest : public testing::TestWithParam<CRefusal> {};

TEST_P(ImportRefusalTest, SaysWhyAndWritesNothing) {
    const CRefusal& c = GetParam();
    CTempDir temp;
    const std::string arguments = c.prepare(temp.Path());
    // Taken after prepare, which may itself create the output folder, and before the import. Names
    // are compared, not contents.
    const auto before = Listing(temp.Path() / "out");
    const CCommandResult result = Import(arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(Listing(temp.Path() / "out"), before);
}

INSTANTIATE_TEST_SUITE_P(Refusals, ImportRefusalTest, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<CRefusal>& info) {
                             return info.param.name;
                         });

// Checks that the masks are numbered like frames, one per frame in each of two folders, and that
// the skin mask fits inside the foreground mask.
TEST(SampleVideoCommandTest, WritesTheRecordingAndItsMasks) {
    CTempDir temp;
    const fs::path video = temp.Path() / "take.mp4";
    const CCommandResult result =
        SampleVideo(video.string(), "--frames 5 --size 128x96 --masks " +
                                        ShellQuote((temp.Path() / "masks").string()));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_GT(fs::file_size(video), 0u);
    for (const char* part : {"foreground", "skin"}) {
        EXPECT_EQ(
            Listing(temp.Path() / "masks" / part),
            (std::vector<std::string>{"0001.png", "0002.png", "0003.png", "0004.png", "0005.png"}))
            << part;
    }
    const cv::Mat foreground = cv::imread(
        (temp.Path() / "masks" / "foreground" / "0003.png").string(), cv::IMREAD_GRAYSCALE);
    const cv::Mat skin =
        cv::imread((temp.Path() / "masks" / "skin" / "0003.png").string(), cv::IMREAD_GRAYSCALE);
    // Also catches a mask that could not be read, since imread then returns an empty image. Size
    // takes width before height.
    ASSERT_EQ(foreground.size(), cv::Size(128, 96));
    // The skin is part of the signer, the shirt is not skin.
    EXPECT_EQ(cv::countNonZero(skin & ~foreground), 0);
    EXPECT_GT(cv::countNonZero(foreground), cv::countNonZero(skin));
    // An empty skin mask would pass both checks above, so this one is needed to give them meaning.
    EXPECT_GT(cv::countNonZero(skin), 0);
}

// Each case breaks one rule: 161 is odd, 20x20 is even but too small, .gif is not an accepted
// ending, and 4 empty frames out of 4 leave none for the signer.
TEST(SampleVideoCommandTest, RefusesWhatItCannotWrite) {
    CTempDir temp;
    struct CCase {
        const char* file;
        const char* options;
        int exitCode;
        const char* message;
    };
    const CCase cases[] = {
        {"a.mp4", "--size 161x120", 2, "must be even"},
        {"a.mp4", "--size 20x20", 2, "width and height must be"},
        {"a.gif", "", 1, "must end in"},
        {"a.mp4", "--frames 4 --empty-frames 4", 2, "empty frames"},
        {"a.mp4", "--background green", 106, ""},
    };
    for (const CCase& c : cases) {
        const CCommandResult result = SampleVideo((temp.Path() / c.file).string(), c.options);
        EXPECT_NE(result.exitCode, 0) << c.options;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // A refusal must come before the output is created, or must not leave it behind.
        EXPECT_FALSE(fs::exists(temp.Path() / c.file)) << c.options;
    }
}

}  // namespace
