/*
 * Platform-neutral helpers for the quelt tests: they edit the environment as a list of NAME=value
 * strings and read and write whole files byte for byte.
 */
#include "quelt_process.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "temp_dir.h"

namespace quelt::test {

// quelt_process_posix.cpp / quelt_process_win.cpp
std::vector<std::string> BaseEnvironment();

std::vector<std::string> MakeEnvironment(const EnvChanges& changes) {
    std::vector<std::string> env = BaseEnvironment();
    for (const std::string& change : changes) {
        // With the "=", changing or removing "TMP" leaves "TMPDIR=..." alone.
        std::string prefix = change.substr(0, change.find('=')) + "=";
        // Old entries go before the new one is added, so the last change to a name wins.
        env.erase(std::remove_if(env.begin(), env.end(),
                                 [&](const std::string& e) { return e.compare(0, prefix.size(), prefix) == 0; }),
                  env.end());
        if (change.find('=') != std::string::npos) env.push_back(change);
    }
    return env;
}

const char* QueltBinary() {
    return QUELT_BINARY;
}

std::string ReadFile(const std::string& path) {
    // A file that can't be opened reads as empty, with no error.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
}

std::string MakeTempDirectory() {
    return testsupport::MakeTempDir("quelt");
}

}  // namespace quelt::test
