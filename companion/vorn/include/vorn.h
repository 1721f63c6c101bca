/* vorn: the key-management library. It keeps a key ring (keys with an id, a
 * creation time and a state; one active key, retired keys kept so that old
 * cipher texts still open) in a key-store file and a backup copy, and takes
 * every platform service from the CallbackTable given to PlimRegFuncEx.
 *
 * Order of calls: PlimRegFuncEx, PlimRegServicesEx, PlimInitializeEx, any other call, PlimFinalizeEx.
 * The three lifecycle calls must not overlap one another; any other call may
 * run on any thread at any time and answers VORN_E_NOT_INITIALISED when the
 * key store is not (or no longer) initialised.
 * Every function returns VORN_OK (0) or one of the codes of vorn_status.h. */
#ifndef VORN_H
#define VORN_H

#include <stdint.h>
#include <stddef.h>

#include "companions.h"
#include "vorn_services.h"
#include "vorn_status.h"

#define VORN_OK 0u
/* The status codes, named and valued by the list in vorn_status.h, which says what each means. C++
 * has them as uint32_t constants, the type that every function returns; C, which has no constants
 * of its own type, as enumerators. */
#ifdef __cplusplus
#  define VORN_STATUS_CONSTANT(name, value, text, meaning) constexpr uint32_t name = value;
VORN_STATUS_LIST(VORN_STATUS_CONSTANT)
#else
#  define VORN_STATUS_CONSTANT(name, value, text, meaning) name = value,
enum { VORN_STATUS_LIST(VORN_STATUS_CONSTANT) };
#endif
#undef VORN_STATUS_CONSTANT

/* The longest custody text a store keeps, without its NUL. */
#define VORN_MAX_CUSTODY_TEXT 1024
/* The longest home text (a libpq connection string or URI) and ring name a store keeps, without their NUL. */
#define VORN_MAX_HOME_TEXT 1024
#define VORN_MAX_RING_NAME 128

#ifdef __cplusplus
extern "C" {
#endif

/* A summary of the key ring; holds no key material. */
typedef struct PlimKeyRingInfo {
    uint32_t keyCount;
    uint32_t activeKeyId;
    int64_t activeCreated;  /* seconds since 1970-01-01 UTC */
    uint64_t generation;    /* rises with every write of the key store */
    int32_t backupMatches;  /* 1 when the backup holds the same content as the primary */
} PlimKeyRingInfo;

#define VORN_KEY_BYTES 32

/* The states of a key. An active key encrypts and decrypts; a retired one only
 * decrypts. A dropped key is gone from the ring: its bytes are destroyed. */
#define VORN_KEY_ACTIVE 1u
#define VORN_KEY_RETIRED 2u

/* One key of the ring; holds no key material. */
typedef struct PlimKeyInfo {
    uint32_t keyId;
    uint32_t state;   /* VORN_KEY_ACTIVE or VORN_KEY_RETIRED */
    int64_t created;  /* seconds since 1970-01-01 UTC */
    int64_t retired;  /* when it stopped being the active key; 0 for the active key, or when unknown */
} PlimKeyInfo;

/* PlimRegServicesEx copies the services vorn needs beyond the CallbackTable (the store lock, replace
 * by rename, key memory, file fingerprints) from the record, which need not outlive the call; the
 * part of the record past its size counts as absent. VORN_E_NULL_TABLE for a null record,
 * VORN_E_MISSING_SLOT (logged with the name) when a service is missing, VORN_E_BUSY for other
 * content while initialised. PlimInitializeEx and PlimCreateStoreEx refuse to run before it
 * (VORN_E_NO_SERVICES). */
VORN_API uint32_t PlimRegServicesEx(const VornServices* services);
/* PlimCheckInitializedEx answers VORN_OK while the key store is initialised,
 * VORN_E_NOT_INITIALISED otherwise. Another thread may finalise right after. */
VORN_API uint32_t PlimCheckInitializedEx(void);
/* PlimGetActiveKeyEx copies the active key (VORN_KEY_BYTES) and its id. The caller wipes key when done. */
VORN_API uint32_t PlimGetActiveKeyEx(uint32_t* keyId, unsigned char* key);
/* PlimGetKeyEx copies the key with the given id, active or retired. The caller wipes key when done. */
VORN_API uint32_t PlimGetKeyEx(uint32_t keyId, unsigned char* key);
/* PlimGetKeyRingInfoEx fills info from the ring and the key-store files. */
VORN_API uint32_t PlimGetKeyRingInfoEx(PlimKeyRingInfo* info);
/* PlimRotateKeyEx makes a new active key and retires the old one; both files are rewritten.
 * VORN_E_READ_ONLY when this process may only read the key store. */
VORN_API uint32_t PlimRotateKeyEx(uint32_t* newKeyId);
/* PlimCreateStoreEx makes a new key store at the two paths, its ring sealed under the custody that
 * custody names ("none", "file:<path>", "pkcs11:<RFC 7512 URI>", "dpapi:"); a pkcs11: custody
 * whose URI names no existing key gets one made in the token. VORN_E_STORE_EXISTS when either file
 * is there. Needs a registered table; not while initialised (VORN_E_ALREADY_INITIALISED). */
VORN_API uint32_t PlimCreateStoreEx(const KeyStoreFiles* files, const char* custody);
/* PlimSetCreationCustodyEx names the custody that initialisation seals a new key store under, when
 * it finds none and makes one (default "none"; null restores it). It touches no store and needs no
 * registration: a host such as quelt's init sets it, then initialises as always. The custody is
 * checked (and a pkcs11: key made) when the store is made. VORN_E_BAD_ARGUMENT for a text that names
 * no custody. */
VORN_API uint32_t PlimSetCreationCustodyEx(const char* custody);
/* A host's word that vorn waits for the store lock: called once a wait for it has lasted a second,
 * on the waiting thread, with the lock file's path, the holder's process id (0 where the system
 * does not tell), the whole wait allowed in milliseconds and the context given with it. */
typedef void (*PlimStoreLockWaitNotice)(const char* lockPath, int64_t holder, uint32_t milliseconds,
                                        void* context);
/* PlimSetStoreLockWaitEx bounds how long any later call waits for the store lock that another process
 * holds: milliseconds (0: one try), or negative for as long as it takes, the default, which a host
 * that never calls this keeps. Once the bound runs out the call gives VORN_E_LOCK_TIMEOUT and leaves
 * the key store alone. notice (may be null) is told after a second of waiting. Needs no
 * registration and outlives finalisation; call it before PlimInitializeEx. VORN_E_BAD_ARGUMENT
 * for a bound above UINT32_MAX milliseconds. A services record without enterFileLockWithin waits
 * as long as it takes whatever the bound. */
VORN_API uint32_t PlimSetStoreLockWaitEx(int64_t milliseconds, PlimStoreLockWaitNotice notice, void* context);
/* PlimRewrapEx moves the initialised key store to another custody (or to "none") without changing
 * any key: every text still decrypts. Both files are rewritten, crash-safe as every write. */
VORN_API uint32_t PlimRewrapEx(const char* custody);
/* PlimGetCustodyEx copies the custody text of the initialised store ("none" when plain) into out
 * (size bytes, NUL included). Holds no PIN or key. VORN_E_BAD_ARGUMENT when it does not fit. Not
 * initialised, it gives the custody of the sealed store that the last PlimInitializeEx failed to
 * open (its key file missing, say), so that a host can name what to mend; VORN_E_NOT_INITIALISED
 * when there is none. */
VORN_API uint32_t PlimGetCustodyEx(char* out, uint32_t size);
/* PlimGetCustodyKeyEx gives the fingerprint of the initialised store's custody key, read from its
 * key file now: VORN_CUSTODY_FINGERPRINT_BYTES bytes, the first of SHA-256 over a fixed label and
 * the file's 32 bytes, which tell one key from another and reveal nothing of it. Hosts that name one
 * key file by paths of their own show the same fingerprint, and a shared ring's row carries it.
 * *known (not null) is 1 when fingerprint was filled, 0 for a custody without a key file (none,
 * pkcs11:, dpapi:). The key file's own status when it cannot be read (VORN_E_CUSTODY_KEY, ...). */
#define VORN_CUSTODY_FINGERPRINT_BYTES 16
VORN_API uint32_t PlimGetCustodyKeyEx(unsigned char fingerprint[VORN_CUSTODY_FINGERPRINT_BYTES], uint32_t* known);
/* PlimGetCustodyPolicyEx copies the custody policy in force now into out (size bytes, NUL included):
 * "none", or what it requires and where it comes from, e.g. "pkcs11, token payments
 * (QUELT_REQUIRE_CUSTODY, /etc/quelthavenvorn/policy)". The policy is read from the environment
 * variable QUELT_REQUIRE_CUSTODY (any, file, pkcs11, dpapi) and from a policy file that root owns
 * and nobody else may write (/etc/quelthavenvorn/policy on POSIX, and the one that
 * QUELT_CUSTODY_POLICY_FILE names, which adds to it; on Windows <ProgramData>\quelthavenvorn\policy
 * alone, SYSTEM's or Administrators'); every source is in force. Initialisation
 * refuses a store whose custody does not meet it, and PlimCreateStoreEx, initialisation's creation
 * and PlimRewrapEx refuse to make one (VORN_E_CUSTODY_POLICY, both files left as they are). Needs
 * no initialisation. VORN_E_CUSTODY_POLICY when a source cannot be trusted or understood;
 * VORN_E_BAD_ARGUMENT when the text does not fit. */
VORN_API uint32_t PlimGetCustodyPolicyEx(char* out, uint32_t size);
/* PlimListKeysEx reads the key store again and copies its keys, ids rising, into keys (capacity
 * records); *count is the number of keys in the ring. VORN_E_BAD_ARGUMENT, with *count set and
 * nothing copied, when capacity is smaller. */
VORN_API uint32_t PlimListKeysEx(PlimKeyInfo* keys, uint32_t capacity, uint32_t* count);
/* PlimGetRotationPeriodEx gives the store's rotation period in seconds; 0 when it has none. */
VORN_API uint32_t PlimGetRotationPeriodEx(int64_t* seconds);
/* PlimSetRotationPeriodEx stores a rotation period (seconds, 0 for none) in the key store; both
 * files are rewritten, no key changes. While a period is set, an active key older than it is
 * replaced by a new one at the next initialisation, and in a running process at its next
 * encryption (checked at most once a minute); many processes make one new key between them.
 * VORN_E_BAD_ARGUMENT for a negative period. */
VORN_API uint32_t PlimSetRotationPeriodEx(int64_t seconds);
/* PlimDropKeysEx removes the keys with the count ids given from the ring, in one rewrite of both
 * files: their bytes leave the files and this process's memory, and every text under them becomes
 * unreadable for good (VORN_E_KEY_DROPPED). A dropped id is never used again. An id dropped
 * already is skipped. Nothing is dropped when one id is the active key (VORN_E_ACTIVE_KEY) or was
 * never in the ring (VORN_E_UNKNOWN_KEY). dropped (may be null) gets the number of keys removed. */
VORN_API uint32_t PlimDropKeysEx(const uint32_t* ids, uint32_t count, uint32_t* dropped);
/* PlimGetRestoredCopiesEx gives how many key-store copies this process has rewritten from the other
 * (a missing, damaged or older one, each logged as "restoring ...") since the key store was
 * initialised, that initialisation included. */
VORN_API uint32_t PlimGetRestoredCopiesEx(uint32_t* count);
/* The home of a key ring: the row of a PostgreSQL table that holds the ring, sealed under the
 * store's custody, for every host that shares it; the two files are then this host's cache of it.
 * Holds no password and no key. */
typedef struct PlimHomeInfo {
    char home[VORN_MAX_HOME_TEXT + 1];  /* host, hostaddr, port, dbname and user of the connection string (those set); "" for none */
    char ringName[VORN_MAX_RING_NAME + 1];  /* the row's name, several rings share one table */
    uint64_t rowGeneration;    /* the row's generation when last read; 0 when never read */
    uint64_t cacheGeneration;  /* the generation of the ring this process holds */
    int64_t rowRead;           /* when the row was last read, seconds since 1970-01-01 UTC; 0 for never */
    int64_t refreshSeconds;    /* how long a row's generation is trusted before it is asked again */
    uint32_t rowStatus;        /* VORN_OK, or what the last look at the row found (VORN_E_HOME_*) */
} PlimHomeInfo;

/* What PlimHomePushEx did. */
#define VORN_HOME_PUSH_NOTHING 0u   /* the row holds the cache's ring at its generation or newer */
#define VORN_HOME_PUSH_CREATED 1u   /* there was no row: it was made from the cache */
#define VORN_HOME_PUSH_REPLACED 2u  /* the row was damaged, of another ring or did not open: replaced by the cache */
#define VORN_HOME_PUSH_MERGED 3u    /* the row lacked keys of the cache, or was older: it holds both rings now */

/* A store with a home is looked at in the background, on a thread of vorn's that PlimInitializeEx
 * starts and PlimFinalizeEx stops (it waits 0.2 s at most for one asking a home that does not
 * answer): a start from the cache connects to nothing, and no encryption or decryption under a
 * key already held waits on the network. The thread looks at the row once at start and every
 * refresh interval (up to eight after failed looks), rotates by age, and serves an id above the
 * highest, which waits for it 2 s at most. A fork waits for it to leave vorn's locks; the child
 * has none until it initialises again. */
/* PlimSetCreationHomeEx names the home that a store made by initialisation or PlimCreateStoreEx
 * joins, or creates when its row is not there (null restores the default, none). home is a libpq
 * connection string or URI ("postgresql://db.example/keys", "host=db dbname=keys user=app"), with
 * no password: credentials come from libpq's password file, service file, client certificates or
 * peer authentication (VORN_E_HOME_PASSWORD otherwise). ringName names the ring's row (1 to
 * VORN_MAX_RING_NAME bytes of letters, digits, '-', '_' and '.'), optionally followed by
 * ";refresh=SECONDS", how long the row's generation is trusted (default 5). Only a sealed store
 * has a home: its creation under custody none fails with VORN_E_HOME_NEEDS_CUSTODY. Of hosts that
 * make a store on one home together, one ring wins and every host takes it. A ring is known by its
 * ring id and its name: the connection string and the options are each host's own. A store of
 * this ring's name opened after the call is pointed at this home and these options (the files
 * take them once the home answers with the ring; a home whose table has no row of it gets the
 * cache); a store of another name keeps its own. Touches no store;
 * VORN_E_BAD_ARGUMENT for a text out of these limits, VORN_E_HOME_UNSUPPORTED in a build without a
 * home client. */
VORN_API uint32_t PlimSetCreationHomeEx(const char* home, const char* ringName);
/* PlimGetHomeEx fills info with the initialised store's home (home "" when it has none), after a
 * look at the row now, the one the background refresh makes each refresh interval: a newer row is
 * taken, a host moved to another home re-points its files (a home without the row gets the cache),
 * and the row's status is logged when it changed; the last row known stays when the home cannot be
 * reached. Waits on the home (within its connect_timeout, 5 s unless the connection string sets
 * it, and statement bounds); encryptions and decryptions under keys already held never do. */
VORN_API uint32_t PlimGetHomeEx(PlimHomeInfo* info);
/* PlimGetRingIdEx gives the initialised store's ring id, the same on every host of its ring
 * (VORN_RING_ID_BYTES bytes). */
#define VORN_RING_ID_BYTES 16
VORN_API uint32_t PlimGetRingIdEx(unsigned char id[VORN_RING_ID_BYTES]);
/* PlimHomePushEx puts the cache into the home's row, for an operator who has checked that the
 * cache is the ring to keep: a row that is missing, or that this host cannot open or take
 * (damaged, of another ring, in a custody or with a header that does not open here) is replaced,
 * at one generation above the row's and the cache's; one that opens but lacks keys of the cache,
 * or is older, is merged with it (no key of either is lost);
 * one that holds this ring at the cache's generation or newer is left. *what (may be null) gets a
 * VORN_HOME_PUSH_* value. VORN_E_BAD_ARGUMENT for a store without a home, VORN_E_HOME_UNREACHABLE,
 * VORN_E_READ_ONLY. */
VORN_API uint32_t PlimHomePushEx(uint32_t* what);
/* PlimHomePullEx replaces the cache (both files) and the ring in memory with the home's row, even
 * an older one: keys that only the cache held are gone. VORN_E_HOME_MISSING, VORN_E_HOME_DAMAGED,
 * VORN_E_HOME_FOREIGN (the row names another home), VORN_E_HOME_UNREACHABLE, VORN_E_READ_ONLY. */
VORN_API uint32_t PlimHomePullEx(void);
/* PlimStatusText gives a one-line meaning of a vorn status; never null. */
VORN_API const char* PlimStatusText(uint32_t status);
/* PlimGetKeyTwinEx copies a further key that a fork of a shared ring made under keyId (index 0 for
 * the first), for a text that the key of PlimGetKeyEx does not authenticate. VORN_E_UNKNOWN_KEY when
 * there is no twin at index. The caller wipes key when done. */
VORN_API uint32_t PlimGetKeyTwinEx(uint32_t keyId, uint32_t index, unsigned char* key);

/* Key memory for a companion's material derived from the ring's keys. PlimAllocSecretEx gives count
 * zero-filled bytes from the registered allocSecret (locked, kept out of core dumps), or null when
 * none could be had or no services are registered; PlimFreeSecretEx wipes such a block and gives it
 * back (count as allocated). Null does nothing. A block goes back through the services that gave it
 * only if it is freed before the ring is released: a companion frees its blocks from its ring notice,
 * or while it knows the ring is in place. */
VORN_API void* PlimAllocSecretEx(size_t count);
VORN_API void PlimFreeSecretEx(void* block, size_t count);
/* A notice that vorn calls each time the ring in memory is replaced (a load, a rotation, a drop, a
 * pull) or released, with vorn's lock held: it must call nothing of vorn's but PlimFreeSecretEx, and
 * should wipe what was derived from the ring's keys. One notice per process; null removes it. Always
 * VORN_OK. */
typedef void (*PlimRingNotice)(void);
VORN_API uint32_t PlimSetRingNoticeEx(PlimRingNotice notice);

#ifdef __cplusplus
}
#endif

#endif
