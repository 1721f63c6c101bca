// Writes the seed key store and the three seed corpora:
//
//   quelt_fuzz_seeds <fuzz folder>
//
// It makes a key store in memory through vorn itself, rotates it, encrypts a
// few texts under its two keys, and writes:
//   seed_store.vks         the rotated store, which the decryption targets load
//   corpus/store_loader/   both copies in the loader's input framing: fresh,
//                          rotated, one copy older, damaged, missing, foreign,
//                          crafted rings (a duplicate id, the largest
//                          generation or id), each in every format vorn reads
//                          (suffix: none for format 3, _fixed with the fix
//                          flags, _format1, _sealed, _sealed_format2,
//                          _sealed_format4 with a home, _sealed_format5
//                          after a fork, _sealed_format6 with the custody
//                          key's fingerprint, and
//                          _clear for a sealed copy whose ring is in the
//                          clear, with the reseal flags); a store sealed by
//                          vorn itself, mixed custodies, and the key file
//                          missing, another or shared
//   corpus/tolq_decrypt/   cipher texts under both keys
//   corpus/decrypt_text/   the same cipher texts as Base64 texts
//   corpus/home_row/       rows for the cache of the rotated ring in format 4
//                          (row_input.h): the same, newer (also in the clear,
//                          with the reseal flag), older, damaged, foreign, of
//                          another home or ring name, plain, without a home,
//                          columns that disagree, no row, a home away; in
//                          format 5 after a fork, and in format 6 with the
//                          key file's fingerprint or another key's
//   corpus/home_text/      connection strings, taken and refused
// Run it again only when the store, cipher or input format changes; the
// output is kept in the repository, and the runs never write there. Inputs
// that a campaign found are kept there too (README.md), and this leaves them.
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "loader_input.h"
#include "memory_files.h"
#include "memory_home.h"
#include "row_input.h"
#include "sealed_copy.h"
#include "store_writer.h"
#include "tolq.h"
#include "vorn.h"

namespace {

using fuzzing::Bytes;
using fuzzing::Fault;
using fuzzing::Ring;
using fuzzing::StoreFormat;

const KeyStoreFiles kFiles = {fuzzing::kPrimaryPath, fuzzing::kBackupPath, nullptr};

Bytes CurrentStore() {
    Bytes bytes;
    if (!fuzzing::GetFile(fuzzing::kPrimaryPath, &bytes)) Fault("no primary copy in memory");
    return bytes;
}

// An empty folder but for the key file.
void ResetFolder() {
    fuzzing::ResetFiles();
    fuzzing::ResetHome();
    fuzzing::PutFile(fuzzing::kKeyFilePath, fuzzing::KeyFileBytes());
}

Bytes FreshStore() {
    ResetFolder();
    const std::uint32_t status = PlimInitializeEx(1, &kFiles, nullptr, nullptr);
    if (status != VORN_OK) Fault("PlimInitializeEx: 0x%X", status);
    return CurrentStore();
}

// A store made, rotated and so written by vorn itself under the key file.
Bytes VornSealedStore() {
    ResetFolder();
    std::uint32_t status = PlimCreateStoreEx(&kFiles, fuzzing::kCustody);
    if (status == VORN_OK) status = PlimInitializeEx(1, &kFiles, nullptr, nullptr);
    std::uint32_t rotated = 0;
    if (status == VORN_OK) status = PlimRotateKeyEx(&rotated);
    if (status != VORN_OK) Fault("a sealed store from vorn: 0x%X", status);
    const Bytes store = CurrentStore();
    PlimFinalizeEx();
    return store;
}

Bytes Encrypt(const std::string& text) {
    Bytes cipher(text.size() + TOLQ_OVERHEAD);
    std::uint32_t cipherLen = static_cast<std::uint32_t>(cipher.size());
    const std::uint32_t status =
        TolqEncryptEx(TOLQ_MODE, TOLQ_ALGORITHM_AES256GCM, reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<std::uint32_t>(text.size()), cipher.data(), &cipherLen);
    if (status != TOLQ_OK) Fault("TolqEncryptEx: 0x%X", status);
    return cipher;
}

Bytes Base64(const Bytes& bytes) {
    Bytes text(4 * ((bytes.size() + 2) / 3) + 1);
    const int length = EVP_EncodeBlock(text.data(), bytes.data(), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

void MakeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) Fault("cannot make %s", path.c_str());
}

void Write(const std::string& path, const Bytes& bytes) {
    if (!fuzzing::WriteFile(path, bytes)) Fault("cannot write %s", path.c_str());
    std::printf("%s (%zu bytes)\n", path.c_str(), bytes.size());
}

struct Encoding {
    const char* suffix;
    StoreFormat format;
    bool clearRing;
    unsigned flags;
};

constexpr Encoding kEncodings[] = {
    {"", StoreFormat::kPlain3, false, 0},
    {"_fixed", StoreFormat::kPlain3, false, fuzzing::kFixPrimary | fuzzing::kFixBackup},
    {"_format1", StoreFormat::kPlain1, false, 0},
    {"_sealed", StoreFormat::kSealed3, false, 0},
    {"_sealed_format2", StoreFormat::kSealed2, false, 0},
    {"_sealed_clear", StoreFormat::kSealed3, true, fuzzing::kResealPrimary | fuzzing::kResealBackup},
    {"_sealed_format2_clear", StoreFormat::kSealed2, true, fuzzing::kResealPrimary | fuzzing::kResealBackup},
    {"_sealed_format4", StoreFormat::kSealed4, false, 0},
    {"_sealed_format4_clear", StoreFormat::kSealed4, true, fuzzing::kResealPrimary | fuzzing::kResealBackup},
    {"_sealed_format5", StoreFormat::kSealed5, false, 0},
    {"_sealed_format5_clear", StoreFormat::kSealed5, true, fuzzing::kResealPrimary | fuzzing::kResealBackup},
    {"_sealed_format6", StoreFormat::kSealed6, false, 0},
    {"_sealed_format6_clear", StoreFormat::kSealed6, true, fuzzing::kResealPrimary | fuzzing::kResealBackup},
};

// The ring as one of the seeds' home keeps it.
Ring WithHome(Ring ring, const char* home = fuzzing::kSeedHome, const char* ringName = fuzzing::kSeedRingName) {
    ring.home = home;
    ring.ringName = ringName;
    return ring;
}

// The ring after a fork and a drop, as format 5 keeps it: a second key under
// its first key's id (retired), and a drop record of a key under that id.
Ring WithFork(Ring ring) {
    fuzzing::StoredKey twin = ring.keys.front();
    twin.state = VORN_KEY_RETIRED;
    twin.retired = twin.created + 1;
    for (std::size_t i = 0; i < sizeof twin.bytes; ++i) twin.bytes[i] = static_cast<unsigned char>(twin.bytes[i] ^ 0x5A);
    ring.twins.push_back(twin);
    fuzzing::StoredDrop drop{};
    drop.id = ring.keys.front().id;
    for (std::size_t i = 0; i < sizeof drop.fingerprint; ++i) drop.fingerprint[i] = static_cast<unsigned char>(i * 13 + 7);
    ring.drops.push_back(drop);
    return WithHome(ring);
}

// The connection strings of the home_text seeds: what a person writes, and
// what must be refused.
constexpr const char* kHomeTexts[] = {
    fuzzing::kSeedHome,
    "host=/run/postgresql port=5433 dbname=vorn user=quelt sslmode=verify-full sslkey=/k/client.key "
    "sslcert=/k/client.crt sslrootcert=/k/root.crt passfile=/k/pgpass",
    "postgresql://quelt@db.example:5432/vorn?sslmode=require&connect_timeout=3&application_name=vorn",
    "postgresql:///vorn?host=%2Frun%2Fpostgresql&user=quelt",
    "service=vorn",
    "host=a,b port=1,2 target_session_attrs=read-write dbname='vorn db' options='-c search_path=x'",
    "host=/s password=secret",
    "host=/s sslpassword=secret",
    "host=/s sslpassword=secret sslpassword=",
    "postgresql://quelt:secret@localhost/vorn",
    "postgresql://localhost/vorn?sslpassword=secret",
    "host='unclosed",
};

// A seed that vorn refuses by mistake would keep the fuzzer from the checks
// behind it: the writer's rings must open, the clear ones once resealed, to
// the same keys and generation.
void CheckOpens(const Ring& ring, const Encoding& encoding) {
    Bytes copy = fuzzing::WriteStore(ring, encoding.format, encoding.clearRing);
    if (encoding.clearRing) fuzzing::Reseal(&copy);
    ResetFolder();
    fuzzing::PutFile(fuzzing::kPrimaryPath, copy);
    fuzzing::PutFile(fuzzing::kBackupPath, copy);
    std::uint32_t status = PlimInitializeEx(1, &kFiles, nullptr, nullptr);
    PlimKeyRingInfo info{};
    if (status == VORN_OK) status = PlimGetKeyRingInfoEx(&info);
    PlimFinalizeEx();
    if (status != VORN_OK || info.keyCount != ring.keys.size() || info.activeKeyId != ring.keys.back().id ||
        info.generation != ring.generation) {
        Fault("vorn does not open the writer's store%s: 0x%X, %u keys", encoding.suffix, status, info.keyCount);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <fuzz folder>\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    fuzzing::ClearCustodyPolicy();
    fuzzing::RegisterMemoryTable();

    struct Cipher {
        const char* name;
        Bytes bytes;
    };
    std::vector<Cipher> ciphers;
    const Bytes fresh = FreshStore();
    ciphers.push_back({"key1_secret", Encrypt("secret")});
    std::uint32_t rotated = 0;
    if (PlimRotateKeyEx(&rotated) != VORN_OK) Fault("PlimRotateKeyEx");
    const Bytes store = CurrentStore();
    ciphers.push_back({"key2_empty", Encrypt("")});
    ciphers.push_back({"key2_text", Encrypt("user=admin;token=4f1c2a")});
    ciphers.push_back({"key2_longest", Encrypt(std::string(960, 'q'))});
    PlimFinalizeEx();
    const Bytes foreign = FreshStore();
    PlimFinalizeEx();
    const Bytes vornSealed = VornSealedStore();

    MakeFolder(root);
    Write(root + "/seed_store.vks", store);
    MakeFolder(root + "/corpus");
    for (const char* target : {"store_loader", "tolq_decrypt", "decrypt_text", "home_row", "home_text"}) {
        MakeFolder(root + "/corpus/" + target);
    }

    const std::string loader = root + "/corpus/store_loader/";
    const Ring freshRing = fuzzing::ReadPlainStore(fresh);
    const Ring rotatedRing = fuzzing::ReadPlainStore(store);
    const Ring foreignRing = fuzzing::ReadPlainStore(foreign);
    Ring duplicateId = rotatedRing;
    duplicateId.keys[1].id = duplicateId.keys[0].id;
    Ring highestGeneration = rotatedRing;
    highestGeneration.generation = UINT64_MAX;
    // One below: a rotation still fits, and the drop after it finds the generation at its largest.
    Ring belowHighestGeneration = rotatedRing;
    belowHighestGeneration.generation = UINT64_MAX - 1;
    Ring highestKeyId = rotatedRing;
    highestKeyId.keys[1].id = UINT32_MAX;
    highestKeyId.highestId = UINT32_MAX;

    for (const Encoding& encoding : kEncodings) {
        const auto shaped = [&](const Ring& ring) {
            if (encoding.format == StoreFormat::kSealed5) return WithFork(ring);
            if (encoding.format == StoreFormat::kSealed6) return WithHome(ring);  // no twin, no drop record yet
            return encoding.format == StoreFormat::kSealed4 ? WithHome(ring) : ring;
        };
        CheckOpens(shaped(rotatedRing), encoding);
        const auto file = [&](const Ring& ring) {
            return fuzzing::WriteStore(shaped(ring), encoding.format, encoding.clearRing);
        };
        const auto seed = [&](const std::string& name, unsigned flags, const Bytes& primary, const Bytes& backup) {
            Write(loader + name + encoding.suffix, fuzzing::WriteLoaderInput(encoding.flags | flags, primary, backup));
        };
        const Bytes twoKeys = file(rotatedRing);
        Bytes damaged = twoKeys;
        damaged[damaged.size() / 2] ^= 0x20;
        seed("fresh", 0, file(freshRing), file(freshRing));
        seed("rotated", 0, twoKeys, twoKeys);
        seed("backup_older", 0, twoKeys, file(freshRing));
        seed("primary_damaged", 0, damaged, twoKeys);
        seed("backup_missing", fuzzing::kBackupAbsent, twoKeys, {});
        seed("foreign", 0, twoKeys, file(foreignRing));
        seed("duplicate_id", 0, file(duplicateId), file(duplicateId));
        seed("highest_generation", 0, file(highestGeneration), file(highestGeneration));
        seed("below_highest_generation", 0, file(belowHighestGeneration), file(belowHighestGeneration));
        seed("highest_key_id", 0, file(highestKeyId), file(highestKeyId));
    }
    const auto seed = [&](const std::string& name, unsigned flags, const Bytes& primary, const Bytes& backup) {
        Write(loader + name, fuzzing::WriteLoaderInput(flags, primary, backup));
    };
    const Bytes sealed = fuzzing::WriteStore(rotatedRing, StoreFormat::kSealed3);
    const Bytes plain = fuzzing::WriteStore(rotatedRing, StoreFormat::kPlain3);
    seed("none", fuzzing::kPrimaryAbsent | fuzzing::kBackupAbsent, {}, {});
    seed("rotated_sealed_by_vorn", 0, vornSealed, vornSealed);
    seed("sealed_primary_plain_backup", 0, sealed, plain);
    seed("plain_primary_sealed_backup", 0, plain, sealed);
    seed("sealed_primary_plain_newer_backup", 0, fuzzing::WriteStore(freshRing, StoreFormat::kSealed3), plain);
    seed("key_file_missing", fuzzing::kKeyFileMissing, sealed, sealed);
    seed("key_file_other", fuzzing::kKeyFileOther, sealed, sealed);
    seed("key_file_shared", fuzzing::kKeyFileShared, sealed, sealed);

    const std::string rows = root + "/corpus/home_row/";
    const auto row = [&](const std::string& name, unsigned flags, const Ring& ring, bool clear = false,
                         StoreFormat format = StoreFormat::kSealed4) {
        Write(rows + name, fuzzing::WriteRowInput(flags, fuzzing::WriteStore(ring, format, clear)));
    };
    const Ring cache = WithHome(rotatedRing);
    Ring newer = cache;
    ++newer.generation;
    Ring older = cache;
    --older.generation;
    Ring foreignNewer = WithHome(foreignRing);
    foreignNewer.generation = newer.generation;
    row("same", 0, cache);
    row("newer", 0, newer);
    row("newer_clear", fuzzing::kRowReseal, newer, true);
    row("older", 0, older);
    row("foreign", 0, foreignNewer);
    row("other_home", 0, WithHome(newer, "host=/elsewhere dbname=vorn"));
    row("other_ring_name", 0, WithHome(newer, fuzzing::kSeedHome, "fuzz2"));
    row("plain", 0, newer, false, StoreFormat::kPlain3);
    row("no_home", 0, newer, false, StoreFormat::kSealed3);
    row("absent", fuzzing::kRowAbsent, newer);
    // Format 5: a ring after a fork, newer than the cache or older, and the
    // cache's generation with other keys (a fork that reached it).
    row("forked_newer", 0, WithFork(newer), false, StoreFormat::kSealed5);
    row("forked_newer_clear", fuzzing::kRowReseal, WithFork(newer), true, StoreFormat::kSealed5);
    row("forked_older", 0, WithFork(older), false, StoreFormat::kSealed5);
    row("forked_same", 0, WithFork(cache), false, StoreFormat::kSealed5);
    // Format 6: the custody key's fingerprint, the key file's own (after a
    // fork too) or another key's, which no key file here has.
    row("fingerprinted_newer", 0, newer, false, StoreFormat::kSealed6);
    row("fingerprinted_newer_clear", fuzzing::kRowReseal, newer, true, StoreFormat::kSealed6);
    row("fingerprinted_forked_newer", 0, WithFork(newer), false, StoreFormat::kSealed6);
    Ring otherKey = newer;
    otherKey.fingerprint.assign(16, 0x6B);
    row("fingerprint_of_another_key", 0, otherKey, false, StoreFormat::kSealed6);
    row("away", fuzzing::kHomeAway, newer);
    row("other_name", fuzzing::kOtherName, newer);
    Bytes damaged = fuzzing::WriteStore(newer, StoreFormat::kSealed4);
    damaged[damaged.size() / 2] ^= 0x20;
    Write(rows + "damaged", fuzzing::WriteRowInput(0, damaged));
    // The columns name a generation the store's head does not.
    Bytes disagree = fuzzing::WriteRowInput(fuzzing::kOwnColumns, fuzzing::WriteStore(newer, StoreFormat::kSealed4));
    Bytes columns(fuzzing::kRowColumnBytes);
    for (int i = 0; i < 8; ++i) columns[i] = static_cast<unsigned char>((newer.generation + 1) >> (8 * i));
    std::memcpy(&columns[8], newer.ringId, sizeof newer.ringId);
    disagree.insert(disagree.begin() + 1, columns.begin(), columns.end());
    Write(rows + "columns_disagree", disagree);
    int n = 0;
    for (const char* text : kHomeTexts) {
        Write(root + "/corpus/home_text/text" + std::to_string(n++), Bytes(text, text + std::strlen(text)));
    }

    for (const Cipher& cipher : ciphers) {
        Write(root + "/corpus/tolq_decrypt/" + cipher.name, cipher.bytes);
        Write(root + "/corpus/decrypt_text/" + cipher.name, Base64(cipher.bytes));
    }
    Bytes padded = ciphers[2].bytes;
    padded.push_back(0);
    padded.push_back(0);
    Write(root + "/corpus/tolq_decrypt/key2_text_two_zeros", padded);
    return 0;
}
