/*
 * Each function here is a thin, independent step over mkdir, mkdtemp or stat, and no state is kept
 * between calls.
 */
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>

#include "temp_dir.h"

namespace testsupport {

std::string MakeTempDir(const std::string& prefix) {
    const char* root = std::getenv("QUELT_TEST_TMP");
    std::string base = root != nullptr && *root != '\0' ? root : "/tmp";
    ::mkdir(base.c_str(), 0700);
    // mkdtemp replaces the six X characters in place, so after the call pattern holds the real
    // path.
    std::string pattern = base + "/" + prefix + "-XXXXXX";
    if (::mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed under " + base);
    return pattern;
}

bool MakeDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0; }

unsigned FileMode(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return 0;
    return static_cast<unsigned>(info.st_mode & 0777);
}

}  // namespace testsupport
