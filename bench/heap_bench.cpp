// Heap calls per encryption and per decryption, counted by the allocator
// functions of this program, which stand in for the C library's in every
// library it loads (glibc looks them up in the program first). A log line
// may open a C stream, whose fopen allocates; those allocations are allowed
// for, and only the rest is the figure with a target.
#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "quelthavenvorn.h"
#include "side_by_side.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {

// Per thread, so that only the calls of the thread being measured count.
thread_local bool counting = false;
thread_local long allocations = 0;

void Count() {
    if (counting) ++allocations;
}

// Allocations made by body, run calls times, per call.
template <class Body>
double AllocationsPer(int calls, Body&& body) {
    allocations = 0;
    counting = true;
    for (int i = 0; i < calls; ++i) body();
    counting = false;
    return static_cast<double>(allocations) / calls;
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) {
    Count();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    Count();
    return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) {
    Count();
    return __libc_realloc(block, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    Count();
    void* block = __libc_memalign(alignment, size);
    if (block == nullptr) return ENOMEM;
    *out = block;
    return 0;
}
void free(void* block) { __libc_free(block); }
}

int main(int argc, char** argv) {
    const bench::Options options = bench::ParseOptions(argc, argv);
    bench::Report report;
    if (!report.ok()) return 1;
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("quelt-heap-bench-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string store = (dir / "keys").string(), backup = (dir / "keys.bak").string(),
                      log = (dir / "debug.log").string(), streamLog = (dir / "stream.log").string();
    if (std::freopen("/dev/null", "w", stdout) == nullptr ||
        QueltClientVornInit(store.c_str(), backup.c_str(), log.c_str()) != 0) {
        report.Failure("heap_per_call: initialisation failed");
        return 1;
    }
    const std::string text(100, 's');
    char base64[QUELT_BASE64_BUFFER_SIZE];
    char plain[QUELT_BLOCK_SIZE];
    bool ok = true;
    // What is made once per process or per thread (stdout's buffer, OpenSSL's
    // per-thread generator, a tolq context) is made here, before counting.
    for (int i = 0; i < 10; ++i) {
        ok &= QueltClientVornEncrypt(text.c_str(), base64) == 0 && QueltClientVornDecrypt(base64, plain) == 0;
    }
    const int calls = options.Calls(1000);
    const double perLine = AllocationsPer(calls, [&] {
        std::FILE* file = std::fopen(streamLog.c_str(), "a");
        if (file == nullptr) return;
        std::fputs("[interface/vornoper.cpp] line:1 func:[Encode] Encode ret:0\n", file);
        std::fclose(file);
    });
    const double encryption = AllocationsPer(calls, [&] { ok &= QueltClientVornEncrypt(text.c_str(), base64) == 0; });
    const double decryption = AllocationsPer(calls, [&] { ok &= QueltClientVornDecrypt(base64, plain) == 0; });
    QueltClientVornRelease();
    fs::remove_all(dir);
    if (!ok) {
        report.Failure("heap_per_call: a round trip failed");
        return 1;
    }
    // An encryption logs two lines, a decryption one.
    const double beyondEncryption = std::max(0.0, encryption - 2 * perLine);
    const double beyondDecryption = std::max(0.0, decryption - perLine);
    report.Row("heap_fopen_line", perLine, "calls", "allocations of one line through fopen, allowed per log line");
    report.Row("heap_encrypt", encryption, "calls", "allocations per encryption of 100 bytes, log lines included");
    report.Row("heap_decrypt", decryption, "calls", "allocations per decryption, its log line included");
    report.Target("heap_per_call", std::max(beyondEncryption, beyondDecryption), "0");
    return 0;
}
