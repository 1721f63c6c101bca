#include "callbacks/platform.h"
#include "callbacks/services.h"
#include "log/debug_log.h"

namespace quelt {

void BuildCallbackTable(CallbackTable* table) {
    // Zeroed whole first: the 12 tail slots stay null, as the layout shared with vorn says.
    SecureFill(table, sizeof(CallbackTable), 0, sizeof(CallbackTable));

    // memory: the C heap
    table->allocBlock = allocBlock;
    table->freeBlock = freeBlock;
    table->compareBlocks = compareBlocks;

    // files: the key-store file and its backup
    table->openStream = openStream;
    table->closeStream = closeStream;
    table->readStream = readStream;
    table->writeStream = writeStream;
    table->flushStream = flushStream;
    table->deleteFile = deleteFile;
    table->streamPosition = streamPosition;
    table->seekStream = seekStream;
    table->streamAtEnd = streamAtEnd;
    table->streamError = streamError;
    table->fileIsReadable = fileIsReadable;

    // thread mutex: re-entrant
    table->makeThreadMutex = makeThreadMutex;
    table->dropThreadMutex = dropThreadMutex;
    table->enterThreadMutex = enterThreadMutex;
    table->leaveThreadMutex = leaveThreadMutex;

    // process mutex: "0x20161227", shared by every process of the user or session
    table->makeProcessMutex = makeProcessMutex;
    table->dropProcessMutex = dropProcessMutex;
    table->enterProcessMutex = enterProcessMutex;
    table->leaveProcessMutex = leaveProcessMutex;

    // basic services: logging and two hooks that do nothing
    table->writeLog = writeLog;
    table->idleHookA = idleHook;
    table->idleHookB = idleHook;

    // random numbers and clock
    table->fillRandom = fillRandom;
    table->fillEntropy = fillEntropy;
    table->scrubEntropy = scrubEntropy;
    table->toLocalTime = toLocalTime;

}

}  // namespace quelt

namespace quelt {

void BuildVornServices(VornServices* services) {
    SecureFill(services, sizeof(VornServices), 0, sizeof(VornServices));
    services->size = sizeof(VornServices);

    // key-store files: replace by rename, tell one file under two names
    services->replaceFile = replaceFile;
    services->sameFile = sameFile;

    // store lock: a lock file beside each key store, for every process that uses it
    services->makeFileLock = makeFileLock;
    services->dropFileLock = dropFileLock;
    services->enterFileLock = enterFileLock;
    services->leaveFileLock = leaveFileLock;
    services->enterFileLockWithin = enterFileLockWithin;

    // key memory: pages of their own, locked and kept out of core dumps
    services->allocSecret = allocSecret;
    services->freeSecret = freeSecret;

    // a key-store copy's fingerprint, so that an unchanged file is not read again
    services->fileFingerprint = fileFingerprint;
}

}  // namespace quelt
