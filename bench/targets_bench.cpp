// The figures of bench/run that are measured against a baseline: the round
// trip against its floor (bench/floor.h), alone and in 1 to 8 threads; tolq
// against raw EVP; what a longer text adds; round trips beside a rotating
// thread; and the round trip a user might write with libsodium instead.
// Every ratio is the median of interleaved repetitions (bench/side_by_side.h).
#include <openssl/rand.h>
#include <sodium.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "floor.h"
#include "quelthavenvorn.h"
#include "side_by_side.h"
#include "stack_wipe.h"
#include "tolq.h"
#include "vorn.h"

namespace {

namespace fs = std::filesystem;
using bench::Interleave;
using bench::MedianOf;
using bench::MicrosPer;

// Passed by reference through all the measurements. The report belongs to main, which declares it
// before this object so that it outlives it; ok starts true and can only turn false, and decides
// the exit code.
struct Setup {
    bench::Options options;
    bench::Report* report;
    fs::path dir;
    std::string store, backup, log, floorLog;
    bool ok = true;

    // Records the failure without ending the run: the measurement that calls it returns, and main
    // goes on to the next one.
    void Fail(const std::string& what) {
        report->Failure(what);
        ok = false;
    }
    // Between repetitions, so that the files stay small and alike for both sides.
    void EmptyLogs() const {
        // The overload with an error code does not throw. The floor's log may not exist yet the
        // first time this runs, and that must not stop the benchmark.
        std::error_code ignored;
        fs::resize_file(log, 0, ignored);
        fs::resize_file(floorLog, 0, ignored);
    }
};

// Holds no zero byte, so c_str() hands the full length to the exported functions.
std::string Text(std::size_t length) { return std::string(length, 's'); }

// Success means that both calls returned 0; the decrypted text is not compared. The buffers are on
// the caller's stack, so threads can run this at the same time without sharing them.
bool OurRoundTrip(const std::string& text) {
    char base64[QUELT_BASE64_BUFFER_SIZE];
    char plain[QUELT_BLOCK_SIZE];
    return QueltClientVornEncrypt(text.c_str(), base64) == 0 && QueltClientVornDecrypt(base64, plain) == 0;
}

// Round trips in threads threads at once, calls each; round trips per second.
template <class Make>
double Throughput(int threads, int calls, std::atomic<bool>* ok, Make&& makeWorker) {
    // Workers line up behind a start signal, so that creating threads and building their work
    // stays out of the timing. Each one reports ready and then yields in a loop until go is set.
    std::vector<std::thread> pool;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            // Runs in the worker's own thread, so several calls of makeWorker may overlap. The
            // index t is captured by copy because the loop changes it meanwhile.
            auto work = makeWorker(t);
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < calls; ++i) {
                // A failure is only ever stored as false, so no thread can cover up another's. The
                // loop still runs to its end, which keeps the amount of work the same.
                if (!work()) ok->store(false);
            }
        });
    }
    while (ready.load() < threads) std::this_thread::yield();
    // Taken before go is set: the other way round, workers could finish round trips before the
    // clock started and the rate would come out too high.
    const auto start = bench::Clock::now();
    go.store(true);
    for (auto& thread : pool) thread.join();
    // The time runs until the last thread has been joined, so the slowest one sets it. With 4
    // threads, 1500 calls each and 0.5 s, the result is 6000 / 0.5 = 12,000 per second.
    return threads * calls / bench::Seconds(bench::Clock::now() - start);
}

// Times the exported round trip beside three forms of the floor that differ in how a line reaches
// the log file, and beside the stack wipes alone, then reports the ratios.
void RoundTripVsFloor(Setup& s) {
    const std::string text = Text(100);
    bench::RawAead aead;
    // One round trip outside the timing, so that a broken setup is reported before the long run.
    if (!aead.ok() || !OurRoundTrip(text)) return s.Fail("roundtrip_vs_floor: a call failed");
    const int calls = s.options.Calls(3000);
    bool ok = true;
    // Empties the logs before MicrosPer starts its clock, so truncating the files is not part of
    // the figure.
    auto floor = [&](bench::FloorFile file) {
        s.EmptyLogs();
        return MicrosPer(calls, [&] {
            ok &= bench::FloorRoundTrip(aead, s.floorLog, reinterpret_cast<const unsigned char*>(text.data()),
                                        text.size(), file);
        });
    };
    // Later code picks contenders by position: 0 is ours, 1 to 3 are the floor as stream, bare and
    // checked, 4 is the wipes.
    const auto t = Interleave(s.options.Repetitions(15), {
        [&] { s.EmptyLogs(); return MicrosPer(calls, [&] { ok &= OurRoundTrip(text); }); },
        [&] { return floor(bench::FloorFile::kStream); },
        [&] { return floor(bench::FloorFile::kBare); },
        [&] { return floor(bench::FloorFile::kChecked); },
        [&] {
            // Two wipes count as one call here, so t[4] is already the cost per round trip and
            // needs no doubling.
            return MicrosPer(calls, [] {
                companion::WipeStack<companion::kCipherWipeBytes>();
                companion::WipeStack<companion::kCipherWipeBytes>();
            });
        },
    });
    if (!ok) return s.Fail("roundtrip_vs_floor: a round trip failed");
    // Divides values of the same repetition and takes the median of the quotients, not the
    // quotient of two medians. Ours at 10.4 us against a floor of 10.0 us gives 1.04, which meets
    // a target of 1.05.
    auto versus = [&](std::size_t k) { return MedianOf(t[0].size(), [&](std::size_t r) { return t[0][r] / t[k][r]; }); };
    s.report->Row("roundtrip_100B", bench::Median(t[0]), "us", "encryption and decryption of 100 bytes, log file included");
    s.report->Row("floor_100B", bench::Median(t[1]), "us", "3 lines (printf, fopen, fputs, fclose), EVP seal+open, EVP Base64");
    s.report->Row("floor_bare_100B", bench::Median(t[2]), "us", "the same, each line's file copy by open, write, close");
    s.report->Row("floor_checked_100B", bench::Median(t[3]), "us", "that, the file checked as ours is (fstat, geteuid)");
    s.report->Row("roundtrip_stack_wipe", bench::Median(t[4]), "us", "of the round trip: tolq's two stack wipes alone");
    s.report->Row("roundtrip_vs_bare_floor", versus(2), "x", "no target");
    s.report->Row("roundtrip_vs_checked_floor", versus(3), "x", "no target");
    s.report->Target("roundtrip_vs_floor", versus(1), "<= 1.05");
}

// A precomputed AES-256-GCM state (libsodium's), made once, sealing and
// opening as tolq's texts are: the header as associated data, a fresh nonce.
class StateAead {
public:
    // Made only where the processor has what libsodium's AES-GCM needs.
    StateAead() : available_(sodium_init() >= 0 && crypto_aead_aes256gcm_is_available() == 1) {
        // Leaves state_ unset, so Seal and Open may be called only when available() is true; both
        // users of the class ask first.
        if (!available_) return;
        unsigned char key[crypto_aead_aes256gcm_KEYBYTES];
        randombytes_buf(key, sizeof key);
        // Expands the key into state_, which is what Seal and Open use from then on; the plain key
        // is no longer needed and is wiped from the stack.
        crypto_aead_aes256gcm_beforenm(&state_, key);
        sodium_memzero(key, sizeof key);
    }
    // Writes header, cipher text and tag one after the other, so out needs TOLQ_HEADER_BYTES +
    // length + 16 bytes. The header has to be complete before the encryption, since it is
    // authenticated as associated data.
    bool Seal(const unsigned char* plain, std::size_t length, unsigned char* out) {
        std::memset(out, 0, TOLQ_HEADER_BYTES);
        // The nonce fills the last 12 bytes of the header and so ends right where the cipher text
        // begins. The bytes before it stay zero.
        unsigned char* nonce = out + TOLQ_HEADER_BYTES - crypto_aead_aes256gcm_NPUBBYTES;
        if (RAND_bytes(nonce, crypto_aead_aes256gcm_NPUBBYTES) != 1) return false;
        unsigned char* body = out + TOLQ_HEADER_BYTES;
        unsigned long long tagLen = 0;
        // The detached form takes the place of the tag separately; body + length puts it straight
        // after the cipher text, where Open looks for it.
        return crypto_aead_aes256gcm_encrypt_detached_afternm(body, body + length, &tagLen, plain, length, out,
                                                              TOLQ_HEADER_BYTES, nullptr, nonce, &state_) == 0;
    }
    // Here length is that of the plain text, without header and tag. The tag covers the header
    // too, so a change to the nonce or to any other header byte makes this return false.
    bool Open(const unsigned char* sealed, std::size_t length, unsigned char* plain) {
        const unsigned char* body = sealed + TOLQ_HEADER_BYTES;
        return crypto_aead_aes256gcm_decrypt_detached_afternm(
                   plain, nullptr, body, length, body + length, sealed, TOLQ_HEADER_BYTES,
                   sealed + TOLQ_HEADER_BYTES - crypto_aead_aes256gcm_NPUBBYTES, &state_) == 0;
    }

    bool available() const { return available_; }

private:
    bool available_;
    crypto_aead_aes256gcm_state state_;
};

// Compares tolq's calls on 100 bytes with the same work done directly, under several ways of
// handling the key. The buffers are shared by the contenders, which is possible because they run
// one after another and each opens what it has just sealed.
void TolqVsEvp(Setup& s) {
    constexpr std::uint32_t kLength = 100;
    unsigned char plain[kLength];
    std::memset(plain, 's', sizeof plain);
    unsigned char cipher[kLength + TOLQ_OVERHEAD], back[kLength];
    // Three keyings: the default, which gives the key with each nonce, one that also replaces it
    // by zeros after each call, and one that sets it a single time.
    bench::RawAead aead, wiped(bench::RawAead::Keying::EachCallThenZeros), once(bench::RawAead::Keying::Once);
    StateAead state;
    const bool precomputed = state.available();
    const int calls = s.options.Calls(20000);
    bool ok = aead.ok() && wiped.ok() && once.ok();
    // Positions: 0 tolq, 1 default EVP, 2 EVP with zeros afterwards, 3 libsodium's state, 4 EVP
    // keyed once. The rows below are not written in this order.
    const auto t = Interleave(s.options.Repetitions(15), {
        [&] {
            return MicrosPer(calls, [&] {
                std::uint32_t len = sizeof cipher, backLen = sizeof back;
                ok &= TolqEncryptEx(0, 9, plain, kLength, cipher, &len) == TOLQ_OK &&
                      TolqDecryptEx(0, cipher, len, back, &backLen) == TOLQ_OK;
            });
        },
        [&] { return MicrosPer(calls, [&] { ok &= aead.Seal(plain, kLength, cipher) && aead.Open(cipher, kLength, back); }); },
        [&] {
            return MicrosPer(calls, [&] { ok &= wiped.Seal(plain, kLength, cipher) && wiped.Open(cipher, kLength, back); });
        },
        [&] {
            // A placeholder that keeps the keyed-once contender at position 4. It is not reported
            // or divided by, because t[3] is read only when precomputed is true.
            if (!precomputed) return 0.0;
            return MicrosPer(calls, [&] { ok &= state.Seal(plain, kLength, cipher) && state.Open(cipher, kLength, back); });
        },
        [&] { return MicrosPer(calls, [&] { ok &= once.Seal(plain, kLength, cipher) && once.Open(cipher, kLength, back); }); },
    });
    if (!ok) return s.Fail("tolq_vs_evp: a call failed");
    s.report->Row("tolq_100B", bench::Median(t[0]), "us", "TolqEncryptEx and TolqDecryptEx of 100 bytes");
    s.report->Row("evp_100B", bench::Median(t[1]), "us", "raw EVP seal (fresh nonce) and open, contexts reused, key given with each nonce");
    s.report->Row("evp_wiped_100B", bench::Median(t[2]), "us", "the same, each context then given a key of zeros");
    s.report->Row("tolq_vs_evp_wiped", MedianOf(t[0].size(), [&](std::size_t r) { return t[0][r] / t[2][r]; }), "x",
                  "no target");
    s.report->Row("evp_keyed_once_100B", bench::Median(t[4]), "us", "the same, the key given once, at the start");
    s.report->Row("tolq_vs_evp_keyed_once", MedianOf(t[0].size(), [&](std::size_t r) { return t[0][r] / t[4][r]; }),
                  "x", "no target");
    if (precomputed) {
        s.report->Row("state_100B", bench::Median(t[3]), "us", "libsodium's precomputed AES-GCM state alone, seal and open");
        s.report->Row("tolq_vs_state", MedianOf(t[0].size(), [&](std::size_t r) { return t[0][r] / t[3][r]; }), "x",
                      "no target");
    }
    // Measured against the default keying, t[1]. These are times, so a value below 1 means tolq
    // was faster: 1.9 us against 2.0 us gives 0.95.
    s.report->Target("tolq_vs_evp", MedianOf(t[0].size(), [&](std::size_t r) { return t[0][r] / t[1][r]; }), "<= 1.0");
}

// Compares what 959 further bytes add to our round trip with what they add to the bare
// cryptography and Base64. Working with differences cancels the costs that do not depend on the
// length, such as those per call.
void SizeGrowth(Setup& s) {
    const std::string small = Text(1), large = Text(960);
    bench::RawAead aead;
    StateAead state;
    const bool precomputed = state.available();
    const int calls = s.options.Calls(3000);
    bool ok = aead.ok();
    // Takes the AEAD as auto& so that the same lambda serves both RawAead and StateAead.
    auto raw = [&](auto& through, const std::string& text) {
        return MicrosPer(calls, [&] {
            ok &= bench::RawRoundTrip(through, reinterpret_cast<const unsigned char*>(text.data()), text.size());
        });
    };
    // Contenders come in pairs of short and long text: 0 and 1 ours, 2 and 3 EVP, 4 and 5
    // libsodium's state. The last pair yields zeros where the state is not available and is then
    // not read.
    const auto t = Interleave(s.options.Repetitions(21), {
        [&] { s.EmptyLogs(); return MicrosPer(calls, [&] { ok &= OurRoundTrip(small); }); },
        [&] { s.EmptyLogs(); return MicrosPer(calls, [&] { ok &= OurRoundTrip(large); }); },
        [&] { return raw(aead, small); },
        [&] { return raw(aead, large); },
        [&] { return precomputed ? raw(state, small) : 0.0; },
        [&] { return precomputed ? raw(state, large) : 0.0; },
    });
    if (!ok) return s.Fail("size_growth: a round trip failed");
    // The parameters are positions in t and hide the strings of the same names; the numerator is
    // fixed to our own pair. If ours goes from 12 to 15 us and the raw pair from 4 to 6.5 us, the
    // growth is 3 / 2.5 = 1.2.
    auto growth = [&](std::size_t small, std::size_t large) {
        return MedianOf(t[0].size(), [&](std::size_t r) { return (t[1][r] - t[0][r]) / (t[large][r] - t[small][r]); });
    };
    s.report->Row("roundtrip_1B", bench::Median(t[0]), "us", "round trip of 1 byte");
    s.report->Row("roundtrip_960B", bench::Median(t[1]), "us", "round trip of 960 bytes");
    s.report->Row("raw_1B", bench::Median(t[2]), "us", "raw EVP seal, open and Base64 of 1 byte");
    s.report->Row("raw_960B", bench::Median(t[3]), "us", "raw EVP seal, open and Base64 of 960 bytes");
    if (precomputed) {
        s.report->Row("raw_state_1B", bench::Median(t[4]), "us", "the same through libsodium's precomputed state");
        s.report->Row("raw_state_960B", bench::Median(t[5]), "us", "the same through libsodium's precomputed state");
        // What the round trip adds per byte beyond the AES-GCM it uses.
        s.report->Row("size_growth_vs_state", growth(4, 5), "x", "no target");
    }
    s.report->Target("size_growth", growth(2, 3), "<= 1.5");
}

// Repeats the comparison with the floor for 1, 2, 4 and 8 threads. A failure at one count returns
// at once, so the larger counts are not run.
void Threads(Setup& s) {
    const std::string text = Text(100);
    const int calls = s.options.Calls(1500);
    for (const int n : {1, 2, 4, 8}) {
        std::atomic<bool> ok{true};
        const auto t = Interleave(s.options.Repetitions(7), {
            [&] {
                s.EmptyLogs();
                // The text is shared by reference between the threads, which only read it.
                return Throughput(n, calls, &ok, [&](int) { return [&] { return OurRoundTrip(text); }; });
            },
            [&] {
                s.EmptyLogs();
                return Throughput(n, calls, &ok, [&](int) {
                    // Each thread gets a RawAead of its own, so no cipher context is used by two
                    // threads at once. It is built while the worker is being made, before the
                    // start signal, and so is not timed.
                    return [&, aead = std::make_shared<bench::RawAead>()] {
                        return bench::FloorRoundTrip(*aead, s.floorLog,
                                                     reinterpret_cast<const unsigned char*>(text.data()), text.size());
                    };
                });
            },
        });
        const std::string name = "threads_" + std::to_string(n);
        if (!ok.load()) return s.Fail(name + ": a round trip failed");
        s.report->Row(name, bench::Median(t[0]), "rt/s", "round trips per second in " + std::to_string(n) + " threads");
        s.report->Row(name + "_floor", bench::Median(t[1]), "rt/s", "the floor's, in as many threads");
        // These are rates, so ours is divided by the floor's and higher is better, the reverse of
        // the ratios of times: 18,000 against 20,000 round trips per second gives 0.9.
        s.report->Target(name + "_vs_floor", MedianOf(t[0].size(), [&](std::size_t r) { return t[0][r] / t[1][r]; }),
                         ">= 0.9");
    }
}

// Each repetition on a store of its own, so that the rings the rotator
// grows stay small and every repetition starts alike.
void RotationStarvation(Setup& s) {
    const std::string text = Text(100);
    const int calls = s.options.Calls(1500);
    const int repetitions = s.options.Repetitions(7);
    std::atomic<bool> ok{true};
    std::vector<double> alone, beside, rotationsPerSecond;
    // Closes the store that main opened, since each repetition below initialises the library with
    // its own; main's is opened again after the loop.
    QueltClientVornRelease();
    for (int r = 0; r < repetitions && ok.load(); ++r) {
        const fs::path sub = s.dir / ("rotation-" + std::to_string(r));
        fs::create_directories(sub);
        const std::string store = (sub / "keys").string(), backup = (sub / "keys.bak").string();
        // Only the key files are separate. The log stays the common one, which EmptyLogs cuts back
        // before each measurement.
        if (QueltClientVornInit(store.c_str(), backup.c_str(), s.log.c_str()) != 0) {
            ok.store(false);
            break;
        }
        auto quiet = [&] {
            s.EmptyLogs();
            return Throughput(4, calls, &ok, [&](int) { return [&] { return OurRoundTrip(text); }; });
        };
        // Runs the same four threads as quiet while a fifth rotates, and notes the rotation rate
        // on the side.
        auto rotating = [&] {
            s.EmptyLogs();
            std::atomic<bool> stop{false};
            std::atomic<int> rotations{0};
            // Bounded by the round trips' own time, and by a count far below a full ring.
            std::thread rotator([&] {
                // If the limit of 2000 is reached first, the rotator ends and the remaining round
                // trips run without it. A failed rotation marks the result but is counted and does
                // not end the loop.
                while (!stop.load() && rotations.load() < 2000) {
                    std::uint32_t id = 0;
                    if (PlimRotateKeyEx(&id) != VORN_OK) ok.store(false);
                    rotations.fetch_add(1);
                }
            });
            const auto start = bench::Clock::now();
            const double rate = Throughput(4, calls, &ok, [&](int) { return [&] { return OurRoundTrip(text); }; });
            // Set before the join, or the wait would last until the 2000 rotations were done. The
            // join must come before this lambda returns, because the thread uses stop and
            // rotations by reference.
            stop.store(true);
            rotator.join();
            // The span covers starting the four workers and joining the rotator as well as the
            // round trips. For example, 600 rotations in 0.5 s are recorded as 1200 per second.
            rotationsPerSecond.push_back(rotations.load() / bench::Seconds(bench::Clock::now() - start));
            return rate;
        };
        // Alternates which side goes first, as Interleave does by turning its order. In odd
        // repetitions the quiet run therefore works on the ring that the rotator has already
        // grown.
        if (r % 2 == 0) {
            alone.push_back(quiet());
            beside.push_back(rotating());
        } else {
            beside.push_back(rotating());
            alone.push_back(quiet());
        }
        QueltClientVornRelease();
        fs::remove_all(sub);
    }
    // Done before the failure check, so that the store main set up is opened again whichever way
    // this function returns.
    QueltClientVornInit(s.store.c_str(), s.backup.c_str(), s.log.c_str());
    if (!ok.load()) return s.Fail("rotation_starvation: a round trip or a rotation failed");
    s.report->Row("rotation_alone_4", bench::Median(alone), "rt/s", "round trips per second in 4 threads");
    s.report->Row("rotation_beside_4", bench::Median(beside), "rt/s", "the same while a fifth thread rotates");
    s.report->Row("rotations", bench::Median(rotationsPerSecond), "1/s", "rotations per second meanwhile");
    // Both vectors have one entry per repetition once ok has held, so index r pairs values from
    // the same store. A rate of 7,000 beside the rotator and 12,000 without it gives 0.58.
    s.report->Target("rotation_starvation",
                     MedianOf(alone.size(), [&](std::size_t r) { return beside[r] / alone[r]; }), ">= 0.5");
}

// What a user might write instead: XChaCha20-Poly1305 with a random nonce
// sent before the cipher text, and libsodium's Base64 both ways.
class SodiumRoundTrip {
public:
    // The key is drawn once per object, outside the timed calls. libsodium has to be initialised
    // first, which PeerLibsodium does before it creates one.
    SodiumRoundTrip() { crypto_aead_xchacha20poly1305_ietf_keygen(key_); }
    bool operator()(const std::string& text) {
        // Holds a 24-byte nonce, the cipher text and a 16-byte tag, so text may have at most 960
        // bytes; nothing here checks that. The 100 bytes used below take 140.
        unsigned char sealed[1000];
        constexpr std::size_t kNonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
        randombytes_buf(sealed, kNonce);
        unsigned long long sealedLen = 0;
        // The combined form appends the tag to the cipher text, so sealedLen is the text's length
        // plus 16 and does not include the nonce in front.
        crypto_aead_xchacha20poly1305_ietf_encrypt(sealed + kNonce, &sealedLen,
                                                   reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                                   nullptr, 0, nullptr, sealed, key_);
        // Enough for a full sealed buffer: 1000 bytes become 4 * 334 = 1336 characters, plus the
        // terminating zero.
        char base64[1400];
        sodium_bin2base64(base64, sizeof base64, sealed, kNonce + sealedLen, sodium_base64_VARIANT_ORIGINAL);
        unsigned char decoded[1000], plain[1000];
        std::size_t decodedLen = 0;
        unsigned long long plainLen = 0;
        // The steps depend on their order: decoding sets decodedLen, and the comparison with
        // kNonce keeps the unsigned subtraction after it from wrapping around.
        return sodium_base642bin(decoded, sizeof decoded, base64, std::strlen(base64), nullptr, &decodedLen, nullptr,
                                 sodium_base64_VARIANT_ORIGINAL) == 0 &&
               decodedLen > kNonce &&
               crypto_aead_xchacha20poly1305_ietf_decrypt(plain, &plainLen, nullptr, decoded + kNonce,
                                                          decodedLen - kNonce, nullptr, 0, decoded, key_) == 0;
    }

private:
    unsigned char key_[crypto_aead_xchacha20poly1305_ietf_KEYBYTES];
};

void PeerLibsodium(Setup& s) {
    if (sodium_init() < 0) return s.Fail("peer_libsodium: sodium_init failed");
    // The null device is no regular file, so the file copy of each line is left out.
    if (QueltClientVornInit(s.store.c_str(), s.backup.c_str(), "/dev/null") != 0) {
        return s.Fail("peer_libsodium: initialisation failed");
    }
    const std::string text = Text(100);
    SodiumRoundTrip sodium;
    const int calls = s.options.Calls(5000);
    bool ok = true;
    const auto t = Interleave(s.options.Repetitions(15), {
        [&] { return MicrosPer(calls, [&] { ok &= OurRoundTrip(text); }); },
        [&] { return MicrosPer(calls, [&] { ok &= sodium(text); }); },
    });
    // Puts the ordinary log path back before the result is looked at, so a failed round trip
    // leaves the same state as a good run.
    QueltClientVornInit(s.store.c_str(), s.backup.c_str(), s.log.c_str());
    if (!ok) return s.Fail("peer_libsodium: a round trip failed");
    s.report->Row("roundtrip_no_log_file", bench::Median(t[0]), "us", "round trip of 100 bytes, log file /dev/null");
    s.report->Row("libsodium_100B", bench::Median(t[1]), "us", "XChaCha20-Poly1305 and libsodium's Base64, no log");
    // Above 1 means that our round trip took longer than libsodium's.
    s.report->Row("peer_libsodium", MedianOf(t[0].size(), [&](std::size_t r) { return t[0][r] / t[1][r]; }), "x",
                  "ours against libsodium's, no target");
}

}  // namespace

// Prepares one store and one folder for the whole run and calls the measurements in turn. They
// share the library's global state, so one that closes or reinitialises it has to restore it for
// those that follow.
int main(int argc, char** argv) {
    bench::Report report;
    if (!report.ok()) return 1;
    Setup s;
    s.options = bench::ParseOptions(argc, argv);
    s.report = &report;
    s.dir = fs::temp_directory_path() / ("quelt-targets-bench-" + std::to_string(::getpid()));
    // Clears what an earlier process with the same id may have left, so the run starts without old
    // keys or logs.
    fs::remove_all(s.dir);
    fs::create_directories(s.dir);
    s.store = (s.dir / "keys").string();
    s.backup = (s.dir / "keys.bak").string();
    s.log = (s.dir / "debug.log").string();
    s.floorLog = (s.dir / "floor.log").string();
    // The redirect comes first, so that debug lines written during initialisation already go to
    // the null device.
    if (std::freopen("/dev/null", "w", stdout) == nullptr ||
        QueltClientVornInit(s.store.c_str(), s.backup.c_str(), s.log.c_str()) != 0) {
        report.Failure("initialisation failed");
        return 1;
    }
    RoundTripVsFloor(s);
    TolqVsEvp(s);
    SizeGrowth(s);
    Threads(s);
    RotationStarvation(s);
    PeerLibsodium(s);
    QueltClientVornRelease();
    fs::remove_all(s.dir);
    // One failed measurement is enough for exit code 1, even though the others have written their
    // rows. A missed target does not count as a failure here.
    return s.ok ? 0 : 1;
}
