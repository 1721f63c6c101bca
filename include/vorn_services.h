/* VornServices: the platform services that vorn needs beyond the CallbackTable,
 * handed over by PlimRegServicesEx between PlimRegFuncEx and PlimInitializeEx.
 * The CallbackTable's layout is fixed and shared; this record grows instead:
 * it starts with its own size, so that a newer side meets an older one's
 * shorter record (the slots past its size are absent) and an older side
 * copies only what it knows, as sqlite3_io_methods grows through iVersion.
 * Every slot of the first version is required by vorn; results are as each comment says. */
#ifndef QUELT_VORN_SERVICES_H
#define QUELT_VORN_SERVICES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VornServices {
    /* sizeof(VornServices) as its maker was built with */
    uint32_t size;
    /* 0; for later use */
    uint32_t flags;
    /* key-store files. replaceFile renames from over to and flushes the folder: 0 on success,
     * else errno is set. sameFile: 1 when both paths name one existing file (links followed),
     * else 0. */
    int32_t (*replaceFile)(const char* from, const char* to);
    int32_t (*sameFile)(const char* a, const char* b);
    /* store lock: a lock on the file at path, beside the key store, that excludes every other
     * handle in any process and is released by the system when its holder dies. makeFileLock
     * gives 1 with the handle in *slot, or 0 with errno set when the file cannot be had (EACCES or
     * EROFS: a folder the process may only read). dropFileLock gives nothing back; a null handle
     * does nothing. enterFileLock gives 1 once held, 0 when the lock could not be taken.
     * leaveFileLock gives nothing back. */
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
    /* version 2, optional (vorn then waits through enterFileLock). enterFileLockWithin: as
     * enterFileLock, but gives up once the lock has stayed with another holder for milliseconds (0:
     * one try): 1 once held, 0 when the lock could not be taken, 2 when another still holds it at
     * the end, with *holder (may be null) set to the holder's process id where the system tells,
     * else to 0. */
    int32_t (*enterFileLockWithin)(void* handle, uint32_t milliseconds, int64_t* holder);
} VornServices;

/* The size of a record that holds the first nine services above: the first version. */
#define VORN_SERVICES_SIZE_V1 (offsetof(VornServices, fileFingerprint) + sizeof(void*))
/* The size of a record that also holds enterFileLockWithin. */
#define VORN_SERVICES_SIZE_V2 (offsetof(VornServices, enterFileLockWithin) + sizeof(void*))

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
#  ifdef __cplusplus
static_assert(sizeof(VornServices) == 88, "VornServices: size, flags and ten slots");
static_assert(offsetof(VornServices, replaceFile) == 8, "replaceFile");
static_assert(offsetof(VornServices, fileFingerprint) == 72, "fileFingerprint");
static_assert(offsetof(VornServices, enterFileLockWithin) == 80, "enterFileLockWithin");
#  else
_Static_assert(sizeof(VornServices) == 88, "VornServices: size, flags and ten slots");
_Static_assert(offsetof(VornServices, replaceFile) == 8, "replaceFile");
_Static_assert(offsetof(VornServices, fileFingerprint) == 72, "fileFingerprint");
_Static_assert(offsetof(VornServices, enterFileLockWithin) == 80, "enterFileLockWithin");
#  endif
#endif

#ifdef __cplusplus
}
#endif

#endif
