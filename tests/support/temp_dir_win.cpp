#include <direct.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

#include "temp_dir.h"

namespace testsupport {

std::string MakeTempDir(const std::string& prefix) {
    const char* root = std::getenv("QUELT_TEST_TMP");
    std::string base;
    if (root != nullptr && *root != '\0') {
        base = root;
    } else {
        char temp[MAX_PATH];
        const DWORD n = GetTempPathA(MAX_PATH, temp);
        base = n > 0 && n < MAX_PATH ? std::string(temp, n - 1) : std::string(".");
    }
    _mkdir(base.c_str());
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string path = base + "\\" + prefix + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(counter++) + "-" + std::to_string(GetTickCount64() % 100000);
        if (_mkdir(path.c_str()) == 0) return path;
    }
    throw std::runtime_error("no temp folder could be made under " + base);
}

bool MakeDirectory(const std::string& path) { return _mkdir(path.c_str()) == 0; }

// Windows keeps access in ACLs, not mode bits: nothing to show.
unsigned FileMode(const std::string&) { return 0; }

}  // namespace testsupport
