// Loads that run out of memory are refused and leave the engine as it was.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/AslEngine.h"
#include "files/ModelFile.h"
#include "support/ModelFileBytes.h"
#include "support/TestSupport.h"

namespace {

// Takes the VmSize line of /proc/self/status, which the kernel gives in kB: "VmSize: 2048 kB"
// becomes 2,097,152 bytes. Returns 0 if no such line is found.
std::uint64_t AddressSpaceInUse() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0) {
            return std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
        }
    }
    return 0;
}

std::string BigModel(const std::string& path) {
    CLayoutBytes bytes;
    bytes.Int32(5);
    bytes.Int32(32);
    bytes.Int32(32);
    // The 16 bytes taken off are the three numbers before the zeros and the one after them, so the
    // header comes to exactly kModelHeaderBytes.
    bytes.Raw(std::string(kModelHeaderBytes - 16, '\0'));
    bytes.Int32(1);
    bytes.Int32(3);
    bytes.Raw("big");
    // Must equal the number of records written next, so that the file is complete and is not
    // refused for being cut short.
    bytes.Int32(90'000);
    bytes.Raw(std::string(90'000 * kModelFrameRecordBytes, '\x01'));
    WriteFile(path, bytes.bytes);
    return path;
}

std::string BigLanguageModel(const std::string& path) {
    std::string words;
    for (int k = 0; k < 150'000; ++k) {
        // The words are all distinct, and k % 10 == 9 ends a line: w0 to w9 make the first of
        // 15,000 lines.
        words += "w" + std::to_string(k) + (k % 10 == 9 ? "\n" : " ");
    }
    WriteFile(path, words);
    return path;
}

// In the child: loads both files with 16 MB of address space to spare and
// reports the messages and whether the engine kept what it held.
void LoadBothWithoutRoom(const std::string& model, const std::string& words,
                         const std::string& dir) {
    CAslEngine engine;
    engine.signSamples.push_back(std::make_unique<CSignSample>());
    engine.signSamples.back()->name = "kept";
    engine.totalFrameCount = 7;
    std::string unused;
    ParseLanguageModel("old words\n", engine.languageModel, unused);
    // RLIMIT_AS bounds the whole address space, not its growth, so the room to spare is added to
    // what is in use once the engine holds its old contents.
    const rlim_t limit = AddressSpaceInUse() + (std::uint64_t{16} << 20);
    const rlimit bound{limit, limit};
    setrlimit(RLIMIT_AS, &bound);
    std::string modelError;
    std::string wordsError;
    const bool modelLoaded = engine.LoadModel(model, &modelError);
    const bool wordsLoaded = engine.LoadLanguageModel(words, &wordsError);
    const bool kept = engine.signSamples.size() == 1 && engine.signSamples[0]->name == "kept" &&
                      engine.totalFrameCount == 7 && engine.meanVector.empty() &&
                      engine.languageModel.States().size() == 4;
    // The parent sees the child only through stderr and the exit code, so the state of the engine
    // travels as a word in this text.
    std::fprintf(stderr, "%s|%s|%s", modelError.c_str(), wordsError.c_str(),
                 kept ? "kept" : "changed");
    // The child's own copy of the test made these files; _Exit skips its
    // clean-up.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    std::_Exit(!modelLoaded && !wordsLoaded ? 0 : 1);
}

TEST(MemoryExhaustionTest, LoadsWithoutMemoryAreRefusedAndTheEngineKeepsWhatItHeld) {
#ifdef VANTREL_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit allows";
#endif
    CTempDir dir;
    const std::string model = BigModel(dir.Str() + "/big.asl");
    const std::string words = BigLanguageModel(dir.Str() + "/big.lm");
    // In this style the child starts the test binary afresh and runs this test again up to
    // EXPECT_EXIT, building its own folder and files on the way.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(LoadBothWithoutRoom(model, words, dir.Str()), testing::ExitedWithCode(0),
                "^Not enough memory for loading .*/big\\.asl\\|Not enough memory for loading "
                ".*/big\\.lm\\|kept$");
}

}  // namespace
