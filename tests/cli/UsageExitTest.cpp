// The exit status of vantrel-cli: 2 for a call it cannot make sense of, with
// CLI11's message, 1 for work that failed, 0 for success.
#include <gtest/gtest.h>

#include <string>

#include "support/TestSupport.h"

namespace {

struct UsageCase {
    const char* arguments;
    int exitCode;
    const char* said;  // part of standard error, or "" when nothing is expected
};

TEST(UsageExitTest, UsageErrorsExitTwoFailuresOneSuccessZero) {
    CTempDir temp;
    temp.MakeDir("db");
    const UsageCase cases[] = {
        {"no-such-command", 2, "no-such-command"},
        {"--no-such-flag", 2, "no-such-flag"},
        {"collect", 2, "DB is required"},
        {"collect db --threads", 2, "--threads"},
        {"collect db --threads many", 2, "--threads"},
        {"collect db --threads 0", 2, "--threads"},
        {"collect db extra", 2, "extra"},
        {"render", 2, "subcommand"},
        {"render labels db", 2, "--output"},
        {"features", 2, "required"},
        {"collect missing-db", 1, ""},
        {"render labels db -o out.png", 1, "no *.jpg frames"},
        {"--help", 0, ""},
        {"collect --help", 0, ""},
        {"--version", 0, ""},
    };
    for (const UsageCase& c : cases) {
        const CCommandResult run =
            RunCommand("cd " + ShellQuote(temp.Str()) + " && " +
                       ShellQuote(BuiltProgram("vantrel-cli")) + " " + c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << "\n" << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << c.arguments << "\n" << run.err;
    }
}

}  // namespace
