/*
 * Checks that a collection split into shards and merged again is byte for byte the collection made
 * in one run. Most tests build a small database, run collect once as the reference, run it again
 * in parts, merge the parts and compare both the model file and relationfile.tmp. The same
 * comparison is made for the README recipe and the Slurm script. Other tests cover category
 * directories, malformed shard arguments and merges that must be refused without touching the
 * output. Commands go through RunIn, because collect leaves relationfile.tmp in its working
 * directory and parallel parts need one directory each.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "files/ModelFile.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

std::string Cli() {
    return ShellQuote(BuiltProgram("vantrel-cli"));
}

// Runs a vantrel-cli command line inside `dir`.
CCommandResult RunIn(const fs::path& dir, const std::string& arguments) {
    // Created on demand, so callers can name a new working directory for each run. Relative paths
    // in `arguments` are resolved against it.
    fs::create_directories(dir);
    return RunCommand("cd " + ShellQuote(dir.string()) + " && " + Cli() + " " + arguments);
}

// Six sign directories, one of a single frame (no motion of its own) and one
// of frames of another size.
void WriteDatabase(const fs::path& db) {
    // The frames add up to 15, a total that the size check on the whole relation file relies on.
    const int frames[] = {3, 1, 2, 4, 2, 3};
    for (int i = 0; i < 6; ++i) {
        const std::string sign = (db / ("sign" + std::to_string(i + 1))).string();
        fs::create_directories(sign);
        WriteFrames(sign, frames[i], i == 3 ? 40 : 64, 48);
    }
}

// Collects `db` in `count` shards under `root`/shardI; returns the merged
// model's bytes and the relation files joined in shard order.
void CollectInShards(const fs::path& root, const std::string& db, std::size_t count,
                     const std::string& flags, std::string& model, std::string& relations) {
    // An ASSERT needs a function returning void, hence the results in reference parameters. A
    // failed ASSERT leaves only this helper: the caller goes on and compares whatever `model` and
    // `relations` hold by then.
    std::string parts;
    relations.clear();
    for (std::size_t i = 0; i < count; ++i) {
        // Shard numbers start at 0, so three shards are 0/3, 1/3 and 2/3. Each gets its own
        // directory, or the relation files would overwrite one another.
        const fs::path shard = root / ("shard" + std::to_string(i));
        const CCommandResult run =
            RunIn(shard, "collect " + ShellQuote(db) + flags + " --shard " + std::to_string(i) +
                             "/" + std::to_string(count) + " -o part.asl");
        ASSERT_EQ(run.exitCode, 0) << i << "/" << count << ": " << run.err;
        // The order of the arguments decides the order of the samples in the merged model, so
        // parts are listed by shard number.
        parts += " " + ShellQuote((shard / "part.asl").string());
        relations += ReadFile((shard / "relationfile.tmp").string());
    }
    const CCommandResult merged = RunIn(root, "merge" + parts + " -o all.asl");
    ASSERT_EQ(merged.exitCode, 0) << merged.err;
    model = ReadFile((root / "all.asl").string());
}

TEST(ShardMerge, ShardsMergedInOrderGiveTheWholeCollection) {
    CTempDir dir;
    const fs::path db = dir.Path() / "db";
    WriteDatabase(db);
    // The reference: the same database collected in one run without --shard.
    ASSERT_EQ(
        RunIn(dir.Path() / "whole", "collect " + ShellQuote(db.string()) + " -o all.asl").exitCode,
        0);
    const std::string wholeModel = ReadFile((dir.Path() / "whole/all.asl").string());
    const std::string wholeRelations = ReadFile((dir.Path() / "whole/relationfile.tmp").string());
    // Each of the 15 frames takes 4096 bytes. The fixed size keeps an empty or truncated reference
    // from matching equally broken shards.
    ASSERT_EQ(wholeRelations.size(), 15U * 4096U);

    struct Case {
        std::size_t shards;
        const char* flags;
    };
    // Seven shards of six entries: one block is empty.
    const Case cases[] = {
        {1, ""}, {2, ""}, {3, ""}, {7, ""}, {3, " --threads 1"}, {7, " --threads 3"}};
    for (const Case& c : cases) {
        // The suffix keeps the runs with and without flags apart, as in run3 and run3t. Two
        // flagged cases with the same shard count would share a directory.
        const fs::path root =
            dir.Path() / ("run" + std::to_string(c.shards) + (*c.flags != '\0' ? "t" : ""));
        std::string model;
        std::string relations;
        CollectInShards(root, db.string(), c.shards, c.flags, model, relations);
        // Compared inside EXPECT_TRUE so that a mismatch does not print the binary contents.
        EXPECT_TRUE(model == wholeModel) << c.shards << c.flags;
        EXPECT_TRUE(relations == wholeRelations) << c.shards << c.flags;
    }
}

// Shards must divide the signs of all categories as one sequence, catA before catB. The five signs
// hold 2 + 1 + 3 + 2 + 2 = 10 frames.
TEST(ShardMerge, CategoriesAreOneListOfSigns) {
    CTempDir dir;
    const fs::path cats = dir.Path() / "cats";
    WriteFrames(dir.MakeDir("cats/catA/s1"), 2);
    WriteFrames(dir.MakeDir("cats/catA/s2"), 1);
    WriteFrames(dir.MakeDir("cats/catA/s3"), 3);
    WriteFrames(dir.MakeDir("cats/catB/s1"), 2);
    WriteFrames(dir.MakeDir("cats/catB/s2"), 2);
    // The reference: each category collected as a database, one after another.
    std::string samples;
    std::string relations;
    std::int32_t sampleCount = 0;
    for (const char* category : {"catA", "catB"}) {
        const fs::path root = dir.Path() / (std::string("ref") + category);
        ASSERT_EQ(
            RunIn(root, "collect " + ShellQuote((cats / category).string()) + " -o m.asl").exitCode,
            0);
        const std::string model = ReadFile((root / "m.asl").string());
        std::int32_t count = 0;
        // The sample count is the last four bytes of the header, read in the machine's own byte
        // order. Everything after the header is sample data, which can be joined as it stands.
        std::memcpy(&count, model.data() + kModelHeaderBytes - 4, 4);
        sampleCount += count;
        samples += model.substr(kModelHeaderBytes);
        relations += ReadFile((root / "relationfile.tmp").string());
    }
    // Seven shards are more than the five signs, so some of them have nothing to collect.
    for (std::size_t shards : {1U, 2U, 4U, 7U}) {
        const fs::path root = dir.Path() / ("cats" + std::to_string(shards));
        std::string model;
        std::string joined;
        CollectInShards(root, cats.string(), shards, " --categories", model, joined);
        // Guards the reads below: a shorter file would be read past its end, and substr would
        // throw.
        ASSERT_GE(model.size(), kModelHeaderBytes);
        std::int32_t frames = 0;
        std::int32_t count = 0;
        std::memcpy(&frames, model.data(), 4);
        std::memcpy(&count, model.data() + kModelHeaderBytes - 4, 4);
        EXPECT_EQ(frames, 10) << shards;
        EXPECT_EQ(count, sampleCount) << shards;
        // Only the part after the header is compared, because each reference header carries the
        // totals of a single category.
        EXPECT_TRUE(model.substr(kModelHeaderBytes) == samples) << shards;
        EXPECT_TRUE(joined == relations) << shards;
    }
}

TEST(ShardMerge, BadShardsAreUsageErrors) {
    CTempDir dir;
    WriteDatabase(dir.Path() / "db");
    // In turn: an index equal to the count, a count of zero, no number, three parts and a negative
    // index. The database itself is valid, and the message must mention the shard, so a failure
    // for another reason does not pass.
    for (const char* shard : {"3/3", "1/0", "x", "1/2/3", "-1/4"}) {
        const CCommandResult run = RunIn(dir.Path(), std::string("collect db --shard ") + shard);
        EXPECT_NE(run.exitCode, 0) << shard;
        EXPECT_NE(run.err.find("shard"), std::string::npos) << shard << ": " << run.err;
        EXPECT_FALSE(fs::exists(dir.Path() / "relationfile.tmp")) << shard;
    }
}

// A model file whose model part has `value` at float `index` of the mean
// (index below 1024) or of the basis after it.
std::string ModelWith(std::size_t index, float value, const std::string& sampleName) {
    // All zeros except for one float, so two models differ only where a test wants them to.
    cv::Mat mean = cv::Mat::zeros(1024, 1, CV_32FC1);
    std::vector<cv::Mat> basis(100);
    for (cv::Mat& vector : basis) {
        vector = cv::Mat::zeros(1024, 1, CV_32FC1);
    }
    if (index < 1024) {
        mean.at<float>(static_cast<int>(index)) = value;
    } else {
        // Index 3079 gives vector (3079 - 1024) / 1024 = 2 and element 2055 % 1024 = 7. With 100
        // vectors the last usable index is 103423.
        basis[(index - 1024) / 1024].at<float>(static_cast<int>((index - 1024) % 1024)) = value;
    }
    std::vector<std::unique_ptr<CSignSample>> samples;
    samples.push_back(std::make_unique<CSignSample>());
    samples.back()->name = sampleName;
    samples.back()->frameCount = 1;
    // Holds pointers to the locals above, so it must not be used after they go out of scope.
    CModelSource source;
    source.totalFrameCount = 1;
    source.meanVector = &mean;
    source.eigenVectors = &basis;
    source.samples = &samples;
    std::string bytes;
    std::string reason;
    EncodeModel(source, bytes, reason);
    return bytes;
}

TEST(ShardMerge, MergeRefusals) {
    CTempDir dir;
    const auto path = [&](const char* name) { return (dir.Path() / name).string(); };
    // These two differ only in the sample name and are therefore allowed to merge.
    WriteFile(path("a.asl"), ModelWith(0, 1.0F, "a"));
    WriteFile(path("b.asl"), ModelWith(0, 1.0F, "b"));
    WriteFile(path("mean.asl"), ModelWith(5, 2.0F, "c"));
    // The offset skips 12 bytes, the mean of 1024 floats (4096 bytes) and three basis vectors, and
    // so lands on the first float of the fourth, the one named in the expected message. Four bytes
    // replace four, so the file keeps its length and only the value differs.
    WriteFile(path("basis.asl"),
              ModelWith(0, 1.0F, "d").replace(12 + 4096 + 3 * 4096, 4, "\1\1\1\1"));
    const std::string good = ReadFile(path("a.asl"));
    WriteFile(path("short.asl"), good.substr(0, good.size() - 1));
    WriteFile(path("long.asl"), good + "x");
    // 1000 bytes end inside the mean, long before any samples.
    WriteFile(path("header.asl"), good.substr(0, 1000));
    // An output from before, which every refused merge has to leave as it is.
    WriteFile(path("out.asl"), "old");

    struct Case {
        const char* name;
        std::string arguments;
        const char* why;
    };
    // `why` is a fragment of the message. The first row puts the odd file third, to show that
    // models are compared with the first one given.
    const Case cases[] = {
        {"another mean", "a.asl b.asl mean.asl",
         "mean.asl holds another model than a.asl (its mean"},
        {"another basis vector", "a.asl basis.asl", "(its basis vector 4 differs)"},
        {"cut short", "a.asl short.asl", "short.asl is not a valid model file: it ends inside"},
        {"bytes after the samples", "a.asl long.asl",
         "long.asl is not a valid model file: bytes follow"},
        {"no samples part", "header.asl a.asl", "header.asl is not a valid model file"},
        {"missing", "a.asl none.asl", "none.asl cannot be read"},
    };
    for (const Case& c : cases) {
        const CCommandResult run = RunIn(dir.Path(), "merge " + c.arguments + " -o out.asl");
        EXPECT_EQ(run.exitCode, 1) << c.name;
        EXPECT_NE(run.err.find(c.why), std::string::npos) << c.name << ": " << run.err;
        EXPECT_EQ(ReadFile(path("out.asl")), "old") << c.name;
    }
    // On Linux each write to /dev/full fails as if the disk were full, which tests the error path
    // of the output.
    const CCommandResult full = RunIn(dir.Path(), "merge a.asl b.asl -o /dev/full");
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_NE(full.err.find("Cannot write /dev/full"), std::string::npos) << full.err;

    // Equal models merge: samples in the order given, frame totals summed.
    const CCommandResult merged = RunIn(dir.Path(), "merge b.asl a.asl b.asl -o out.asl");
    ASSERT_EQ(merged.exitCode, 0) << merged.err;
    CModelContents contents;
    std::string error;
    ASSERT_TRUE(ReadModelFile(path("out.asl"), contents, error)) << error;
    EXPECT_EQ(contents.totalFrameCount, 3);
    ASSERT_EQ(contents.samples.size(), 3U);
    EXPECT_EQ(contents.samples[0]->name, "b");
    EXPECT_EQ(contents.samples[1]->name, "a");
    EXPECT_EQ(contents.samples[2]->name, "b");
    // The shared mean is carried over unchanged, not added up over the three files.
    EXPECT_EQ(contents.meanVector.at<float>(0), 1.0F);
}

// The recipe of the README for one machine, with GNU parallel, run as it
// stands there.
TEST(ShardMerge, GnuParallelRecipeGivesTheWholeCollection) {
    ASSERT_EQ(RunCommand("command -v parallel").exitCode, 0)
        << "GNU parallel is needed (scripts/install-deps installs it)";
    const std::string readme = ReadFile((fs::path(VANTREL_SOURCE_DIR) / "README.md").string());
    // The recipe is the text from this line of the README up to the closing fence, so rewording
    // that first line there breaks the test.
    const std::size_t start = readme.find("export DB=$PWD/DB\n");
    ASSERT_NE(start, std::string::npos);
    const std::string recipe = readme.substr(start, readme.find("```", start) - start);
    ASSERT_NE(recipe.find("parallel"), std::string::npos);
    ASSERT_NE(recipe.find("merge"), std::string::npos);

    CTempDir dir;
    // The name has to be DB, since the recipe takes its database from $PWD/DB.
    WriteDatabase(dir.Path() / "DB");
    ASSERT_EQ(RunIn(dir.Path() / "whole", "collect ../DB -o all.asl").exitCode, 0);
    // Stops at the first failing command, makes the temporary directory $PWD, and puts the built
    // program first in PATH so that the recipe finds it by its bare name.
    const std::string script =
        "set -e; cd " + ShellQuote(dir.Str()) + "; export PATH=" +
        ShellQuote(fs::path(BuiltProgram("vantrel-cli")).parent_path().string()) + ":$PATH\n" +
        recipe;
    const CCommandResult run = RunCommand("bash -c " + ShellQuote(script));
    ASSERT_EQ(run.exitCode, 0) << recipe << run.err;
    EXPECT_TRUE(ReadFile((dir.Path() / "ALL.asl").string()) ==
                ReadFile((dir.Path() / "whole/all.asl").string()));
    EXPECT_TRUE(ReadFile((dir.Path() / "relationfile.tmp").string()) ==
                ReadFile((dir.Path() / "whole/relationfile.tmp").string()));
}

// The Slurm script, run as the tasks of an array would run it.
TEST(ShardMerge, SlurmArrayTasksGiveTheWholeCollection) {
    CTempDir dir;
    WriteDatabase(dir.Path() / "db");
    ASSERT_EQ(RunIn(dir.Path() / "whole", "collect ../db -o all.asl").exitCode, 0);
    const std::string script = (fs::path(VANTREL_SOURCE_DIR) / "scripts/slurm-collect.sh").string();
    // An array of --array=1-4: blocks count from its first index.
    for (int task = 1; task <= 4; ++task) {
        const CCommandResult run = RunCommand(
            "cd " + ShellQuote(dir.Str()) + " && SLURM_ARRAY_TASK_ID=" + std::to_string(task) +
            " SLURM_ARRAY_TASK_COUNT=4 SLURM_ARRAY_TASK_MIN=1 SLURM_ARRAY_TASK_MAX=4 "
            "SLURM_CPUS_PER_TASK=2 VANTREL_CLI=" +
            Cli() + " " + ShellQuote(script) + " db out");
        ASSERT_EQ(run.exitCode, 0) << task << ": " << run.err;
    }
    // The pattern is left unquoted for the shell to expand. It expands in sorted order, and the
    // zero-padded numbers make that the shard order the merge needs.
    const CCommandResult merged = RunIn(dir.Path(), "merge out/shard-*/part.asl -o ALL.asl");
    ASSERT_EQ(merged.exitCode, 0) << merged.err;
    EXPECT_TRUE(ReadFile((dir.Path() / "ALL.asl").string()) ==
                ReadFile((dir.Path() / "whole/all.asl").string()));
    // Task 4 of an array starting at 1 is block 4 - 1 = 3. Its relation file stays beside its
    // part.
    EXPECT_TRUE(fs::exists(dir.Path() / "out/shard-0003/relationfile.tmp"));

    // Run without the array's variables, the script has to fail and say that it needs a job array.
    const CCommandResult outside = RunCommand(ShellQuote(script) + " db out");
    EXPECT_NE(outside.exitCode, 0);
    EXPECT_NE(outside.err.find("job array"), std::string::npos) << outside.err;
}

}  // namespace
