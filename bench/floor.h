// The floor of a round trip: the work that no implementation of the four
// functions can leave out, written as plainly and cheaply as it can be.
// - three log lines, each formatted once, printed to standard output and
//   appended to the log file with an fopen, a write and an fclose (the
//   stream is the open that appends in text mode, its allocations the ones
//   a line is allowed);
// - one AES-256-GCM seal and one open through EVP with contexts kept for
//   reuse, a fresh random nonce per seal and the header's 23 bytes as
//   associated data, as the cipher-text format asks;
// - Base64 both ways with EVP_EncodeBlock and EVP_DecodeBlock.
#ifndef QUELT_BENCH_FLOOR_H
#define QUELT_BENCH_FLOOR_H

#include <openssl/evp.h>

#include <cstddef>
#include <string>

namespace bench {

// Raw AEAD through EVP with one key and contexts kept between calls. Not
// shared between threads: each thread makes its own.
class RawAead {
public:
    enum class Keying {
        // The key given again with each nonce: the key schedule is made anew.
        EachCall,
        // That, and after each call a key of zeros, so that the context keeps
        // no real key between calls, as tolq's EVP way does.
        EachCallThenZeros,
        // The key given once; each call gives only its nonce.
        Once,
    };
    explicit RawAead(Keying keying = Keying::EachCall);
    ~RawAead();
    RawAead(const RawAead&) = delete;
    RawAead& operator=(const RawAead&) = delete;
    bool ok() const { return ok_; }

    static constexpr std::size_t kHeaderBytes = 23;
    static constexpr std::size_t kTagBytes = 16;
    static constexpr std::size_t kOverhead = kHeaderBytes + kTagBytes;

    // Writes header, cipher bytes and tag (length + kOverhead bytes); false on failure.
    bool Seal(const unsigned char* plain, std::size_t length, unsigned char* out);
    // Opens what Seal wrote (length + kOverhead bytes) into plain; false on failure.
    bool Open(const unsigned char* sealed, std::size_t length, unsigned char* plain);

private:
    EVP_CIPHER* cipher_;
    EVP_CIPHER_CTX* seal_;
    EVP_CIPHER_CTX* open_;
    unsigned char key_[32];
    Keying keying_;
    bool ok_;
};

// Base64 both ways through the block functions: standard alphabet, padding, one line.
std::size_t Base64Encode(const unsigned char* data, std::size_t length, char* text);
// The bytes of a whole-quadruple text, padding taken off; -1 when malformed.
long Base64Decode(const char* text, std::size_t length, unsigned char* data);

// How a line reaches the log file. kStream: fopen, fputs and fclose, the
// floor. kBare: open, write and close, with no stream. kChecked: the same,
// and the file checked as the log writer checks it (a regular file of the
// process's user with one name), at the price of an fstat and a geteuid.
enum class FloorFile { kStream, kBare, kChecked };

// Prints a whole line and appends it to the log file, as every line must be.
void FloorWriteLine(const std::string& logPath, const char* line, FloorFile file);

// The floor's round trip of a length-byte text: seal, Base64, two lines;
// Base64 back, open, one line. False on failure.
bool FloorRoundTrip(RawAead& aead, const std::string& logPath, const unsigned char* text, std::size_t length,
                    FloorFile file = FloorFile::kStream);

// The steps of a round trip after which the floor writes a line.
enum class RoundTripStep { kSealed, kEncoded, kOpened };

// A round trip of a length-byte text through aead (RawAead, or another AEAD
// that seals and opens texts of the same layout) and Base64: seal, Base64,
// Base64 back, open. noted(step, value) follows each step of RoundTripStep
// (the sealed length, 0, and 0 or 1 for opened or not). False on failure.
template <class Aead, class Noted>
bool SealedRoundTrip(Aead& aead, const unsigned char* text, std::size_t length, Noted noted) {
    unsigned char sealed[1000];
    char base64[1400];
    unsigned char decoded[1000];
    unsigned char plain[1000];
    const std::size_t sealedLen = length + RawAead::kOverhead;
    if (!aead.Seal(text, length, sealed)) return false;
    noted(RoundTripStep::kSealed, static_cast<int>(sealedLen));
    const std::size_t chars = Base64Encode(sealed, sealedLen, base64);
    noted(RoundTripStep::kEncoded, 0);
    const bool opened =
        Base64Decode(base64, chars, decoded) == static_cast<long>(sealedLen) && aead.Open(decoded, length, plain);
    noted(RoundTripStep::kOpened, opened ? 0 : 1);
    return opened;
}

// Raw AEAD and Base64 only: the same round trip without the log lines.
template <class Aead>
bool RawRoundTrip(Aead& aead, const unsigned char* text, std::size_t length) {
    return SealedRoundTrip(aead, text, length, [](RoundTripStep, int) {});
}

}  // namespace bench

#endif
