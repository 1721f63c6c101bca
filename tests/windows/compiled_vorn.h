// For a test program with some of vorn's sources compiled in: the system's
// callback table registered with vorn, its log lines kept for the test to read.
#ifndef QUELT_TESTS_WINDOWS_COMPILED_VORN_H
#define QUELT_TESTS_WINDOWS_COMPILED_VORN_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "callbacks/services.h"
#include "services.h"
#include "vorn.h"

namespace testsupport {

inline std::vector<std::string>& VornLines() {
    static std::vector<std::string> lines;
    return lines;
}

inline void KeepVornLine(int32_t, const char*, const char*, int32_t, const char* message) {
    VornLines().emplace_back(message);
}

// Registers the callback table, with its log slot keeping lines, and vorn's services too when asked.
inline ::testing::AssertionResult RegisterCompiledVorn(bool withServices) {
    CallbackTable table;
    quelt::BuildCallbackTable(&table);
    table.writeLog = KeepVornLine;
    if (vorn::Register(&table, false) != VORN_OK) return ::testing::AssertionFailure() << "the callback table";
    if (!withServices) return ::testing::AssertionSuccess();
    VornServices services;
    quelt::BuildVornServices(&services);
    if (vorn::RegisterServices(&services, false) != VORN_OK) return ::testing::AssertionFailure() << "vorn's services";
    return ::testing::AssertionSuccess();
}

}  // namespace testsupport

#endif
