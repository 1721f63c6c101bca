// ring_keys STORE_DIR: every key of the ring in the key store of STORE_DIR
// (its keystore.qvk and backup, as quelt names them), one line of hex each,
// for a test that looks for them where they must not be. The store is opened
// as a host opens it, with the real callback table; vorn's log lines go to
// standard error, so that standard output holds the keys alone.
#include <openssl/crypto.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "callbacks/services.h"
#include "vorn.h"

namespace {

void LogToStandardError(std::int32_t level, const char* module, const char* file, std::int32_t line,
                        const char* message) {
    std::fprintf(stderr, "[%s level:%d %s:%d] %s\n", module != nullptr ? module : "?", static_cast<int>(level),
                 file != nullptr ? file : "?", static_cast<int>(line), message != nullptr ? message : "");
}

int Fail(const char* call, std::uint32_t status) {
    std::fprintf(stderr, "ring_keys: %s failed: status 0x%04x: %s\n", call, static_cast<unsigned>(status),
                 PlimStatusText(status));
    PlimFinalizeEx();
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ring_keys STORE_DIR\n");
        return 2;
    }
    CallbackTable table;
    quelt::BuildCallbackTable(&table);
    table.writeLog = LogToStandardError;
    VornServices services;
    quelt::BuildVornServices(&services);
    if (const std::uint32_t status = PlimRegFuncEx(&table); status != VORN_OK) return Fail("PlimRegFuncEx", status);
    if (const std::uint32_t status = PlimRegServicesEx(&services); status != VORN_OK) {
        return Fail("PlimRegServicesEx", status);
    }
    const std::string primary = std::string(argv[1]) + "/keystore.qvk";
    const std::string backup = primary + ".bak";
    const KeyStoreFiles files{primary.c_str(), backup.c_str(), nullptr};
    if (const std::uint32_t status = PlimInitializeEx(QUELT_VORN_INIT_KIND_FILES, &files, nullptr, nullptr);
        status != VORN_OK) {
        return Fail("PlimInitializeEx", status);
    }
    std::uint32_t count = 0;
    PlimListKeysEx(nullptr, 0, &count);
    std::vector<PlimKeyInfo> keys(count);
    if (const std::uint32_t status = PlimListKeysEx(keys.data(), count, &count); status != VORN_OK) {
        return Fail("PlimListKeysEx", status);
    }
    // The buffer comes from the key memory that vorn itself uses, and goes back wiped.
    auto* key = static_cast<unsigned char*>(services.allocSecret(VORN_KEY_BYTES));
    if (key == nullptr) return Fail("allocSecret", VORN_E_NO_MEMORY);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (const std::uint32_t status = PlimGetKeyEx(keys[i].keyId, key); status != VORN_OK) {
            services.freeSecret(key, VORN_KEY_BYTES);
            return Fail("PlimGetKeyEx", status);
        }
        for (std::size_t at = 0; at < VORN_KEY_BYTES; ++at) std::printf("%02x", key[at]);
        std::printf("\n");
    }
    services.freeSecret(key, VORN_KEY_BYTES);
    std::fflush(stdout);
    PlimFinalizeEx();
    return 0;
}
