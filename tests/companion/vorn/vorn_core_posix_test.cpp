// No key byte in a core of a live process: a child initialises vorn through
// the system's real callback table on a plain key store and on one sealed
// under a key file, encrypts and decrypts, rotates twice, opens a text of
// the first key, loads the store again from its files and encrypts and
// decrypts once more, then waits; gcore takes its core. None of the ring's
// keys (the active one included) is in it, nor, for the sealed store, the
// key file's key or the ring key that it wraps: either, with the files,
// opens every key. Nor is any key's AES schedule, as tolq's precomputed
// states and EVP's contexts hold it, whichever of the two tolq uses. The
// program plays its own child.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <signal.h>
#include <sodium.h>
#include <string.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "callbacks/services.h"
#include "child_process.h"
#include "craft_store.h"
#include "log/log_path.h"
#include "temp_dir.h"
#include "tolq.h"
#include "vorn.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kChildFlag = "--core-child";
constexpr int kRotations = 2;
// A sealed store without a home: head (32), custody kind, zero and text
// length (4), the text, then the wrapped ring key's length (2) and the
// wrapped key a key file makes: nonce (12), the key (32), tag (16), under
// the purpose below as associated data.
constexpr std::size_t kSealedCustodyAt = testsupport::kStoreHead + 4;
constexpr std::size_t kWrappedBytes = 12 + VORN_KEY_BYTES + 16;
constexpr unsigned char kPurpose[] = {'v', 'o', 'r', 'n', ' ', 'r', 'i', 'n', 'g', ' ', 'k', 'e', 'y'};
// The core is a few MB. A cap on its size (in KiB, for ulimit -f) and on
// gcore's time keeps a child that grew beyond all bounds from filling the
// disk or hanging the test; gdb writes a core cut at the cap and says nothing.
constexpr std::size_t kCoreCapKiB = 256 * 1024;

using Bytes = std::vector<unsigned char>;

// What the child keeps in ordinary heap memory, to show that the core holds
// the heap at all. Put together only here, so no argument matches it.
std::string HeapMarker(const std::string& seed) { return "heap marker " + seed; }
std::string* gHeapMarker = nullptr;

// A key made from the seed, whose schedule the child keeps in ordinary heap
// memory, to show that a schedule in the core would be found.
Bytes DecoyKey(const std::string& seed) {
    const std::string text = "decoy key " + seed;
    Bytes key(VORN_KEY_BYTES);
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), key.data(), &len, EVP_sha256(), nullptr);
    return key;
}

// Parts of a key's AES-256 schedule: round keys 2 to 3 and 13 to 14, and
// GHASH's H, where libsodium's state holds them. The round keys are laid out
// so in EVP's AES-NI contexts too. Round keys 0 and 1 are the key itself.
std::vector<Bytes> SchedulePieces(const Bytes& key) {
    crypto_aead_aes256gcm_state state;
    crypto_aead_aes256gcm_beforenm(&state, key.data());
    const auto* bytes = reinterpret_cast<const unsigned char*>(&state);
    std::vector<Bytes> pieces = {Bytes(bytes + 32, bytes + 64), Bytes(bytes + 208, bytes + 240),
                                 Bytes(bytes + 256, bytes + 272)};
    sodium_memzero(&state, sizeof state);
    return pieces;
}
crypto_aead_aes256gcm_state* gDecoy = nullptr;

bool Register() {
    CallbackTable table;
    quelt::BuildCallbackTable(&table);
    VornServices services;
    quelt::BuildVornServices(&services);
    return PlimRegFuncEx(&table) == VORN_OK && PlimRegServicesEx(&services) == VORN_OK;
}

bool RoundTrip(const unsigned char* plain, uint32_t plainLen, Bytes* cipher) {
    cipher->assign(plainLen + TOLQ_OVERHEAD, 0);
    uint32_t cipherLen = static_cast<uint32_t>(cipher->size());
    if (TolqEncryptEx(0, 9, plain, plainLen, cipher->data(), &cipherLen) != TOLQ_OK) return false;
    unsigned char back[64];
    uint32_t backLen = sizeof back;
    return TolqDecryptEx(0, cipher->data(), cipherLen, back, &backLen) == TOLQ_OK && backLen == plainLen &&
           std::memcmp(back, plain, plainLen) == 0;
}

// <primary> <backup> <dir> <seed> <custody>: makes the store (sealed when
// custody is not "none"), works with its keys, then says it is ready and
// waits to be killed (for at most a minute).
int CoreChild(char** argv) {
    const std::string dir = argv[2];
    const std::string custody = argv[4];
    quelt::SetLogFilePath((dir + "/debug.log").c_str());
    gHeapMarker = new std::string(HeapMarker(argv[3]));
    gDecoy = new crypto_aead_aes256gcm_state;
    crypto_aead_aes256gcm_beforenm(gDecoy, DecoyKey(argv[3]).data());
    if (!Register()) return 2;
    const KeyStoreFiles files{argv[0], argv[1], nullptr};
    if (custody != "none" && PlimCreateStoreEx(&files, custody.c_str()) != VORN_OK) return 3;
    if (PlimInitializeEx(1, &files, nullptr, nullptr) != VORN_OK) return 3;
    const unsigned char plain[] = "a text for the core test";
    Bytes first;
    if (!RoundTrip(plain, sizeof plain, &first)) return 4;
    for (int i = 0; i < kRotations; ++i) {
        uint32_t id = 0;
        if (PlimRotateKeyEx(&id) != VORN_OK) return 5;
    }
    Bytes later;
    unsigned char back[sizeof plain];
    uint32_t backLen = sizeof back;
    if (!RoundTrip(plain, sizeof plain, &later) ||
        TolqDecryptEx(0, first.data(), static_cast<uint32_t>(first.size()), back, &backLen) != TOLQ_OK) {
        return 6;
    }
    // Loaded again, so the ring in memory is the one read from the files.
    if (PlimFinalizeEx() != VORN_OK || PlimInitializeEx(1, &files, nullptr, nullptr) != VORN_OK) return 7;
    if (!RoundTrip(plain, sizeof plain, &later)) return 8;
    testsupport::WriteFileBytes(dir + "/ready", {1});
    std::this_thread::sleep_for(60s);
    return 0;
}

bool Contains(const Bytes& haystack, const Bytes& needle) {
    return memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

// Every key of the ring in the files, through vorn in this process.
std::vector<Bytes> RingKeys(const std::string& primary, const std::string& backup) {
    std::vector<Bytes> keys;
    const KeyStoreFiles files{primary.c_str(), backup.c_str(), nullptr};
    EXPECT_TRUE(Register());
    EXPECT_EQ(PlimInitializeEx(1, &files, nullptr, nullptr), VORN_OK);
    PlimKeyInfo info[8];
    uint32_t count = 0;
    EXPECT_EQ(PlimListKeysEx(info, 8, &count), VORN_OK);
    for (uint32_t i = 0; i < count; ++i) {
        Bytes key(VORN_KEY_BYTES);
        EXPECT_EQ(PlimGetKeyEx(info[i].keyId, key.data()), VORN_OK);
        keys.push_back(key);
    }
    EXPECT_EQ(PlimFinalizeEx(), VORN_OK);
    return keys;
}

// The ring key that a sealed store's wrapped key holds, unwrapped with the
// key file's key; empty when it does not open.
Bytes RingKey(const Bytes& store, const Bytes& fileKey) {
    if (store.size() < kSealedCustodyAt) return {};
    const std::size_t custodyLen = store[kSealedCustodyAt - 2] | (store[kSealedCustodyAt - 1] << 8);
    const std::size_t wrappedAt = kSealedCustodyAt + custodyLen + 2;
    if (store.size() < wrappedAt + kWrappedBytes) return {};
    const unsigned char* wrapped = store.data() + wrappedAt;
    Bytes key(VORN_KEY_BYTES);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    const bool opened =
        EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, fileKey.data(), wrapped) == 1 &&
        EVP_DecryptUpdate(ctx, nullptr, &n, kPurpose, sizeof kPurpose) == 1 &&
        EVP_DecryptUpdate(ctx, key.data(), &n, wrapped + 12, VORN_KEY_BYTES) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<unsigned char*>(wrapped + 12 + VORN_KEY_BYTES)) == 1 &&
        EVP_DecryptFinal_ex(ctx, key.data() + n, &n) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return opened ? key : Bytes{};
}

// The core of a child that worked with a store of one custody; left empty
// when the test failed or was skipped.
void CoreOfChild(const std::string& dir, const std::string& custody, const std::string& seed, const char* way,
                 Bytes* core) {
    // The child takes tolq's way from its environment, as it starts.
    if (way != nullptr) ::setenv("TOLQ_GCM", way, 1);
    testsupport::Child child = testsupport::StartChild(
        testsupport::SelfPath(), {kChildFlag, dir + "/keys.vks", dir + "/keys.vks.bak", dir, seed, custody});
    ::unsetenv("TOLQ_GCM");
    ASSERT_GE(child.id, 0);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!testsupport::FileExists(dir + "/ready") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    const bool ready = testsupport::FileExists(dir + "/ready");
    const std::string pid = std::to_string(child.id);
    const std::string path = dir + "/core." + pid;
    // debuginfod would look for symbols on the network; the core needs none.
    const std::string command = "ulimit -f " + std::to_string(kCoreCapKiB) + "; DEBUGINFOD_URLS= timeout 60 gcore -o " +
                                dir + "/core " + pid + " > " + dir + "/gcore.out 2>&1";
    const int gcore = ready ? std::system(command.c_str()) : -1;
    ::kill(static_cast<pid_t>(child.id), SIGKILL);
    testsupport::WaitChild(&child);
    ASSERT_TRUE(ready) << "the child never got ready";

    Bytes bytes;
    const bool taken = testsupport::ReadFileBytes(path, &bytes);
    std::remove(path.c_str());
    if (!taken || gcore != 0) {
        Bytes out;
        testsupport::ReadFileBytes(dir + "/gcore.out", &out);
        const std::string said(out.begin(), out.end());
        if (said.find("not permitted") != std::string::npos) GTEST_SKIP() << "ptrace is not permitted here: " << said;
        FAIL() << "gcore gave " << gcore << (taken ? "" : " and no core") << ": " << said;
    }
    ASSERT_LT(bytes.size(), kCoreCapKiB * 1024) << "the core was cut at its cap";
    const std::string marker = HeapMarker(seed);
    ASSERT_TRUE(Contains(bytes, Bytes(marker.begin(), marker.end()))) << "the core holds no heap";
    for (const Bytes& piece : SchedulePieces(DecoyKey(seed))) {
        ASSERT_TRUE(Contains(bytes, piece)) << "the decoy's schedule is not found in the heap";
    }
    *core = std::move(bytes);
}

struct CoreCase {
    const char* name;
    bool sealed;      // under a key file's custody
    const char* way;  // tolq's AES-GCM (TOLQ_GCM), or null for its own choice
};

class VornCore : public ::testing::TestWithParam<CoreCase> {};

TEST_P(VornCore, ACoreOfAProcessThatUsedTheKeysHoldsNoKeyByte) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory, terabytes of it, would go into the core";
#endif
    if (std::system("command -v gcore > /dev/null 2>&1") != 0) GTEST_SKIP() << "gcore (from gdb) is not installed";
    const std::string dir = testsupport::MakeTempDir("vorn-core");
    const std::string keyFile = dir + "/custody.key";
    Bytes fileKey(VORN_KEY_BYTES);
    if (GetParam().sealed) {
        ASSERT_EQ(RAND_bytes(fileKey.data(), static_cast<int>(fileKey.size())), 1);
        testsupport::WriteFileBytes(keyFile, fileKey);
        ASSERT_EQ(::chmod(keyFile.c_str(), 0600), 0);
    }
    const std::string seed = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    Bytes core;
    CoreOfChild(dir, GetParam().sealed ? "file:" + keyFile : "none", seed, GetParam().way, &core);
    if (core.empty()) return;  // failed or skipped, and said why

    const std::string primary = dir + "/keys.vks";
    const std::vector<Bytes> keys = RingKeys(primary, dir + "/keys.vks.bak");
    ASSERT_EQ(keys.size(), 1u + kRotations);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_FALSE(Contains(core, keys[i])) << "key " << i + 1 << (i + 1 == keys.size() ? " (the active one)" : "")
                                              << " is in the core";
        for (const Bytes& piece : SchedulePieces(keys[i])) {
            EXPECT_FALSE(Contains(core, piece)) << "the schedule of key " << i + 1 << " is in the core";
        }
    }
    if (!GetParam().sealed) return;
    EXPECT_FALSE(Contains(core, fileKey)) << "the key file's key is in the core";
    for (const std::string& copy : {primary, dir + "/keys.vks.bak"}) {
        Bytes store;
        ASSERT_TRUE(testsupport::ReadFileBytes(copy, &store));
        const Bytes ringKey = RingKey(store, fileKey);
        ASSERT_EQ(ringKey.size(), VORN_KEY_BYTES) << copy << ": its wrapped ring key does not open";
        EXPECT_FALSE(Contains(core, ringKey)) << "the ring key of " << copy << " is in the core";
    }
}

const CoreCase kCores[] = {
    {"Plain", false, nullptr},
    {"SealedUnderAKeyFile", true, nullptr},
    {"PlainThroughEvp", false, "evp"},
};

INSTANTIATE_TEST_SUITE_P(Stores, VornCore, ::testing::ValuesIn(kCores),
                         [](const ::testing::TestParamInfo<CoreCase>& info) { return info.param.name; });

}  // namespace

int main(int argc, char** argv) {
    // The child makes its decoy state with libsodium too.
    if (sodium_init() < 0) return 1;
    if (argc == 7 && std::strcmp(argv[1], kChildFlag) == 0) return CoreChild(argv + 2);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
