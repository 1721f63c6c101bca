/* vorn's status codes, one list for all that is said of them: X(name, value, text, meaning) gives
 * each code's name and value (vorn.h defines the constants from them), the text that PlimStatusText
 * gives, and the meaning that docs/companions.md lists (Markdown; a test holds the two together).
 *
 * The names and values are an interface: hosts keep and compare them, log lines carry them, and
 * another build of vorn must answer with the same; so a code keeps its value for good, and a new
 * one takes the next. Every value lies in vorn's range, 0x1001 up.
 *
 * Plain data that declares nothing, so that a host which never calls vorn (one on the C++
 * wrapper) takes the texts from it alone. */
#ifndef VORN_STATUS_H
#define VORN_STATUS_H

/* What PlimStatusText gives for VORN_OK, and for a code that the list does not hold. */
#define VORN_STATUS_TEXT_OK "success"
/* In the C++ wrapper this text shows only for an unlisted code inside vorn's range. With 0x102A,
   which falls in a gap of the list, SourceOf masks the status to 0x1000 and picks vorn, VornText
   finds no case and takes its default, and message() gives "vorn: unknown vorn status". A code
   such as 0x3000 belongs to neither companion, so message() answers "unknown status 12288" and
   never gets here. VornText called directly has no such range check and returns this text for
   every nonzero value that the list lacks. */
#define VORN_STATUS_TEXT_UNKNOWN "unknown vorn status"

/* The list puts nothing between its entries, so the macro passed as X must bring its own comma,
   semicolon or case label. quelthavenvorn_status.hpp expands it three times: 0x1007u becomes a
   case that returns "the key store is not initialised", an enumerator of VornCode, and a range
   check at compile time. A value used twice, or 0, fails to compile as a duplicate case label.
   Values have gaps (0x1029 is followed by 0x1030, 0x1038 by 0x1040), so a code cannot serve as an
   index. Every line but the last needs its trailing backslash, including the present last line
   once an entry follows it. */
#define VORN_STATUS_LIST(X) \
    X(VORN_E_NULL_TABLE, 0x1001u, \
      "the callback table is null", \
      "`PlimRegFuncEx` got a null table") \
    X(VORN_E_MISSING_SLOT, 0x1002u, \
      "the callback table lacks a service that vorn needs", \
      "a slot that vorn calls is null (all but `deleteFile`, `streamAtEnd`, `fileIsReadable`, the two hooks and " \
      "the reserved tail are needed), or a service of the `VornServices` record is missing (all nine are needed; " \
      "the log names it)") \
    X(VORN_E_NOT_REGISTERED, 0x1003u, \
      "no callback table has been registered", \
      "`PlimInitializeEx` before any successful `PlimRegFuncEx`") \
    X(VORN_E_BAD_ARGUMENT, 0x1004u, \
      "bad argument: wrong kind, null record, null or clashing path", \
      "kind is not 1, the record or a path is null, the backup path names the key-store file itself (the same " \
      "string, a hard link or a symbolic link to it), or a getter got a null pointer") \
    X(VORN_E_ALREADY_INITIALISED, 0x1005u, \
      "already initialised with other key-store paths", \
      "initialised already, with other key-store paths") \
    X(VORN_E_BUSY, 0x1006u, \
      "another callback table cannot replace the one in use", \
      "a table with other content cannot replace the one in use while initialised") \
    X(VORN_E_NOT_INITIALISED, 0x1007u, \
      "the key store is not initialised", \
      "the call needs an initialised key store (before initialisation, or after finalisation)") \
    X(VORN_E_IO, 0x1008u, \
      "a key-store file could not be written", \
      "a key-store file could not be created, written, flushed or closed, or the ring could not be sealed for it") \
    X(VORN_E_STORE_UNREADABLE, 0x1009u, \
      "a key-store file exists but cannot be read", \
      "a key-store file exists but cannot be opened or read, or is a symbolic link, or is not a regular file of " \
      "this user; both files left as they are") \
    X(VORN_E_STORE_DAMAGED, 0x100Au, \
      "no key-store copy is usable; both left untouched", \
      "no copy is usable (both damaged, or one damaged and the other missing); both left as they are") \
    X(VORN_E_NO_MEMORY, 0x100Bu, \
      "out of memory", \
      "`allocBlock` returned null") \
    X(VORN_E_RANDOM, 0x100Cu, \
      "no random bytes for a key", \
      "`fillRandom` or `fillEntropy` could not give bytes for a new key") \
    X(VORN_E_LOCK, 0x100Du, \
      "a mutex or the store lock could not be made or taken", \
      "a thread mutex, the process mutex or the store lock could not be made, or the store lock could not be taken") \
    X(VORN_E_UNKNOWN_KEY, 0x100Eu, \
      "no key with that id", \
      "no key with that id was ever given out: id 0, or an id above the highest (not even after reading the files " \
      "again)") \
    X(VORN_E_RING_FULL, 0x100Fu, \
      "the key ring is full", \
      "the ring holds 16384 keys, the most it takes, or its highest key id or its generation is at its largest " \
      "value (only a crafted store gets there); nothing is written") \
    X(VORN_E_STORE_MISSING, 0x1010u, \
      "both key-store files are gone", \
      "both key-store files disappeared after initialisation; no new keys are made for them") \
    X(VORN_E_FOREIGN_COPY, 0x1011u, \
      "the two key-store copies belong to different key stores", \
      "both copies are valid but hold two different key rings (ring ids differ); both left as they are") \
    X(VORN_E_READ_ONLY, 0x1012u, \
      "the key store cannot be written here", \
      "the call needs a write (a rotation, or a first creation) and this process may only read the key store") \
    X(VORN_E_CUSTODY_UNSUPPORTED, 0x1013u, \
      "the key store's custody is not supported here", \
      "the store's custody is not one this build or platform has (`dpapi:` off Windows, `pkcs11:` on Windows, a " \
      "kind it does not know)") \
    X(VORN_E_CUSTODY_MODULE, 0x1014u, \
      "the PKCS#11 module cannot be loaded", \
      "the PKCS#11 module cannot be loaded or started") \
    X(VORN_E_CUSTODY_TOKEN, 0x1015u, \
      "no token matches the PKCS#11 URI", \
      "no token matches the PKCS#11 URI") \
    X(VORN_E_CUSTODY_PIN, 0x1016u, \
      "the token refused the PIN", \
      "the token refused the PIN it was given (a PIN missing or its file unusable has a code of its own)") \
    X(VORN_E_CUSTODY_KEY, 0x1017u, \
      "the custody key is missing", \
      "the custody key is missing: no such key object in the token, or no key file") \
    X(VORN_E_CUSTODY_KEY_RIGHTS, 0x1018u, \
      "the custody key file is not the user's alone", \
      "the key file may be read or written by others, or is not a regular file of this user") \
    X(VORN_E_CUSTODY_REFUSED, 0x1019u, \
      "the custody refused to unwrap the ring key", \
      "the custody would not unwrap the ring key: another key, a changed store, a DPAPI refusal") \
    X(VORN_E_STORE_EXISTS, 0x101Au, \
      "a key store is already there", \
      "`PlimCreateStoreEx` found a store at the paths; left as it is") \
    X(VORN_E_KEY_DROPPED, 0x101Bu, \
      "the key was dropped from the key ring; texts under it can no longer be decrypted", \
      "the key with that id was dropped from the ring: every text under it is unreadable for good") \
    X(VORN_E_ACTIVE_KEY, 0x101Cu, \
      "the active key cannot be dropped", \
      "`PlimDropKeysEx` named the active key; nothing dropped") \
    X(VORN_E_CUSTODY_KEY_TWICE, 0x101Du, \
      "the PKCS#11 URI names more than one key in its token", \
      "the PKCS#11 URI matches more than one secret key in its token, so which one keeps the store is not settled") \
    X(VORN_E_CUSTODY_KEY_UNFIT, 0x101Eu, \
      "the token's key is not fit for custody: it must be a sensitive, non-extractable, private AES-256 token key " \
      "that encrypts and decrypts", \
      "the token's key is not one vorn would have made: not AES of 32 bytes, or not sensitive, non-extractable, " \
      "private and on the token, or not allowed to encrypt and decrypt; the log names the attribute") \
    X(VORN_E_CUSTODY_POLICY, 0x101Fu, \
      "the key store's custody does not meet the custody policy in force", \
      "the store's custody does not meet the policy of `QUELT_REQUIRE_CUSTODY` or the policy file; both files left " \
      "as they are") \
    X(VORN_E_CUSTODY_MODULE_RIGHTS, 0x1020u, \
      "the PKCS#11 module file could be changed by another user, so it is not loaded", \
      "the PKCS#11 module of `module-path=` is not owned by root or the user, or it or a folder above it may be " \
      "written by someone else, or the path is relative; it is not loaded") \
    X(VORN_E_NO_SERVICES, 0x1021u, \
      "vorn's services beyond the callback table were not handed over", \
      "`PlimInitializeEx` or `PlimCreateStoreEx` before `PlimRegServicesEx` handed over the services beyond the " \
      "table: vorn never opens a store without its store lock") \
    X(VORN_E_HOME_UNSUPPORTED, 0x1022u, \
      "the key store's home is not supported here", \
      "the store names a home for its ring (a PostgreSQL database) and this build has no client for it; " \
      "the store is not opened and no home is made") \
    X(VORN_E_HOME_PASSWORD, 0x1023u, \
      "the home's connection string holds a password", \
      "the home's connection string sets `password`, which the store's clear header would keep on disk; give it " \
      "through libpq's password file, service file or client certificate instead") \
    X(VORN_E_HOME_NEEDS_CUSTODY, 0x1024u, \
      "a key store with a home must be sealed under a custody", \
      "a home was named for a plain store (custody `none`), or a store with a home was to be moved to `none`: " \
      "the row would hold the keys in the clear") \
    X(VORN_E_HOME_UNREACHABLE, 0x1025u, \
      "the key ring's home cannot be reached", \
      "the home's database could not be reached or refused a statement: a write waits for it (nothing is " \
      "written), initialisation without a cache fails, a cache is served as it is") \
    X(VORN_E_HOME_MISSING, 0x1026u, \
      "the key ring's row is gone from its home", \
      "the ring's row (or its table) is gone from the home: the cache is served, and the first write or look at " \
      "the row of a host with a cache puts it back (a process that may only read waits for one that writes)") \
    X(VORN_E_HOME_FOREIGN, 0x1027u, \
      "the row in the home holds another key ring", \
      "the home's row under the ring name holds another ring (another ring id, or another ring name in its header), " \
      "or is in another custody than the cache's and names a PKCS#11 module this host does not trust or lacks a " \
      "key of the cache's: writes are refused and the cache is served") \
    X(VORN_E_HOME_OLDER, 0x1028u, \
      "the row in the home is older than this host's cache", \
      "the home's row has a lower generation than the cache (a restored database, a promoted standby) and its " \
      "store was not read yet: the cache is served, and the next look or write merges the row forward") \
    X(VORN_E_HOME_DAMAGED, 0x1029u, \
      "the row in the home is damaged", \
      "the home's row fails its checksum, its layout or its seal: it is not used, the cache is left as it is and " \
      "served, and writes are refused") \
    X(VORN_E_CUSTODY_KEY_SIZE, 0x1030u, \
      "the custody key file does not hold exactly 32 bytes", \
      "the key file is the user's alone but not of exactly 32 bytes, so it is no key file") \
    X(VORN_E_CUSTODY_KEY_LINK, 0x1031u, \
      "the custody key file is a link, which is never followed", \
      "the key file's path ends in a symbolic link (a reparse point on Windows); name the file itself") \
    X(VORN_E_CUSTODY_PIN_FILE, 0x1032u, \
      "the PKCS#11 PIN file cannot be used: missing, unreadable, not the user's alone, or too long", \
      "the file of the URI's `pin-source=file:` is missing or unreadable, a link, readable or writable by others, " \
      "or longer than 256 bytes, or `pin-source=` names no file") \
    X(VORN_E_CUSTODY_NO_PIN, 0x1033u, \
      "the token needs a PIN and none was given: set QUELT_PKCS11_PIN or add pin-source=file:PATH to the URI", \
      "the token asks for a login and neither the URI's `pin-source=file:` nor `QUELT_PKCS11_PIN` gives a PIN") \
    X(VORN_E_CUSTODY_URI_NO_KEY, 0x1034u, \
      "the pkcs11: URI names no key: add object=LABEL or id=...", \
      "the PKCS#11 URI has neither `object=` nor `id=`, so any secret key of the token would do") \
    X(VORN_E_CUSTODY_URI_REPEATED, 0x1035u, \
      "the pkcs11: URI names an attribute twice", \
      "the PKCS#11 URI gives one attribute twice (`token=` twice, `module-path=` twice, ...), which readers of " \
      "the URI would take in different ways; it is not used") \
    X(VORN_E_STORE_FOLDER_MISSING, 0x1036u, \
      "the key store's folder does not exist", \
      "the folder that the key-store path names does not exist, so no store lock can be made beside the store; " \
      "nothing is created (the log names the folder)") \
    X(VORN_E_LOCK_TIMEOUT, 0x1037u, \
      "another process held the store lock for longer than the wait allowed", \
      "the store lock was still held by another process when the wait that `PlimSetStoreLockWaitEx` set ran out " \
      "(the log names the process where the system tells); the key store is left alone") \
    X(VORN_E_HOME_OTHER_KEY, 0x1038u, \
      "the row in the home is sealed under another key than this host's key file", \
      "the home's row carries the fingerprint of another custody key than the one in this host's key file (a " \
      "rewrap on another host, or a row sealed under a key this host does not hold), and no key file the policy " \
      "allows here has it: nothing is unwrapped, the cache is served and writes are refused until the ring's key " \
      "file is put on this host and the store rewrapped to it (the log names both fingerprints)") \
    X(VORN_E_HOME_LOGIN, 0x1040u, \
      "the key ring's home refused the login", \
      "the home's server answered but refused the login (no password supplied, a wrong or missing password " \
      "file entry, a role it does not know, no `pg_hba.conf` entry): the log has libpq's words; as with " \
      "`VORN_E_HOME_UNREACHABLE`, the cache is served and writes wait") \
    X(VORN_E_HOME_NO_DATABASE, 0x1041u, \
      "the key ring's home names a database the server does not have", \
      "the home's `dbname` is not a database of the server: the log has libpq's words; as with " \
      "`VORN_E_HOME_UNREACHABLE`, the cache is served and writes wait") \
    X(VORN_E_HOME_NO_RIGHT, 0x1042u, \
      "the key ring's home role lacks a right on the database or the ring's table", \
      "the home's role may not connect to the database, or lacks `SELECT`, `INSERT` or `UPDATE` on " \
      "`public.quelt_ring_v1` (or the right to make it): the log has the server's words; as with " \
      "`VORN_E_HOME_UNREACHABLE`, the cache is served and writes wait")

#endif
