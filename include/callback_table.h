/* CallbackTable: the platform services that the system hands the
 * key-management library through PlimRegFuncEx. Its layout is shared with that
 * library, so slot order and offsets are fixed (checked below for 64-bit
 * builds). Callbacks return 1 for success and 0 for failure where they report
 * one; those that take a handle do nothing for a null handle. */
#ifndef QUELT_CALLBACK_TABLE_H
#define QUELT_CALLBACK_TABLE_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CallbackTable {
    /* memory */
    void* (*allocBlock)(size_t count);
    void (*freeBlock)(void* block);
    int32_t (*compareBlocks)(const void* a, const void* b, size_t count);
    /* files: streams are C-library FILE streams, opaque to the library */
    /* mode 1: create or truncate; 2: existing, read only; 3: existing, read only, refused (EPERM)
     * when its rights reach beyond its owner; else existing, read and write. No open follows a
     * final symbolic link, and only a regular file of the process's user is opened. */
    void* (*openStream)(const char* path, int32_t mode);
    int32_t (*closeStream)(void* stream);
    size_t (*readStream)(void* buffer, size_t count, void* stream);        /* 1: all count bytes read */
    size_t (*writeStream)(const void* buffer, size_t count, void* stream); /* 1: all count bytes written */
    int32_t (*flushStream)(void* stream);
    int32_t (*deleteFile)(const char* path);
    long (*streamPosition)(void* stream);
    int32_t (*seekStream)(void* stream, long offset, int32_t origin);
    int32_t (*streamAtEnd)(void* stream, const int32_t* value); /* -1 at end of file, else *value */
    int32_t (*streamError)(void* stream);
    int32_t (*fileIsReadable)(const char* path);
    /* thread mutex: re-entrant, serialises threads of one process */
    int32_t (*makeThreadMutex)(void** slot);
    void (*dropThreadMutex)(void* handle);
    void (*enterThreadMutex)(void* handle);
    void (*leaveThreadMutex)(void* handle);
    /* process mutex: one lock shared by every process under the name "0x20161227" */
    int32_t (*makeProcessMutex)(void** slot);
    void (*dropProcessMutex)(void* handle);
    void (*enterProcessMutex)(void* handle);
    void (*leaveProcessMutex)(void* handle);
    /* basic services */
    void (*writeLog)(int32_t level, const char* module, const char* file, int32_t line, const char* message);
    void (*idleHookA)(void);
    void (*idleHookB)(void);
    /* random numbers from OpenSSL's private generator */
    int32_t (*fillRandom)(void* buffer, size_t count);
    int32_t (*fillEntropy)(void** bufferPointer, size_t count);
    void (*scrubEntropy)(void* buffer, size_t count);
    /* clock */
    int32_t (*toLocalTime)(const int64_t* time, struct tm* result);
    /* key-store files, in what was the reserved tail; a library that predates them sees null.
     * replaceFile renames from over to and flushes the folder: 0 on success, else errno is set.
     * sameFile: 1 when both paths name one existing file (links followed), else 0. */
    int32_t (*replaceFile)(const char* from, const char* to);
    int32_t (*sameFile)(const char* a, const char* b);
    /* store lock: a lock on the file at path, beside the key store, that excludes every other
     * handle in any process and is released by the system when its holder dies. makeFileLock
     * gives 0 with errno set when the file cannot be had (EACCES or EROFS: a folder the process
     * may only read); enterFileLock gives 1 once held, 0 when the lock could not be taken. */
    int32_t (*makeFileLock)(const char* path, void** slot);
    void (*dropFileLock)(void* handle);
    int32_t (*enterFileLock)(void* handle);
    void (*leaveFileLock)(void* handle);
    /* key memory: allocSecret gives count zero-filled bytes in pages kept out of core dumps and,
     * within the locked-memory limit, locked against swapping; null when that cannot be had.
     * freeSecret wipes such a block and gives it back; count is the count it was made with, and
     * a null block does nothing. */
    void* (*allocSecret)(size_t count);
    void (*freeSecret)(void* block, size_t count);
    /* fileFingerprint: what tells one version of a file from the next without reading it (device
     * and file id, size, modification time) into out; 1 when the file exists, else 0. A file
     * replaced by rename always gets another one. */
    int32_t (*fileFingerprint)(const char* path, uint64_t out[4]);
    /* reserved: always null */
    void* tail[3];
} CallbackTable;

#define QUELT_CALLBACK_SERVICE_SLOTS 38
#define QUELT_CALLBACK_TAIL_SLOTS 3

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
#  ifdef __cplusplus
#    define QUELT_STATIC_ASSERT static_assert
#  else
#    define QUELT_STATIC_ASSERT _Static_assert
#  endif
QUELT_STATIC_ASSERT(sizeof(CallbackTable) == 328, "CallbackTable is 41 slots of 8 bytes");
QUELT_STATIC_ASSERT(offsetof(CallbackTable, allocBlock) == 0, "allocBlock");
QUELT_STATIC_ASSERT(offsetof(CallbackTable, openStream) == 24, "openStream");
QUELT_STATIC_ASSERT(offsetof(CallbackTable, fileIsReadable) == 104, "fileIsReadable");
QUELT_STATIC_ASSERT(offsetof(CallbackTable, makeThreadMutex) == 112, "makeThreadMutex");
QUELT_STATIC_ASSERT(offsetof(CallbackTable, makeProcessMutex) == 144, "makeProcessMutex");
QUELT_STATIC_ASSERT(offsetof(CallbackTable, writeLog) == 176, "writeLog");
QUELT_STATIC_ASSERT(offsetof(CallbackTable, idleHookB) == 192, "idleHookB");
QUELT_STATIC_ASSERT(offsetof(CallbackTable, fillRandom) == 200, "fillRandom");
QUELT_STATIC_ASSERT(offsetof(CallbackTable, toLocalTime) == 224, "toLocalTime");
QUELT_STATIC_ASSERT(offsetof(CallbackTable, replaceFile) == 232, "replaceFile");
QUELT_STATIC_ASSERT(offsetof(CallbackTable, makeFileLock) == 248, "makeFileLock");
QUELT_STATIC_ASSERT(offsetof(CallbackTable, leaveFileLock) == 272, "leaveFileLock");
QUELT_STATIC_ASSERT(offsetof(CallbackTable, allocSecret) == 280, "allocSecret");
QUELT_STATIC_ASSERT(offsetof(CallbackTable, freeSecret) == 288, "freeSecret");
QUELT_STATIC_ASSERT(offsetof(CallbackTable, fileFingerprint) == 296, "fileFingerprint");
QUELT_STATIC_ASSERT(offsetof(CallbackTable, tail) == 304, "tail");
#  undef QUELT_STATIC_ASSERT
#endif

#ifdef __cplusplus
}
#endif

#endif
