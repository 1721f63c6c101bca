/*
 * Gives the fuzz targets their files and their failure report. The first call to ScratchFolder
 * makes the folder, keeps its path in gFolder and registers the removal at exit; LogFilePath goes
 * through it, so it may be that first call. Fault ends in abort, which runs no atexit handlers, so
 * the folder stays on disk after a fault.
 */
#include "fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace fuzzing {
namespace {

std::string gFolder;

void RemoveFolder() {
    if (gFolder.empty()) return;
    if (DIR* dir = ::opendir(gFolder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            // Goes one level deep only, and rmdir needs an empty folder, so targets should keep
            // their files flat in it.
            if (name != "." && name != "..") ::unlink((gFolder + "/" + name).c_str());
        }
        ::closedir(dir);
    }
    ::rmdir(gFolder.c_str());
}

}  // namespace

void Fault(const char* format, ...) {
    std::fputs("fuzz: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::abort();
}

std::string ScratchFolder() {
    if (!gFolder.empty()) return gFolder;
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/quelt-fuzz-XXXXXX";
    // mkdtemp replaces the six X characters in place, so pattern holds the real name afterwards.
    if (::mkdtemp(&pattern[0]) == nullptr) Fault("no scratch folder at %s", pattern.c_str());
    gFolder = pattern;
    std::atexit(RemoveFolder);
    return gFolder;
}

std::string LogFilePath() { return ScratchFolder() + "/debug.log"; }

void TrimLog() {
    // Every line reopens the log for appending, so emptying it between calls loses nothing that matters.
    static unsigned calls = 0;
    if (++calls % 4096 == 0) ::truncate(LogFilePath().c_str(), 0);
}

void ClearCustodyPolicy() {
    ::unsetenv("QUELT_REQUIRE_CUSTODY");
    ::unsetenv("QUELT_CUSTODY_POLICY_FILE");
}

bool ReadFile(const std::string& path, std::vector<unsigned char>* bytes) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    bytes->clear();
    unsigned char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes->insert(bytes->end(), chunk, chunk + got);
    // fread gives 0 at the end and on an error alike; ferror tells them apart. After an error
    // bytes may hold part of the file, which is why SeedStore clears it.
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

// Owner-only, like every key-store file the library writes.
bool WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool written = bytes.empty() || ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    // close stands first so that it runs even when the write failed or came up short.
    return ::close(fd) == 0 && written;
}

std::vector<unsigned char> SeedStore() {
    std::vector<unsigned char> bytes;
    if (!ReadFile(QUELT_FUZZ_SEED_STORE, &bytes)) bytes.clear();
    return bytes;
}

}  // namespace fuzzing
