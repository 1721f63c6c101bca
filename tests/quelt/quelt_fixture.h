// A home of its own for each test: the per-user directories point into a
// fresh temporary directory, so quelt's defaults never reach the real user's.
#ifndef QUELT_TESTS_QUELT_FIXTURE_H
#define QUELT_TESTS_QUELT_FIXTURE_H

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quelt_process.h"

namespace quelt::test {

class QueltTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = MakeTempDirectory();
        store_ = JoinPath(root_, "store");
    }

    std::vector<std::string> Environment(const EnvChanges& extra = {}) const {
        EnvChanges changes = IsolatedUserDirectories(root_);
        changes.insert(changes.end(), extra.begin(), extra.end());
        return MakeEnvironment(changes);
    }

    // quelt with args, the test's store appended unless withStore is false.
    RunResult Quelt(std::vector<std::string> args, const std::string& input = "", bool withStore = true,
                    const EnvChanges& extra = {}) const {
        if (withStore) {
            args.push_back("--store");
            args.push_back(store_);
        }
        return RunProgram(QueltBinary(), args, input, Environment(extra));
    }

    // The Base64 line without its newline; fails the test when encryption fails.
    std::string Encrypt(const std::string& text) const {
        RunResult r = Quelt({"encrypt"}, text);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_FALSE(r.out.empty());
        return r.out.empty() ? "" : r.out.substr(0, r.out.size() - 1);
    }

    // The line of a command that made the test's store, without its ending.
    std::string MadeStoreLine(const std::string& command) const {
        return "quelt " + command + ": made a new key store at " + store_;
    }

    std::string PrimaryPath() const { return JoinPath(store_, "keystore.qvk"); }
    std::string BackupPath() const { return JoinPath(store_, "keystore.qvk.bak"); }

    std::string root_;
    std::string store_;
};

// Standard error with the line ends of Windows' text mode (CRLF) as LF, for
// tests that compare its lines whole.
inline std::string ErrorLines(const RunResult& r) {
    std::string lines;
    for (std::string::size_type i = 0; i < r.err.size(); ++i)
        if (!(r.err[i] == '\r' && i + 1 < r.err.size() && r.err[i + 1] == '\n')) lines += r.err[i];
    return lines;
}

// Exactly one line of text on standard error, ending in a newline.
inline bool IsOneLine(const std::string& s) {
    return !s.empty() && s.back() == '\n' && s.find('\n') == s.size() - 1;
}

// A line of standard error without its ending, which is "\r\n" on Windows.
inline std::string WithoutEnding(std::string line) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace quelt::test

#endif
