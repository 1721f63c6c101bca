// The command line: help, version, usage errors.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quelt_fixture.h"
#include "temp_dir.h"

namespace quelt::test {
namespace {

TEST_F(QueltTest, VersionAndHelpGoToStandardOutputWithExitZero) {
    RunResult version = Quelt({"--version"}, "", false);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("quelt ", 0), 0u) << version.out;
    EXPECT_TRUE(IsOneLine(version.out)) << version.out;

    RunResult help = Quelt({"--help"}, "", false);
    EXPECT_EQ(help.exitCode, 0);
    for (const char* command :
         {"encrypt", "decrypt", "status", "rotate", "init", "rewrap", "reencrypt", "retire", "drop"}) {
        EXPECT_NE(help.out.find(command), std::string::npos) << command;
        RunResult r = Quelt({command, "--help"}, "", false);
        EXPECT_EQ(r.exitCode, 0) << command;
        EXPECT_NE(r.out.find(std::string("Usage: quelt ") + command), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("--store DIR"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(QueltTest, UsageErrorsExitTwoAndTouchNothing) {
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"frobnicate"},
        {"encrypt", "secret"},  // the text never comes from the command line
        {"decrypt", "QUJD"},
        {"status", "--bogus"},
        {"encrypt", "--store"},
        {"encrypt", "--store", ""},
        {"status", "--log", ""},
        {"encrypt", "decrypt"},
    };
    for (const auto& args : wrong) {
        RunResult r = Quelt(args, "secret", false);
        std::string shown = args.empty() ? "(none)" : args[0] + (args.size() > 1 ? " " + args[1] : "");
        EXPECT_EQ(r.exitCode, 2) << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_FALSE(r.err.empty()) << shown;
    }
    RunResult none = Quelt({"status", "--bogus"}, "", false);
    EXPECT_EQ(none.exitCode, 2);
    for (const char* place : {"data", "home", "appdata"})
        EXPECT_FALSE(testsupport::FileExists(JoinPath(root_, place))) << "a usage error made " << place;
}

}  // namespace
}  // namespace quelt::test
