// quelthavenvorn.hpp: a header-only C++17 face for the four functions of
// quelthavenvorn.h, for hosts that would rather not size buffers by hand.
//
//   std::error_code ec;
//   auto session = quelthavenvorn::Session::Open(store, backup, log, ec);
//   if (ec) { /* ec.message() says why */ }
//   std::string base64 = session.Encrypt("secret", ec);
//   std::string plain = session.Decrypt(base64, ec);
//
// The C functions keep their fixed buffers, and this header fills them for
// the host:
//  - QueltClientVornDecrypt writes exactly QUELT_BLOCK_SIZE (1000) bytes, the
//    plain text and then zero bytes, whatever the text's length. Decrypt hands
//    it a block of its own, returns the text cut at its length and wipes the
//    block before it returns, on success and on failure alike.
//  - QueltClientVornEncrypt's output needs QUELT_BASE64_BUFFER_SIZE (1333)
//    bytes: the longest Base64 text, 1332 characters, and its NUL. Encrypt
//    gives it that much and returns the Base64 text alone. The copy of the
//    plain text that the C function reads is wiped as well.
//
// Errors are std::error_code values in Category() ("quelthavenvorn"): the
// value is the C function's status unchanged (-1, vorn's 0x1xxx, tolq's
// 0x2xxx) and message() gives its meaning. A text that holds a NUL byte
// cannot pass through a C string without being cut, so it is refused with
// std::errc::invalid_argument before the library sees it. A text over the
// length that fits is refused here too, with a value of the wrapper's own
// (kPlainTextTooLong, kBase64TextTooLong) whose message names the limit,
// rather than the library's -1, whose message has to cover every cause.
// Every function has an overload without the error_code that throws
// std::system_error instead.
//
// The library keeps one key store per process: hold one open Session at a
// time, from which any number of threads may encrypt and decrypt. A host
// links quelthavenvorn alone: the status texts come, header-only, from the
// companions' status lists (quelthavenvorn_status.hpp), and no companion is
// called. The CMake target QueltHavenVorn::cxx and the pkg-config module
// quelthavenvorn-cxx bring it.
#ifndef QUELTHAVENVORN_HPP
#define QUELTHAVENVORN_HPP

// Before C++17 the errors would come from deep in the header (string_view,
// if constexpr); say what is wrong instead. MSVC keeps __cplusplus at 199711L
// unless /Zc:__cplusplus is given, and tells the standard by _MSVC_LANG.
#if (defined(_MSVC_LANG) && _MSVC_LANG < 201703L) || (!defined(_MSVC_LANG) && __cplusplus < 201703L)
#error "quelthavenvorn.hpp needs C++17 or later: compile with -std=c++17 (MSVC: /std:c++17), or call the C API of quelthavenvorn.h"
#endif

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "quelthavenvorn.h"
#include "quelthavenvorn_status.hpp"

namespace quelthavenvorn {

// The wrapper's own refusals, in Category() beside the C functions'
// statuses, which are never below -1.
constexpr int kPlainTextTooLong = -2;   // Encrypt: over QUELT_MAX_PLAIN_BYTES bytes
constexpr int kBase64TextTooLong = -3;  // Decrypt: over QUELT_MAX_DECODE_CHARS characters

namespace detail {

// Writes zeros through a volatile pointer, so that the compiler cannot drop
// them as stores to memory that is about to die; a host needs no OpenSSL.
inline void Wipe(void* data, std::size_t size) noexcept {
    volatile unsigned char* byte = static_cast<volatile unsigned char*>(data);
    while (size-- != 0) *byte++ = 0;
}

// A buffer for one C string that is wiped when it goes, on every path out.
template <std::size_t Size>
class WipedBuffer {
public:
    WipedBuffer() noexcept : bytes_{} {}
    ~WipedBuffer() { Wipe(bytes_, Size); }
    WipedBuffer(const WipedBuffer&) = delete;
    WipedBuffer& operator=(const WipedBuffer&) = delete;

    char* data() noexcept { return bytes_; }
    const char* data() const noexcept { return bytes_; }

    // Copies text as a NUL-terminated string. A text longer than the buffer
    // holds is cut to one byte past the library's limit, so that it still
    // reaches the library and is refused there (with its log line) without
    // an unbounded copy.
    void Fill(std::string_view text) noexcept {
        const std::size_t length = text.size() < Size - 1 ? text.size() : Size - 1;
        text.copy(bytes_, length);
        bytes_[length] = '\0';
    }

    // The length of the C string at the start, at most Size.
    std::size_t TextLength() const noexcept {
        std::size_t length = 0;
        while (length < Size && bytes_[length] != '\0') ++length;
        return length;
    }

private:
    char bytes_[Size];
};

class ErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "quelthavenvorn"; }

    std::string message(int status) const override {
        if (status == 0) return "success";
        if (status == -1) {
            return "refused by quelthavenvorn: an input beyond its limits (a plain text over "
                   QUELT_TEXT_OF(QUELT_MAX_PLAIN_BYTES) " bytes, a Base64 text over 1335 characters or one "
                   "that decodes to over 1000 bytes), a null path, a Base64 step that OpenSSL could not make, "
                   "or a release that vorn refused; the debug log names which";
        }
        if (status == kPlainTextTooLong) {
            return "the plain text is longer than " QUELT_TEXT_OF(QUELT_MAX_PLAIN_BYTES) " bytes, the most that "
                   "one Base64 text holds; the wrapper did not pass it on";
        }
        if (status == kBase64TextTooLong) {
            return "the Base64 text is longer than " QUELT_TEXT_OF(QUELT_MAX_DECODE_CHARS) " characters, the most "
                   "that decrypts; the wrapper did not pass it on";
        }
        const auto code = static_cast<std::uint32_t>(status);
        const StatusSource source = SourceOf(code);
        if (source == StatusSource::kNeither) return "unknown status " + std::to_string(status);
        return std::string(SourceName(source)) + ": " + CompanionText(code);
    }
};

}  // namespace detail

// The category of every status of the library and its companions.
inline const std::error_category& Category() noexcept {
    static const detail::ErrorCategory category;
    return category;
}

// A status of one of the four C functions as an error_code (0 is no error).
inline std::error_code MakeErrorCode(std::int32_t status) noexcept { return {status, Category()}; }

// Session: the library initialised for its lifetime. Open initialises,
// the destructor (or Release) releases; a Session is moved, never copied,
// so that the release happens once.
class Session {
public:
    // Open calls QueltClientVornInit with the key-store path, its backup
    // path and the debug-log path. On success ec is cleared and the Session
    // is open; on failure ec holds the status and the Session is closed.
    static Session Open(const std::string& keyStorePath, const std::string& backupPath,
                        const std::string& logPath, std::error_code& ec) {
        Session session;
        const std::int32_t status =
            QueltClientVornInit(keyStorePath.c_str(), backupPath.c_str(), logPath.c_str());
        ec = MakeErrorCode(status);
        session.open_ = status == 0;
        return session;
    }

    static Session Open(const std::string& keyStorePath, const std::string& backupPath,
                        const std::string& logPath) {
        std::error_code ec;
        Session session = Open(keyStorePath, backupPath, logPath, ec);
        if (ec) throw std::system_error(ec, "QueltClientVornInit");
        return session;
    }

    // A closed Session, as a moved-from one is.
    Session() noexcept = default;
    Session(Session&& other) noexcept : open_(std::exchange(other.open_, false)) {}
    Session& operator=(Session&& other) noexcept {
        if (this != &other) {
            std::error_code ignored;
            Release(ignored);
            open_ = std::exchange(other.open_, false);
        }
        return *this;
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Releases an open Session; a refusal is in the debug log. Call Release
    // first to see its status.
    ~Session() {
        std::error_code ignored;
        Release(ignored);
    }

    bool IsOpen() const noexcept { return open_; }

    // Release calls QueltClientVornRelease once for an open Session and
    // closes it; on a closed Session it does nothing and clears ec.
    void Release(std::error_code& ec) noexcept {
        ec = MakeErrorCode(open_ ? QueltClientVornRelease() : 0);
        open_ = false;
    }

    // Encrypt returns the one-line Base64 text of plainText (at most
    // QUELT_MAX_PLAIN_BYTES, or kPlainTextTooLong), or an empty string with
    // ec set. A closed Session refuses with vorn's VORN_E_NOT_INITIALISED.
    std::string Encrypt(std::string_view plainText, std::error_code& ec) const {
        if (!open_) return Refuse(MakeErrorCode(kNotInitialised), ec);
        if (plainText.find('\0') != std::string_view::npos) {
            return Refuse(std::make_error_code(std::errc::invalid_argument), ec);
        }
        if (plainText.size() > QUELT_MAX_PLAIN_BYTES) return Refuse(MakeErrorCode(kPlainTextTooLong), ec);
        detail::WipedBuffer<QUELT_BLOCK_SIZE + 2> plain;
        plain.Fill(plainText);
        char base64[QUELT_BASE64_BUFFER_SIZE];
        ec = MakeErrorCode(QueltClientVornEncrypt(plain.data(), base64));
        if (ec) return std::string();
        return std::string(base64);
    }

    std::string Encrypt(std::string_view plainText) const {
        std::error_code ec;
        std::string base64 = Encrypt(plainText, ec);
        if (ec) throw std::system_error(ec, "QueltClientVornEncrypt");
        return base64;
    }

    // Decrypt returns the plain text of base64Text, cut at its length, or an
    // empty string with ec set (kBase64TextTooLong over
    // QUELT_MAX_DECODE_CHARS). A closed Session refuses with vorn's
    // VORN_E_NOT_INITIALISED.
    std::string Decrypt(std::string_view base64Text, std::error_code& ec) const {
        if (!open_) return Refuse(MakeErrorCode(kNotInitialised), ec);
        if (base64Text.find('\0') != std::string_view::npos) {
            return Refuse(std::make_error_code(std::errc::invalid_argument), ec);
        }
        if (base64Text.size() > QUELT_MAX_DECODE_CHARS) return Refuse(MakeErrorCode(kBase64TextTooLong), ec);
        detail::WipedBuffer<QUELT_MAX_DECODE_CHARS + 2> base64;
        base64.Fill(base64Text);
        detail::WipedBuffer<QUELT_BLOCK_SIZE> block;
        ec = MakeErrorCode(QueltClientVornDecrypt(base64.data(), block.data()));
        if (ec) return std::string();
        return std::string(block.data(), block.TextLength());
    }

    std::string Decrypt(std::string_view base64Text) const {
        std::error_code ec;
        std::string plain = Decrypt(base64Text, ec);
        if (ec) throw std::system_error(ec, "QueltClientVornDecrypt");
        return plain;
    }

private:
    // What a closed Session answers, as vorn does before initialisation.
    static constexpr std::int32_t kNotInitialised = static_cast<std::int32_t>(VornCode::VORN_E_NOT_INITIALISED);

    static std::string Refuse(std::error_code why, std::error_code& ec) {
        ec = why;
        return std::string();
    }

    bool open_ = false;
};

}  // namespace quelthavenvorn

#endif
