// The services behind the callback table's slots, one group per file. Each
// callback is named after its slot.
#ifndef QUELT_CALLBACKS_SERVICES_H
#define QUELT_CALLBACKS_SERVICES_H

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "callback_table.h"
#include "vorn_services.h"

namespace quelt {

// Fills every slot of the table: zeroed first, the 29 services stored, the 12 tail slots left null.
void BuildCallbackTable(CallbackTable* table);
// Fills the record of the services vorn needs beyond the table: zeroed first, its size, the ten services.
void BuildVornServices(VornServices* services);

// memory_callbacks.cpp: the C heap, and the two hooks that do nothing
void* allocBlock(std::size_t count);
void freeBlock(void* block);
std::int32_t compareBlocks(const void* a, const void* b, std::size_t count);
void idleHook();  // both hook slots

// file_callbacks.cpp
constexpr std::size_t kMaxPathLength = 512;
void* openStream(const char* path, std::int32_t mode);
std::int32_t closeStream(void* stream);
std::size_t readStream(void* buffer, std::size_t count, void* stream);
std::size_t writeStream(const void* buffer, std::size_t count, void* stream);
std::int32_t flushStream(void* stream);
std::int32_t deleteFile(const char* path);
long streamPosition(void* stream);
std::int32_t seekStream(void* stream, long offset, std::int32_t origin);
std::int32_t streamAtEnd(void* stream, const std::int32_t* value);
std::int32_t streamError(void* stream);
std::int32_t fileIsReadable(const char* path);
std::int32_t replaceFile(const char* from, const char* to);
std::int32_t sameFile(const char* a, const char* b);
std::int32_t fileFingerprint(const char* path, std::uint64_t out[4]);

// lock_posix.cpp / lock_win.cpp
std::int32_t makeThreadMutex(void** slot);
void dropThreadMutex(void* handle);
void enterThreadMutex(void* handle);
void leaveThreadMutex(void* handle);
std::int32_t makeProcessMutex(void** slot);
void dropProcessMutex(void* handle);
void enterProcessMutex(void* handle);
void leaveProcessMutex(void* handle);

// store_lock_posix.cpp / store_lock_win.cpp
std::int32_t makeFileLock(const char* path, void** slot);
void dropFileLock(void* handle);
std::int32_t enterFileLock(void* handle);
void leaveFileLock(void* handle);
std::int32_t enterFileLockWithin(void* handle, std::uint32_t milliseconds, std::int64_t* holder);

// secret_memory_callbacks.cpp, over secret_memory_posix.cpp / secret_memory_win.cpp
void* allocSecret(std::size_t count);
void freeSecret(void* block, std::size_t count);

// random_callbacks.cpp
bool FillRandomBytes(void* buffer, std::size_t count);
std::int32_t fillRandom(void* buffer, std::size_t count);
std::int32_t fillEntropy(void** bufferPointer, std::size_t count);
void scrubEntropy(void* buffer, std::size_t count);

// clock_callbacks.cpp
std::int32_t toLocalTime(const std::int64_t* time, std::tm* result);

}  // namespace quelt

#endif
