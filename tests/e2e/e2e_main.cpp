// The test program, or one of its child processes when started with the child flag.
#include <gtest/gtest.h>

#include <cstring>

#include "e2e_children.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], e2e::kChildFlag) == 0) {
        return e2e::RunChildRole(std::vector<std::string>(argv + 2, argv + argc));
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
