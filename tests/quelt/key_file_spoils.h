// Ways to spoil a custody key file that only some platforms have (a link,
// rights that reach others), for the table of custody_errors_test.cpp;
// platform_test_posix.cpp and platform_test_win.cpp give them.
#ifndef QUELT_TESTS_KEY_FILE_SPOILS_H
#define QUELT_TESTS_KEY_FILE_SPOILS_H

#include <functional>
#include <string>
#include <vector>

namespace quelt::test {

struct KeyFileSpoil {
    const char* name;
    std::function<void(const std::string& keyFile)> spoil;  // the key file is a good one before
    const char* status;                                     // "status 0x...: text", as quelt prints it
};

std::vector<KeyFileSpoil> PlatformKeyFileSpoils();

}  // namespace quelt::test

#endif
