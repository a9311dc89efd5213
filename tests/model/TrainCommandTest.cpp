// train, recognize, evaluate and render confusion as a user runs them, on the
// sample database's recorded signs.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "features/FeatureFiles.h"
#include "files/ModelFile.h"
#include "model/EigenModel.h"
#include "model/Recognition.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Runs vantrel-cli in `dir` with `arguments` (already quoted).
CCommandResult Cli(const fs::path& dir, const std::string& arguments) {
    // The change of directory comes first, so files the program writes by relative path land in
    // `dir`, and && keeps the program from running elsewhere if the change fails. Output
    // redirections that RunCommand appends apply to the program, the last command on the line.
    return RunCommand("cd " + ShellQuote(dir.string()) + " && " +
                      ShellQuote(BuiltProgram("vantrel-cli")) + " " + arguments);
}

// Arguments pass through a shell, so each path is quoted on its own; the spaces between arguments
// must stay outside the quotes.
std::string Q(const fs::path& path) {
    return ShellQuote(path.string());
}

CModelContents ReadModel(const fs::path& path) {
    // A failed read is recorded with EXPECT because ASSERT cannot be used in a function that
    // returns a value. The test then goes on with whatever was filled in.
    CModelContents contents;
    std::string error;
    EXPECT_TRUE(ReadModelFile(path.string(), contents, error)) << error;
    return contents;
}

// One database of ten signs recorded five times, trained once for the suite.
class RecordedSignsTest : public testing::Test {
  protected:
    // Runs once before the first test of the suite. Ten signs recorded five times give the 50
    // samples that the tests below count on, and since all of them share this database and model,
    // none may change either.
    static void SetUpTestSuite() {
        temp = new CTempDir;
        database = temp->Path() / "signs";
        const CCommandResult made =
            Cli(temp->Path(), "sample-db " + Q(database) + " --classes 10 --repeats 5");
        ASSERT_EQ(made.exitCode, 0) << made.err;
        model = temp->Path() / "signs.asl";
        // Training runs inside the temporary directory because it leaves its relation records in
        // the working directory, where a test below reads them back.
        const CCommandResult trained =
            Cli(temp->Path(), "train " + Q(database) + " -o " + Q(model));
        ASSERT_EQ(trained.exitCode, 0) << trained.err;
    }
    static void TearDownTestSuite() {
        delete temp;
        temp = nullptr;
    }
    // A pointer, so that the directory is made at set-up and removed at tear-down, when deleting
    // it runs the CTempDir destructor, and not during static initialisation and program exit.
    static CTempDir* temp;
    static fs::path database;
    static fs::path model;
};
CTempDir* RecordedSignsTest::temp = nullptr;
fs::path RecordedSignsTest::database;
fs::path RecordedSignsTest::model;

TEST_F(RecordedSignsTest, LeaveOneOutRecognisesNineInTenRecordings) {
    // The model file is the only input: the recordings are judged from what training stored in it.
    const CCommandResult result = Cli(temp->Path(), "evaluate " + Q(model) + " --json");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const nlohmann::json report = nlohmann::json::parse(result.out);
    EXPECT_EQ(report["samples"], 50);
    EXPECT_GE(report["top1"].get<double>(), 0.9);
    // A sign ranked first is also among the first five, so the second rate can never be lower than
    // the first.
    EXPECT_GE(report["top5"].get<double>(), report["top1"].get<double>());
    ASSERT_EQ(report["perClass"].size(), 10U);
    // With ten classes the numbers have two digits; the smaller databases in later tests start at
    // SIGN1 instead.
    EXPECT_TRUE(report["perClass"].contains("SIGN01"));
    EXPECT_TRUE(report["perClass"].contains("SIGN10"));
    const auto& classes = report["confusion"]["classes"];
    const auto& counts = report["confusion"]["counts"];
    ASSERT_EQ(classes.size(), 10U);
    ASSERT_EQ(counts.size(), 10U);
    for (std::size_t row = 0; row < counts.size(); ++row) {
        // Each recording is counted once in the row of its own sign, whether or not it was
        // recognised. A row with 4 right and 1 wrong still adds up to 5.
        int total = 0;
        for (const auto& count : counts[row]) {
            total += count.get<int>();
        }
        EXPECT_EQ(total, 5) << classes[row];
    }
    // The text form is run with fewer components, and only its label is looked for, since the rate
    // itself may differ.
    const CCommandResult text = Cli(temp->Path(), "evaluate " + Q(model) + " --components 10");
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("top-1"), std::string::npos) << text.out;
}

TEST_F(RecordedSignsTest, ModelHoldsTheProjectionOfEveryFrameOntoItself) {
    const CModelContents contents = ReadModel(model);
    ASSERT_EQ(contents.samples.size(), 50U);
    EXPECT_EQ(contents.samples.front()->name, "SIGN01_1");
    std::int64_t frames = 0;
    for (const auto& sample : contents.samples) {
        // The comparison at the end walks the stored projections but indexes an array sized by the
        // frame counts, so the two must agree in every sample or the index would run past the end.
        ASSERT_EQ(sample->projections.size(), static_cast<std::size_t>(sample->frameCount));
        frames += sample->frameCount;
    }
    EXPECT_EQ(contents.totalFrameCount, frames);
    CEigenModel eigen;
    std::string reason;
    ASSERT_TRUE(EigenModelFromMatrices(contents.meanVector, contents.eigenVectors,
                                       contents.eigenValues, eigen, reason));
    // A model without a basis has nothing to project onto, so the test stops here before
    // ProjectRecords.
    ASSERT_TRUE(eigen.HasBasis());
    // The relation records train left behind, projected with the file's own
    // model, give the stored projections.
    const std::string records = ReadFile((temp->Path() / kRelationFileName).string());
    // One record of fixed size per frame. A shorter file would leave fewer values than
    // ProjectRecords is told to read below.
    ASSERT_EQ(records.size(), static_cast<std::size_t>(frames) * kRelationRecordBytes);
    std::vector<float> values(records.size() / sizeof(float));
    // The bytes are copied into a float vector because the string's buffer does not promise the
    // alignment floats need.
    std::memcpy(values.data(), records.data(), records.size());
    std::vector<CProjectionBlock> projected(static_cast<std::size_t>(frames));
    ProjectRecords(eigen, values.data(), projected.size(), projected.data());
    // Runs on across samples, as the records follow sample order and then frame order. If the
    // first sample had 12 frames, the second would start at projected[12].
    std::size_t frame = 0;
    for (const auto& sample : contents.samples) {
        for (const CProjectionBlock& stored : sample->projections) {
            // Compared exactly, without a tolerance: the basis and mean read back from the file
            // must reproduce the very values that training stored.
            ASSERT_EQ(stored, projected[frame]) << sample->name;
            ++frame;
        }
    }
}

TEST_F(RecordedSignsTest, SameModelBytesAtOneAndEightThreads) {
    // Splitting the work over threads must not change the order in which floating-point values are
    // added, or the last bits of the model would differ between runs.
    const fs::path one = temp->Path() / "one.asl";
    const fs::path eight = temp->Path() / "eight.asl";
    ASSERT_EQ(Cli(temp->Path(), "train " + Q(database) + " --threads 1 -o " + Q(one)).exitCode, 0);
    ASSERT_EQ(Cli(temp->Path(), "train " + Q(database) + " --threads 8 -o " + Q(eight)).exitCode,
              0);
    const std::string bytes = ReadFile(one.string());
    // Sizes are compared on their own so that a failure prints two numbers. The contents are
    // compared inside EXPECT_TRUE, which keeps whole binary files out of the log.
    EXPECT_EQ(bytes.size(), ReadFile(model.string()).size());
    EXPECT_TRUE(bytes == ReadFile(eight.string()));
    // The suite's model was trained without --threads, so this also covers the default thread
    // count.
    EXPECT_TRUE(bytes == ReadFile(model.string()));
}

TEST_F(RecordedSignsTest, PictureOfTheConfusion) {
    const fs::path picture = temp->Path() / "confusion.png";
    const CCommandResult result =
        Cli(temp->Path(), "render confusion " + Q(model) + " -o " + Q(picture));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // imread returns an empty image, and does not throw, when the file is absent or cannot be
    // decoded, hence the check before the size is looked at.
    const cv::Mat image = cv::imread(picture.string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(image.empty());
    // Only a lower bound on the size is checked, so the layout of the picture can change without
    // breaking the test.
    EXPECT_GT(image.cols, 400);
    EXPECT_GT(image.rows, 400);
}

// Recordings that were not trained on are recognised as their sign; nothing
// is written anywhere.
TEST(RecognizeCommandTest, UnseenRecordingsAreTheirOwnSign) {
    CTempDir temp;
    const fs::path database = temp.Path() / "signs";
    ASSERT_EQ(Cli(temp.Path(), "sample-db " + Q(database) + " --classes 4 --repeats 4").exitCode,
              0);
    // The fourth recording of each sign is held out: of 4 x 4 = 16 recordings, 12 stay for
    // training and 4 are recognised afterwards.
    const fs::path unseen = temp.Path() / "unseen";
    fs::create_directory(unseen);
    std::vector<std::string> names;
    for (int k = 1; k <= 4; ++k) {
        const std::string name = "SIGN" + std::to_string(k) + "_4";
        // Moving the folder, and not copying it, is what keeps it out of training, so this has to
        // happen before train runs.
        fs::rename(database / name, unseen / name);
        names.push_back(name);
    }
    const fs::path model = temp.Path() / "m.asl";
    ASSERT_EQ(Cli(temp.Path(), "train " + Q(database) + " -o " + Q(model)).exitCode, 0);

    // The program is run from an empty directory, so a file it wrote by relative path would show
    // up in the check at the end.
    const fs::path elsewhere = temp.Path() / "empty";
    fs::create_directory(elsewhere);
    std::string arguments = "recognize " + Q(model);
    for (const std::string& name : names) {
        arguments += " " + Q(unseen / name);
    }
    const CCommandResult result = Cli(elsewhere, arguments + " --json --top 2");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::istringstream lines(result.out);
    std::string line;
    std::size_t seen = 0;
    // The answer is one JSON object per line, in the order the recordings were given, so `seen` is
    // both the line count and the index of the expected name.
    while (std::getline(lines, line)) {
        const nlohmann::json answer = nlohmann::json::parse(line);
        // Stops an unexpected extra line from indexing past the end of the names.
        ASSERT_LT(seen, names.size());
        EXPECT_EQ(answer["sequence"], (unseen / names[seen]).string());
        ASSERT_EQ(answer["results"].size(), 2U);
        EXPECT_EQ(answer["results"][0]["class"], ClassOfSample(names[seen])) << line;
        // Results come nearest first, so the distances may not fall from one to the next.
        EXPECT_LE(answer["results"][0]["distance"].get<double>(),
                  answer["results"][1]["distance"].get<double>());
        // The nearest sample is another recording of the sign, such as SIGN1_2 for SIGN1_4, so
        // signs are compared and not full names.
        EXPECT_EQ(ClassOfSample(answer["results"][0]["sample"].get<std::string>()),
                  ClassOfSample(names[seen]));
        ++seen;
    }
    // The loop alone would pass on too few lines, or on none; this catches the missing ones.
    EXPECT_EQ(seen, names.size());
    EXPECT_TRUE(fs::is_empty(elsewhere));
    for (const auto& entry : fs::recursive_directory_iterator(unseen)) {
        // Directories are mapped to the expected extension so that only files are judged: anything
        // but a frame left beside the recordings fails.
        EXPECT_EQ(entry.is_directory() ? ".jpg" : entry.path().extension().string(), ".jpg")
            << entry.path();
    }
    const CCommandResult text =
        Cli(elsewhere, "recognize " + Q(model) + " " + Q(unseen / names[0]));
    ASSERT_EQ(text.exitCode, 0) << text.err;
    // The space after the name ends it, so a longer name such as SIGN12 would not match.
    EXPECT_NE(text.out.find("1. SIGN1 "), std::string::npos) << text.out;
}

// A model saved by a collection carries zeros: nothing can be recognised.
TEST(RecognizeCommandTest, ModelWithoutProjectionsIsRefusedWithWhatToDo) {
    CTempDir temp;
    const fs::path database = temp.Path() / "db";
    ASSERT_EQ(Cli(temp.Path(), "sample-db " + Q(database) + " --signs 2 --frames 3").exitCode, 0);
    const fs::path collected = temp.Path() / "c.asl";
    ASSERT_EQ(Cli(temp.Path(), "collect " + Q(database) + " -o " + Q(collected)).exitCode, 0);
    // Each of these commands needs stored projections, and each must refuse by itself, whether its
    // output is text or a picture.
    const std::string calls[] = {
        "recognize " + Q(collected) + " " + Q(database / "sign01"),
        "evaluate " + Q(collected),
        "render confusion " + Q(collected) + " -o " + Q(temp.Path() / "x.png"),
    };
    for (const std::string& call : calls) {
        const CCommandResult result = Cli(temp.Path(), call);
        // Input that cannot be used exits with 1, while wrong usage exits with 2 in the tests
        // below.
        EXPECT_EQ(result.exitCode, 1) << call;
        // The message has to name the command that would produce a usable model.
        EXPECT_NE(result.err.find("vantrel-cli train"), std::string::npos) << result.err;
    }
    EXPECT_FALSE(fs::exists(temp.Path() / "x.png"));
}

// A folder of categories trains as its categories given one after another.
TEST(TrainCommandTest, CategoriesAreTheirDatabasesInOrder) {
    CTempDir temp;
    const fs::path categories = temp.Path() / "categories";
    ASSERT_EQ(
        Cli(temp.Path(), "sample-db " + Q(categories / "a") + " --classes 2 --repeats 2").exitCode,
        0);
    // The second database is made with other options, so its samples are named differently (sign02
    // against SIGN1_1), which lets the checks below tell the categories apart.
    ASSERT_EQ(
        Cli(temp.Path(), "sample-db " + Q(categories / "b") + " --signs 2 --frames 4").exitCode, 0);
    const fs::path together = temp.Path() / "together.asl";
    const fs::path listed = temp.Path() / "listed.asl";
    ASSERT_EQ(
        Cli(temp.Path(), "train " + Q(categories) + " --categories -o " + Q(together)).exitCode, 0);
    ASSERT_EQ(Cli(temp.Path(),
                  "train " + Q(categories / "a") + " " + Q(categories / "b") + " -o " + Q(listed))
                  .exitCode,
              0);
    const std::string bytes = ReadFile(together.string());
    // Byte equality covers the sample order as well as the values: the folder has to be walked as
    // a, then b.
    EXPECT_TRUE(bytes == ReadFile(listed.string()));
    const CModelContents contents = ReadModel(together);
    // Category a gives 2 x 2 = 4 samples and b gives 2, so index 0 is the first of a and index 5
    // the last of b.
    ASSERT_EQ(contents.samples.size(), 6U);
    EXPECT_EQ(contents.samples[0]->name, "SIGN1_1");
    EXPECT_EQ(contents.samples[5]->name, "sign02");
}

TEST(TrainCommandTest, RefusalsWriteNoModel) {
    CTempDir temp;
    const fs::path blank = temp.Path() / "blank";
    // Plain white frames: no silhouette, no boundary.
    WriteJpeg(temp.MakeDir("blank/white") + "/0001.jpg", SolidFrame(64, 48, {255, 255, 255}));
    WriteJpeg((blank / "white" / "0002.jpg").string(), SolidFrame(64, 48, {255, 255, 255}));
    // Directory a is sound, but b is a plain file where a sign directory belongs. The walk must
    // fail and name it, not train on a alone.
    const fs::path stops = temp.Path() / "stops";
    WriteFrames(temp.MakeDir("stops/a"), 2);
    WriteFile((stops / "b").string(), "not a sign directory");
    // This file is never written. The cases that use it must end as usage errors (2), and not as a
    // failed read (1).
    const fs::path sums = temp.Path() / "good.sums";
    // A case passes only with its own exit code and its own message, so a refusal for some other
    // reason does not count.
    const struct {
        const char* what;
        std::string arguments;
        int exitCode;
        const char* message;
    } cases[] = {
        {"no boundary", "train " + Q(blank), 1, "No frame with a boundary to build a model from"},
        {"walk stops", "train " + Q(stops), 1, "stops/b"},
        {"neither input", "train", 2, "either databases or --from-sums"},
        {"both inputs", "train " + Q(blank) + " --from-sums " + Q(sums), 2,
         "either databases or --from-sums"},
        {"sums of sums", "train --sums-only --from-sums " + Q(sums), 2, "--sums-only"},
        {"missing sums file", "train --from-sums " + Q(temp.Path() / "none.sums"), 1,
         "Cannot read"},
    };
    for (const auto& c : cases) {
        const fs::path out = temp.Path() / "out.asl";
        // Every case gets an output path, so a missing -o cannot be the reason for the refusal.
        const CCommandResult result = Cli(temp.Path(), c.arguments + " -o " + Q(out));
        EXPECT_EQ(result.exitCode, c.exitCode) << c.what << ": " << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.what << ": " << result.err;
        // One output path serves every case, so a model written by one case would make the later
        // ones fail too.
        EXPECT_FALSE(fs::exists(out)) << c.what;
    }
}

// Models trained from the same samples, one of them from sums added in
// another order: the samples are the same and the model agrees to rounding.
void ExpectSameModelToRounding(const CModelContents& whole, const CModelContents& parts) {
    EXPECT_EQ(parts.totalFrameCount, whole.totalFrameCount);
    // Guards the indexing below. In a helper, a failed ASSERT returns only from the helper; the
    // calling test carries on.
    ASSERT_EQ(parts.samples.size(), whole.samples.size());
    for (std::size_t s = 0; s < whole.samples.size(); ++s) {
        EXPECT_EQ(parts.samples[s]->name, whole.samples[s]->name);
        // Centroids and moments describe single frames and do not depend on how the sums were
        // added, so they must match exactly.
        EXPECT_EQ(parts.samples[s]->centroids, whole.samples[s]->centroids);
        EXPECT_EQ(parts.samples[s]->huMoments, whole.samples[s]->huMoments);
        ASSERT_EQ(parts.samples[s]->projections.size(), whole.samples[s]->projections.size());
    }
    // The largest difference may be one millionth of the largest mean value: with a largest value
    // of 50 that allows 0.00005.
    EXPECT_LE(cv::norm(parts.meanVector, whole.meanVector, cv::NORM_INF),
              1e-6 * cv::norm(whole.meanVector, cv::NORM_INF));
    // The first eigenvalue sets the scale for all of them. Rounding errors follow the size of the
    // whole matrix, so a tiny eigenvalue may be off by a large share of itself and still be right;
    // with a first value of 1000, each may differ by 0.01.
    const double largest = whole.eigenValues.at<float>(0);
    for (int j = 0; j < 100; ++j) {
        EXPECT_NEAR(parts.eigenValues.at<float>(j), whole.eigenValues.at<float>(j), 1e-5 * largest)
            << j;
    }
    // The leading components stand well apart: their projections agree.
    for (std::size_t s = 0; s < whole.samples.size(); ++s) {
        for (std::size_t f = 0; f < whole.samples[s]->projections.size(); ++f) {
            // Only three of the 100 components are compared. Where eigenvalues lie close together,
            // a rounding difference can turn their eigenvectors into one another, so the later
            // projections may differ between equally good models.
            for (int j = 0; j < 3; ++j) {
                // A projection scales with the square root of an eigenvalue, so the tolerance does
                // too: a largest value of 10000 allows 1e-4 x 100 = 0.01.
                EXPECT_NEAR(parts.samples[s]->projections[f][j],
                            whole.samples[s]->projections[f][j], 1e-4 * std::sqrt(largest));
            }
        }
    }
}

// Parts of a database summed apart and trained from their sums give the
// model of training them together.
TEST(SumsFileTest, PartsTrainedFromTheirSumsMatchTrainingThemTogether) {
    CTempDir temp;
    const fs::path first = temp.Path() / "first";
    const fs::path second = temp.Path() / "second";
    ASSERT_EQ(Cli(temp.Path(), "sample-db " + Q(first) + " --classes 2 --repeats 2").exitCode, 0);
    ASSERT_EQ(
        Cli(temp.Path(), "sample-db " + Q(second) + " --classes 3 --repeats 2 --seed 9").exitCode,
        0);
    const fs::path together = temp.Path() / "together.asl";
    ASSERT_EQ(
        Cli(temp.Path(), "train " + Q(first) + " " + Q(second) + " -o " + Q(together)).exitCode, 0);
    const fs::path a = temp.Path() / "a.sums";
    const fs::path b = temp.Path() / "b.sums";
    // With --sums-only, the path after -o receives a sums file and not a model.
    ASSERT_EQ(Cli(temp.Path(), "train " + Q(first) + " --sums-only -o " + Q(a)).exitCode, 0);
    ASSERT_EQ(Cli(temp.Path(), "train " + Q(second) + " --sums-only -o " + Q(b)).exitCode, 0);
    const fs::path merged = temp.Path() / "merged.asl";
    // The sums files are listed in the order the databases had in the joint run, because the
    // comparison pairs samples by index.
    const CCommandResult result =
        Cli(temp.Path(), "train --from-sums " + Q(a) + " " + Q(b) + " -o " + Q(merged));
    ASSERT_EQ(result.exitCode, 0) << result.err;

    ExpectSameModelToRounding(ReadModel(together), ReadModel(merged));
    // One part through its sums file is that part trained directly.
    const fs::path direct = temp.Path() / "direct.asl";
    const fs::path viaSums = temp.Path() / "via.asl";
    ASSERT_EQ(Cli(temp.Path(), "train " + Q(first) + " -o " + Q(direct)).exitCode, 0);
    ASSERT_EQ(Cli(temp.Path(), "train --from-sums " + Q(a) + " -o " + Q(viaSums)).exitCode, 0);
    // A single part leaves nothing to be added in another order, so here the bytes must be equal
    // and no tolerance is needed.
    EXPECT_TRUE(ReadFile(direct.string()) == ReadFile(viaSums.string()));
}

TEST(SumsFileTest, DamagedSumsFilesAreRefused) {
    CTempDir temp;
    const fs::path database = temp.Path() / "db";
    ASSERT_EQ(Cli(temp.Path(), "sample-db " + Q(database) + " --signs 2 --frames 3").exitCode, 0);
    // One good file is made once; each case below then damages a copy of its bytes in one place.
    const fs::path good = temp.Path() / "good.sums";
    ASSERT_EQ(Cli(temp.Path(), "train " + Q(database) + " --sums-only -o " + Q(good)).exitCode, 0);
    const std::string bytes = ReadFile(good.string());
    // Offsets: 8 version, 16 count, then the sums and the sample bytes.
    auto patched = [&](std::size_t at, const std::string& with) {
        // Overwrites as many bytes as `with` holds, so the length and all later offsets stay as
        // they were, and only the patched field can cause the refusal.
        std::string copy = bytes;
        copy.replace(at, with.size(), with);
        return copy;
    };
    // A header of 24 bytes, then 1024 and 1024 x 1024 values of eight bytes each: 24 + 8192 +
    // 8388608 = 8396824.
    const std::size_t recordsAt = 24 + 8 * 1024 + 8 * 1024 * 1024;
    // Patches with zero bytes are built with an explicit length, as a plain literal would end at
    // its first zero. Numbers are stored low byte first, so "\x64\0\0\0" reads as 100.
    const struct {
        const char* what;
        std::string content;
        const char* message;
    } cases[] = {
        {"no magic", bytes.substr(8), "VTRLSUMS"},
        {"cut short", bytes.substr(0, bytes.size() - 100), "do not add up"},
        {"version 2", patched(8, std::string("\2\0\0\0", 4)), "version 2"},
        {"records of 100 values", patched(12, std::string("\x64\0\0\0", 4)), "100 values"},
        {"count above the records", patched(16, std::string("\x7f\0\0\0\0\0\0\0", 8)),
         "more records take part"},
        {"count below the records", patched(16, std::string("\1\0\0\0\0\0\0\0", 8)),
         "take part, not 1"},
        {"records count wrong", patched(recordsAt, std::string("\5\0\0\0\0\0\0\0", 8)),
         "do not add up"},
        {"empty", "", "too short"},
    };
    for (const auto& c : cases) {
        const fs::path damaged = temp.Path() / "damaged.sums";
        WriteFile(damaged.string(), c.content);
        const fs::path out = temp.Path() / "out.asl";
        // The good file comes first, so the damage must be noticed even after one part has been
        // accepted, and no model may be made from that part alone.
        const CCommandResult result =
            Cli(temp.Path(), "train --from-sums " + Q(good) + " " + Q(damaged) + " -o " + Q(out));
        EXPECT_EQ(result.exitCode, 1) << c.what;
        EXPECT_NE(result.err.find("not a valid sums file"), std::string::npos)
            << c.what << ": " << result.err;
        // The general wording above is shared by all cases; this text shows that the intended
        // check did the refusing.
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.what << ": " << result.err;
        EXPECT_FALSE(fs::exists(out)) << c.what;
    }
}

}  // namespace

// The shards of a database (or of a folder of categories), summed apart and
// trained from their sums in shard order, give the model of training it whole.
TEST(SumsFileTest, ShardsTrainedFromTheirSumsMatchTrainingWhole) {
    CTempDir temp;
    const fs::path database = temp.Path() / "signs";
    ASSERT_EQ(Cli(temp.Path(), "sample-db " + Q(database) + " --classes 3 --repeats 2").exitCode,
              0);
    const fs::path categories = temp.Path() / "categories";
    ASSERT_EQ(
        Cli(temp.Path(), "sample-db " + Q(categories / "a") + " --signs 3 --frames 4").exitCode, 0);
    ASSERT_EQ(
        Cli(temp.Path(), "sample-db " + Q(categories / "b") + " --signs 2 --frames 5 --seed 4")
            .exitCode,
        0);
    // `flags` starts with a space when it is not empty, because it is appended straight after the
    // quoted input path.
    struct Case {
        fs::path input;
        const char* flags;
        int shards;
    };
    // Four shards of five sign directories in two categories: shards cross them.
    const Case cases[] = {{database, "", 2}, {database, "", 4}, {categories, " --categories", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.filename().string() + " in " + std::to_string(c.shards));
        // `c` refers to the array element itself, so the pointer difference is its index: run0,
        // run1, run2. A directory per case keeps the part files of one case away from the next.
        const fs::path run = temp.Path() / ("run" + std::to_string(&c - cases));
        fs::create_directories(run);
        const fs::path whole = run / "whole.asl";
        ASSERT_EQ(Cli(run, "train " + Q(c.input) + c.flags + " -o " + Q(whole)).exitCode, 0);
        std::string sums;
        // Shards count from zero: four of them are 0/4 to 3/4. Collecting the parts in this order
        // keeps the samples in the order of the whole run.
        for (int i = 0; i < c.shards; ++i) {
            const fs::path part = run / ("part" + std::to_string(i) + ".sums");
            const CCommandResult trained =
                Cli(run, "train " + Q(c.input) + c.flags + " --shard " + std::to_string(i) + "/" +
                             std::to_string(c.shards) + " --sums-only -o " + Q(part));
            ASSERT_EQ(trained.exitCode, 0) << trained.err;
            sums += " " + Q(part);
        }
        const fs::path merged = run / "merged.asl";
        // No space is needed after --from-sums, since every part was added with one in front.
        const CCommandResult result = Cli(run, "train --from-sums" + sums + " -o " + Q(merged));
        ASSERT_EQ(result.exitCode, 0) << result.err;
        ExpectSameModelToRounding(ReadModel(whole), ReadModel(merged));
    }
}

TEST(SumsFileTest, ShardOfSeveralDatabasesIsAUsageError) {
    CTempDir temp;
    const fs::path a = temp.Path() / "a";
    ASSERT_EQ(Cli(temp.Path(), "sample-db " + Q(a) + " --signs 1 --frames 2").exitCode, 0);
    // The same database given twice still counts as two inputs, so --shard is refused as wrong
    // usage.
    const CCommandResult result =
        Cli(temp.Path(), "train " + Q(a) + " " + Q(a) + " --shard 0/2 -o " + Q(temp.Path() / "m"));
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find("exactly one database"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(temp.Path() / "m"));
}
