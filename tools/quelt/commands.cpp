#include "commands.h"

#include <cstdint>
#include <cstring>
#include <string>

#include <openssl/crypto.h>

#include "exit_codes.h"
#include "platform.h"
#include "quelthavenvorn.h"
#include "session.h"
#include "status_text.h"
#include "text_input.h"
#include "vorn.h"

namespace quelt::tool {
namespace {

int WriteResult(const char* command, const ResultChannel& out, const char* data, std::size_t count) {
    if (out.Write(data, count)) return kExitOk;
    ReportFailure(command, "the result could not be written to standard output: " + LastErrorText());
    return kExitInputOutput;
}

// The common failures of reading input. failure starts the line of a refused
// input ("encryption failed"), refused is its exit code.
bool InputUsable(const char* command, InputResult result, const char* failure, const char* tooLong, int refused,
                 int* exitCode) {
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
        case InputResult::kFailed:
            break;
    }
    ReportFailure(command, "standard input could not be read: " + LastErrorText());
    *exitCode = kExitInputOutput;
    return false;
}

// A refused key-ring or custody call of vorn: its line, and exit code 3.
int KeyRingFailure(const char* command, const char* what, std::uint32_t status) {
    ReportFailure(command, std::string(what) + ": " +
                               DescribeStatus(static_cast<std::int32_t>(status), StatusCall::kKeyRing));
    return kExitKeyStore;
}

// The custody text of --wrap as the store will keep it: a relative file:
// path made absolute, so that the store opens from any current directory.
// False, with its line printed, for a PIN on the command line.
bool CustodyOption(const char* command, const std::string& wrap, std::string* custody) {
    static const std::string kFile = "file:";
    static const std::string kPkcs11 = "pkcs11:";
    if (wrap.compare(0, kPkcs11.size(), kPkcs11) == 0 && wrap.find("pin-value=") != std::string::npos) {
        ReportFailure(command, "a PIN never goes on the command line, where other users can see it: use the URI's "
                               "pin-source=file:PATH or the environment variable QUELT_PKCS11_PIN");
        return false;
    }
    *custody = wrap;
    if (wrap.compare(0, kFile.size(), kFile) == 0 && wrap.size() > kFile.size()) {
        std::string path = AbsolutePath(wrap.substr(kFile.size()));
        if (path.empty()) {
            ReportFailure(command, "the key file's path is relative and the current directory is unknown");
            return false;
        }
        *custody = kFile + path;
    }
    return true;
}

void ReportUnknownCustody(const char* command) {
    ReportFailure(command, "--wrap names no custody: give none, file:PATH, pkcs11:URI or dpapi:");
}

// The custody text of the initialised store; empty, with its line printed, on failure.
std::string StoreCustody(const char* command) {
    char text[2048] = {};
    std::uint32_t status = PlimGetCustodyEx(text, sizeof text);
    if (status != VORN_OK) {
        KeyRingFailure(command, "the key store's custody could not be read", status);
        return "";
    }
    return text;
}

}  // namespace

int RunEncrypt(const Options& options, const ResultChannel& out) {
    const char* command = "encrypt";
    InputText text;
    int exitCode = kExitOk;
    if (!InputUsable(command, ReadInput(InputKind::kPlainText, QUELT_BLOCK_SIZE, &text),
                     "encryption failed", "the text is longer than 1000 bytes", kExitEncryptFailed, &exitCode))
        return exitCode;

    KeyStoreSession session(command, options, out);
    if (int opened = session.Open(); opened != kExitOk) return opened;

    // One byte more than the library may write, for the newline.
    char base64[QUELT_BASE64_BUFFER_SIZE + 1] = {};
    std::int32_t status = QueltClientVornEncrypt(text.data, base64);
    if (status != 0) {
        ReportFailure(command, "encryption failed: " + DescribeStatus(status, StatusCall::kEncrypt));
        return kExitEncryptFailed;
    }
    std::size_t length = strnlen(base64, QUELT_BASE64_BUFFER_SIZE);
    // Status 0 without a text would be a failure passed off as success.
    if (length == 0 || length >= QUELT_BASE64_BUFFER_SIZE) {
        ReportFailure(command, "encryption failed: quelthavenvorn returned no Base64 text");
        return kExitEncryptFailed;
    }
    if (int closed = session.Close(); closed != kExitOk) return closed;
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

    KeyStoreSession session(command, options, out);
    if (int opened = session.Open(); opened != kExitOk) return opened;

    // The block and room for the newline after the text.
    char plain[QUELT_BLOCK_SIZE + 1] = {};
    std::int32_t status = QueltClientVornDecrypt(base64.data, plain);
    if (status != 0) {
        OPENSSL_cleanse(plain, sizeof plain);
        ReportFailure(command, "decryption refused: " + DescribeStatus(status, StatusCall::kDecrypt));
        return kExitDecryptRefused;
    }
    int result = session.Close();
    if (result == kExitOk) {
        std::size_t length = strnlen(plain, QUELT_BLOCK_SIZE);
        plain[length] = '\n';
        result = WriteResult(command, out, plain, length + 1);
    }
    OPENSSL_cleanse(plain, sizeof plain);
    return result;
}

int RunStatus(const Options& options, const ResultChannel& out) {
    const char* command = "status";
    KeyStoreSession session(command, options, out);
    if (int opened = session.Open(); opened != kExitOk) return opened;

    PlimKeyRingInfo info{};
    std::uint32_t status = PlimGetKeyRingInfoEx(&info);
    if (status != VORN_OK) return KeyRingFailure(command, "key-ring status could not be read", status);
    std::string custody = StoreCustody(command);
    if (custody.empty()) return kExitKeyStore;
    if (int closed = session.Close(); closed != kExitOk) return closed;

    const StorePaths& paths = session.paths();
    std::string text;
    text += "key store:    " + paths.primary + "\n";
    text += "backup:       " + paths.backup + "\n";
    text += "log file:     " + paths.log + "\n";
    text += "custody:      " + custody + "\n";
    text += "keys:         " + std::to_string(info.keyCount) + "\n";
    text += "active key:   " + std::to_string(info.activeKeyId) + ", created " + LocalTimeText(info.activeCreated) + "\n";
    text += "generation:   " + std::to_string(info.generation) + "\n";
    text += std::string("backup copy:  ") + (info.backupMatches == 1 ? "matches the primary" : "DIFFERS from the primary") +
            "\n";
    return WriteResult(command, out, text.data(), text.size());
}

int RunRotate(const Options& options, const ResultChannel& out) {
    const char* command = "rotate";
    KeyStoreSession session(command, options, out);
    if (int opened = session.Open(); opened != kExitOk) return opened;

    std::uint32_t newKeyId = 0;
    std::uint32_t status = PlimRotateKeyEx(&newKeyId);
    if (status != VORN_OK) return KeyRingFailure(command, "key rotation failed", status);
    if (int closed = session.Close(); closed != kExitOk) return closed;
    std::string text = "active key: " + std::to_string(newKeyId) + "\n";
    return WriteResult(command, out, text.data(), text.size());
}

// The store is made by initialisation as every command makes one, under the
// custody set beforehand: no plain store is ever written for a wrapped one.
int RunInit(const Options& options, const ResultChannel& out) {
    const char* command = "init";
    std::string custody;
    if (!CustodyOption(command, options.wrap, &custody)) return kExitUsage;
    if (PlimSetCreationCustodyEx(custody.c_str()) != VORN_OK) {
        ReportUnknownCustody(command);
        return kExitUsage;
    }
    KeyStoreSession session(command, options, out);
    if (int opened = session.Open(StoreNeed::kAbsent); opened != kExitOk) return opened;
    std::string made = StoreCustody(command);
    if (made.empty()) return kExitKeyStore;
    // Another process made a store at the same paths between the check and the initialisation.
    if (made != custody) {
        ReportFailure(command, "a key store appeared at " + session.paths().primary +
                                   " meanwhile, in custody " + made + "; it is left as it is");
        return kExitKeyStore;
    }
    if (int closed = session.Close(); closed != kExitOk) return closed;
    std::string text = "key store:    " + session.paths().primary + "\n" + "custody:      " + made + "\n";
    return WriteResult(command, out, text.data(), text.size());
}

int RunRewrap(const Options& options, const ResultChannel& out) {
    const char* command = "rewrap";
    std::string custody;
    if (!CustodyOption(command, options.wrap, &custody)) return kExitUsage;
    KeyStoreSession session(command, options, out);
    if (int opened = session.Open(StoreNeed::kPresent); opened != kExitOk) return opened;

    std::uint32_t status = PlimRewrapEx(custody.c_str());
    if (status == VORN_E_BAD_ARGUMENT) {
        ReportUnknownCustody(command);
        return kExitUsage;
    }
    if (status != VORN_OK)
        return KeyRingFailure(command, "the key store could not be moved to the new custody", status);
    std::string moved = StoreCustody(command);
    if (moved.empty()) return kExitKeyStore;
    if (int closed = session.Close(); closed != kExitOk) return closed;
    std::string text = "custody: " + moved + "\n";
    return WriteResult(command, out, text.data(), text.size());
}

}  // namespace quelt::tool
