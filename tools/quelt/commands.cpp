/*
 * Carries out encrypt, decrypt, rotate, init and rewrap. What comes from the user is checked
 * first, then a KeyStoreSession is opened, the library call is made, the session is closed, and
 * only then does WriteResult send the result out. That order means bad input never opens the
 * store, and a failed Close leaves standard output without a result. Whichever step fails first
 * decides the exit code, and its line has been printed by then.
 */
#include "commands.h"

#include <cstdint>
#include <cstring>
#include <string>

#include <openssl/crypto.h>

#include "base64_text.h"
#include "command_support.h"
#include "exit_codes.h"
#include "key_ring.h"
#include "time_text.h"
#include "platform.h"
#include "quelthavenvorn.h"
#include "session.h"
#include "status_text.h"
#include "text_input.h"
#include "vorn.h"

namespace quelt::tool {
namespace {

// The common failures of reading input. failure starts the line of a refused
// input ("encryption failed"), refused is its exit code.
bool InputUsable(const char* command, InputResult result, const char* failure, const std::string& tooLong, int refused,
                 int* exitCode) {
    // The caller's refused code is used for input that was read but cannot be used (too long, or
    // holding a NUL). A cancelled or failed read gives kExitInputOutput whatever the command. On
    // success *exitCode is left as it was.
    switch (result) {
        case InputResult::kOk:
            return true;
        case InputResult::kTooLong:
            ReportFailure(command, std::string(failure) + ": " + tooLong);
            *exitCode = refused;
            return false;
        case InputResult::kHasNul:
            ReportFailure(command, std::string(failure) + ": the input holds a NUL byte, which quelthavenvorn cannot carry");
            *exitCode = refused;
            return false;
        case InputResult::kCancelled:
            ReportFailure(command, "cancelled: the input ended at the prompt, so nothing was done");
            *exitCode = kExitInputOutput;
            return false;
        case InputResult::kFailed:
            break;
    }
    ReportFailure(command, "standard input could not be read: " + LastErrorText());
    *exitCode = kExitInputOutput;
    return false;
}

// The custody text of --wrap as the store will keep it: a relative file:
// path made absolute, so that the store opens from any current directory.
// False, with its line printed, for a PIN on the command line.
bool CustodyOption(const char* command, const std::string& wrap, std::string* custody) {
    static const std::string kFile = "file:";
    static const std::string kPkcs11 = "pkcs11:";
    // Comparing from position 0 is a prefix test that also holds for short or empty text: "pk" is
    // merely unequal to "pkcs11:", and nothing throws. The search for pin-value= covers the whole
    // text, wherever in the URI it stands.
    if (wrap.compare(0, kPkcs11.size(), kPkcs11) == 0 && wrap.find("pin-value=") != std::string::npos) {
        ReportFailure(command, "a PIN never goes on the command line, where other users can see it: use the URI's "
                               "pin-source=file:PATH or the environment variable QUELT_PKCS11_PIN");
        return false;
    }
    *custody = wrap;
    // With /srv as the current directory, "file:k.key" loses its five-character prefix, "k.key"
    // becomes "/srv/k.key", and the custody is "file:/srv/k.key". A bare "file:" has no path to
    // resolve and passes through unchanged.
    if (wrap.compare(0, kFile.size(), kFile) == 0 && wrap.size() > kFile.size()) {
        std::string path = AbsolutePath(wrap.substr(kFile.size()));
        if (path.empty()) {
            ReportFailure(command, "the key file's path is relative and the current directory is unknown");
            return false;
        }
        *custody = kFile + path;
    }
    // Measured after the path was made absolute, since that can lengthen the text: a --wrap that
    // fits as typed may be too long as stored. *custody is already filled here, so callers must
    // not use it after false.
    if (custody->size() > VORN_MAX_CUSTODY_TEXT) {
        ReportFailure(command, "--wrap is too long: the custody text is " + std::to_string(custody->size()) +
                                   " bytes, and a key store keeps at most " + std::to_string(VORN_MAX_CUSTODY_TEXT));
        return false;
    }
    return true;
}

void ReportUnknownCustody(const char* command) {
    ReportFailure(command, "--wrap names no custody: give none, file:PATH, pkcs11:URI or dpapi:");
}

}  // namespace

int RunEncrypt(const Options& options, const ResultChannel& out) {
    const char* command = "encrypt";
    InputText text;
    int exitCode = kExitOk;
    if (!InputUsable(command, ReadInput(InputKind::kPlainText, kMostPlainBytes, &text), "encryption failed",
                     "the text is longer than " + std::to_string(kMostPlainBytes) + " bytes", kExitEncryptFailed,
                     &exitCode))
        return exitCode;

    // Opened only once the input has been accepted, so the store is not held while someone is
    // still typing at the prompt.
    KeyStoreSession session(command, options, out);
    if (int opened = session.Open(); opened != kExitOk) return opened;

    // One byte more than the library may write, for the newline.
    char base64[QUELT_BASE64_BUFFER_SIZE + 1] = {};
    std::int32_t status = QueltClientVornEncrypt(text.data, base64);
    if (status != 0) {
        ReportFailure(command, "encryption failed: " + DescribeStatus(status, StatusCall::kEncrypt));
        return kExitEncryptFailed;
    }
    // The search is bounded, so a buffer without a terminator gives QUELT_BASE64_BUFFER_SIZE
    // instead of running past the end; the check below refuses that value as well as zero.
    std::size_t length = strnlen(base64, QUELT_BASE64_BUFFER_SIZE);
    // Status 0 without a text would be a failure passed off as success.
    if (length == 0 || length >= QUELT_BASE64_BUFFER_SIZE) {
        ReportFailure(command, "encryption failed: quelthavenvorn returned no Base64 text");
        return kExitEncryptFailed;
    }
    // Closing comes before writing: if it fails, its exit code is returned and no ciphertext has
    // gone out that a caller might keep.
    if (int closed = session.Close(); closed != kExitOk) return closed;
    // The newline replaces the terminating NUL, so base64 is no C string from here on and is
    // written by count. Four characters of Base64 go out as five bytes.
    base64[length] = '\n';
    return WriteResult(command, out, base64, length + 1);
}

int RunDecrypt(const Options& options, const ResultChannel& out) {
    const char* command = "decrypt";
    InputText base64;
    int exitCode = kExitOk;
    if (!InputUsable(command, ReadInput(InputKind::kBase64, QUELT_MAX_DECODE_CHARS, &base64),
                     "decryption refused", "the Base64 text is longer than 1335 characters", kExitDecryptRefused,
                     &exitCode))
        return exitCode;
    // Checked before the session opens, so malformed text is refused without touching the store.
    // The problem text completes the sentence "the input ...".
    if (std::string problem = Base64Problem(base64.data, base64.length); !problem.empty()) {
        ReportFailure(command, "decryption refused: the input " + problem);
        return kExitDecryptRefused;
    }

    KeyStoreSession session(command, options, out);
    if (int opened = session.Open(StoreNeed::kPresent); opened != kExitOk) return opened;

    // The block and room for the newline after the text.
    char plain[QUELT_BLOCK_SIZE + 1] = {};
    std::int32_t status = QueltClientVornDecrypt(base64.data, plain);
    if (status != 0) {
        // Wiped on failure too, because the call may have written part of the text before it gave
        // up. OPENSSL_cleanse is used since a plain memset on a buffer about to go out of scope
        // may be optimised away.
        OPENSSL_cleanse(plain, sizeof plain);
        ReportFailure(command, "decryption refused: " + DescribeStatus(status, StatusCall::kDecrypt));
        return kExitDecryptRefused;
    }
    // The outcome is kept in result instead of being returned at once, so that a failed Close or
    // write still reaches the wipe below. An early return added here would leave the plain text on
    // the stack.
    int result = session.Close();
    if (result == kExitOk) {
        // A text that fills the block has no NUL, so the length stops at QUELT_BLOCK_SIZE and the
        // newline lands in the one extra byte of plain. An empty text is written as a lone
        // newline.
        std::size_t length = strnlen(plain, QUELT_BLOCK_SIZE);
        plain[length] = '\n';
        result = WriteResult(command, out, plain, length + 1);
    }
    OPENSSL_cleanse(plain, sizeof plain);
    return result;
}

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// The usage line in SetRotationPolicy spells this limit out as 36500, so the two have to change
// together.
constexpr long kMostRotationDays = 36500;

// --every's days as seconds, 0 for "off". False for anything else.
bool RotationPeriodOption(const std::string& every, std::int64_t* seconds) {
    if (every == "off") {
        *seconds = 0;
        return true;
    }
    // Digits only, and at most five of them, so std::stol can neither throw nor overflow: the
    // largest value to reach it is 99999. Signs, spaces and fractions are refused here.
    if (every.empty() || every.size() > 5 || every.find_first_not_of("0123456789") != std::string::npos) return false;
    const long days = std::stol(every);
    // Zero days is refused, which leaves "off" as the one way to store 0. "30" gives 30 * 86400 =
    // 2592000 seconds. The longest period, 3153600000 seconds, exceeds 32 bits, and the product
    // holds it because kSecondsPerDay is 64 bits wide, even where long is not.
    if (days < 1 || days > kMostRotationDays) return false;
    *seconds = days * kSecondsPerDay;
    return true;
}

// rotate --every: the policy alone is stored; no key is made.
int SetRotationPolicy(const char* command, const Options& options, const ResultChannel& out) {
    std::int64_t seconds = 0;
    // A bad value ends the command as a usage error before a session exists, and seconds is not
    // used.
    if (!RotationPeriodOption(options.every, &seconds)) {
        ReportFailure(command, "--every takes a whole number of days from 1 to 36500, or off, not '" + options.every +
                                   "'");
        return kExitUsage;
    }
    KeyStoreSession session(command, options, out);
    if (int opened = session.Open(); opened != kExitOk) return opened;
    std::uint32_t status = PlimSetRotationPeriodEx(seconds);
    if (status != VORN_OK) return KeyRingFailure(command, "the rotation period could not be stored", status);
    // What is printed is read back from the store, not echoed from the command line.
    std::int64_t stored = 0;
    status = PlimGetRotationPeriodEx(&stored);
    if (status != VORN_OK) return KeyRingFailure(command, "the rotation period could not be read", status);
    if (int closed = session.Close(); closed != kExitOk) return closed;
    return WriteResult(command, out, "rotation: " + RotationText(stored) + "\n");
}

}  // namespace

int RunRotate(const Options& options, const ResultChannel& out) {
    const char* command = "rotate";
    // With --every the command ends in SetRotationPolicy and never reaches PlimRotateKeyEx below.
    if (!options.every.empty()) return SetRotationPolicy(command, options, out);
    KeyStoreSession session(command, options, out);
    if (int opened = session.Open(); opened != kExitOk) return opened;

    std::uint32_t newKeyId = 0;
    std::uint32_t status = PlimRotateKeyEx(&newKeyId);
    if (status != VORN_OK) return KeyRingFailure(command, "key rotation failed", status);
    // The key has already been rotated at this point. If Close fails, the new key's number is not
    // printed, but that does not undo the rotation.
    if (int closed = session.Close(); closed != kExitOk) return closed;
    return WriteResult(command, out, "active key: " + std::to_string(newKeyId) + "\n");
}

// The store is made by initialisation as every command makes one, under the
// custody set beforehand: no plain store is ever written for a wrapped one.
int RunInit(const Options& options, const ResultChannel& out) {
    const char* command = "init";
    std::string custody;
    if (!CustodyOption(command, options.wrap, &custody)) return kExitUsage;
    // Must come before session.Open, whose initialisation makes the store under this custody. Any
    // status but VORN_OK is reported as an unknown custody and a usage error.
    if (PlimSetCreationCustodyEx(custody.c_str()) != VORN_OK) {
        ReportUnknownCustody(command);
        return kExitUsage;
    }
    KeyStoreSession session(command, options, out);
    if (int opened = session.Open(StoreNeed::kAbsent); opened != kExitOk) return opened;
    std::string made = StoreCustody(command);
    // StoreCustody has printed its line already, so only the exit code is left to give.
    if (made.empty()) return kExitKeyStore;
    // Another process made a store at the same paths between the check and the initialisation.
    if (made != custody) {
        ReportFailure(command, "a key store appeared at " + session.paths().primary +
                                   " meanwhile, in custody " + made + "; it is left as it is");
        return kExitKeyStore;
    }
    if (int closed = session.Close(); closed != kExitOk) return closed;
    return WriteResult(command, out,
                       "key store:    " + session.paths().primary + "\n" + "custody:      " + made + "\n");
}

int RunRewrap(const Options& options, const ResultChannel& out) {
    const char* command = "rewrap";
    std::string custody;
    if (!CustodyOption(command, options.wrap, &custody)) return kExitUsage;
    KeyStoreSession session(command, options, out);
    if (int opened = session.Open(StoreNeed::kPresent); opened != kExitOk) return opened;

    std::uint32_t status = PlimRewrapEx(custody.c_str());
    // Only this status is blamed on --wrap and ends as a usage error. Other failures go through
    // KeyRingFailure, which keeps a lock timeout apart from the rest.
    if (status == VORN_E_BAD_ARGUMENT) {
        ReportUnknownCustody(command);
        return kExitUsage;
    }
    if (status != VORN_OK)
        return KeyRingFailure(command, "the key store could not be moved to the new custody", status);
    // Read back from the store, so the line printed shows the custody now in force and not the
    // text that was asked for.
    std::string moved = StoreCustody(command);
    if (moved.empty()) return kExitKeyStore;
    if (int closed = session.Close(); closed != kExitOk) return closed;
    return WriteResult(command, out, "custody: " + moved + "\n");
}

}  // namespace quelt::tool
