#include "services.h"

#include <openssl/crypto.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "vorn.h"

namespace vorn {
namespace {

CallbackTable gTable;
bool gRegistered = false;

// Every slot of the table that vorn needs. The hooks, streamAtEnd and
// fileIsReadable are not used, and deleteFile only tidies up: they may be null.
bool HasEverySlot(const CallbackTable& t) {
    const void* needed[] = {
        reinterpret_cast<const void*>(t.allocBlock),       reinterpret_cast<const void*>(t.freeBlock),
        reinterpret_cast<const void*>(t.compareBlocks),    reinterpret_cast<const void*>(t.openStream),
        reinterpret_cast<const void*>(t.closeStream),      reinterpret_cast<const void*>(t.readStream),
        reinterpret_cast<const void*>(t.writeStream),      reinterpret_cast<const void*>(t.flushStream),
        reinterpret_cast<const void*>(t.streamPosition),   reinterpret_cast<const void*>(t.seekStream),
        reinterpret_cast<const void*>(t.streamError),      reinterpret_cast<const void*>(t.makeThreadMutex),
        reinterpret_cast<const void*>(t.dropThreadMutex),  reinterpret_cast<const void*>(t.enterThreadMutex),
        reinterpret_cast<const void*>(t.leaveThreadMutex), reinterpret_cast<const void*>(t.makeProcessMutex),
        reinterpret_cast<const void*>(t.dropProcessMutex), reinterpret_cast<const void*>(t.enterProcessMutex),
        reinterpret_cast<const void*>(t.leaveProcessMutex), reinterpret_cast<const void*>(t.writeLog),
        reinterpret_cast<const void*>(t.fillRandom),       reinterpret_cast<const void*>(t.fillEntropy),
        reinterpret_cast<const void*>(t.scrubEntropy),     reinterpret_cast<const void*>(t.toLocalTime),
    };
    for (const void* slot : needed) {
        if (slot == nullptr) return false;
    }
    return true;
}

// The first service of the record that is missing, by name; null when all are there.
const char* MissingService(const VornServices& s) {
    const struct {
        const void* slot;
        const char* name;
    } needed[] = {
        {reinterpret_cast<const void*>(s.replaceFile), "replaceFile"},
        {reinterpret_cast<const void*>(s.sameFile), "sameFile"},
        {reinterpret_cast<const void*>(s.makeFileLock), "makeFileLock"},
        {reinterpret_cast<const void*>(s.dropFileLock), "dropFileLock"},
        {reinterpret_cast<const void*>(s.enterFileLock), "enterFileLock"},
        {reinterpret_cast<const void*>(s.leaveFileLock), "leaveFileLock"},
        {reinterpret_cast<const void*>(s.allocSecret), "allocSecret"},
        {reinterpret_cast<const void*>(s.freeSecret), "freeSecret"},
        {reinterpret_cast<const void*>(s.fileFingerprint), "fileFingerprint"},
    };
    for (const auto& service : needed) {
        if (service.slot == nullptr) return service.name;
    }
    return nullptr;
}

VornServices gServices;
bool gServicesGiven = false;

}  // namespace

const CallbackTable& Services() { return gTable; }
const VornServices& OwnServices() { return gServices; }
bool HasOwnServices() { return gServicesGiven; }

std::uint32_t RegisterServices(const VornServices* services, bool initialised) {
    if (services == nullptr) return VORN_E_NULL_TABLE;
    // A record from an older maker is shorter: what it lacks stays null. A newer one's further slots are not ours.
    VornServices copy;
    std::memset(&copy, 0, sizeof copy);
    const std::size_t known = services->size < sizeof copy ? services->size : sizeof copy;
    std::memcpy(&copy, services, known);
    copy.size = static_cast<std::uint32_t>(known);
    const char* missing = known < offsetof(VornServices, replaceFile) ? "replaceFile" : MissingService(copy);
    if (missing != nullptr) {
        Log(kLogError, __FILE__, __LINE__, "PlimRegServicesEx: the services record lacks %s, which vorn needs",
            missing);
        return VORN_E_MISSING_SLOT;
    }
    if (initialised) {
        // The store lock and the key memory in use were made through the current record.
        return std::memcmp(&gServices, &copy, sizeof copy) == 0 ? VORN_OK : VORN_E_BUSY;
    }
    gServices = copy;
    gServicesGiven = true;
    return VORN_OK;
}

bool IsRegistered() { return gRegistered; }

std::uint32_t Register(const CallbackTable* table, bool initialised) {
    if (table == nullptr) return VORN_E_NULL_TABLE;
    if (!HasEverySlot(*table)) return VORN_E_MISSING_SLOT;
    if (initialised) {
        // The keys, streams and mutexes in use were made through the current table.
        return gTable.compareBlocks(&gTable, table, sizeof(CallbackTable)) == 0 ? VORN_OK : VORN_E_BUSY;
    }
    std::memcpy(&gTable, table, sizeof(CallbackTable));
    gRegistered = true;
    return VORN_OK;
}

void Log(LogLevel level, const char* file, int line, const char* format, ...) {
    if (!gRegistered) return;
    char message[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    gTable.writeLog(level, "vorn", file, line, message);
}

void FormatLocalTime(std::int64_t time, char* out, std::size_t size) {
    std::tm local;
    std::memset(&local, 0, sizeof local);
    if (gTable.toLocalTime(&time, &local) != 1 || std::strftime(out, size, "%Y-%m-%d %H:%M:%S", &local) == 0) {
        std::snprintf(out, size, "%lld s", static_cast<long long>(time));
    }
}

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

namespace {

// allocSecret promises zero-filled memory and freeSecret a wipe; vorn keeps
// both promises itself too, as for the C heap, whatever table it was given.
void* Zeroed(void* block, std::size_t count) {
    if (block != nullptr) std::memset(block, 0, count);
    return block;
}

}  // namespace

void* Allocate(std::size_t count) { return Zeroed(gTable.allocBlock(count), count); }

void Release(void* block, std::size_t count) {
    if (block == nullptr) return;
    OPENSSL_cleanse(block, count);
    gTable.freeBlock(block);
}

void* AllocateSecret(std::size_t count) { return Zeroed(gServices.allocSecret(count), count); }

void ReleaseSecret(void* block, std::size_t count) {
    if (block == nullptr) return;
    OPENSSL_cleanse(block, count);
    gServices.freeSecret(block, count);
}

}  // namespace vorn
