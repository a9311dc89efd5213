/*
 * Runs the built vantrel-cli and checks that --version and --help exit with 0 and answer on
 * standard output, while an unknown flag ends in some non-zero status.
 */
#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace {

TEST(CliTest, VersionAndHelpAnswer) {
    const CCommandResult version =
        RunCommand(ShellQuote(BuiltProgram("vantrel-cli")) + " --version");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_NE(version.out.find("vantrel-cli 1.0.0"), std::string::npos) << version.out;

    const CCommandResult help = RunCommand(ShellQuote(BuiltProgram("vantrel-cli")) + " --help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("Usage"), std::string::npos) << help.out;

    const CCommandResult bad =
        RunCommand(ShellQuote(BuiltProgram("vantrel-cli")) + " --no-such-flag");
    EXPECT_NE(bad.exitCode, 0);
}

}  // namespace
