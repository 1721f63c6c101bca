// The command line: help, version, usage errors.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quelt_fixture.h"
#include "temp_dir.h"

namespace quelt::test {
namespace {

// Runs quelt with command lines that need no store, or are wrong, and compares what it prints word
// for word. Help and version must go to standard output with exit code 0, while a usage error
// gives one line on standard error, exit code 2 and no files. The last test makes a store and
// shows that options for places also work ahead of the command.
TEST_F(QueltTest, VersionAndHelpGoToStandardOutputWithExitZero) {
    RunResult version = Quelt({"--version"}, "", false);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("quelt ", 0), 0u) << version.out;
    EXPECT_TRUE(IsOneLine(version.out)) << version.out;

    RunResult shortVersion = Quelt({"-V"}, "", false);
    EXPECT_EQ(shortVersion.exitCode, 0);
    // The short form is compared with the long one, so the version number itself is not fixed
    // here.
    EXPECT_EQ(shortVersion.out, version.out);

    // "quelt help [COMMAND]" is "quelt [COMMAND] --help".
    RunResult help = Quelt({"--help"}, "", false);
    EXPECT_EQ(help.exitCode, 0);
    RunResult helpCommand = Quelt({"help"}, "", false);
    EXPECT_EQ(helpCommand.exitCode, 0) << helpCommand.err;
    // Comparing whole outputs keeps the two ways of asking for help from drifting apart.
    EXPECT_EQ(helpCommand.out, help.out);
    for (const char* command :
         {"encrypt", "decrypt", "status", "rotate", "init", "rewrap", "reencrypt", "drop", "retire"}) {
        // retire, the old name of drop --retired-before, is not offered; its help still answers.
        const bool listed = help.out.find(std::string("\n  ") + command + " ") != std::string::npos;
        // The search asks for a new line, two spaces, the name and a space, so a mention of the
        // command inside a sentence does not count as listed.
        EXPECT_EQ(listed, std::string(command) != "retire") << command;
        RunResult r = Quelt({command, "--help"}, "", false);
        EXPECT_EQ(r.exitCode, 0) << command;
        EXPECT_NE(r.out.find(std::string("Usage: quelt ") + command), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("--store DIR"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
        // The third way to ask, help before the name, must match the output of --help exactly.
        RunResult asked = Quelt({"help", command}, "", false);
        EXPECT_EQ(asked.exitCode, 0) << command;
        EXPECT_EQ(asked.out, r.out) << command;
    }
}

// Each refusal is one line that says what is wrong; a text given on the
// command line is never shown back, since it may be the secret.
TEST_F(QueltTest, UsageErrorsAreOneLineExitTwoAndTouchNothing) {
    const std::string textHint = "texts are read from standard input, never from the command line";
    // A word that names a file is shown back: it is no text.
    const std::string inFile = JoinPath(root_, "in.txt");
    // The file has to exist: that is what separates this argument, which gets the hint about -i,
    // from a word such as secret, which gets textHint.
    WriteFile(inFile, "plain");
    // Near misses like encrpyt get a suggestion, while enc and frobnicate do not. The key rows
    // probe both edges of the range: 0 lies below it, and 4294967296 is 2 to the power of 32,
    // which would wrap to 0 in 32 bits. Rows with two mistakes, such as --json ahead of the
    // command together with a bad key, fix which one is reported. An empty value is worded
    // differently from a missing one. The word after -- is still an argument, so --secret there is
    // treated as a text and not as an option.
    const std::vector<std::pair<std::vector<std::string>, std::string>> wrong = {
        {{}, "quelt: no command given: run 'quelt --help' for the commands"},
        {{"frobnicate"}, "quelt: unknown command 'frobnicate': run 'quelt --help' for the commands"},
        {{"encrpyt"}, "quelt: unknown command 'encrpyt': did you mean 'encrypt'? run 'quelt --help' for the commands"},
        {{"--store", "s", "stauts"}, "quelt: unknown command 'stauts': did you mean 'status'? run 'quelt --help' for "
                                     "the commands"},
        // An old name kept for scripts is never offered.
        {{"retier"}, "quelt: unknown command 'retier': run 'quelt --help' for the commands"},
        {{"help", "decrpt"}, "quelt help: unknown command 'decrpt': did you mean 'decrypt'? run 'quelt --help' for "
                             "the commands"},
        {{"enc"}, "quelt: unknown command 'enc': run 'quelt --help' for the commands"},
        {{"encrypt", inFile}, "quelt encrypt: a file is read with -i, as in 'quelt encrypt -i " + inFile + "'"},
        {{"decrypt", inFile, "--store", "s"},
         "quelt decrypt: a file is read with -i, as in 'quelt decrypt -i " + inFile + " --store s'"},
        {{"drop"}, "quelt drop: --key or --retired-before is needed: run 'quelt drop --help' for its options"},
        {{"drop", "--key", "1", "--retired-before", "2026-01-01"},
         "quelt drop: --key and --retired-before go apart: give one of them"},
        {{"encrypt", "secret"}, "quelt encrypt: " + textHint},
        {{"decrypt", "QUJD"}, "quelt decrypt: " + textHint},
        {{"encrypt", "decrypt"}, "quelt encrypt: " + textHint},
        {{"status", "extra"}, "quelt status: takes no arguments, not 'extra'"},
        {{"status", "--bogus"}, "quelt status: unknown option '--bogus': run 'quelt status --help' for its options"},
        {{"--bogus", "status"}, "quelt: unknown option '--bogus': run 'quelt --help' for the commands"},
        {{"--json", "status"}, "quelt: --json goes after the command, as in 'quelt status --json'"},
        {{"encrypt", "--store"}, "quelt encrypt: --store needs a value"},
        {{"encrypt", "--store", ""}, "quelt: --store needs a value, not an empty text"},
        {{"status", "--log", ""}, "quelt: --log needs a value, not an empty text"},
        {{"--store=", "status"}, "quelt: --store needs a value, not an empty text"},
        {{"--store", "a", "status", "--store", "b"}, "quelt status: --store is given twice, before the command and after it"},
        {{"--store", "a", "--store", "b", "status"}, "quelt status: --store is given twice"},
        {{"status", "--log", "a", "--log", "b"}, "quelt status: --log is given twice"},
        {{"status", "-o"}, "quelt status: --out needs a value"},
        {{"encrypt", "-i", "a", "--in", "b"}, "quelt encrypt: --in is given twice"},
        {{"status", "-i", "a"}, "quelt status: unknown option '-i': run 'quelt status --help' for its options"},
        {{"encrypt", "-i", "a", "secret"}, "quelt encrypt: " + textHint},
        {{"retire"}, "quelt retire: --before is needed: run 'quelt retire --help' for its options"},
        {{"drop", "--key", "x"}, "quelt drop: --key takes a key id, a whole number from 1 to 4294967295"},
        {{"drop", "--key", "0"}, "quelt drop: --key takes a key id, a whole number from 1 to 4294967295"},
        {{"drop", "--key", "4294967296"}, "quelt drop: --key takes a key id, a whole number from 1 to 4294967295"},
        {{"encrypt", "--", "--secret"}, "quelt encrypt: " + textHint},
        {{"status", "--", "x"}, "quelt status: takes no arguments, not 'x'"},
        {{"--json", "drop", "--key", "x"}, "quelt: --json goes after the command, as in 'quelt status --json'"},
        {{"--store=", "status", "--json"}, "quelt: --store needs a value, not an empty text"},
        {{"status", "--store="}, "quelt status: --store needs a value"},
        {{"rewrap"}, "quelt rewrap: --wrap is needed: run 'quelt rewrap --help' for its options"},
        {{"init", "--wrap", ""}, "quelt: --wrap needs a value, not an empty text"},
        {{"help", "frobnicate"}, "quelt help: unknown command 'frobnicate': run 'quelt --help' for the commands"},
        {{"help", "status", "extra"}, "quelt help: takes at most one COMMAND, not 'extra'"},
    };
    for (const auto& [args, message] : wrong) {
        // Standard input also holds the word secret, so the check for it below covers both what
        // was typed and what was piped in.
        RunResult r = Quelt(args, "secret", false);
        EXPECT_EQ(r.exitCode, 2) << message;
        EXPECT_EQ(r.out, "") << message;
        // Compares the whole line without its ending, so one expected text fits \n and \r\n alike.
        EXPECT_EQ(r.err.substr(0, r.err.find_last_not_of("\r\n") + 1), message);
        EXPECT_TRUE(IsOneLine(r.err)) << r.err;
        EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
    }
    // The folders that IsolatedUserDirectories hands out on either platform: data, state and home
    // on POSIX, appdata on Windows. They are checked once, after all the commands have run.
    for (const char* place : {"data", "state", "home", "appdata"})
        EXPECT_FALSE(testsupport::FileExists(JoinPath(root_, place))) << "a usage error made " << place;
}

TEST_F(QueltTest, PlaceOptionsMayComeBeforeTheCommand) {
    // status needs an existing store, or it would fail with exit code 3.
    ASSERT_EQ(Quelt({"init"}).exitCode, 0);
    const std::string log = JoinPath(root_, "before.log");
    RunResult after = Quelt({"status"});
    // RunProgram is called directly so that the test sets the full order of the arguments, with
    // --store ahead of the command.
    RunResult before = RunProgram(QueltBinary(), {"--store", store_, "status"}, "", Environment());
    ASSERT_EQ(before.exitCode, 0) << before.err;
    // Equal output shows that both runs read the same store.
    EXPECT_EQ(before.out, after.out);

    // Several leading options in a row, one of them without a value: -v must not swallow --log.
    RunResult verbose = RunProgram(QueltBinary(), {"-v", "--log", log, "--store", store_, "status"}, "", Environment());
    ASSERT_EQ(verbose.exitCode, 0) << verbose.err;
    // The text that marks a debug line; finding it shows that -v took effect although it came
    // before the command.
    EXPECT_NE(verbose.err.find("func:["), std::string::npos) << "no debug lines: " << verbose.err;
    // status reports the log path it was given, which shows that --log was taken over as well.
    EXPECT_NE(verbose.out.find("log file:     " + log + "\n"), std::string::npos) << verbose.out;
}

}  // namespace
}  // namespace quelt::test
