// A library initialised against the companion double, with its log in a fresh folder.
#ifndef QUELT_TESTS_SYSTEM_FIXTURE_H
#define QUELT_TESTS_SYSTEM_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "callbacks/services.h"
#include "companion_double.h"
#include "log_lines.h"
#include "quelthavenvorn.h"

namespace quelt::test {

class SystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetCompanions();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        dir_ = FreshTempDir(name);
        logPath_ = (dir_ / "debug.log").string();
        ASSERT_EQ(QueltClientVornInit("keys.primary", "keys.backup", logPath_.c_str()), 0);
        table_ = Companions().table;
        // The double takes the table alone; the record is the one the library would hand over.
        BuildVornServices(&services_);
        std::filesystem::remove(logPath_);
        Companions().calls.clear();
    }

    std::vector<std::string> LogFileLines() const { return SplitLines(ReadFile(logPath_)); }

    // While holder holds the lock, contender (another handle, or the same
    // one from another thread) waits; it gets in once holder leaves.
    template <typename Enter, typename Leave>
    static void ExpectKeepsOut(Enter enter, Leave leave, void* holder, void* contender) {
        using namespace std::chrono_literals;
        enter(holder);
        auto attempt = std::async(std::launch::async, [=] {
            enter(contender);
            leave(contender);
        });
        EXPECT_EQ(attempt.wait_for(300ms), std::future_status::timeout) << "two holders at once";
        leave(holder);
        EXPECT_EQ(attempt.wait_for(10s), std::future_status::ready) << "never got in after the leave";
    }
    void ExpectProcessMutexKeepsOut(void* holder, void* contender) const {
        ExpectKeepsOut(table_.enterProcessMutex, table_.leaveProcessMutex, holder, contender);
    }
    void ExpectStoreLockKeepsOut(void* holder, void* contender) const {
        ExpectKeepsOut(services_.enterFileLock, services_.leaveFileLock, holder, contender);
    }
    void ClearLog() const { std::filesystem::remove(logPath_); }

    std::filesystem::path dir_;
    std::string logPath_;
    CallbackTable table_{};
    VornServices services_{};
};

}  // namespace quelt::test

#endif
