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
    /* Each slot says what it returns, and whether vorn requires it (required: PlimRegFuncEx
     * refuses a table without it with VORN_E_MISSING_SLOT) or may do without it (optional). */

    /* memory: the C heap */
    void* (*allocBlock)(size_t count);                 /* the block, or null; required */
    void (*freeBlock)(void* block);                    /* nothing; null does nothing; required */
    int32_t (*compareBlocks)(const void* a, const void* b, size_t count); /* as memcmp; required */

    /* files: streams are C-library FILE streams, opaque to the library.
     * openStream mode 1: create or truncate; 2: existing, read only; 3: existing, read only,
     * refused (EPERM) when its rights reach beyond its owner; else existing, read and write. No
     * open follows a final symbolic link, and only a regular file of the process's user is
     * opened. It gives the stream, or null with errno set; required. */
    void* (*openStream)(const char* path, int32_t mode);
    int32_t (*closeStream)(void* stream);                                  /* 0, or EOF; required */
    size_t (*readStream)(void* buffer, size_t count, void* stream);        /* 1: all count bytes read; required */
    size_t (*writeStream)(const void* buffer, size_t count, void* stream); /* 1: all count bytes written; required */
    int32_t (*flushStream)(void* stream);                                  /* 0, or EOF; required */
    int32_t (*deleteFile)(const char* path);                               /* 0 when removed; optional */
    long (*streamPosition)(void* stream);                                  /* the offset, or -1; required */
    int32_t (*seekStream)(void* stream, long offset, int32_t origin);      /* 0 on success; required */
    int32_t (*streamAtEnd)(void* stream, const int32_t* value); /* -1 at end of file, else *value; optional */
    int32_t (*streamError)(void* stream);                       /* the error indicator; required */
    int32_t (*fileIsReadable)(const char* path);                /* 1 when it can be opened for reading; optional */

    /* thread mutex: re-entrant, serialises threads of one process */
    int32_t (*makeThreadMutex)(void** slot); /* 1 with the handle in an empty slot, else 0; required */
    void (*dropThreadMutex)(void* handle);   /* nothing; required */
    void (*enterThreadMutex)(void* handle);  /* nothing; required */
    void (*leaveThreadMutex)(void* handle);  /* nothing; required */

    /* process mutex: a semaphore of count one shared by every process under the name
     * "0x20161227"; any thread may leave what another entered */
    int32_t (*makeProcessMutex)(void** slot); /* 1 with the handle in an empty slot, else 0; required */
    void (*dropProcessMutex)(void* handle);   /* nothing; required */
    void (*enterProcessMutex)(void* handle);  /* nothing; required */
    void (*leaveProcessMutex)(void* handle);  /* nothing; a leave when not held does nothing; required */

    /* basic services */
    void (*writeLog)(int32_t level, const char* module, const char* file, int32_t line,
                     const char* message); /* nothing; required */
    void (*idleHookA)(void);               /* nothing; optional */
    void (*idleHookB)(void);               /* nothing; optional */

    /* random numbers from OpenSSL's private generator */
    int32_t (*fillRandom)(void* buffer, size_t count);         /* 1 when filled, else 0; required */
    int32_t (*fillEntropy)(void** bufferPointer, size_t count); /* 1 when filled, else 0; required */
    void (*scrubEntropy)(void* buffer, size_t count);          /* nothing; required */

    /* clock */
    int32_t (*toLocalTime)(const int64_t* time, struct tm* result); /* 1; required */

    /* reserved: always null. The services vorn needs beyond the slots above come in a
     * VornServices record of their own (vorn_services.h). */
    void* tail[12];
} CallbackTable;

#define QUELT_CALLBACK_SERVICE_SLOTS 29
#define QUELT_CALLBACK_TAIL_SLOTS 12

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
QUELT_STATIC_ASSERT(offsetof(CallbackTable, tail) == 232, "tail");
#  undef QUELT_STATIC_ASSERT
#endif

#ifdef __cplusplus
}
#endif

#endif
