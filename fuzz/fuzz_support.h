// What the fuzz targets share: a scratch folder of their own, a log file that
// does not grow without bound, the key store their seed cipher texts were
// made with, and one way to report a broken promise.
#ifndef QUELT_FUZZ_SUPPORT_H
#define QUELT_FUZZ_SUPPORT_H

#include <string>
#include <vector>

namespace fuzzing {

// Prints what went wrong and aborts, which libFuzzer reports as a crash and
// saves the input for.
[[noreturn]] void Fault(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// A new folder under $TMPDIR (or /tmp), removed with its files at exit.
std::string ScratchFolder();

// The debug log of this process: a file in the scratch folder, emptied now
// and then by TrimLog so that an hour's run does not fill the disk.
std::string LogFilePath();
void TrimLog();

// Takes away the custody policy this process was started with
// (QUELT_REQUIRE_CUSTODY, QUELT_CUSTODY_POLICY_FILE), so that what an input
// does depends on the input alone.
void ClearCustodyPolicy();

bool ReadFile(const std::string& path, std::vector<unsigned char>* bytes);
bool WriteFile(const std::string& path, const std::vector<unsigned char>& bytes);

// The key store (fuzz/seed_store.vks) under which the seed cipher texts were
// made; empty when it cannot be read.
std::vector<unsigned char> SeedStore();
// What to do when vorn refuses the seed store, say after a format change.
constexpr const char kStaleSeeds[] = "make new seeds with build/fuzz/fuzz/quelt_fuzz_seeds fuzz";

}  // namespace fuzzing

#endif
