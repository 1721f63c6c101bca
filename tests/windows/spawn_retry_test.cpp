// The one retry of a process start that Wine's CreateProcess failed with
// ERROR_INTERNAL_ERROR, as it does now and then under load.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "spawn_win.h"

namespace {

TEST(StartRetryingOnce, RetriesError1359OnceAndSaysSoAndNoOtherError) {
    struct Case {
        const char* what;
        std::vector<DWORD> errors;  // what each call fails with; 0 for a call that starts the process
        bool started;
        std::size_t calls;
        bool saysRetry;
    };
    const Case cases[] = {
        {"started at once", {0}, true, 1, false},
        {"1359, then started", {ERROR_INTERNAL_ERROR, 0}, true, 2, true},
        {"1359 twice", {ERROR_INTERNAL_ERROR, ERROR_INTERNAL_ERROR, 0}, false, 2, true},
        {"another error", {ERROR_FILE_NOT_FOUND, 0}, false, 1, false},
    };
    for (const Case& c : cases) {
        std::size_t calls = 0;
        ::testing::internal::CaptureStderr();
        const bool started = testsupport::StartRetryingOnce("child.exe", [&] {
            const DWORD error = c.errors[calls++];
            SetLastError(error);
            return error == 0;
        });
        const DWORD last = GetLastError();
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(started, c.started) << c.what;
        EXPECT_EQ(calls, c.calls) << c.what;
        EXPECT_EQ(said.find("CreateProcess: error 1359 (ERROR_INTERNAL_ERROR) starting child.exe; retrying once") !=
                      std::string::npos,
                  c.saysRetry)
            << c.what << ": " << said;
        if (!started) {
            EXPECT_EQ(last, c.errors[calls - 1]) << c.what << ": the last error is kept";
        }
    }
}

}  // namespace
