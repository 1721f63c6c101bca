// The platform services vorn runs on: the copy of the table given to
// PlimRegFuncEx and of the record given to PlimRegServicesEx, and the few
// helpers built on them. Files, locks, memory, random bytes and log lines go
// through these slots; the clock (std::time), the environment (the PIN, the
// custody policy) and the custody backends' own libraries are reached
// directly.
#ifndef VORN_SERVICES_H
#define VORN_SERVICES_H

#include <cstddef>
#include <cstdint>

#include "callback_table.h"
#include "vorn_services.h"

namespace vorn {

enum LogLevel : std::int32_t { kLogError = 1, kLogWarning = 2, kLogInfo = 3 };

// The registered table. Valid only after a successful Register.
const CallbackTable& Services();
bool IsRegistered();

// The services beyond the table (the store lock, replace by rename, key
// memory, fingerprints). Valid only once HasOwnServices.
const VornServices& OwnServices();
bool HasOwnServices();
// Copies the part of the record that vorn knows, when every service it
// needs is there; VORN_OK or the status. While initialised, only a record
// with the same content is accepted.
std::uint32_t RegisterServices(const VornServices* services, bool initialised);

// Copies table when every slot vorn calls is present; VORN_OK or the status.
// While initialised, only a table with the same content is accepted.
std::uint32_t Register(const CallbackTable* table, bool initialised);

// One line through writeLog, module "vorn". Messages never carry key bytes.
void Log(LogLevel level, const char* file, int line, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

// Local time of a calendar time as "YYYY-MM-DD HH:MM:SS", through toLocalTime.
void FormatLocalTime(std::int64_t time, char* out, std::size_t size);

// The current calendar time in seconds.
std::int64_t Now();

// Memory from allocBlock, zero-filled; null when allocation failed.
void* Allocate(std::size_t count);
// Wipes count bytes and gives the block back through freeBlock; null does nothing.
void Release(void* block, std::size_t count);

// Memory for key bytes from allocSecret: zero-filled, locked against swapping
// and kept out of core dumps; null when allocation failed. Never from allocBlock.
void* AllocateSecret(std::size_t count);
// Gives a block from AllocateSecret back through freeSecret, which wipes it;
// count is the one it was allocated with. Null does nothing.
void ReleaseSecret(void* block, std::size_t count);

// A key of N bytes in memory from AllocateSecret for one scope: a ring key,
// a custody key. bytes is null when no memory could be had.
template <std::size_t N>
class SecretKey {
public:
    SecretKey() : bytes(static_cast<unsigned char*>(AllocateSecret(N))) {}
    ~SecretKey() { ReleaseSecret(bytes, N); }
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;

    unsigned char* const bytes;
};

}  // namespace vorn

#define VORN_LOG(level, ...) ::vorn::Log(level, __FILE__, __LINE__, __VA_ARGS__)

#endif
