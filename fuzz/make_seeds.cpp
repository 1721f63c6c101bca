// Writes the seed key store and the three seed corpora:
//
//   quelt_fuzz_seeds <fuzz folder>
//
// It makes a key store in memory through vorn itself, rotates it, encrypts a
// few texts under its two keys, and writes:
//   seed_store.vks         the rotated store, which the decryption targets load
//   corpus/store_loader/   both copies in the loader's input framing: fresh,
//                          rotated, one copy older, damaged, missing, foreign
//   corpus/tolq_decrypt/   cipher texts under both keys
//   corpus/decrypt_text/   the same cipher texts as Base64 texts
// Run it again only when the store or cipher format changes; the output is
// kept in the repository, and the runs never write there.
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "memory_files.h"
#include "tolq.h"
#include "vorn.h"

namespace {

using fuzzing::Bytes;
using fuzzing::Fault;

// The loader's framing: flags, the primary's length (little endian), both copies.
Bytes Frame(std::uint8_t flags, const Bytes& primary, const Bytes& backup) {
    Bytes framed = {flags, static_cast<std::uint8_t>(primary.size() & 0xFF),
                    static_cast<std::uint8_t>(primary.size() >> 8)};
    framed.insert(framed.end(), primary.begin(), primary.end());
    framed.insert(framed.end(), backup.begin(), backup.end());
    return framed;
}

Bytes CurrentStore() {
    Bytes bytes;
    if (!fuzzing::GetFile(fuzzing::kPrimaryPath, &bytes)) Fault("no primary copy in memory");
    return bytes;
}

Bytes FreshStore() {
    fuzzing::ResetFiles();
    const KeyStoreFiles files = {fuzzing::kPrimaryPath, fuzzing::kBackupPath, nullptr};
    const std::uint32_t status = PlimInitializeEx(1, &files, nullptr, nullptr);
    if (status != VORN_OK) Fault("PlimInitializeEx: 0x%X", status);
    return CurrentStore();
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <fuzz folder>\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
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

    MakeFolder(root);
    Write(root + "/seed_store.vks", store);
    MakeFolder(root + "/corpus");
    for (const char* target : {"store_loader", "tolq_decrypt", "decrypt_text"}) MakeFolder(root + "/corpus/" + target);

    const std::string loader = root + "/corpus/store_loader/";
    Bytes damaged = store;
    damaged[damaged.size() / 2] ^= 0x20;
    // A second key with the first one's id, behind a checksum the loader's fix flag makes good.
    Bytes duplicateId = store;
    // Key records follow the 32-byte head and 16 bytes of ring fields, 56 bytes each.
    for (int i = 0; i < 4; ++i) duplicateId[48 + 56 + i] = duplicateId[48 + i];
    Write(loader + "fresh", Frame(0, fresh, fresh));
    Write(loader + "rotated", Frame(0, store, store));
    Write(loader + "backup_older", Frame(0, store, fresh));
    Write(loader + "primary_damaged", Frame(0, damaged, store));
    Write(loader + "backup_missing", Frame(1u << 1, store, {}));
    Write(loader + "none", Frame((1u << 0) | (1u << 1), {}, {}));
    Write(loader + "foreign", Frame(0, store, foreign));
    Write(loader + "duplicate_id_fixed", Frame(1u << 2, duplicateId, store));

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
